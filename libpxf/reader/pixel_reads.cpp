// Reads of an image as 32-bit values, whatever the pixels' own type: for
// the programs that work on one type (the export, the sheet's pictures).
#include <pxf/file.h>
#include <pxf/pixel_type.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace pxf {

namespace {

template <class Pixel> void widen(const std::vector<Pixel> &narrow, std::int32_t *out, std::size_t count)
{
    if (narrow.size() != count)
        throw std::invalid_argument("the output holds " + std::to_string(count) + " pixels, not "
                                    + std::to_string(narrow.size()));
    std::copy(narrow.begin(), narrow.end(), out);
}

} // namespace

void read_image_widened(const File &file, std::int64_t image, std::int32_t *out, std::size_t count)
{
    with_pixel_type(file.header().pixel_bits(), [&](auto tag) {
        using Pixel = typename decltype(tag)::type;
        if constexpr (std::is_same_v<Pixel, std::int32_t>)
            file.read_image(image, out, count);
        else
            widen(file.image<Pixel>(image), out, count);
    });
}

void read_minimum_widened(const File &file, std::int32_t *out, std::size_t count)
{
    with_pixel_type(file.header().pixel_bits(), [&](auto tag) {
        using Pixel = typename decltype(tag)::type;
        if constexpr (std::is_same_v<Pixel, std::int32_t>)
            file.read_minimum(out, count);
        else
            widen(file.minimum<Pixel>(), out, count);
    });
}

} // namespace pxf
