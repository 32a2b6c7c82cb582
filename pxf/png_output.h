// pxf export's PNG writer, through libpng: one grey image, row by row,
// with the header values as tEXt chunks.
#pragma once

#include <cstdint>
#include <vector>

#include "export_image.h"
#include "stretch.h"
#include "writers.h"

namespace pxf_command {

// Writes width x height pixels to out: 8-bit grey for u8, 16-bit for u16
// and u32; with Stretch::none the values as they are (u8 and u16 only).
void write_png(ByteSink &out, const Raster &raster, const std::int32_t *pixels, Stretch stretch,
               const std::vector<HeaderValue> &values);

} // namespace pxf_command
