// The line that gives a standard FITS keyword's value, for the table and
// the statistics.
#pragma once

#include <string_view>

#include "pxf/file.h"

namespace pxf {

// The first line whose name is one of the keyword's spellings, compared in
// lower case without a unit in parentheses; nullptr when none is.
const HeaderLine *keyword_line(const Header &header, std::string_view keyword);

} // namespace pxf
