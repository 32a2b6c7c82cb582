// The entry point of pxf-fits.so.
#include "writers.h"

#include "fits_output.h"

namespace {

void write_fits(pxf_command::ByteSink &out, const pxf_command::Raster &raster,
                const std::vector<pxf_command::HeaderValue> &values, pxf_command::PlaneSource &planes)
{
    pxf_command::FitsOutput fits(out, raster, values);
    for (std::int64_t plane = 0; plane < raster.planes; ++plane)
        fits.write_plane(plane, planes.read(plane));
    fits.finish();
}

} // namespace

extern "C" pxf_command::FitsWriter pxf_fits_writer()
{
    return write_fits;
}
