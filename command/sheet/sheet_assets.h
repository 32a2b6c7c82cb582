// The page of a night's sheet and its own script and style, built into
// the program from sheet/assets/ so that an installed pxf needs no data
// folder of its own.
#pragma once

namespace pxf_command {

extern const char sheet_html[];
extern const char sheet_script[];
extern const char sheet_style[];
extern const char sheet_nightlog[]; // the plot's panels, legend and thresholds
extern const char sheet_viewer[];   // the large view's zoom, readout, stars and blink

} // namespace pxf_command
