// What pxf finds wrong with a PXF file, in the form editors and CI parse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pxf/pxf.h>

namespace pxf_command {

// A header line a finding is about, with the name it gives itself.
struct Place {
    int line;
    std::string name;
};

struct Finding {
    int line;   // the (first) header line (1 ... 37), 0 for the file as a whole
    bool error; // false: a warning
    std::string text;
    // A short name of the kind of finding that scripts can filter on
    // ("malformed-value"); empty for a failure that is no finding of check.
    std::string code = {};
    // Every line the finding is about, with its name; none for the file.
    std::vector<Place> places = {};
    std::string field = {};      // the field of the blocks the line feeds
    std::int32_t libf2c_error = 0;

    bool about(int number) const;
};

// The findings that the header alone shows, in line order: the open, the
// lines and their values, pixel_type and the pixel count's sign.  The
// image count and vorne_pxf's capacity are the checker's own.  One finding
// that many lines share is one finding with all of them.
std::vector<Finding> header_findings(const pxf::HeaderTrace &trace);

// Whether any of the file's first lines is a header line ("name = value"
// and its LF within the line window); a file without one is no PXF file.
bool holds_header_lines(const pxf::HeaderTrace &trace);

// Whether the file opened and holds all header lines with their LFs: only
// then do its values and images come from bytes of the file.
bool header_is_whole(const pxf::HeaderTrace &trace);

// Whether width and height were read without error, so that the pixel
// count is the file's and not that of a value set to 0.
bool sizes_read(const pxf::HeaderTrace &trace);

// The header line (1 ... 37) that feeds an integer field of the blocks.
int line_of(const std::int32_t *field);

// The bytes of the open file after its whole images (count_pxf_images of
// them); 0 when an image has no bytes.
std::int64_t bytes_after_images(const pxf::HeaderTrace &trace);

// How a float holds the number that a real value text means to the reader.
enum class RealFit {
    holds,     // the text's digits come back from the float
    rounded,   // they do not: the float is the nearest it holds
    overflows, // beyond the largest float: it reads as INF
    underflows // a number other than 0 that reads as 0
};
// For a header line whose real value reads without error.
RealFit real_fit(const char *line_buffer, std::int32_t line_length);
inline bool real_overflows(const char *line_buffer, std::int32_t line_length)
{
    return real_fit(line_buffer, line_length) == RealFit::overflows;
}

// "FILE:LINE: error: line LINE "NAME": TEXT [code]", the same with
// "warning", or without ":LINE" for a finding of the file as a whole; no
// newline.
std::string finding_line(const std::string &file, const Finding &finding);

// The text of a finding as JSON holds it beside its members: its lines and
// message, without the code.
std::string finding_message(const Finding &finding);

} // namespace pxf_command
