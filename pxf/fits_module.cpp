// The entry point of pxf-fits.so.
#include "writers.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "fits_output.h"
#include "memory_sink.h"

// CFITSIO's gzip of a file in memory, the one that its files named .gz get;
// its header of drivers, which declares it, is for C only.
extern "C" {
#include <fitsio2.h>
}

namespace {

using namespace pxf_command;

void write_file(ByteSink &out, Compression compression, const Raster &raster, const std::vector<pxf::FitsCard> &cards,
                PlaneSource &planes)
{
    FitsOutput fits(out, compression, raster, cards);
    for (std::int64_t plane = 0; plane < raster.planes; ++plane)
        fits.write_plane(plane, planes.read(plane));
    fits.finish();
}

// gzip takes the whole file at once: it is made in memory first.  The same
// file gives the same bytes (the gzip header holds no time).
void write_gzip(ByteSink &out, const Raster &raster, const std::vector<pxf::FitsCard> &cards,
                PlaneSource &planes)
{
    MemorySink file;
    write_file(file, Compression::none, raster, cards, planes);
    // CFITSIO grows a buffer of ours as it needs.
    std::size_t room = file.bytes().size() / 2 + 2880;
    char *packed = static_cast<char *>(std::malloc(room));
    if (packed == nullptr)
        throw std::bad_alloc();
    std::size_t packed_size = 0;
    int status = 0;
    compress2mem_from_mem(file.bytes().data(), file.bytes().size(), &packed, &room, std::realloc, &packed_size,
                          &status);
    const std::unique_ptr<char, decltype(&std::free)> owned(packed, std::free);
    if (status != 0) {
        char text[FLEN_STATUS];
        fits_get_errstatus(status, text);
        fits_clear_errmsg();
        throw ExportError(std::string("cannot compress the FITS file: ") + text);
    }
    out.write(packed, packed_size);
}

void write_fits(ByteSink &out, Compression compression, const Raster &raster, const std::vector<pxf::FitsCard> &cards,
                PlaneSource &planes)
{
    if (compression == Compression::gzip)
        write_gzip(out, raster, cards, planes);
    else
        write_file(out, compression, raster, cards, planes);
}

} // namespace

namespace {

void write_values(ByteSink &out, const Raster &raster, const void *values, const std::vector<pxf::FitsCard> &cards)
{
    FitsOutput fits(out, Compression::none, raster, cards);
    fits.write_values(values);
    fits.finish();
}

} // namespace

extern "C" pxf_command::FitsValuesWriter pxf_fits_values_writer()
{
    return write_values;
}

extern "C" pxf_command::FitsWriter pxf_fits_writer()
{
    return write_fits;
}
