// The header's rules that need no file: where a line ends and its value
// begins, what a pixel type is, how many images a size holds.
#include <algorithm>
#include <cstring>

#include "format/format_rules.h"

namespace pxf {

std::int32_t format::pixel_bits_of(const char *pixel_type)
{
    // Only the leading characters are compared, so "u16" followed by blanks still gives 16.
    if (pixel_type[0] != 'u')
        return 0;
    if (pixel_type[1] == '8')
        return 8;
    if (pixel_type[1] == '1' && pixel_type[2] == '6')
        return 16;
    if (pixel_type[1] == '3' && pixel_type[2] == '2')
        return 32;
    return 0;
}

std::int64_t format::whole_images(std::int64_t file_size, std::int64_t image_size)
{
    // The guard keeps a size of 0 out of the division. With data_offset 4100, a file of 4350 bytes
    // and images of 100 bytes give 250 / 100 = 2.
    return image_size <= 0 || file_size <= data_offset ? 0 : (file_size - data_offset) / image_size;
}

std::int64_t format::bytes_after_images(std::int64_t file_size, std::int64_t image_size)
{
    if (image_size <= 0)
        return 0;
    // The same file leaves 250 - 200 = 50; one shorter than data_offset gives a negative
    // difference, raised to 0.
    return std::max<std::int64_t>(file_size - data_offset - whole_images(file_size, image_size) * image_size, 0);
}

std::int32_t format::cut_line(const unsigned char *window, char *line_buffer, std::int32_t &consumed)
{
    const void *lf = std::memchr(window, '\n', line_window_length);
    const std::int32_t length = lf == nullptr
        ? line_window_length
        : static_cast<std::int32_t>(static_cast<const unsigned char *>(lf) - window);
    std::memcpy(line_buffer, window, static_cast<std::size_t>(length));
    if (lf == nullptr) {
        consumed = line_window_length;
        return line_window_length;
    }
    // The LF is passed over and stands as a blank in the buffer.
    line_buffer[length] = ' ';
    // An LF at index 9 gives length 9 and consumed 10.
    consumed = length + 1;
    return length;
}

ValueText value_text(const char *line_buffer, std::int32_t line_length)
{
    // A negative length would turn into a huge size_t, hence the max.
    const void *equals = std::memchr(line_buffer, '=', static_cast<std::size_t>(std::max(line_length, 0)));
    std::int32_t e = equals == nullptr
        ? 0
        : static_cast<std::int32_t>(static_cast<const char *>(equals) - line_buffer) + 1;
    // "width = 512" has e = 7, so 11 - 7 - 1 = 3 characters remain.
    std::int32_t length = line_length - e - 1;
    return {line_buffer + e + 1, length > 0 ? length : 0, e};
}

std::int32_t bigend_cpu()
{
    const std::int16_t one = 1;
    unsigned char lower;
    // The lowest address holds the 1 only when the least significant byte comes first.
    std::memcpy(&lower, &one, 1);
    return lower == 1 ? 0 : 1;
}

std::int32_t format::trimmed_length(const char *text, std::int32_t n)
{
    // Compared as unsigned, bytes from 0x80 up count as text even where char is signed.
    for (std::int32_t k = n; k >= 1; --k)
        if (static_cast<unsigned char>(text[k - 1]) > ' ')
            return k;
    return 0;
}

} // namespace pxf
