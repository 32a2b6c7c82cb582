// pxf export's FITS writer, through CFITSIO: one primary image of
// width x height (x planes) pixels with the header values as keywords, or
// the same image tile-compressed in the first extension.
#pragma once

#include <fitsio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "export_image.h"
#include "writers.h"

namespace pxf_command {

class FitsOutput {
public:
    // Creates the target's file (in memory when it has a stream) and
    // writes the header.
    FitsOutput(const FitsTarget &target, const Raster &raster, const std::vector<HeaderValue> &values);
    ~FitsOutput();
    FitsOutput(const FitsOutput &) = delete;
    FitsOutput &operator=(const FitsOutput &) = delete;

    // Plane 0, 1, ...: width x height values as the reader delivers them.
    void write_plane(std::int64_t plane, const std::int32_t *pixels);
    // Closes the file; one made in memory then goes to the stream.
    void finish();

private:
    fitsfile *file_ = nullptr;
    std::int64_t plane_size_;
    std::int32_t bits_;
    std::FILE *stream_;
    Compression compression_;
    // The file made in memory, which CFITSIO grows with realloc.
    void *memory_ = nullptr;
    std::size_t memory_size_ = 0;
};

} // namespace pxf_command
