// The FITS and PNG writers of pxf export.
//
// Each lives in a module of its own, pxf-fits.so and pxf-png.so, that only
// an export to its format loads: CFITSIO brings some thirty libraries with
// it, whose loading would cost every run of pxf check and pxf info about
// 10 ms, and a PNG export about 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pxf/calibrate.h>
#include <pxf/fits_cards.h>

#include "subcommands/export_image.h"
#include "writers/stretch.h"

namespace pxf_command {

// The pixels of plane 0, 1, ... of an export, as the reader delivers them.
class PlaneSource {
public:
    virtual const std::int32_t *read(std::int64_t plane) = 0;

protected:
    ~PlaneSource() = default;
};

// Where a writer puts the bytes of its file: in order (write), or at the
// places it chooses (write_at, read_at and resize, for a writer that goes
// back, as CFITSIO does), never both.  A failure throws ExportError.
class ByteSink {
public:
    virtual void write(const void *bytes, std::size_t size) = 0;
    virtual void write_at(std::uint64_t offset, const void *bytes, std::size_t size) = 0;
    // The count of bytes read: fewer than size only at the end.
    virtual std::size_t read_at(std::uint64_t offset, void *bytes, std::size_t size) = 0;
    virtual void resize(std::uint64_t size) = 0;

protected:
    ~ByteSink() = default;
};

// Writes a FITS file to out with the cards of the library's fits_cards
// beside the image's own, packed as compression says; throws ExportError.
using FitsWriter = void (*)(ByteSink &out, Compression compression, const Raster &raster,
                            const std::vector<pxf::FitsCard> &cards, PlaneSource &planes);
// Writes one image of raster.width x raster.height values of raster.bits
// -32 (float), -64 (double) or 16 (std::uint16_t), uncompressed, with the
// cards; throws ExportError.
using FitsValuesWriter = void (*)(ByteSink &out, const Raster &raster, const void *values,
                                  const std::vector<pxf::FitsCard> &cards);
// Reads the first image of a FITS file (a master frame) as doubles, with
// its EXPTIME, its size passed by check (the library's check_master_size)
// before its pixels are held; throws ExportError saying why it cannot.
using MasterSizeCheck = void (*)(std::int64_t width, std::int64_t height, int bitpix,
                                 std::optional<std::uint64_t> stored);
using FitsMasterReader = pxf::Master (*)(const std::string &path, MasterSizeCheck check);
// Writes width x height pixels to out as greys.depth-bit grey levels; with
// Stretch::none the values as they are (u8 and u16 only, at their own
// depth).  Throws ExportError.
using PngWriter = void (*)(ByteSink &out, const Raster &raster, const std::int32_t *pixels, Greys greys,
                           const std::vector<HeaderValue> &values, const Provenance &provenance);

// The writer of each format, its module loaded on first use from beside the
// program or, once installed, from its library folder.  Throw ExportError
// when the module cannot be loaded.
FitsWriter fits_writer();
FitsValuesWriter fits_values_writer();
FitsMasterReader fits_master_reader();
PngWriter png_writer();

} // namespace pxf_command

// The modules' entry points, one in each.
extern "C" pxf_command::FitsWriter pxf_fits_writer();
extern "C" pxf_command::FitsValuesWriter pxf_fits_values_writer();
extern "C" pxf_command::FitsMasterReader pxf_fits_master_reader();
extern "C" pxf_command::PngWriter pxf_png_writer();
