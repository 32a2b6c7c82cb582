// pxf::with_pixel_type: code written once for the three pixel types of the
// format (u8, u16 and u32, read as std::uint8_t, std::uint16_t and
// std::int32_t), called with the type that a file's pixel_bits names.
// Installed, this header is <pxf/pixel_type.h>.
//
//     #include <pxf/pixel_type.h>
//
//     const std::int32_t bits = 16;  // a header's pixel_bits()
//     const std::size_t bytes = pxf::with_pixel_type(bits, [](auto tag) {
//         using Pixel = typename decltype(tag)::type;
//         return sizeof(Pixel);
//     });
//     std::cout << pxf::element_name(bits) << ": " << bytes << " bytes\n";  // std::uint16_t: 2 bytes
//     if (!pxf::is_pixel_type(0))
//         std::cout << "bits 0: no image can be read\n";
#pragma once

#include <cstdint>
#include <utility>

namespace pxf {

// Stands for a pixel type in a call: f(PixelTag<std::uint16_t>{}).
template <class Pixel> struct PixelTag {
    using type = Pixel;
};

// The pixel_bits of a buffer's element.
template <class Pixel> constexpr std::int32_t bits_of();
template <> constexpr std::int32_t bits_of<std::uint8_t>() { return 8; }
template <> constexpr std::int32_t bits_of<std::uint16_t>() { return 16; }
template <> constexpr std::int32_t bits_of<std::int32_t>() { return 32; }

// Whether bits name a pixel type the reader reads: 8, 16 or 32.
constexpr bool is_pixel_type(std::int32_t bits) noexcept
{
    return bits == 8 || bits == 16 || bits == 32;
}

// The C++ element type of bits, as messages name it; any other bits read
// as 32-bit.
constexpr const char *element_name(std::int32_t bits) noexcept
{
    return bits == 8 ? "std::uint8_t" : bits == 16 ? "std::uint16_t" : "std::int32_t";
}

// f(PixelTag<std::uint8_t>{}) for bits 8, <std::uint16_t> for 16 and
// <std::int32_t> for 32; otherwise() for any other bits.
template <class F, class Otherwise>
decltype(auto) with_pixel_type(std::int32_t bits, F &&f, Otherwise &&otherwise)
{
    switch (bits) {
    case 8:
        return std::forward<F>(f)(PixelTag<std::uint8_t>{});
    case 16:
        return std::forward<F>(f)(PixelTag<std::uint16_t>{});
    case 32:
        return std::forward<F>(f)(PixelTag<std::int32_t>{});
    default:
        return std::forward<Otherwise>(otherwise)();
    }
}

// Any bits other than 8 and 16 as 32-bit: for callers that a check has
// already kept from bits 0.
template <class F> decltype(auto) with_pixel_type(std::int32_t bits, F &&f)
{
    return with_pixel_type(bits, f, [&f]() -> decltype(auto) { return f(PixelTag<std::int32_t>{}); });
}

} // namespace pxf
