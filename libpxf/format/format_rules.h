// The reader's rules of the format as plain functions without state, shared
// by the routines of pxf.h (one open file in global blocks) and pxf::File
// (any number of files, each its own).  Private to the library.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include <pxf/format.h>

namespace pxf {
namespace format {

// Every header window lies in the first header_records records: a line
// takes at most one window of bytes, so line 37 starts no later than
// (header_lines - 1) windows in.
constexpr std::int32_t header_records = 2;
static_assert(header_lines * line_window_length <= header_records * record_length);

constexpr std::int32_t end_of_file = -1;

// Reads records first .. first + count - 1 of fd with one read call where
// the kernel allows: the last of them into last_dest, the others into
// dest.  A record in which the file ends is padded with zeros; delivered
// counts the records read, padded ones included.  Returns 0, or a positive
// error number when the records cannot be read at all.
std::int32_t read_records(int fd, unsigned char *dest, unsigned char *last_dest, std::int32_t first,
                          std::int32_t count, std::int32_t &delivered);

// Reads exactly length bytes of fd at offset.  Returns 0, an error
// number, or end_of_file when the file ends first (it shrank): no zeros
// stand in for missing bytes.
std::int32_t read_exactly(int fd, unsigned char *dest, std::int64_t length, std::int64_t offset);

// The first header_records records of fd, as the header reader's windows
// see them: the bytes of the file, zeros past its end.  Returns 0 or an
// error number.
std::int32_t read_header_records(int fd, unsigned char *bytes);

// Opens name (trailing blanks are not part of it) for reading.  Returns 0
// with fd and size set, an errno, or a negative number when it is no
// regular file: -EISDIR for a directory, -1 for any other kind.
int open_for_reading(const char *name, std::int32_t name_length, int &fd, std::int64_t &size);
// The same for a path as the system takes it.
int open_regular(const char *path, int &fd, std::int64_t &size);

// Cuts one header line out of a window of line_window_length bytes: the
// bytes before its first LF, or the whole window when it has none.  The
// line goes to line_buffer, the LF standing there as a blank; consumed is
// how far the next line begins.  Returns the line's length.
std::int32_t cut_line(const unsigned char *window, char *line_buffer, std::int32_t &consumed);

// Whether a line that starts at start_byte with this length lacks its LF
// in a file of file_size bytes: the window ran past the end of the file.
inline bool line_is_cut(std::int32_t start_byte, std::int32_t line_length, std::int64_t file_size)
{
    return line_length == line_window_length && start_byte + line_window_length > file_size;
}

// The text before a line's first '=' (the whole line without one), without
// the blanks around it: the line's name, which people read and the reader
// does not.
struct LineName {
    const char *chars;
    std::int32_t length;
};
// The value text of a line whose first '=' is known (equals, 1-based, 0
// for none): value_text without looking for it again.
inline ValueText value_text_at(const char *line_buffer, std::int32_t line_length, std::int32_t equals)
{
    const std::int32_t length = line_length - equals - 1;
    return {line_buffer + equals + 1, length > 0 ? length : 0, equals};
}

inline LineName line_name(const char *line_buffer, std::int32_t line_length, std::int32_t equals)
{
    std::int32_t end = equals != 0 ? equals - 1 : line_length;
    std::int32_t begin = 0;
    while (begin < end && line_buffer[begin] == ' ')
        ++begin;
    while (end > begin && line_buffer[end - 1] == ' ')
        --end;
    return {line_buffer + begin, end - begin};
}
inline LineName line_name(const char *line_buffer, std::int32_t line_length)
{
    return line_name(line_buffer, line_length, value_text(line_buffer, line_length).equals);
}

// How a traced open of the report routines reads a numeric value: each
// function returns what the checked reads of <pxf/format.h> return.
// number is the header line, from 0; context is handed back unchanged.
struct ValueReads {
    std::int32_t (*read_int)(void *context, std::int32_t number, const char *line_buffer,
                             std::int32_t line_length, std::int32_t &value);
    std::int32_t (*read_real)(void *context, std::int32_t number, const char *line_buffer,
                              std::int32_t line_length, float &value);
    void *context;
};
// The plain checked reads of the value parsers.
extern const ValueReads checked_reads;

// The length of a text field without the zero bytes that end it.
inline std::size_t text_field_length(const char *field)
{
    std::size_t length = text_length;
    while (length > 0 && field[length - 1] == '\0')
        --length;
    return length;
}

// 8, 16 or 32 from the first characters of pixel_type, else 0.
std::int32_t pixel_bits_of(const char *pixel_type);

// Bytes of one image: 0 for an unknown pixel type, negative for a negative
// pixel count.
inline std::int64_t image_bytes(std::int32_t width, std::int32_t height, std::int32_t pixel_bits)
{
    return std::int64_t{width} * height * (pixel_bits / 8);
}

// How many whole images of image_size bytes lie in a file of file_size
// bytes from data_offset on.  Positions are counted in 8 bytes: a mosaic's
// images lie far past 2^31 and 2^32.
std::int64_t whole_images(std::int64_t file_size, std::int64_t image_size);

// The bytes after the whole images; 0 when an image has no bytes.
std::int64_t bytes_after_images(std::int64_t file_size, std::int64_t image_size);

// 1 on a host whose byte order differs from the file's.
inline bool swap_bytes()
{
    return bigend_cpu() != 0;
}

inline std::int32_t short_from(const unsigned char *bytes, bool swap)
{
    std::uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    if (swap)
        value = __builtin_bswap16(value);
    return value;
}

inline std::int32_t long_from(const unsigned char *bytes, bool swap)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    if (swap)
        value = __builtin_bswap32(value);
    return static_cast<std::int32_t>(value);
}

// One tight pass per call; the byte order is fixed for the whole pass so
// that each loop stays simple enough to vectorise.  out may be the bytes
// themselves when a pixel keeps its size: then, in the file's byte order,
// there is nothing to do.
template <bool swap, class Out>
void decode_chunk(const unsigned char *bytes, std::int32_t bits, std::int64_t count, Out *out)
{
    if (!swap && static_cast<const void *>(bytes) == static_cast<const void *>(out)
        && sizeof(Out) * 8 == static_cast<std::size_t>(bits))
        return;
    if (bits == 8) {
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = static_cast<Out>(bytes[i]); // u8 pixels are unsigned
    } else if (bits == 16) {
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = static_cast<Out>(short_from(bytes + 2 * i, swap));
    } else {
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = static_cast<Out>(long_from(bytes + 4 * i, swap));
    }
}

template <class Out>
void decode_pixels(const unsigned char *bytes, std::int32_t bits, std::int64_t count, Out *out, bool swap)
{
    if (swap)
        decode_chunk<true>(bytes, bits, count, out);
    else
        decode_chunk<false>(bytes, bits, count, out);
}

} // namespace format
} // namespace pxf
