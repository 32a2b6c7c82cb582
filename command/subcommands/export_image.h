// What pxf export hands its two writers: the image's shape and pixel size,
// and the header values that travel with it as keywords or text chunks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <pxf/file.h>
#include <pxf/format.h>

namespace pxf_command {

struct Raster {
    std::int32_t width;
    std::int32_t height;
    std::int32_t bits;   // 8, 16 or 32
    std::int64_t planes; // images, one after the other
    // A cube (NAXIS = 3) even of one plane, as every --all export is, so
    // that the exports of a night have the same dimensions.
    bool cube = false;
};

// How a FITS export packs its image: as it is, the whole file in gzip, or
// the image tile-compressed with Rice, as fpack writes it (lossless for
// integers).
enum class Compression { none, gzip, rice };

// One header line that carries a value, as the reader read it.
struct HeaderValue {
    int line;         // 1 ... 37
    std::string name; // the text before its '='
    pxf::ValueKind kind;
    std::string text; // a text value without its trailing zero bytes
    std::int32_t integer;
    double exact; // the number a real line writes
    // For people: the value as text (the text escaped, the integer's
    // digits, the real's number as the shortest text that reads back as
    // it) and the name escaped.
    std::string shown;
    std::string shown_name;
    // The value as text for formats that take UTF-8: as shown, but with a
    // text's valid UTF-8 characters as they are.
    std::string utf8;
};

// What an exported file says about where it comes from.
struct Provenance {
    std::string program;   // "pxf" and its version
    std::string file;      // the input's name without its folder, escaped
    std::string file_utf8; // the same, its UTF-8 as it is
    std::string image;     // "image 2", "images 1 to 3", "minimum of images 1 and 2"
    std::string recipe;    // the digest of what made it, for export --update ("" for none)
};

// The provenance of an export of image (as Provenance::image says it) from
// the file at path: its name without its folder, so that the same file
// gives the same notes from wherever it is exported.
Provenance provenance_of(const std::string &path, std::string image);

// The values of the open file's header, in line order.
std::vector<HeaderValue> header_values(const pxf::Header &header);

// The name that a value takes where a format cannot take its own: "PXFnn",
// nn its line.
inline std::string fallback_name(int line)
{
    char name[16];
    std::snprintf(name, sizeof name, "PXF%02d", line);
    return name;
}

// How an export fails once its input is sound: the text for
// "OUT: error: TEXT".
struct ExportError : std::runtime_error {
    explicit ExportError(const std::string &text, std::string code_of_it = {})
        : std::runtime_error(text), code(std::move(code_of_it))
    {
    }
    std::string code; // the finding's code, "" for none
};

} // namespace pxf_command
