// The page of a night's sheet and its own script and style, built into
// the program from sheet/assets/ so that an installed pxf needs no data
// folder of its own.
#pragma once

namespace pxf_command {

extern const char sheet_html[];
extern const char sheet_script[];
extern const char sheet_style[];

} // namespace pxf_command
