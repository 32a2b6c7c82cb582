// A program of our users: reads image 1 of the PXF file it is given and
// prints its size and first pixel, through the installed reader only.
#include <pxf/pxf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer FILE\n");
        return 2;
    }
    if (pxf::open_pxf_file(argv[1], static_cast<std::int32_t>(std::strlen(argv[1]))) != 0) {
        std::fprintf(stderr, "consumer: cannot open %s\n", argv[1]);
        return 1;
    }
    const std::int32_t width = pxf::pxf_ints.width;
    const std::int32_t height = pxf::pxf_ints.height;
    std::vector<std::int32_t> image(width > 0 && height > 0 ? std::size_t(width) * std::size_t(height) : 1);
    const std::int32_t status = pxf::read_pxf_data(1, image.data());
    pxf::close_pxf_file();
    if (status != 0) {
        std::fprintf(stderr, "consumer: cannot read image 1 of %s: %d\n", argv[1], status);
        return 1;
    }
    std::printf("%d x %d, image 1, pixel 1: %d\n", width, height, image[0]);
    return 0;
}
