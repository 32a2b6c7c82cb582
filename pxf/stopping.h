// The one finding that says why a header cannot be read through: the error
// that pxf info lists and the Python package raises.
#pragma once

#include <optional>
#include <vector>

#include <pxf/file.h>

namespace pxf_command {

// The finding that ends the listing, if any: where the header's read stops
// (vorne_pxf stops there too), the finding of that line, else the first
// error that explains it; a file that is no PXF file says so.
std::optional<pxf::Finding> stopping_finding(const pxf::Header &header, const std::vector<pxf::Finding> &findings);

} // namespace pxf_command
