// pxf/format.h: the PXF format itself, as every reader of it sees it: the
// sizes, what each of the 37 header lines feeds, and where a line's value
// begins.  Installed, this header is <pxf/format.h>, in the library libpxf.
//
//     #include <pxf/format.h>
//
//     const char line[] = "exposure time (s) = 12.5";
//     const pxf::ValueText value = pxf::value_text(line, sizeof line - 1);
//     std::cout << std::string(value.chars, static_cast<std::size_t>(value.length)) << '\n';  // 12.5
//     std::cout << pxf::header_layout[pxf::width_line - 1].field << '\n';                     // width
//
// The header is 37 lines of "name = value", each value known by its line's
// number, not by its name; the images follow it from data_offset on.
// Nothing here holds state: the layout is a table of constants, the same
// for the report routines of <pxf/pxf.h> and for pxf::File.
#pragma once

#include <cstdint>

namespace pxf {

constexpr std::int32_t record_length = 2048;
constexpr std::int32_t data_offset = 4100;
constexpr std::int32_t chunk_size = 32768;
constexpr std::int32_t header_lines = 37;
constexpr std::int32_t line_window_length = 100;
constexpr std::int32_t text_length = 32;
// How many characters of a value text the integer "(I6)" and real "(F20.6)"
// reads look at.
constexpr std::int32_t integer_width = 6;
constexpr std::int32_t real_width = 20;
// How many of a real's digits the "(F20.6)" read takes as decimals when the
// value text has no decimal point.
constexpr std::int32_t real_decimals = 6;

// What each of the 37 header lines feeds.  Lines 1 and 13 are ignored.
enum class ValueKind { ignored, text, integer, real };
// Its name as pxf info and the catalogue write it: "ignored", "text",
// "integer" or "real".
constexpr const char *kind_name(ValueKind kind)
{
    constexpr const char *names[] = {"ignored", "text", "integer", "real"};
    return names[static_cast<int>(kind)];
}

// One header line's place in the layout: the field it feeds ("text02",
// "width", ...; "" when ignored) and the kind of its value.
struct LineLayout {
    const char *field;
    ValueKind kind;
};
inline constexpr LineLayout header_layout[header_lines] = {
    {"", ValueKind::ignored},
    {"text02", ValueKind::text},
    {"int03", ValueKind::integer},
    {"int04", ValueKind::integer},
    {"text05", ValueKind::text},
    {"int06", ValueKind::integer},
    {"int07", ValueKind::integer},
    {"int08", ValueKind::integer},
    {"real09", ValueKind::real},
    {"real10", ValueKind::real},
    {"width", ValueKind::integer},
    {"height", ValueKind::integer},
    {"", ValueKind::ignored},
    {"real14", ValueKind::real},
    {"real15", ValueKind::real},
    {"real16", ValueKind::real},
    {"real17", ValueKind::real},
    {"real18", ValueKind::real},
    {"real19", ValueKind::real},
    {"real20", ValueKind::real},
    {"real21", ValueKind::real},
    {"real22", ValueKind::real},
    {"real23", ValueKind::real},
    {"real24", ValueKind::real},
    {"text25", ValueKind::text},
    {"real26", ValueKind::real},
    {"real27", ValueKind::real},
    {"real28", ValueKind::real},
    {"text29", ValueKind::text},
    {"real30", ValueKind::real},
    {"int31", ValueKind::integer},
    {"real32", ValueKind::real},
    {"text33", ValueKind::text},
    {"real34", ValueKind::real},
    {"real35", ValueKind::real},
    {"real36", ValueKind::real},
    {"pixel_type", ValueKind::text},
};

namespace layout_detail {
constexpr bool same_text(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
// The line (from 1) that feeds field, 0 when none does.
constexpr int line_of(const char *field)
{
    for (int i = 0; i < header_lines; ++i)
        if (same_text(header_layout[i].field, field))
            return i + 1;
    return 0;
}
} // namespace layout_detail

// The lines of the image sizes and of the pixel type, found in the table so
// that they cannot drift from it.
constexpr int width_line = layout_detail::line_of("width");
constexpr int height_line = layout_detail::line_of("height");
constexpr int pixel_type_line = layout_detail::line_of("pixel_type");
static_assert(width_line == 11 && height_line == 12 && pixel_type_line == header_lines);

// The value text of a header line: it begins two characters after the
// line's first '=' (the one right after it is a separator) and runs to the
// end of the line; a line without '=' has its value from its second
// character on.  equals is the 1-based position of that '=', 0 for none.
struct ValueText {
    const char *chars;
    std::int32_t length;
    std::int32_t equals;
};
ValueText value_text(const char *line_buffer, std::int32_t line_length);

// libf2c's text for one of its error numbers ("read unexpected character"),
// or the system's for an errno below them.
const char *read_error_text(std::int32_t error);

// The value reads of a line's integer "(I6)" and real "(F20.6)" with
// libf2c's error return: 0, or its error number for a malformed value,
// which leaves value as the read left it.  (<pxf/pxf.h> has the report
// program's reads, for which a malformed value is fatal.)
std::int32_t parse_pxf_int(const char *line_buffer, std::int32_t line_length, std::int32_t &value);
std::int32_t parse_pxf_real(const char *line_buffer, std::int32_t line_length, float &value);
// The real read into double precision: the number the value text means
// before the read rounds it to a float (a float's read is this one,
// rounded once).
std::int32_t parse_pxf_double(const char *line_buffer, std::int32_t line_length, double &value);
// 1 on a host that stores the most significant byte first, else 0.
std::int32_t bigend_cpu();
namespace format {
// Length of text[0 .. n-1] without trailing blanks, control bytes and zeros.
std::int32_t trimmed_length(const char *text, std::int32_t n);
} // namespace format

// The byte order of every PXF file: least significant byte first.
constexpr bool file_is_msb_first = false;

} // namespace pxf
