// pxf export's PNG writer, through libpng: one grey image, row by row,
// with notes on its making and the header values as text chunks.
#pragma once

#include <cstdint>
#include <vector>

#include "subcommands/export_image.h"
#include "writers/stretch.h"
#include "writers/writers.h"

namespace pxf_command {

// Writes width x height pixels to out as greys.depth-bit grey levels; with
// Stretch::none the values as they are (u8 and u16 only, at their own
// depth).
void write_png(ByteSink &out, const Raster &raster, const std::int32_t *pixels, Greys greys,
               const std::vector<HeaderValue> &values, const Provenance &provenance);

} // namespace pxf_command
