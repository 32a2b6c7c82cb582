// What pxf finds wrong with a PXF file, in the form editors and CI parse.
#pragma once

#include <string>
#include <vector>

#include <pxf/pxf.h>

namespace pxf_command {

struct Finding {
    int line;   // the header line (1 ... 37), 0 for the file as a whole
    bool error; // false: a warning
    std::string text;
};

// The findings that the header alone shows, in line order: the open, the
// lines and their values, pixel_type and the pixel count's sign.  The
// image count and vorne_pxf's capacity are the checker's own.
std::vector<Finding> header_findings(const pxf::HeaderTrace &trace);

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

// "FILE:LINE: error: TEXT", "FILE:LINE: warning: TEXT", or without ":LINE"
// for a finding of the file as a whole; no newline.
std::string finding_line(const std::string &file, const Finding &finding);

} // namespace pxf_command
