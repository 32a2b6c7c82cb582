#include "png_output.h"

#include <png.h>

#include <csetjmp>
#include <exception>
#include <string>


namespace pxf_command {

namespace {

// A keyword as PNG takes it: 1 to 79 Latin-1 letters, no blank at either
// end and no two in a row.
bool png_keyword(const std::string &name)
{
    if (name.empty() || name.size() > 79 || name.front() == ' ' || name.back() == ' ')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if ((c < ' ' || (c > '~' && c < 0xA1)) || (c == ' ' && name[i + 1] == ' '))
            return false;
    }
    return true;
}

struct TextChunk {
    std::string key;
    std::string text;
};

std::vector<TextChunk> text_chunks(const std::vector<HeaderValue> &values)
{
    std::vector<TextChunk> chunks;
    for (const HeaderValue &value : values)
        chunks.push_back({png_keyword(value.name) ? value.name : fallback_name(value.line), value.shown});
    return chunks;
}

// The grey level of each pixel of a row, most significant byte first.
struct RowMapping {
    Stretch stretch;
    Levels levels;
    int depth;
};

void fill_row(const std::int32_t *pixels, std::int32_t width, const RowMapping &mapping,
              png_byte *row)
{
    const std::uint32_t top = mapping.depth == 8 ? 0xFFu : 0xFFFFu;
    for (std::int32_t x = 0; x < width; ++x) {
        const std::uint32_t level = mapping.stretch == Stretch::none
                                        ? static_cast<std::uint32_t>(pixels[x])
                                        : stretched(pixels[x], mapping.levels, top);
        if (mapping.depth == 8) {
            row[x] = static_cast<png_byte>(level);
        } else {
            row[2 * x] = static_cast<png_byte>(level >> 8);
            row[2 * x + 1] = static_cast<png_byte>(level);
        }
    }
}

struct PngFailure {
    char text[200];
};

void on_error(png_structp png, png_const_charp message)
{
    auto *failure = static_cast<PngFailure *>(png_get_error_ptr(png));
    std::snprintf(failure->text, sizeof failure->text, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Where libpng's bytes go, and the failure of the sink, kept to be thrown
// again once libpng's long jump is out of its C frames.
struct Destination {
    ByteSink &out;
    std::exception_ptr failure;
};

void write_bytes(png_structp png, png_bytep bytes, std::size_t size)
{
    auto *destination = static_cast<Destination *>(png_get_io_ptr(png));
    try {
        destination->out.write(bytes, size);
        return;
    } catch (...) {
        destination->failure = std::current_exception();
    }
    png_error(png, "the output failed");
}

// The sink sees every byte as it is written; there is nothing to flush.
void flush_nothing(png_structp) {}

// libpng reports a failure by a long jump back into this function, so it
// holds no object that would need destroying on the way.
bool write_rows(png_structp png, png_infop info, Destination &destination, const Raster &raster,
                const std::int32_t *pixels, const RowMapping &mapping, png_text *texts,
                int text_count, png_byte *row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &destination, write_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(raster.width),
                 static_cast<png_uint_32>(raster.height), mapping.depth, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A quick look wants speed more than the last bytes of compression.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_text(png, info, texts, text_count);
    png_write_info(png, info);
    for (std::int32_t y = 0; y < raster.height; ++y) {
        fill_row(pixels + std::int64_t{y} * raster.width, raster.width, mapping, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

void write_png(ByteSink &out, const Raster &raster, const std::int32_t *pixels, Stretch stretch,
               const std::vector<HeaderValue> &values)
{
    const std::size_t count = static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height);
    RowMapping mapping{stretch, {0, 0}, raster.bits == 8 ? 8 : 16};
    if (stretch == Stretch::minmax)
        mapping.levels = minmax_levels(pixels, count);
    else if (stretch == Stretch::percentile)
        mapping.levels = percentile_levels(pixels, count);

    std::vector<TextChunk> chunks = text_chunks(values);
    std::vector<png_text> texts(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[i].key = &chunks[i].key[0];
        texts[i].text = &chunks[i].text[0];
        texts[i].text_length = chunks[i].text.size();
    }
    std::vector<png_byte> row(static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(mapping.depth / 8));

    PngFailure failure{"out of memory"};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    Destination destination{out, nullptr};
    const bool written = info != nullptr && write_rows(png, info, destination, raster, pixels, mapping, texts.data(),
                                                      static_cast<int>(texts.size()), row.data());
    png_destroy_write_struct(&png, &info);
    if (destination.failure)
        std::rethrow_exception(destination.failure);
    if (!written)
        throw ExportError(std::string("cannot write the PNG image: ") + failure.text);
}

} // namespace pxf_command
