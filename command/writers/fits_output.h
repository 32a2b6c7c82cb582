// pxf export's FITS writer, through CFITSIO: one primary image of
// width x height (x planes) pixels with the header values as keywords and
// a note of where it comes from, or the same image tile-compressed in the
// first extension.
// CFITSIO writes through a driver of pxf's into the output, never to a file
// that it opens by name: a name in a folder others can write can be taken
// meanwhile.
#pragma once

#include <fitsio.h>

#include <cstdint>
#include <string>
#include <vector>

#include <pxf/fits_cards.h>

#include "subcommands/export_image.h"
#include "writers/writers.h"

namespace pxf_command {

class FitsOutput {
public:
    // Starts the file in out with the header; Compression::rice
    // tile-compresses the image (gzip is the module's, around the file).
    FitsOutput(ByteSink &out, Compression compression, const Raster &raster, const std::vector<pxf::FitsCard> &cards);
    ~FitsOutput();
    FitsOutput(const FitsOutput &) = delete;
    FitsOutput &operator=(const FitsOutput &) = delete;

    // Plane 0, 1, ...: width x height values as the reader delivers them.
    void write_plane(std::int64_t plane, const std::int32_t *pixels);
    // The one plane of a raster of bits -32 (float), -64 (double) or 16
    // (std::uint16_t), as they are.
    void write_values(const void *values);
    void finish();

private:
    Compression compression_;
    fitsfile *file_ = nullptr;
    std::int64_t plane_size_;
    std::int32_t bits_;
};

} // namespace pxf_command
