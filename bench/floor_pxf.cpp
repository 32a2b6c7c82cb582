// The least a run of vorne_pxf must do, as the yardstick of the benchmark:
// the same three static arrays with the same memory hints, the same run-time
// entry point and libraries, each image of "i01f0005.pxf" read with one read
// call, their per-pixel minimum and the six sample lines.  It checks
// nothing, and it takes the host to store the least significant byte first,
// as the files do.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

#include "frames.h"
#include <pxf/pxf.h>

namespace {

frames::Frames arrays;

// The value of header line `number` (from 1): what follows "= ".
const char *header_value(const char *header, int number)
{
    const char *p = header;
    for (int line = 1; line < number; ++line)
        p = std::strchr(p, '\n') + 1;
    return std::strchr(p, '=') + 2;
}

// Reads image `image` into frame: 32-bit pixels straight, narrower ones
// through the data array, which only the minimum fills later.
bool read_image(int fd, int image, int bits, long pixels, std::int32_t *frame)
{
    const long size = pixels * (bits / 8);
    unsigned char *bytes = reinterpret_cast<unsigned char *>(bits == 32 ? frame : arrays.data);
    if (pread(fd, bytes, static_cast<std::size_t>(size), pxf::data_offset + (image - 1) * size) != size)
        return false;
    if (bits == 8) {
        for (long i = 0; i < pixels; ++i)
            frame[i] = bytes[i];
    } else if (bits == 16) {
        for (long i = 0; i < pixels; ++i)
            frame[i] = bytes[2 * i] | bytes[2 * i + 1] << 8;
    }
    return true;
}

bool run()
{
    const int fd = open("i01f0005.pxf", O_RDONLY);
    char header[pxf::data_offset + 1] = {};
    if (fd < 0 || pread(fd, header, pxf::data_offset, 0) != pxf::data_offset)
        return false;
    const long pixels = std::atol(header_value(header, 11)) * std::atol(header_value(header, 12));
    const int bits = std::atoi(header_value(header, 37) + 1);
    if (pixels < 3 || pixels > frames::MAXIMSIZE || (bits != 8 && bits != 16 && bits != 32))
        return false;
    frames::prepare_frames(arrays, pixels);
    if (!read_image(fd, 1, bits, pixels, arrays.frame1) || !read_image(fd, 2, bits, pixels, arrays.frame2))
        return false;
    close(fd);
    for (long i = 0; i < pixels; ++i)
        arrays.data[i] = arrays.frame1[i] < arrays.frame2[i] ? arrays.frame1[i] : arrays.frame2[i];
    for (long position : {1L, 2L, 1000L, pixels - 2, pixels - 1, pixels})
        std::printf(" %d %d %d\n", arrays.frame1[position - 1], arrays.frame2[position - 1],
                    arrays.data[position - 1]);
    return true;
}

} // namespace

// The run-time's entry point ends the process with status 0 whatever this
// returns, so a failure ends it here.
extern "C" int MAIN__(void)
{
    if (!run())
        std::exit(1);
    return 0;
}
