// The FITS and PNG writers of pxf export.
//
// They live in a module of their own, pxf-writers.so, that only an export
// loads: CFITSIO and libpng bring some thirty libraries with them, whose
// loading would cost every run of pxf check and pxf info about 10 ms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "export_image.h"
#include "stretch.h"

namespace pxf_command {

// The pixels of plane 0, 1, ... of an export, as the reader delivers them.
class PlaneSource {
public:
    virtual const std::int32_t *read(std::int64_t plane) = 0;

protected:
    ~PlaneSource() = default;
};

struct Writers {
    // Writes a FITS file at path, which must not exist; throws ExportError.
    void (*write_fits)(const std::string &path, const Raster &raster, const std::vector<HeaderValue> &values,
                       PlaneSource &planes);
    // Writes width x height pixels to file: 8-bit grey for u8, 16-bit for
    // u16 and u32; with Stretch::none the values as they are (u8 and u16
    // only).  Throws ExportError.
    void (*write_png)(std::FILE *file, const Raster &raster, const std::int32_t *pixels, Stretch stretch,
                      const std::vector<HeaderValue> &values);
};

// The writers, the module loaded on first use from beside the program or,
// once installed, from its library folder.  Throws ExportError when the
// module cannot be loaded.
const Writers &export_writers();

} // namespace pxf_command

// The module's one entry point.
extern "C" const pxf_command::Writers *pxf_export_writers();
