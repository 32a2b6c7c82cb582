// A program of our users on pxf::File: opens the two PXF files it is
// given, reads image 1 of each as 16-bit pixels and prints a few of them,
// through the installed reader only.
#include <pxf/file.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer_file FILE FILE\n");
        return 2;
    }
    try {
        const pxf::File first = pxf::File::open(argv[1]);
        const pxf::File second = pxf::File::open(argv[2]);
        for (const pxf::File *file : {&first, &second}) {
            const std::vector<std::uint16_t> image = file->image<std::uint16_t>(1);
            const std::string &path = file->path();
            std::printf("%s: %d x %d, image 1: %u %u ... %u\n", path.substr(path.rfind('/') + 1).c_str(),
                        file->header().width(), file->header().height(), image.front(), image[1],
                        image.back());
        }
    } catch (const pxf::Error &error) {
        std::fprintf(stderr, "consumer_file: %s\n", error.what());
        return 1;
    }
    return 0;
}
