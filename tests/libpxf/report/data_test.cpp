/*
 * Checks how pixels get from an opened file into 32-bit integers. Most tests build a file whose
 * pixel values are known, open it, and read images by number, counted from 1, comparing status and
 * values. The reader works from global blocks: the open fills pxf_ints and pxf_file, and tests
 * overwrite their fields afterwards to reach sizes and byte orders that the file does not have.
 * One file can be open at a time, so loops close the last one before they open the next. The
 * statuses expected are 0 for success, 1 for a bad image number, 2 for bytes that cannot be read
 * and 3 for an unknown pixel size.
 */
#include "reader_test_support.h"

#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using fixture::default_lines;
using fixture::header;
using fixture::with_value;
using pxf::pxf_ints;
using pxf::read_pxf_data;

constexpr std::int32_t untouched = 0x5EED;

class DataTest : public ReaderTest {
protected:
    // A file of `images` images of width x height pixels, each pixel's bytes
    // made from its image and index, and the values they must decode to.
    void open_images(const char *type, std::int32_t width, std::int32_t height, int images,
                     std::size_t cut = 0)
    {
        // Header lines are numbered from 1: 37 holds the pixel type, 11 the width and 12 the
        // height.
        auto lines = with_value(default_lines(), 37, type);
        lines = with_value(lines, 11, std::to_string(width));
        lines = with_value(lines, 12, std::to_string(height));
        // The second character decides: "u8" gives 1 byte, "u16" 2, and "u32" 4.
        const int bytes = type[1] == '8' ? 1 : type[1] == '1' ? 2 : 4;
        std::string file = header(lines);
        expected_.assign(static_cast<std::size_t>(images), {});
        for (int image = 0; image < images; ++image)
            for (std::int64_t i = 0; i < std::int64_t{width} * height; ++i) {
                // The cast keeps the low 32 bits, so neighbouring pixels and images get different
                // values. Pixel 0 of the first image is 12345, stored as the byte 57 for u8 and as
                // 57, 48 for u16.
                const std::uint32_t value = static_cast<std::uint32_t>(i * 2654435761u + image * 977u + 12345u);
                std::uint32_t stored = 0;
                for (int b = 0; b < bytes; ++b) {
                    const std::uint8_t byte = static_cast<std::uint8_t>(value >> (8 * b));
                    file += static_cast<char>(byte);
                    // Only bytes that went into the file are gathered, so 8 and 16 bit values come
                    // out unsigned, while a 32 bit value with its top bit set becomes negative in
                    // the cast below.
                    stored |= std::uint32_t{byte} << (8 * b);
                }
                expected_[static_cast<std::size_t>(image)].push_back(static_cast<std::int32_t>(stored));
            }
        if (cut != 0)
            file.resize(cut);
        ASSERT_EQ(open_bytes(file), 0);
    }

    std::vector<std::int32_t> read(std::int32_t image, std::int32_t expected_status, std::size_t size)
    {
        // The 16 extra elements catch a write past the image. With a size of 0 they show that
        // nothing was stored at all.
        std::vector<std::int32_t> out(size + 16, untouched);
        EXPECT_EQ(read_pxf_data(image, out.data()), expected_status);
        for (std::size_t i = size; i < out.size(); ++i)
            EXPECT_EQ(out[i], untouched) << "element " << i << " lies past the image";
        out.resize(size);
        return out;
    }

    std::vector<std::vector<std::int32_t>> expected_;
};

TEST_F(DataTest, ImagesOfEveryPixelSizeAreDecoded)
{
    // A chunk is 32768 bytes. 256 x 129 pixels of 2 bytes are 66048 bytes, which is two chunks and
    // 512 bytes; 100 x 100 of 4 bytes are 40000, one chunk and 7232.
    struct Case {
        const char *type;
        std::int32_t width, height;
    } cases[] = {
        {"u8", 256, 128},   // full chunks only
        {"u16", 128, 128},  // full chunks only
        {"u32", 128, 64},   // full chunks only
        {"u16", 256, 129},  // two chunks and 512 bytes
        {"u32", 100, 100},  // one chunk and a remainder
        {"u8", 100, 1},     // smaller than a chunk
        {"u8", 10, 10},
        {"u16", 1, 1},
    };
    for (const Case &c : cases) {
        pxf::close_pxf_file();
        open_images(c.type, c.width, c.height, 3);
        const std::size_t size = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
        // In any order, each call fills its destination from the start.
        EXPECT_EQ(read(2, 0, size), expected_[1]) << c.type << ' ' << c.width << 'x' << c.height;
        EXPECT_EQ(read(1, 0, size), expected_[0]) << c.type << ' ' << c.width << 'x' << c.height;
        EXPECT_EQ(read(3, 0, size), expected_[2]) << c.type << ' ' << c.width << 'x' << c.height;
    }
}

TEST_F(DataTest, ImageNumberAndPixelSizeAreTestedBeforeAnyRead)
{
    // No file was ever opened: the header blocks are all zero.
    EXPECT_EQ(read(1, 3, 0), std::vector<std::int32_t>{});
    // The pixel size is still zero here, which alone would give 3; the 1 shows that the image
    // number is tested first.
    EXPECT_EQ(read(0, 1, 0), std::vector<std::int32_t>{});
    EXPECT_EQ(read(-3, 1, 0), std::vector<std::int32_t>{});

    open_images("u16", 4, 3, 2);
    for (std::int32_t image : {0, -1, INT32_MIN})
        read(image, 1, 0);
    pxf_ints.pixel_bits = 0;
    read(1, 3, 0);
    read(0, 1, 0); // the image number is tested first
    pxf_ints.pixel_bits = 12;
    // Image 2 is whole in the file, so the status can only come from the 12 bits.
    read(2, 3, 0);
}

TEST_F(DataTest, AZeroPixelCountReadsNothing)
{
    open_images("u16", 4, 3, 1);
    for (auto [width, height] : {std::pair{0, 3}, std::pair{4, 0}, std::pair{0, 0}}) {
        pxf_ints.width = width;
        pxf_ints.height = height;
        read(1, 0, 0);
        // An image without pixels takes no bytes, so even number 50000 does not lie past the end
        // of the file.
        read(50000, 0, 0);
    }
}

TEST_F(DataTest, AnImageNotWhollyInTheFileIsNotRead)
{
    // Bytes of one image: 100 pixels of 2 bytes, so 200. Pixel data starts at byte 4100, and image
    // 2 takes bytes 4300 to 4499.
    const std::int32_t s = 10 * 10 * 2;
    struct Case {
        std::size_t size;
        std::int32_t status2;
    } cases[] = {
        {4100 + s, 2},         // image 2 wholly missing
        {4100 + s + 100, 2},   // half of it
        {4100 + 2 * s - 1, 2}, // one byte short
        {4100 + 2 * s, 0},     // ends exactly at the end of the file
    };
    for (const Case &c : cases) {
        pxf::close_pxf_file();
        open_images("u16", 10, 10, 2, c.size);
        EXPECT_EQ(read(1, 0, 100), expected_[0]);
        const auto image2 = read(2, c.status2, 100);
        if (c.status2 == 0)
            EXPECT_EQ(image2, expected_[1]);
        else
            EXPECT_EQ(image2, std::vector<std::int32_t>(100, untouched)) << "nothing stored";
    }
    // An image 32768 bytes or larger past the end: nothing stored either.
    pxf::close_pxf_file();
    // One image of exactly one chunk: image 2 would start right at the end of the file.
    open_images("u8", 256, 128, 1);
    EXPECT_EQ(read(2, 2, 32768), std::vector<std::int32_t>(32768, untouched));
}

TEST_F(DataTest, AChunkThatFailsKeepsTheChunksBeforeIt)
{
    // Image 1 is whole at the open; the file is then cut inside its second
    // chunk, or inside its remainder.
    struct Case {
        const char *type;
        std::int32_t width, height;
        std::size_t cut;
        // Pixels in the one chunk that is read whole: 32768 bytes divided by 1, 2 or 4 bytes a
        // pixel.
        std::size_t kept;
    } cases[] = {
        {"u8", 256, 256, 4100 + 32768 + 5000, 32768},
        {"u16", 256, 129, 4100 + 32768 + 100, 16384},
        {"u32", 100, 100, 4100 + 32768 + 100, 8192},
    };
    for (const Case &c : cases) {
        pxf::close_pxf_file();
        open_images(c.type, c.width, c.height, 1);
        // The file has to be cut after the open, through its path. Cut earlier, the image would be
        // refused as a whole and no chunk stored.
        ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(c.cut)), 0);
        const std::size_t size = static_cast<std::size_t>(c.width * c.height);
        const auto out = read(1, 2, size);
        EXPECT_EQ(std::vector<std::int32_t>(out.begin(), out.begin() + static_cast<long>(c.kept)),
                  std::vector<std::int32_t>(expected_[0].begin(), expected_[0].begin() + static_cast<long>(c.kept)));
        // The chunk that fails stores nothing, not even the pixels whose bytes are still in the
        // file.
        EXPECT_EQ(std::vector<std::int32_t>(out.begin() + static_cast<long>(c.kept), out.end()),
                  std::vector<std::int32_t>(size - c.kept, untouched));
    }
}

TEST_F(DataTest, ANegativePixelCountIsRejectedByTheRangeTest)
{
    open_images("u8", 4, 3, 1);
    pxf_ints.width = -32768;
    pxf_ints.height = 1;
    EXPECT_EQ(captured_stdout([&] { read(1, 0, 0); }), "") << "a multiple of the chunk size";

    // -100 pixels of 1 byte put the last byte at 4100 - 100 - 1 = 3999, before the first.
    pxf_ints.width = -10;
    pxf_ints.height = 10;
    EXPECT_EQ(captured_stdout([&] { read(1, 2, 0); }),
              " ** READ_PXF_FILE Error: Bad START_BYTE or                  END_BYTE\n"
              " ** START =  4100, END =  3999\n");
    // The pixel count still fits in 64 bits, but four times it does not. It is a multiple of the
    // chunk size, so status 0 without a message is expected, as for -32768.
    pxf_ints.width = INT32_MIN;
    pxf_ints.height = INT32_MAX;
    pxf_ints.pixel_bits = 32;
    EXPECT_EQ(captured_stdout([&] { read(1, 0, 0); }), "");
    pxf_ints.height = 3;
    pxf_ints.width = -3;
    // The 69 characters are the first line of the message with its newline; the byte numbers after
    // it are not compared.
    EXPECT_EQ(captured_stdout([&] { read(INT32_MAX, 2, 0); }).substr(0, 69),
              " ** READ_PXF_FILE Error: Bad START_BYTE or                  END_BYTE\n");
}

TEST_F(DataTest, HugeImagesAreRefusedWithoutOverflow)
{
    open_images("u32", 4, 3, 1);
    pxf_ints.width = INT32_MAX;
    pxf_ints.height = INT32_MAX;
    read(INT32_MAX, 2, 0);
    // 65536 x 65536 is 2^32, which a 32-bit product would turn into 0 and so into an empty image
    // with status 0.
    pxf_ints.width = 65536;
    pxf_ints.height = 65536;
    read(1, 2, 0);
    pxf_ints.width = 4;
    pxf_ints.height = 3;
    // Images of 48 bytes put this one far past 2^32. In 32 bits its start would wrap to 4100 - 96
    // = 4004, inside the file, and the read would wrongly succeed.
    read(INT32_MAX, 2, 0);
}

TEST_F(DataTest, EightBitPixelsAreUnsigned)
{
    auto lines = with_value(default_lines(), 37, "u8");
    lines = with_value(lines, 11, "5");
    lines = with_value(lines, 12, "1");
    ASSERT_EQ(open_bytes(header(lines) + std::string("\x7F\x80\xFF\x00\xC8", 5)), 0);
    // Sign extension would turn 128 into -128 and 255 into -1.
    EXPECT_EQ(read(1, 0, 5), (std::vector<std::int32_t>{127, 128, 255, 0, 200}));
}

// The file's values are least significant byte first.  With swap_bytes as
// the open sets it for this host, file order decodes directly; with it set
// the other way, the reversed bytes must give the same values: that is the
// path a host of the other byte order takes.
TEST_F(DataTest, MultiByteValuesInBothByteOrders)
{
    struct Case {
        std::vector<unsigned char> file_order;
        std::int32_t value;
    } cases[] = {
        {{232, 3}, 1000}, {{255, 255}, 65535}, {{0, 128}, 32768}, {{0, 0}, 0}, {{1, 0}, 1},
        {{232, 3, 0, 0}, 1000}, {{0, 0, 0, 128}, INT32_MIN}, {{255, 255, 255, 255}, -1},
        {{255, 255, 255, 127}, INT32_MAX}, {{1, 2, 3, 4}, 0x04030201},
    };
    for (int swapped = 0; swapped < 2; ++swapped) {
        // The file's order is least significant byte first, so bytes need swapping just when the
        // host is big-endian; 1 minus that is the opposite setting.
        pxf::pxf_file.swap_bytes = swapped ? 1 - pxf::bigend_cpu() : pxf::bigend_cpu();
        for (const Case &c : cases) {
            std::vector<unsigned char> bytes = c.file_order;
            if (swapped != 0)
                std::reverse(bytes.begin(), bytes.end());
            // Two bytes give an unsigned value, so 255, 255 is 65535, while four bytes fill the
            // whole signed range.
            const std::int32_t got = bytes.size() == 2 ? pxf::read_pxf_short(bytes.data())
                                                       : pxf::read_pxf_long(bytes.data());
            EXPECT_EQ(got, c.value) << "swapped " << swapped << ", first byte " << int{c.file_order[0]};
        }
    }
}

TEST_F(DataTest, ReadPxfDataFollowsSwapBytes)
{
    for (const char *type : {"u16", "u32"}) {
        pxf::close_pxf_file();
        const bool wide = type[1] == '3';
        auto lines = with_value(default_lines(), 37, type);
        lines = with_value(lines, 11, "3");
        lines = with_value(lines, 12, "1");
        // Values 1000, 65535, 32768 (16 bits) or 1000, -2^31, -1 (32 bits),
        // stored most significant byte first.
        const std::string big_endian = wide ? std::string("\0\0\x03\xE8\x80\0\0\0\xFF\xFF\xFF\xFF", 12)
                                            : std::string("\x03\xE8\xFF\xFF\x80\0", 6);
        ASSERT_EQ(open_bytes(header(lines) + big_endian), 0);
        // This must follow the open, which sets swap_bytes for a file with its least significant
        // byte first.
        pxf::pxf_file.swap_bytes = 1 - pxf::bigend_cpu();
        EXPECT_EQ(read(1, 0, 3), wide ? (std::vector<std::int32_t>{1000, INT32_MIN, -1})
                                      : (std::vector<std::int32_t>{1000, 65535, 32768}));
    }
}

} // namespace
