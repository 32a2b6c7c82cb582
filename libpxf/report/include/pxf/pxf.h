// pxf: a reader for PXF image files.  Installed, this header is <pxf/pxf.h>
// and the library libpxf: pxf::pxf in CMake, `pkg-config --libs pxf`.
//
//     if (pxf::open_pxf_file("i01f0005.pxf", 12) != 0)
//         return 1;                             // missing or unreadable
//     std::int32_t width = pxf::pxf_ints.width;  // the header, parsed
//     static std::int32_t image[600 * 600];
//     if (pxf::read_pxf_data(1, image) == 0)     // image 1, one int per pixel
//         std::cout << image[width * pxf::pxf_ints.height - 1] << '\n';  // its last pixel
//     pxf::close_pxf_file();
//
// A PXF file is read in records of 2048 bytes.  It opens with a 37-line text
// header ("name = value", one value per line, identified by its line number)
// and holds uncompressed images back to back from byte 4100 on, their pixels
// 8-, 16- or 32-bit integers stored least significant byte first.
//
// All state lives in the three blocks below and in the one open file; the
// routines are not reentrant.  Failures come back as status codes; the reader
// writes a console line of its own only for a second open and a bad range.
#pragma once

#include <cstdint>

#include <pxf/format.h>

namespace pxf {

// The most pixels of one image that the report program vorne_pxf holds in
// its arrays: a limit of that program, not of the format.
constexpr std::int32_t report_pixel_capacity = 360000;
// The bytes that the routines below reach: their positions are 4-byte
// integers, so an image of theirs ends at or before position 2^31 - 1.
// pxf::File reads with 8-byte positions and has no such end.
constexpr std::int64_t report_reach = std::int64_t{INT32_MAX} + 1;

// Text values of the header.  A value fills a field's first elements; the
// rest keep what they held (zero bytes, or a longer earlier value).
struct ReportTexts {
    char text02[text_length];
    char text05[text_length];
    char text25[text_length];
    char text29[text_length];
    char text33[text_length];
    char pixel_type[text_length];
};

// Numeric values of the header, integers and reals, named after the lines
// that feed them, and pixel_bits, derived from pixel_type (8, 16, 32, or 0
// when not recognised).
struct ReportValues {
    std::int32_t int03, int04, int06, int07, int08;
    float real09, real10;
    std::int32_t width, height;
    float real14, real15, real16, real17, real18, real19, real20, real21,
        real22, real23, real24;
    float real26, real27, real28;
    float real30;
    std::int32_t int31;
    float real32;
    float real34, real35, real36;
    std::int32_t pixel_bits;
};

// The one-record cache and the byte-order flags.
struct ReportRecordCache {
    unsigned char record_buffer[record_length];
    std::int32_t current_record; // 0: nothing cached
    std::int32_t file_msb_first; // always 0 (file_is_msb_first): values are least significant byte first
    std::int32_t swap_bytes;     // 1 on a host that stores the most significant byte first
};

// The names the blocks had before.
using PxfChars = ReportTexts;
using PxfInts = ReportValues;
using PxfFile = ReportRecordCache;

extern ReportTexts pxf_chars;
extern ReportValues pxf_ints;
extern ReportRecordCache pxf_file;

// Where each of the 37 header lines goes in the blocks: the field of
// header_layout (<pxf/format.h>), its kind, and the block member it feeds.
struct HeaderField {
    const char *name; // the field's name ("text02", "width", ...); "" when ignored
    ValueKind kind;
    char *text;
    std::int32_t *integer;
    float *real;
};
extern const HeaderField header_fields[header_lines];

// Record access.  read_pxf_record returns 0 (a short last record is padded
// with zeros), -1 when the record begins at or past the end of the file, or
// a positive error number.  read_pxf_file copies positions start_byte through
// end_byte (inclusive) into dest and returns 0 or 1.
std::int32_t read_pxf_record(unsigned char *dest, std::int32_t record);
std::int32_t read_pxf_file(unsigned char *dest, std::int32_t start_byte,
                           std::int32_t end_byte);

// Header.  open_pxf_file returns 0 with the header read, or 1 when a file is
// already open or this one cannot be opened.  A malformed numeric value ends
// the program with libf2c's diagnostic on standard error.
std::int32_t open_pxf_file(const char *name, std::int32_t name_length);
void close_pxf_file();
std::int32_t read_pxf_line(char *line_buffer, std::int32_t &byte_position);
void parse_pxf_chr(char *field, const char *line_buffer, std::int32_t line_length);
std::int32_t parse_pxf_int(const char *line_buffer, std::int32_t line_length);
float parse_pxf_real(const char *line_buffer, std::int32_t line_length);
// The same reads with libf2c's error return, parse_pxf_double and
// bigend_cpu are the format's, in <pxf/format.h>.
// The name format::trimmed_length had before.
[[deprecated("use pxf::format::trimmed_length")]] inline std::int32_t strlen(const char *text, std::int32_t n)
{
    return format::trimmed_length(text, n);
}

// Pixels.  read_pxf_data stores width * height values of image (1, 2, ...)
// into dest and returns 0; 1 for an image number below 1; 2 when the image
// is not wholly in the file, within its first 2^31 bytes, or a read fails;
// 3 for an unknown pixel_type.
std::int32_t read_pxf_data(std::int32_t image, std::int32_t *dest);
// The open file's images by its header: the bytes of one image (0 for an
// unknown pixel_type, negative for a negative pixel count), and how many
// whole images lie in the file within the positions the reader reaches,
// its first 2^31 bytes (0 when an image has no bytes).  pxf::File counts
// and reads them all (<pxf/file.h>).
std::int64_t pxf_image_size();
std::int64_t count_pxf_images();
std::int32_t read_pxf_short(const unsigned char *bytes);
std::int32_t read_pxf_long(const unsigned char *bytes);

} // namespace pxf
