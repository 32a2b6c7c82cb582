// pxf export's FITS writer, through CFITSIO: one primary image of
// width x height (x planes) pixels with the header values as keywords and
// a note of where it comes from.
#pragma once

#include <fitsio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "export_image.h"

namespace pxf_command {

class FitsOutput {
public:
    // Creates path, which must not exist, and writes the header.
    FitsOutput(const std::string &path, const Raster &raster, const std::vector<HeaderValue> &values,
               const Provenance &provenance);
    ~FitsOutput();
    FitsOutput(const FitsOutput &) = delete;
    FitsOutput &operator=(const FitsOutput &) = delete;

    // Plane 0, 1, ...: width x height values as the reader delivers them.
    void write_plane(std::int64_t plane, const std::int32_t *pixels);
    void finish();

private:
    fitsfile *file_ = nullptr;
    std::int64_t plane_size_;
};

} // namespace pxf_command
