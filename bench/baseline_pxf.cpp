// The plainest program that does the pixel work of vorne_pxf: one read of
// the whole "i01f0005.pxf", the width, height and pixel type taken from
// header lines 11, 12 and 37, both images decoded, their per-pixel minimum,
// and the same six sample lines.  It checks nothing; it is the yardstick.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr long capacity = 360000;
unsigned char file[4100 + 2 * capacity * 4];
std::int32_t frame1[capacity], frame2[capacity], data[capacity];

// The value of header line `number` (from 1): what follows "= ".
const char *header_value(const unsigned char *bytes, long length, int number)
{
    long p = 0;
    for (int line = 1; line < number && p < length; ++p)
        if (bytes[p] == '\n')
            ++line;
    while (p < length && bytes[p] != '=')
        ++p;
    return reinterpret_cast<const char *>(bytes + p + 2);
}

void decode(const unsigned char *bytes, int bits, long count, std::int32_t *out)
{
    if (bits == 8) {
        for (long i = 0; i < count; ++i)
            out[i] = bytes[i];
    } else if (bits == 16) {
        for (long i = 0; i < count; ++i)
            out[i] = bytes[2 * i] | bytes[2 * i + 1] << 8;
    } else {
        for (long i = 0; i < count; ++i)
            out[i] = static_cast<std::int32_t>(std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8
                                               | std::uint32_t{bytes[4 * i + 2]} << 16
                                               | std::uint32_t{bytes[4 * i + 3]} << 24);
    }
}

} // namespace

int main()
{
    const int fd = open("i01f0005.pxf", O_RDONLY);
    if (fd < 0)
        return 1;
    const long length = read(fd, file, sizeof file);
    close(fd);

    const long pixels = std::atol(header_value(file, length, 11)) * std::atol(header_value(file, length, 12));
    const char *type = header_value(file, length, 37);
    const int bits = std::strncmp(type, "u8", 2) == 0 ? 8 : std::strncmp(type, "u16", 3) == 0 ? 16 : 32;
    if (pixels < 3 || pixels > capacity || 4100 + 2 * pixels * (bits / 8) > length)
        return 1;
    decode(file + 4100, bits, pixels, frame1);
    decode(file + 4100 + pixels * (bits / 8), bits, pixels, frame2);
    for (long i = 0; i < pixels; ++i)
        data[i] = frame1[i] < frame2[i] ? frame1[i] : frame2[i];
    for (long position : {1L, 2L, 1000L, pixels - 2, pixels - 1, pixels})
        std::printf(" %d %d %d\n", frame1[position - 1], frame2[position - 1], data[position - 1]);
    return 0;
}
