#include "writers/fits_output.h"


// CFITSIO's header of drivers is for C only.
extern "C" {
#include <fitsio2.h>
}

#include <algorithm>
#include <exception>
#include <utility>

namespace pxf_command {

using pxf::FitsCard;
using pxf::long_card_text;

namespace {

// CFITSIO reaches files through drivers, each a set of C functions; this
// one passes CFITSIO's reads and writes to the output, at the places that
// CFITSIO chooses.  A failure of the output is kept, to be thrown as it is
// once CFITSIO has returned, and CFITSIO is told only that the call failed.
// One file at a time.
struct Driven {
    ByteSink *out = nullptr;
    std::uint64_t position = 0;
    std::uint64_t size = 0;
    std::exception_ptr failure;
};
Driven driven;

template <typename Call>
int driven_call(int failed, Call call)
{
    try {
        call();
        return 0;
    } catch (...) {
        if (!driven.failure)
            driven.failure = std::current_exception();
        return failed;
    }
}

int driver_nothing() { return 0; }
int driver_option(int) { return 0; }
int driver_options(int *options) { *options = 0; return 0; }
int driver_version(int *version) { *version = 1; return 0; }
int driver_check(char *, char *, char *) { return 0; }
int driver_open(char *, int, int *) { return FILE_NOT_OPENED; }
int driver_create(char *, int *handle) { *handle = 0; driven.position = driven.size = 0; return 0; }
int driver_close(int) { return 0; }
int driver_remove(char *) { return 0; }
int driver_flush(int) { return 0; }
int driver_size(int, LONGLONG *size) { *size = static_cast<LONGLONG>(driven.size); return 0; }

int driver_seek(int, LONGLONG offset)
{
    driven.position = static_cast<std::uint64_t>(offset);
    return 0;
}

int driver_truncate(int, LONGLONG size)
{
    return driven_call(WRITE_ERROR, [&] {
        driven.out->resize(static_cast<std::uint64_t>(size));
        driven.size = static_cast<std::uint64_t>(size);
    });
}

int driver_read(int, void *bytes, long count)
{
    return driven_call(READ_ERROR, [&] {
        const std::size_t wanted = static_cast<std::size_t>(count);
        if (driven.out->read_at(driven.position, bytes, wanted) != wanted)
            throw ExportError("cannot read it back: it ends before byte " + std::to_string(driven.position + wanted));
        driven.position += wanted;
    });
}

int driver_write(int, void *bytes, long count)
{
    return driven_call(WRITE_ERROR, [&] {
        driven.out->write_at(driven.position, bytes, static_cast<std::size_t>(count));
        driven.position += static_cast<std::uint64_t>(count);
        driven.size = std::max(driven.size, driven.position);
    });
}

char driver_prefix[] = "pxfout://";

// Registers the driver once; CFITSIO's own come first.
void register_driver()
{
    static const int status = [] {
        fits_init_cfitsio();
        return fits_register_driver(driver_prefix, driver_nothing, driver_nothing, driver_option, driver_options,
                                    driver_version, driver_check, driver_open, driver_create, driver_truncate,
                                    driver_close, driver_remove, driver_size, driver_flush, driver_seek,
                                    driver_read, driver_write);
    }();
    if (status != 0)
        throw ExportError("cannot create the FITS file: CFITSIO takes no driver of pxf's (status " +
                          std::to_string(status) + ")");
}

// Throws the CFITSIO failure as an ExportError, or the failure of the
// output behind it; CFITSIO keeps its messages on a stack of its own, which
// is emptied so the next failure starts clean.
void check(int status, const char *doing)
{
    if (status == 0)
        return;
    if (driven.failure) {
        fits_clear_errmsg();
        std::rethrow_exception(std::exchange(driven.failure, nullptr));
    }
    char text[FLEN_STATUS];
    fits_get_errstatus(status, text);
    fits_clear_errmsg();
    throw ExportError(std::string("cannot ") + doing + ": " + text);
}

// USHORT_IMG is BITPIX 16 with BZERO 32768; u32 stays signed, as read;
// -32 and -64 are a master's floats and doubles.
struct ImageType {
    std::int32_t bits;
    int cfitsio;
};
constexpr ImageType image_types[] = {
    {8, BYTE_IMG}, {16, USHORT_IMG}, {32, LONG_IMG}, {-32, FLOAT_IMG}, {-64, DOUBLE_IMG},
};

int image_type(std::int32_t bits)
{
    for (const ImageType &type : image_types)
        if (type.bits == bits)
            return type.cfitsio;
    return LONG_IMG;
}

// A text that one card cannot hold (an escaped text can be four times as
// long as the field) goes on in CONTINUE cards, announced by LONGSTRN.
void write_text(fitsfile *file, const char *key, const std::string &text, const char *note, int &status)
{
    if (!long_card_text(text)) {
        fits_write_key_str(file, key, text.c_str(), note, &status);
        return;
    }
    int missing = 0;
    char unused[FLEN_VALUE];
    fits_read_key_str(file, "LONGSTRN", unused, nullptr, &missing);
    fits_clear_errmsg();
    if (missing != 0)
        fits_write_key_longwarn(file, &status);
    fits_write_key_longstr(file, key, text.c_str(), note, &status);
}

void write_card(fitsfile *file, const FitsCard &card)
{
    int status = 0;
    const char *key = card.keyword.c_str();
    const char *note = card.comment.c_str();
    switch (card.kind) {
    case FitsCard::Kind::integer:
        fits_write_key_lng(file, key, static_cast<LONGLONG>(card.integer), note, &status);
        break;
    case FitsCard::Kind::real:
        fits_write_key_dbl(file, key, card.real, -card.real_digits, note, &status);
        break;
    case FitsCard::Kind::text:
        write_text(file, key, card.text, note, status);
        break;
    case FitsCard::Kind::undefined:
        fits_write_key_null(file, key, note, &status);
        break;
    case FitsCard::Kind::comment:
        fits_write_comment(file, card.text.c_str(), &status);
        break;
    case FitsCard::Kind::history:
        fits_write_history(file, card.text.c_str(), &status);
        break;
    }
    check(status, "write a FITS keyword");
}

} // namespace

FitsOutput::FitsOutput(ByteSink &out, Compression compression, const Raster &raster,
                       const std::vector<pxf::FitsCard> &cards)
    : compression_(compression), plane_size_(std::int64_t{raster.width} * raster.height), bits_(raster.bits)
{
    register_driver();
    driven.out = &out;
    driven.failure = nullptr;
    int status = 0;
    char name[] = "pxfout://out";
    fits_create_file(&file_, name, &status);
    check(status, "create the FITS file");
    // Tiles of one row each, fpack's default; the image's own cards then
    // live in the header of the compressed extension.
    if (compression_ == Compression::rice)
        fits_set_compression_type(file_, RICE_1, &status);
    check(status, "set the FITS compression");
    LONGLONG axes[3] = {raster.width, raster.height, raster.planes};
    fits_create_imgll(file_, image_type(raster.bits), raster.cube || raster.planes > 1 ? 3 : 2, axes, &status);
    check(status, "write the FITS header");
    for (const FitsCard &card : cards)
        write_card(file_, card);
}

FitsOutput::~FitsOutput()
{
    if (file_ != nullptr) {
        int status = 0;
        fits_close_file(file_, &status);
        fits_clear_errmsg();
    }
    driven = Driven{};
}

namespace {

// The plane in the image's own type: CFITSIO converts no values on their
// way into a compressed image, and it takes its own types for a plain one
// far faster than ints, which it scales as doubles.
template <typename Value>
void write_as(fitsfile *file, int type, LONGLONG first, LONGLONG count, const std::int32_t *pixels, int &status)
{
    std::vector<Value> values(pixels, pixels + count);
    fits_write_img(file, type, first, count, values.data(), &status);
}

} // namespace

void FitsOutput::write_plane(std::int64_t plane, const std::int32_t *pixels)
{
    int status = 0;
    const LONGLONG first = plane * plane_size_ + 1;
    if (bits_ == 8)
        write_as<unsigned char>(file_, TBYTE, first, plane_size_, pixels, status);
    else if (bits_ == 16)
        write_as<unsigned short>(file_, TUSHORT, first, plane_size_, pixels, status);
    else
        fits_write_img(file_, TINT, first, plane_size_, const_cast<std::int32_t *>(pixels), &status);
    check(status, "write the FITS image");
}

void FitsOutput::write_values(const void *values)
{
    int status = 0;
    const int type = bits_ == -32 ? TFLOAT : bits_ == -64 ? TDOUBLE : bits_ == 16 ? TUSHORT : TINT;
    fits_write_img(file_, type, 1, plane_size_, const_cast<void *>(values), &status);
    check(status, "write the FITS image");
}

void FitsOutput::finish()
{
    int status = 0;
    fits_close_file(file_, &status);
    file_ = nullptr;
    check(status, "write the FITS file");
}

} // namespace pxf_command
