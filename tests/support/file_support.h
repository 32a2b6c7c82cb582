// What the tests of pxf::File compare: a file's header and pixels as one
// value, read through the File in the image's own type.
#pragma once

#include <pxf/file.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace file_support {

// An image in the File's own element type, widened for comparison.
template <class Pixel>
std::vector<std::int64_t> widened(const std::vector<Pixel> &pixels)
{
    // The range constructor converts element by element. Unsigned 8- and 16-bit and signed 32-bit
    // values all fit in 64 bits, so 65535 stays 65535 and -1 stays -1, and images of different
    // pixel types compare as one vector type.
    return std::vector<std::int64_t>(pixels.begin(), pixels.end());
}

inline std::vector<std::int64_t> image_of(const pxf::File &file, std::int64_t image)
{
    // The element type is a template argument, fixed at compile time, so the width found in the
    // header at run time has to pick among three instantiations. Any width other than 8 or 16 is
    // read as signed 32-bit.
    switch (file.header().pixel_bits()) {
    case 8: return widened(file.image<std::uint8_t>(image));
    case 16: return widened(file.image<std::uint16_t>(image));
    default: return widened(file.image<std::int32_t>(image));
    }
}

inline std::vector<std::int64_t> rows_of(const pxf::File &file, std::int64_t image, std::int64_t first,
                                         std::int64_t end)
{
    switch (file.header().pixel_bits()) {
    case 8: return widened(file.rows<std::uint8_t>(image, first, end));
    case 16: return widened(file.rows<std::uint16_t>(image, first, end));
    default: return widened(file.rows<std::int32_t>(image, first, end));
    }
}

inline std::vector<std::int64_t> minimum_of(const pxf::File &file)
{
    switch (file.header().pixel_bits()) {
    case 8: return widened(file.minimum<std::uint8_t>());
    case 16: return widened(file.minimum<std::uint16_t>());
    default: return widened(file.minimum<std::int32_t>());
    }
}

// The sample and every stored input file of the tests, in order.
inline std::vector<std::string> stored_inputs()
{
    std::vector<std::string> paths = {std::string(EXAMPLES_DIR) + "/i01f0005.pxf"};
    for (const char *dir : {TESTS_DATA_DIR, TESTS_CHECK_DIR})
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".pxf")
                paths.push_back(entry.path().string());
    // A directory iterator gives entries in no specified order, so sorting makes the list
    // repeatable. Whole paths are compared, so the sample need not come first.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Everything a File gives of one file, as text that compares exactly.
inline std::string digest(const pxf::File &file)
{
    const pxf::Header &header = file.header();
    std::string out;
    for (const pxf::HeaderLine &line : header.lines()) {
        std::uint32_t real_bits;
        // The bits are copied because std::to_string prints six decimals: 1e-7 and 0 would both
        // read 0.000000. As bits, 0.0 and -0.0 also differ, and a NaN equals itself when its bits
        // are the same.
        std::memcpy(&real_bits, &line.real, sizeof real_bits);
        out += std::to_string(line.number) + "|" + line.name + "|" + line.field + "|"
            + std::to_string(static_cast<int>(line.kind)) + "|" + std::to_string(line.integer) + "|"
            + std::to_string(real_bits) + "|" + line.text + "|" + line.raw + "|" + std::to_string(line.error)
            + "|" + std::to_string(line.window_failed) + std::to_string(line.cut) + "|"
            + std::to_string(line.start_byte) + "|" + std::to_string(line.length) + "\n";
    }
    out += std::to_string(header.stop_line()) + " " + std::to_string(header.images()) + " "
        + std::to_string(header.bytes_after_images()) + "\n";
    // Images count from 1. Each gives one text line with a comma after every pixel, so pixels 3
    // and 4 become "3,4,".
    for (std::int64_t image = 1; image <= header.images(); ++image) {
        for (const std::int64_t pixel : image_of(file, image))
            out += std::to_string(pixel) + ",";
        out += "\n";
    }
    // The minimum is asked for only when there are at least two images; otherwise the text ends
    // with the last image's line, or with the counts if there are none.
    if (header.images() >= 2)
        for (const std::int64_t pixel : minimum_of(file))
            out += std::to_string(pixel) + ",";
    return out;
}

} // namespace file_support
