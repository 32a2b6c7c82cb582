#include "writers/png_output.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <exception>
#include <optional>
#include <set>
#include <string>


namespace pxf_command {

namespace {

// A name in Latin-1, as PNG keys are, when it is UTF-8 whose characters
// all lie in Latin-1.
std::optional<std::string> latin1(const std::string &utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            out += static_cast<char>((c & 0x03) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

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

std::string lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

struct TextChunk {
    std::string key;  // Latin-1
    std::string text; // UTF-8
};

// The keys of the notes on the file's making.
const char *const software_key = "Software";
const char *const file_key = "PXF file";
const char *const image_key = "PXF image";
const char *const stretch_key = "Stretch";
const char *const low_key = "Stretch low";
const char *const high_key = "Stretch high";
// Read back by export --update (export_recipe.h); the values' keys never
// begin with "pxf".
const char *const recipe_key = "PXF recipe";

std::vector<TextChunk> making_notes(const Provenance &provenance, Greys greys, Levels levels)
{
    std::vector<TextChunk> chunks = {{software_key, provenance.program},
                                     {file_key, provenance.file_utf8},
                                     {image_key, provenance.image},
                                     {stretch_key, stretch_name(greys.stretch)}};
    if (greys.stretch != Stretch::none) {
        chunks.push_back({low_key, std::to_string(levels.low)});
        chunks.push_back({high_key, std::to_string(levels.high)});
    }
    if (!provenance.recipe.empty())
        chunks.push_back({recipe_key, provenance.recipe});
    return chunks;
}

// A header value is keyed by its name unless PNG cannot take the name, the
// notes use it, it has the form of the fallback names, or an earlier line
// has it (in either case of letters, as for FITS).
std::vector<TextChunk> value_chunks(const std::vector<HeaderValue> &values)
{
    std::set<std::string> taken = {lower(software_key), lower(stretch_key), lower(low_key), lower(high_key)};
    std::vector<TextChunk> chunks;
    for (const HeaderValue &value : values) {
        const std::optional<std::string> key = latin1(value.name);
        const std::string folded = key ? lower(*key) : "";
        const bool own = key && png_keyword(*key) && folded.rfind("pxf", 0) != 0 && taken.count(folded) == 0;
        chunks.push_back({own ? *key : fallback_name(value.line), value.utf8});
        if (key)
            taken.insert(folded);
    }
    return chunks;
}

bool ascii(const std::string &text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The grey level of each pixel of a row, most significant byte first.
struct RowMapping {
    Stretch stretch;
    Levels levels;
    int depth;
    bool quick;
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
    if (mapping.quick)
        png_set_compression_strategy(png, Z_HUFFMAN_ONLY);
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

void write_png(ByteSink &out, const Raster &raster, const std::int32_t *pixels, Greys greys,
               const std::vector<HeaderValue> &values, const Provenance &provenance)
{
    const std::size_t count = static_cast<std::size_t>(raster.width) * static_cast<std::size_t>(raster.height);
    const RowMapping mapping{greys.stretch, levels_of(greys.stretch, pixels, count), greys.depth, greys.quick};

    std::vector<TextChunk> chunks = making_notes(provenance, greys, mapping.levels);
    for (TextChunk &chunk : value_chunks(values))
        chunks.push_back(std::move(chunk));
    // ASCII text goes into tEXt chunks, which every reader knows; any other
    // into iTXt, which holds UTF-8 (tEXt holds Latin-1).
    std::vector<png_text> texts(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const bool plain = ascii(chunks[i].text);
        texts[i].compression = plain ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        texts[i].key = &chunks[i].key[0];
        texts[i].text = &chunks[i].text[0];
        texts[i].text_length = plain ? chunks[i].text.size() : 0;
        texts[i].itxt_length = plain ? 0 : chunks[i].text.size();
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
