// What pxf finds wrong with a PXF file, in the form editors and CI parse.
// The findings themselves are the reader's (pxf::File::check); the
// command adds its own of the walk and of reads that fail.
#pragma once

#include <string>

#include <pxf/file.h>

namespace pxf_command {

using pxf::Finding;
using pxf::Place;

// A finding of the file as a whole: an error, or a warning.
Finding file_error(std::string text, std::string code = {});
Finding file_warning(std::string text, std::string code = {});

// "FILE:LINE: error: line LINE "NAME": TEXT [code]", the same with
// "warning", or without ":LINE" for a finding of the file as a whole; no
// newline.
std::string finding_line(const std::string &file, const Finding &finding);

} // namespace pxf_command
