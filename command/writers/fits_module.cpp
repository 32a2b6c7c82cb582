// The entry point of pxf-fits.so.
#include "writers/writers.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "writers/fits_output.h"
#include "outputs/memory_sink.h"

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

// The cards of the current header that have a value, a text's without its
// quotes; none that cannot be read.
std::vector<std::pair<std::string, std::string>> valued_cards(fitsfile *file)
{
    std::vector<std::pair<std::string, std::string>> cards;
    int status = 0, count = 0, more = 0;
    if (fits_get_hdrspace(file, &count, &more, &status) != 0)
        return cards;
    for (int number = 1; number <= count; ++number) {
        char keyword[FLEN_KEYWORD] = "", value[FLEN_VALUE] = "", text[FLEN_VALUE] = "";
        if (fits_read_keyn(file, number, keyword, value, nullptr, &status) != 0)
            break;
        if (keyword[0] == '\0' || value[0] == '\0')
            continue;
        if (value[0] == '\'') {
            if (ffc2s(value, text, &status) != 0)
                break;
            cards.emplace_back(keyword, text);
        } else {
            cards.emplace_back(keyword, value);
        }
    }
    fits_clear_errmsg();
    return cards;
}

// The file is opened as a file on disk, its name never read as CFITSIO's
// extended syntax ("name[1]").
pxf::Master read_master(const std::string &path, MasterSizeCheck check)
{
    int status = 0;
    fitsfile *file = nullptr;
    const auto fail = [&](const char *doing) {
        char text[FLEN_STATUS];
        fits_get_errstatus(status, text);
        fits_clear_errmsg();
        if (file != nullptr) {
            int ignored = 0;
            fits_close_file(file, &ignored);
        }
        throw ExportError(std::string("cannot ") + doing + ": " + text);
    };
    if (fits_open_diskfile(&file, path.c_str(), READONLY, &status) != 0)
        fail("open it as FITS");
    int type = 0;
    // The first header with an image: the primary one, else an extension.
    int axes_count = 0;
    for (int hdu = 1;; ++hdu) {
        if (fits_movabs_hdu(file, hdu, &type, &status) != 0)
            fail("find an image in it");
        if (type == IMAGE_HDU && fits_get_img_dim(file, &axes_count, &status) == 0 && axes_count > 0)
            break;
    }
    LONGLONG axes[2] = {0, 0};
    int bitpix = 0;
    if (axes_count != 2 || fits_get_img_sizell(file, 2, axes, &status) != 0 ||
        fits_get_img_type(file, &bitpix, &status) != 0)
        throw ExportError("holds no image of two axes");
    // A compressed image lies in a table of fewer bytes; a plain one's
    // pixels must all be in the file (a gzipped file's, as CFITSIO
    // unpacked it).
    LONGLONG head = 0, data = 0, end = 0;
    std::optional<std::uint64_t> stored;
    if (!fits_is_compressed_image(file, &status) && fits_get_hduaddrll(file, &head, &data, &end, &status) == 0 &&
        file->Fptr->logfilesize >= data)
        stored = static_cast<std::uint64_t>(file->Fptr->logfilesize - data);
    pxf::Master master;
    try {
        check(axes[0], axes[1], bitpix, stored);
        master.pixels.resize(static_cast<std::size_t>(axes[0]) * static_cast<std::size_t>(axes[1]));
    } catch (const std::exception &error) {
        int ignored = 0;
        fits_close_file(file, &ignored);
        if (dynamic_cast<const std::bad_alloc *>(&error) != nullptr)
            throw ExportError("has " + std::to_string(axes[0]) + " x " + std::to_string(axes[1]) +
                              " pixels, more than there is memory for");
        throw ExportError(error.what());
    }
    master.name = path;
    master.width = static_cast<std::int32_t>(axes[0]);
    master.height = static_cast<std::int32_t>(axes[1]);
    int any_null = 0;
    if (fits_read_img(file, TDOUBLE, 1, static_cast<LONGLONG>(master.pixels.size()), nullptr, master.pixels.data(),
                      &any_null, &status) != 0)
        fail("read its image");
    double exposure = 0;
    int missing = 0;
    if (fits_read_key_dbl(file, "EXPTIME", &exposure, nullptr, &missing) == 0)
        master.exposure = exposure;
    fits_clear_errmsg();
    master.keywords = valued_cards(file);
    fits_close_file(file, &status);
    return master;
}

} // namespace

extern "C" pxf_command::FitsMasterReader pxf_fits_master_reader()
{
    return read_master;
}

extern "C" pxf_command::FitsValuesWriter pxf_fits_values_writer()
{
    return write_values;
}

extern "C" pxf_command::FitsWriter pxf_fits_writer()
{
    return write_fits;
}
