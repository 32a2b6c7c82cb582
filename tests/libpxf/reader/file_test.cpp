// pxf::File against the report program's routines and its report, on every
// stored input, and its errors.
#include "file_support.h"

#include <pxf/file.h>
#include <pxf/pixel_type.h>
#include <pxf/report_rules.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "report/console.h"
#include <pxf/pxf.h>
#include "pxf_fixture.h"
#include "format/format_rules.h"
#include "report/traced_open.h"
#include "science/many_files.h"

namespace {

using file_support::image_of;
using file_support::minimum_of;
using file_support::rows_of;
using file_support::stored_inputs;

// Holds pxf::File against two references: the pxf routines that fill the report program's shared
// blocks, and the stored reports. The StoredFile tests open the same input with OldReader and with
// File and compare header lines, images, row ranges and the minimum; StoredReport prints a File's
// values in the report's layout and compares the text. The FileTest tests write their own files to
// pin down byte order, error texts, findings, moves and positions past 2 GiB. The routines keep
// their open file and its values in process-wide blocks, so those values are compared while the
// OldReader that filled them lives.
std::string test_name(const testing::TestParamInfo<std::string> &info)
{
    const std::filesystem::path path(info.param);
    // gtest takes only letters, digits and underscores in a parameter name and wants each name
    // once. The folder is part of it so that equal stems in two folders stay apart: data/a-b.pxf
    // becomes data_a_b.
    std::string name = path.parent_path().filename().string() + "_" + path.stem().string();
    // The cast matters for bytes above 0x7F: a negative char is outside what isalnum accepts.
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// The same file through the report program's routines, traced so that a
// malformed value does not end the test.
class OldReader {
public:
    // Closes whatever file the routines still hold, then opens path with the trace. The result
    // stays in status for the test to assert, since a constructor cannot use ASSERT_EQ. A second
    // OldReader would replace the file and the block values of the first.
    explicit OldReader(const std::string &path)
    {
        pxf::close_pxf_file();
        status = pxf::open_pxf_file(path.data(), static_cast<std::int32_t>(path.size()), trace);
    }
    ~OldReader() { pxf::close_pxf_file(); }

    // Reads one image, counted from 1, through the routines and widens its pixels to 64 bits, the
    // element type that image_of results are compared in. The open file must have a width x height
    // that is not negative, as the product becomes the buffer's size.
    std::vector<std::int64_t> image(std::int32_t number) const
    {
        // One factor is widened first, so the product is formed in 64 bits and cannot overflow 32.
        const std::int64_t pixels = std::int64_t{pxf::pxf_ints.width} * pxf::pxf_ints.height;
        std::vector<std::int32_t> out(static_cast<std::size_t>(pixels));
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which this function
        // cannot do. After a failed read the buffer is still returned.
        EXPECT_EQ(pxf::read_pxf_data(number, out.data()), 0) << "image " << number;
        return std::vector<std::int64_t>(out.begin(), out.end());
    }

    pxf::HeaderTrace trace{};
    std::int32_t status;
};

// Cuts a text field of the blocks to the length that text_field_length gives, so that it can be
// compared with the std::string a HeaderLine or Header holds.
std::string text_of(const char *field)
{
    return std::string(field, pxf::format::text_field_length(field));
}

// The parameter is the path of one stored input; the suite is instantiated below with the whole
// list.
class StoredFile : public testing::TestWithParam<std::string> {};

TEST_P(StoredFile, HeaderIsTheOneTheReportProgramsRoutinesRead)
{
    const OldReader old(GetParam());
    // Status 0 is expected even for inputs with malformed values: with a trace these are recorded
    // per line, and the loop below reads them from there.
    ASSERT_EQ(old.status, 0);
    const pxf::File file = pxf::File::open(GetParam());
    const pxf::Header &header = file.header();
    ASSERT_EQ(header.lines().size(), static_cast<std::size_t>(pxf::header_lines));
    // value_stop: where the tools stop, past a malformed value the
    // geometry does not need.
    int cut = 0, stop = 0, value_stop = 0;
    // cut, stop and value_stop hold line numbers from 1, and 0 means none so far. Each is set only
    // while it is 0, so it keeps the first line that qualifies, which is what the Header's own
    // numbers are compared with after the loop.
    for (int i = 0; i < pxf::header_lines; ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        const pxf::LineTrace &traced = old.trace.lines[i];
        const pxf::HeaderField &field = pxf::header_fields[i];
        const pxf::HeaderLine &line = header.line(i + 1);
        EXPECT_EQ(line.number, i + 1);
        EXPECT_EQ(line.kind, field.kind);
        EXPECT_EQ(line.field, field.name);
        EXPECT_EQ(line.start_byte, traced.start_byte);
        EXPECT_EQ(line.length, traced.line_length);
        EXPECT_EQ(line.window_failed, traced.window_failed);
        EXPECT_EQ(line.error, traced.error);
        EXPECT_EQ(line.raw, std::string(traced.line, static_cast<std::size_t>(traced.line_length)));
        switch (field.kind) {
        case pxf::ValueKind::integer: EXPECT_EQ(line.integer, *field.integer); break;
        case pxf::ValueKind::real:
            // Compares the bits, not the values: a NaN then equals itself, and -0 differs from 0.
            EXPECT_EQ(std::memcmp(&line.real, field.real, sizeof(float)), 0) << line.real << " " << *field.real;
            break;
        case pxf::ValueKind::text: EXPECT_EQ(line.text, text_of(field.text)); break;
        case pxf::ValueKind::ignored: break;
        }
        if (line.kind != pxf::ValueKind::ignored) {
            // The addresses are compared: find has to return the very line that line() gives, not
            // an equal copy.
            EXPECT_EQ(header.find(line.field), &line);
        }
        // A line is cut when its window is full and reaches past the file's end. With a window of
        // 100 and a file of 1000 bytes, a line that starts at 900 ends with the file and is not
        // cut, since 1000 > 1000 is false; one that starts at 901 is.
        const bool is_cut = line.length == pxf::line_window_length
            && traced.start_byte + pxf::line_window_length > old.trace.file_size;
        EXPECT_EQ(line.cut, is_cut);
        if (cut == 0 && is_cut)
            cut = i + 1;
        // Whatever spoils a line sets stop: a cut, a failed window or a malformed value.
        if (stop == 0 && (is_cut || traced.window_failed || traced.error != 0))
            stop = i + 1;
        const bool geometry = i + 1 == pxf::width_line || i + 1 == pxf::height_line;
        if (value_stop == 0 && (is_cut || traced.window_failed || (geometry && traced.error != 0)))
            value_stop = i + 1;
        // A line has a value only if its kind is one that is read and nothing went wrong on the
        // way to it; an ignored line has none even when it is sound.
        EXPECT_EQ(line.has_value(),
                  field.kind != pxf::ValueKind::ignored && !is_cut && !traced.window_failed && traced.error == 0);
    }
    EXPECT_EQ(header.cut_line(), cut);
    EXPECT_EQ(header.whole(), cut == 0);
    EXPECT_EQ(header.stop_line(), stop);
    EXPECT_EQ(header.value_stop_line(), value_stop);
    EXPECT_EQ(header.end_byte(), old.trace.end_byte);
    EXPECT_EQ(header.file_size(), old.trace.file_size);
    // From here the expected values come from the shared blocks, or from routines that look at the
    // file now open, so old must still be alive.
    EXPECT_EQ(header.width(), pxf::pxf_ints.width);
    EXPECT_EQ(header.height(), pxf::pxf_ints.height);
    EXPECT_EQ(header.pixel_type(), text_of(pxf::pxf_chars.pixel_type));
    EXPECT_EQ(header.pixel_bits(), pxf::pxf_ints.pixel_bits);
    EXPECT_EQ(header.image_size(), pxf::pxf_image_size());
    EXPECT_EQ(header.images(), pxf::count_pxf_images());
    EXPECT_EQ(header.bytes_after_images(),
              pxf::format::bytes_after_images(old.trace.file_size, pxf::pxf_image_size()));
}

TEST_P(StoredFile, PixelsRowsAndMinimumAreTheOnesTheReportProgramsRoutinesRead)
{
    const OldReader old(GetParam());
    ASSERT_EQ(old.status, 0);
    const pxf::File file = pxf::File::open(GetParam());
    const pxf::Header &header = file.header();
    // With no whole image there is nothing to compare, but asking for image 1 still has to throw.
    if (header.images() == 0) {
        EXPECT_THROW(image_of(file, 1), pxf::Error);
        return;
    }
    std::vector<std::vector<std::int64_t>> images;
    // The counter is 32 bits wide because the routines take the image number so. The images are
    // kept, as the row ranges and the minimum below are worked out from them.
    for (std::int32_t n = 1; n <= header.images(); ++n) {
        images.push_back(old.image(n));
        EXPECT_EQ(image_of(file, n), images.back()) << "image " << n;
    }
    EXPECT_THROW(image_of(file, header.images() + 1), pxf::Error);
    const std::int64_t width = header.width(), height = header.height();
    if (width > 0 && height > 0) {
        // Ranges run from a first row up to, not including, a last one. For a height of 3 they are
        // 0 to 3, 1 to 3, 0 to 1 and 2 to 3, then two empty ones, at the end and at the start,
        // which must give no pixels rather than an error.
        const std::int64_t ranges[][2] = {{0, height}, {height / 2, height}, {0, 1}, {height - 1, height},
                                          {height, height}, {0, 0}};
        for (std::int64_t n = 1; n <= header.images(); ++n)
            for (const auto &range : ranges) {
                const auto &all = images[static_cast<std::size_t>(n - 1)];
                // Rows lie one after another, so a range is one run of pixels: with a width of 4,
                // rows 1 to 3 are pixels 4 to 11.
                const std::vector<std::int64_t> expected(all.begin() + range[0] * width,
                                                         all.begin() + range[1] * width);
                EXPECT_EQ(rows_of(file, n, range[0], range[1]), expected)
                    << "image " << n << ", rows " << range[0] << " to " << range[1];
            }
    } else {
        // Reached when images are counted although a side is not positive: -4 x -3 has the
        // positive product 12, yet no row could be asked for.
        EXPECT_THROW(rows_of(file, 1, 0, 1), pxf::Error);
    }
    // The minimum is taken pixel by pixel over images 1 and 2 only, however many more the file
    // holds; with fewer than two it has to throw.
    if (header.images() >= 2) {
        std::vector<std::int64_t> minimum(images[0].size());
        for (std::size_t i = 0; i < minimum.size(); ++i)
            minimum[i] = std::min(images[0][i], images[1][i]);
        EXPECT_EQ(minimum_of(file), minimum);
    } else {
        EXPECT_THROW(minimum_of(file), pxf::Error);
    }
}

// The report as vorne_pxf would write it from the File's header values and
// pixels, beside the stored report of the same input.
std::string report_from(const pxf::File &file)
{
    // Prints through the console's Line, the report's own formatter, and returns what went to
    // standard output. The 18 header lines come first; then, if there are two images, six lines
    // with a pixel of image 1, of image 2 and of the minimum.
    const pxf::Header &h = file.header();
    const auto text = [&](const char *field) {
        std::string value = h.field(field).text;
        // The report shows a text field at its full width, so the value is filled up with NULs to
        // text_length, and these are written like any other character.
        value.resize(pxf::text_length, '\0');
        pxf::console::Line line;
        for (const char c : value)
            line.text(&c, 1);
        line.end();
    };
    // Puts several fields on one report line, each by its own kind. Anything that is not an
    // integer is printed as a real, so text fields must not be passed here.
    const auto numbers = [&](std::initializer_list<const char *> fields) {
        pxf::console::Line line;
        for (const char *field : fields) {
            const pxf::HeaderLine &l = h.field(field);
            if (l.kind == pxf::ValueKind::integer)
                line.integer(l.integer);
            else
                line.real(l.real);
        }
        line.end();
    };
    // The order and grouping of these calls is the report's layout. They make 18 lines, pixel_bits
    // being the last, and the test below counts on that number when it cuts a stored report after
    // its header.
    return captured_stdout([&] {
        text("text02");
        numbers({"int03", "int04"});
        text("text05");
        numbers({"int06", "int07", "int08"});
        numbers({"real09", "real10"});
        numbers({"width", "height"});
        numbers({"real14", "real15", "real16", "real17"});
        numbers({"real18", "real19", "real20"});
        numbers({"real21", "real22"});
        numbers({"real23", "real24"});
        text("text25");
        numbers({"real26", "real27", "real28"});
        text("text29");
        numbers({"real30", "int31", "real32"});
        text("text33");
        numbers({"real34", "real35", "real36"});
        text("pixel_type");
        pxf::console::Line().integer(h.pixel_bits()).end();
        // Leaves the lambda only: what has been printed so far is still captured and returned.
        if (h.images() < 2)
            return;
        const std::vector<std::int64_t> one = image_of(file, 1), two = image_of(file, 2);
        const std::vector<std::int64_t> minimum = minimum_of(file);
        const std::int64_t pixels = h.pixels();
        // Positions count from 1. An image of 12 pixels gives 1, 2, 1000, 10, 11 and 12; 1000 is
        // past its end and prints zeros. In an image of one pixel, pixels - 2 is -1 and prints
        // zeros too.
        for (const std::int64_t position : {std::int64_t{1}, std::int64_t{2}, std::int64_t{1000}, pixels - 2,
                                            pixels - 1, pixels}) {
            const bool stored = position >= 1 && position <= pixels;
            // The 0 only keeps the index in range: for a position that is not stored the
            // conditions below print 0 without touching the vectors.
            const std::size_t i = stored ? static_cast<std::size_t>(position - 1) : 0;
            pxf::console::Line()
                .integer(stored ? one[i] : 0)
                .integer(stored ? two[i] : 0)
                .integer(stored ? minimum[i] : 0)
                .end();
        }
    });
}

TEST(StoredReport, FileGivesTheValuesOfVornePxfsReport)
{
    int compared = 0;
    for (const std::string &path : stored_inputs()) {
        const std::filesystem::path input(path);
        std::filesystem::path expected = input;
        // An input in data has its report beside it under the same stem; those in examples share
        // sample.out. Inputs from other folders have no stored report and are passed over.
        expected.replace_extension(".out");
        if (input.parent_path().filename() == "examples")
            expected = std::filesystem::path(TESTS_DATA_DIR) / "sample.out";
        else if (input.parent_path().filename() != "data")
            continue;
        std::filesystem::path status = input;
        status.replace_extension(".status");
        if (std::filesystem::exists(status))
            continue; // vorne_pxf ends at a malformed value
        // Opened as binary so that the bytes, NULs included, are compared as they were stored.
        std::ifstream in(expected, std::ios::binary);
        std::stringstream stored;
        stored << in.rdbuf();
        const std::string report = stored.str();
        SCOPED_TRACE(path);
        const pxf::File file = pxf::File::open(path);
        const std::string ours = report_from(file);
        if (file.header().images() >= 2) {
            EXPECT_EQ(ours, report);
        } else {
            // Without two images the report ends after its header lines (or
            // shows the zeros of arrays no image filled): the File gives
            // those lines.
            std::size_t header_end = 0;
            // Each search starts just after the LF found before, so after 18 rounds header_end is
            // the length of the first 18 lines, LFs included. In "a\nb\n" two rounds would give 2
            // and then 4.
            for (int line = 0; line < 18; ++line)
                header_end = report.find('\n', header_end) + 1;
            EXPECT_EQ(ours, report.substr(0, header_end));
        }
        ++compared;
    }
    // Inputs are skipped for several reasons above; this floor fails the test if hardly any is
    // left to compare.
    EXPECT_GE(compared, 18);
}

// Runs both StoredFile tests once for each path, under the name that test_name makes of it. Two
// paths that give the same name would stop the test program, so a new folder or stem must stay
// distinct once its punctuation is replaced.
INSTANTIATE_TEST_SUITE_P(Inputs, StoredFile, testing::ValuesIn(stored_inputs()), test_name);

// A small file written by the test: a u16 image of 4 x 3 per image.
class FileTest : public testing::Test {
protected:
    // Returns the path, ready for open. Calls that leave the name out write to the same f.pxf, so
    // a test that needs two files at once has to name them.
    std::string write(const std::string &bytes, const std::string &name = "f.pxf")
    {
        const std::string path = dir_.file(name);
        fixture::write_file(path, bytes);
        return path;
    }

    static std::string file_bytes(const char *type, int width, int height, const std::string &pixels)
    {
        auto lines = fixture::with_value(fixture::default_lines(), 37, type);
        lines = fixture::with_value(lines, 11, std::to_string(width));
        lines = fixture::with_value(lines, 12, std::to_string(height));
        return fixture::header(lines) + pixels;
    }

    // gtest makes a new fixture object for each test, so a file name can be used again in another
    // test.
    fixture::TempDir dir_;
};

TEST_F(FileTest, MultiByteValuesReadTheSameOnEveryHost)
{
    // Pixels are stored low byte first: 1000 is 0x03E8 and stands as E8 03. The lengths 6 here and
    // 12 below are needed because the bytes include NULs, at which a plain literal would end.
    const std::string u16("\xE8\x03\xFF\xFF\x00\x80", 6);
    const pxf::File sixteen = pxf::File::open(write(file_bytes("u16", 3, 1, u16), "a.pxf"));
    EXPECT_EQ(sixteen.image<std::uint16_t>(1), (std::vector<std::uint16_t>{1000, 65535, 32768}));
    const std::string u32("\xE8\x03\x00\x00\x00\x00\x00\x80\xFF\xFF\xFF\xFF", 12);
    const pxf::File thirty_two = pxf::File::open(write(file_bytes("u32", 3, 1, u32), "b.pxf"));
    // 32-bit pixels are read into signed elements: 0x80000000 comes out as INT32_MIN and
    // 0xFFFFFFFF as -1, through image and rows alike.
    EXPECT_EQ(thirty_two.image<std::int32_t>(1), (std::vector<std::int32_t>{1000, INT32_MIN, -1}));
    EXPECT_EQ(thirty_two.rows<std::int32_t>(1, 0, 1), (std::vector<std::int32_t>{1000, INT32_MIN, -1}));
    const pxf::File eight = pxf::File::open(write(file_bytes("u8", 3, 1, "\x7F\x80\xFF"), "c.pxf"));
    EXPECT_EQ(eight.image<std::uint8_t>(1), (std::vector<std::uint8_t>{127, 128, 255}));
#ifdef PXF_EXPECT_BIG_ENDIAN
    // Built with this macro, the test also confirms that the machine is big-endian, so that the
    // values above really needed their bytes swapped.
    EXPECT_EQ(pxf::bigend_cpu(), 1);
#endif
}

// Each pixel_bits calls the code of its own type; any other its otherwise,
// or the 32-bit code in the form without one.
TEST(PixelType, EachBitsCallsItsType)
{
    struct Case {
        std::int32_t bits;
        std::size_t size;  // of the type called; 0 for otherwise
        const char *element;
    };
    const Case cases[] = {{8, 1, "std::uint8_t"}, {16, 2, "std::uint16_t"}, {32, 4, "std::int32_t"},
                          {0, 0, "std::int32_t"}, {24, 0, "std::int32_t"}, {-32, 0, "std::int32_t"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        // with_pixel_type passes a tag whose type member is the pixel type. The lambda returns
        // that type's size, which shows which branch was taken.
        const auto size = [](auto tag) -> std::size_t {
            using Pixel = typename decltype(tag)::type;
            EXPECT_EQ(pxf::bits_of<Pixel>(), static_cast<std::int32_t>(8 * sizeof(Pixel)));
            return sizeof(Pixel);
        };
        EXPECT_EQ(pxf::with_pixel_type(c.bits, size, [] { return std::size_t(0); }), c.size);
        // Without an otherwise, unknown bits fall to the 32-bit code, so a size of 0 in the table
        // becomes 4 here. The call above hands over an otherwise and gets its 0.
        EXPECT_EQ(pxf::with_pixel_type(c.bits, size), c.size == 0 ? 4u : c.size);
        EXPECT_EQ(pxf::is_pixel_type(c.bits), c.size != 0);
        EXPECT_STREQ(pxf::element_name(c.bits), c.element);
    }
}

// The widened reads give every type's images and minimum as the reads of
// the type's own elements; a type the reader does not know is its error.
TEST_F(FileTest, WidenedReadsGiveEveryType)
{
    struct Case {
        const char *type;
        std::string pixels;  // images 1 and 2, 3 x 1 each
        std::vector<std::int32_t> image2, minimum;
    };
    // Each minimum takes pixels from both images. For u8, 127, 128, 255 against 1, 144, 254 gives
    // 1, 128, 254. For u32 the comparison is between signed values: INT32_MIN is less than -1.
    const Case cases[] = {
        {"u8", "\x7F\x80\xFF\x01\x90\xFE", {1, 144, 254}, {1, 128, 254}},
        {"u16", fixture::u16({1000, 65535, 32768, 2000, 1, 40000}), {2000, 1, 40000}, {1000, 1, 32768}},
        {"u32", fixture::u32({1000, 0x80000000u, 5, 7, 0xFFFFFFFFu, 3}), {7, -1, 3}, {7, INT32_MIN, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const pxf::File file = pxf::File::open(write(file_bytes(c.type, 3, 1, c.pixels), std::string(c.type) + ".pxf"));
        std::vector<std::int32_t> out(3);
        pxf::read_image_widened(file, 2, out.data(), out.size());
        EXPECT_EQ(out, c.image2);
        pxf::read_minimum_widened(file, out.data(), out.size());
        EXPECT_EQ(out, c.minimum);
        // The count must be that of the image: 2 elements for 3 pixels are refused.
        EXPECT_THROW(pxf::read_image_widened(file, 1, out.data(), 2), std::exception);
    }
    // The header opens without an error, as a type the reader does not know is only an error once
    // pixels are asked for.
    const pxf::File unknown = pxf::File::open(write(file_bytes("s16", 3, 1, std::string(6, '\0')), "s16.pxf"));
    std::vector<std::int32_t> out(3);
    try {
        pxf::read_image_widened(unknown, 1, out.data(), out.size());
        ADD_FAILURE() << "read";
    } catch (const pxf::Error &error) {
        EXPECT_TRUE(error.is(pxf::FindingCode::unknown_pixel_type)) << error.code();
    }
}

// The work of many files at once, as the Python package asks for it: in
// the walk's order, each file's own answer, a walk's error as its finding.
TEST_F(FileTest, ManyFilesEachGiveTheirOwn)
{
    const std::string night = dir_.file("night");
    ASSERT_EQ(mkdir(night.c_str(), 0700), 0);
    const std::string empty = dir_.file("empty");
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    // At 3 x 1 in u16 an image takes 6 bytes, so a.pxf holds two. c.pxf, 2 x 2 in u8, needs 4
    // bytes for each and holds just one.
    fixture::write_file(night + "/a.pxf", file_bytes("u16", 3, 1, std::string(12, '\1')));
    fixture::write_file(night + "/b.pxf", file_bytes("s16", 3, 1, std::string(12, '\1')));
    fixture::write_file(night + "/c.pxf", file_bytes("u8", 2, 2, std::string(4, '\1')));
    const std::string gone = dir_.file("gone.pxf");

    const std::vector<std::string> files = {night + "/a.pxf", night + "/b.pxf", night + "/c.pxf", gone};
    // The 2 is the least number of images a file must have. Answers stand at their file's index,
    // and a file that does not qualify leaves an empty one there instead of being dropped.
    const auto described = pxf::describe_files(files, 2, 3);
    ASSERT_EQ(described.size(), 4u);
    ASSERT_TRUE(described[0]);
    EXPECT_EQ(described[0]->width, 3);
    EXPECT_EQ(described[0]->bits, 16);
    EXPECT_EQ(described[0]->images, 2);
    EXPECT_EQ(described[0]->pixel_type, "u16");
    EXPECT_GT(described[0]->info.st_size, 0);
    EXPECT_FALSE(described[1]);  // no pixel type the reader knows
    EXPECT_FALSE(described[2]);  // one image only
    EXPECT_FALSE(described[3]);
    // With one image as the least, c.pxf is described after all.
    ASSERT_TRUE(pxf::describe_files(files, 1, 1)[2]);

    // A folder is replaced by its files in order of name. One without files, and a path that does
    // not exist, each stay as an entry under their own path, so that they can be reported.
    const std::vector<pxf::WalkEntry> entries = pxf::walk_all({night, empty, gone});
    std::vector<std::string> walked;
    for (const pxf::WalkEntry &entry : entries)
        walked.push_back(entry.path);
    EXPECT_EQ(walked, (std::vector<std::string>{night + "/a.pxf", night + "/b.pxf", night + "/c.pxf", empty, gone}));
    // Findings stand at the index of their entry, so the two lists can be read side by side.
    const auto findings = pxf::check_entries(entries, 4);
    ASSERT_EQ(findings.size(), entries.size());
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(findings[i].size(), pxf::check(entries[i].path).size()) << entries[i].path;
    ASSERT_EQ(findings[3].size(), 1u);
    EXPECT_TRUE(findings[3][0].is(pxf::FindingCode::no_pxf_file));
    // The empty folder is never opened: the walk's error text becomes its one finding, unchanged.
    // The path that is gone fails at the open instead and gets another code.
    EXPECT_EQ(findings[3][0].text, entries[3].error);
    ASSERT_EQ(findings[4].size(), 1u);
    EXPECT_TRUE(findings[4][0].is(pxf::FindingCode::cannot_open));

    const std::vector<std::string> keys = {"file", "width"};
    // The folder without files is a walk's error, the file gone one of its
    // open: both a row of the keys.
    const std::vector<pxf::FileRow> rows = pxf::table_rows({night, empty, gone}, keys, 2);
    // The folder and the missing path have rows as well, with as many values as there are keys. A
    // value that could not be read is there with kind none, so the columns stay in line.
    ASSERT_EQ(rows.size(), 5u);
    for (const pxf::FileRow &row : rows)
        EXPECT_EQ(row.values.size(), keys.size()) << row.path;
    EXPECT_EQ(rows[0].values[1].integer, 3);
    EXPECT_EQ(rows[2].values[1].integer, 2);
    EXPECT_EQ(rows[3].path, empty);
    EXPECT_EQ(rows[4].path, gone);
    EXPECT_EQ(rows[4].values[1].kind, pxf::TableValue::Kind::none);
}

// Rows of a 3 x 4 image: row r holds pixels 3r ... 3r + 2.
TEST_F(FileTest, RowsAreSlicesOfTheImage)
{
    std::string pixels;
    // A pixel's value tells where it came from: image 1 holds 0 to 11 and image 2 holds 100 to
    // 111. Rows 1 to 3 of image 2 start at pixel 1 x 3 and end before 3 x 3, which gives 103 to
    // 108.
    for (int image = 0; image < 2; ++image)
        for (int i = 0; i < 12; ++i)
            pixels += fixture::u16({static_cast<std::uint32_t>(100 * image + i)});
    const pxf::File file = pxf::File::open(write(file_bytes("u16", 3, 4, pixels)));
    EXPECT_EQ(file.rows<std::uint16_t>(2, 1, 3), (std::vector<std::uint16_t>{103, 104, 105, 106, 107, 108}));
    EXPECT_EQ(file.rows<std::uint16_t>(1, 3, 4), (std::vector<std::uint16_t>{9, 10, 11}));
    EXPECT_TRUE(file.rows<std::uint16_t>(1, 2, 2).empty());
}

// A part of any length, from any pixel: the same pixels as the image's.
TEST_F(FileTest, PartsAreSlicesOfTheImage)
{
    std::string pixels;
    for (int image = 0; image < 2; ++image)
        for (int i = 0; i < 12; ++i)
            pixels += fixture::u16({static_cast<std::uint32_t>(100 * image + i)});
    const pxf::File file = pxf::File::open(write(file_bytes("u16", 3, 4, pixels)));
    for (std::int64_t image = 1; image <= 2; ++image) {
        const std::vector<std::uint16_t> whole = file.image<std::uint16_t>(image);
        // first may equal the size, where only the empty part remains. For 12 pixels the loops try
        // 13 + 12 + ... + 1 = 91 parts of each image, the empty ones at each position among them.
        for (std::size_t first = 0; first <= whole.size(); ++first)
            for (std::size_t count = 0; first + count <= whole.size(); ++count) {
                std::vector<std::uint16_t> part(count);
                file.read_pixels(image, static_cast<std::int64_t>(first), part.data(), part.size());
                EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + static_cast<std::ptrdiff_t>(first)))
                    << image << ", " << first << ", " << count;
            }
    }
}

// Every refused read, and that it leaves the buffer as it was.
TEST_F(FileTest, RefusedReadsWriteNothing)
{
    // The stored pixels are 1 to 24, none of which is a canary value, so a pixel that reaches a
    // buffer cannot go unnoticed.
    std::string pixels;
    for (int i = 0; i < 24; ++i)
        pixels += fixture::u16({static_cast<std::uint32_t>(i + 1)});
    const pxf::File file = pxf::File::open(write(file_bytes("u16", 4, 3, pixels)));
    ASSERT_EQ(file.header().images(), 2);
    constexpr std::uint16_t canary = 0x5EED;
    // The buffers are longer than any size passed below or equal to it, so even a read that was
    // wrongly carried out would stay inside them and show up in untouched().
    std::vector<std::uint16_t> u16(40, canary);
    std::vector<std::uint8_t> u8(40, 0x5E);
    std::vector<std::int32_t> i32(40, canary);
    const auto untouched = [&] {
        return std::all_of(u16.begin(), u16.end(), [](std::uint16_t v) { return v == canary; })
            && std::all_of(u8.begin(), u8.end(), [](std::uint8_t v) { return v == 0x5E; })
            && std::all_of(i32.begin(), i32.end(), [](std::int32_t v) { return v == canary; });
    };
    // read makes the refused call and text is the whole message expected, without the path in
    // front.
    struct Case {
        const char *what;
        std::function<void()> read;
        const char *text;
    };
    // The size given must be exactly that of the read: 13 elements for 12 pixels are refused just
    // as 11 are. A part has to lie wholly inside the image: 2 pixels from pixel 11 would need a
    // thirteenth. For the minimum the message names image 2.
    const std::vector<Case> cases = {
        {"image 0", [&] { file.read_image(0, u16.data(), 12); }, "no image 0: images are counted from 1"},
        {"image -1", [&] { file.read_image(-1, u16.data(), 12); }, "no image -1: images are counted from 1"},
        {"image 3", [&] { file.read_image(3, u16.data(), 12); }, "no image 3: the file holds 2 whole images"},
        {"uint8_t", [&] { file.read_image(1, u8.data(), 12); },
         "image 1 holds u16 pixels, read into std::uint16_t; the buffer is of std::uint8_t"},
        {"int32_t", [&] { file.read_image(1, i32.data(), 12); },
         "image 1 holds u16 pixels, read into std::uint16_t; the buffer is of std::int32_t"},
        {"short", [&] { file.read_image(1, u16.data(), 11); },
         "the read stores 12 pixels of image 1; the buffer holds 11"},
        {"long", [&] { file.read_image(1, u16.data(), 13); },
         "the read stores 12 pixels of image 1; the buffer holds 13"},
        {"rows before", [&] { file.read_rows(1, -1, 1, u16.data(), 8); },
         "no rows -1 to 1 of image 1: it has 3 rows, from 0"},
        {"rows after", [&] { file.read_rows(1, 2, 4, u16.data(), 8); },
         "no rows 2 to 4 of image 1: it has 3 rows, from 0"},
        {"rows reversed", [&] { file.read_rows(1, 2, 1, u16.data(), 0); },
         "no rows 2 to 1 of image 1: it has 3 rows, from 0"},
        {"rows size", [&] { file.read_rows(1, 0, 2, u16.data(), 4); },
         "the read stores 8 pixels of image 1; the buffer holds 4"},
        {"rows of image 3", [&] { file.read_rows(3, 0, 1, u16.data(), 4); },
         "no image 3: the file holds 2 whole images"},
        {"part before", [&] { file.read_pixels(1, -1, u16.data(), 2); },
         "2 pixels from pixel -1 on are not all in image 1: it has 12 pixels, from 0"},
        {"part after", [&] { file.read_pixels(1, 11, u16.data(), 2); },
         "2 pixels from pixel 11 on are not all in image 1: it has 12 pixels, from 0"},
        {"part type", [&] { file.read_pixels(1, 0, i32.data(), 2); },
         "image 1 holds u16 pixels, read into std::uint16_t; the buffer is of std::int32_t"},
        {"part of image 3", [&] { file.read_pixels(3, 0, u16.data(), 2); },
         "no image 3: the file holds 2 whole images"},
        {"minimum type", [&] { file.read_minimum(i32.data(), 12); },
         "image 2 holds u16 pixels, read into std::uint16_t; the buffer is of std::int32_t"},
        {"minimum size", [&] { file.read_minimum(u16.data(), 40); },
         "the read stores 12 pixels of image 2; the buffer holds 40"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.read();
            ADD_FAILURE() << "no error";
        } catch (const pxf::Error &error) {
            EXPECT_EQ(error.text(), c.text);
            // These errors concern the call and not a header line or a system call, so line and
            // error number are 0, and what() is the path and the text with no line number between
            // them.
            EXPECT_EQ(error.line(), 0);
            EXPECT_EQ(error.file(), file.path());
            EXPECT_EQ(error.error_number(), 0);
            EXPECT_EQ(std::string(error.what()), file.path() + ": " + c.text);
        }
        // Checked after each case, with the same buffers throughout: once something is written,
        // the later cases fail too, so the first failure is the one to look at.
        EXPECT_TRUE(untouched());
    }
    EXPECT_THROW(file.image<std::uint8_t>(1), pxf::Error);
    EXPECT_THROW(file.rows<std::uint16_t>(1, 0, 4), pxf::Error);
}

TEST_F(FileTest, ReadsOfAHeaderWithoutImagesSayWhy)
{
    struct Case {
        int line;
        std::string value;
        int error_line;
        std::string text;
    };
    // Each case spoils one header line. error_line is the line the error blames: a bad type or a
    // malformed width has one, but a product that is negative or zero comes from two lines and is
    // reported with 0.
    const std::vector<Case> cases = {
        {37, "s16", 37, "pixel_type \"s16\" gives pixel_bits 0: no image can be read"},
        {11, "4x", 11, "width and height are not read, so no image can be read"},
        {12, "-3", 0, "width x height = 4 x -3 = -12 is negative"},
        {12, "0", 0, "width x height = 4 x 0 = 0: the images hold no pixel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        auto lines = fixture::with_value(fixture::default_lines(), c.line, c.value);
        // The 96 bytes would make four images of 4 x 3 in u16, so the refusal comes from the
        // header and not from a lack of pixels.
        const pxf::File file = pxf::File::open(write(fixture::header(lines) + std::string(96, '\1')));
        try {
            file.image<std::uint16_t>(1);
            ADD_FAILURE() << "no error";
        } catch (const pxf::Error &error) {
            EXPECT_EQ(error.line(), c.error_line);
            EXPECT_EQ(error.text(), c.text);
            if (c.error_line != 0) {
                // An error that belongs to a line has its number between path and text, as in
                // f.pxf:37: and then the message.
                EXPECT_EQ(std::string(error.what()),
                          file.path() + ":" + std::to_string(c.error_line) + ": " + c.text);
            }
        }
    }
}

TEST_F(FileTest, OpenThrowsOnlyForAFileThatCannotBeRead)
{
    // Hands the error back as a value so that several of its members can be checked. If the open
    // succeeds, it returns one with line -1 and the text "opened", which no expectation below
    // accepts.
    const auto error_of = [](const std::string &path) {
        try {
            pxf::File::open(path);
        } catch (const pxf::Error &error) {
            return error;
        }
        return pxf::Error("", -1, "opened");
    };
    const pxf::Error missing = error_of(dir_.file("missing.pxf"));
    EXPECT_EQ(missing.text(), std::string("cannot open: ") + std::strerror(ENOENT));
    EXPECT_EQ(missing.error_number(), ENOENT);
    EXPECT_EQ(missing.line(), 0);
    const pxf::Error directory = error_of(dir_.path());
    EXPECT_EQ(directory.text(), "not a regular file");
    EXPECT_EQ(directory.error_number(), EISDIR);
    EXPECT_EQ(directory.code(), "not-regular-file");
    // Opening a fifo for reading normally waits until someone writes to it. Nobody does here, so
    // the test also shows that the open returns. Unlike a directory, a fifo has no error number of
    // its own.
    ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    const pxf::Error fifo = error_of(dir_.file("fifo"));
    EXPECT_EQ(fifo.text(), "not a regular file");
    EXPECT_EQ(fifo.error_number(), 0);
    EXPECT_EQ(fifo.code(), "not-regular-file");
    // The length 7 keeps the NUL and the x after it in the string. A C call would stop at the NUL
    // and look for f.pxf, a different name from the one given, so it is refused with EINVAL.
    EXPECT_EQ(error_of(std::string("f.pxf\0x", 7)).error_number(), EINVAL);
    // A name is taken as it is: a trailing blank is part of it.
    write(file_bytes("u16", 4, 3, std::string(24, '\0')), "blank.pxf");
    EXPECT_EQ(error_of(dir_.file("blank.pxf ")).error_number(), ENOENT);
    // A header that reads badly is a value, not an error.
    EXPECT_EQ(pxf::File::open(write("", "empty.pxf")).header().stop_line(), 1);
    EXPECT_EQ(pxf::File::open(write("", "empty.pxf")).header().value_stop_line(), 1);
}

// Only a file with a header line ("name = value" and its LF) among its first
// lines is a PXF file; the header says so without pxf check's findings, and
// check() agrees.
TEST_F(FileTest, AFileIsAPxfFileOnlyWithAHeaderLineAmongItsFirstLines)
{
    const std::string value_line = "a = 1\n";
    // The limit lies between the fifth and the sixth line: the same header line counts in the one
    // place and no longer in the other. In the long line the LF comes after 4 + 100 characters,
    // outside a window of 100.
    const struct {
        const char *name;
        std::string bytes;
        bool holds;
    } cases[] = {
        {"sound", file_bytes("u16", 4, 3, std::string(24, '\0')), true},
        {"empty", "", false},
        {"zeros", std::string(pxf::data_offset, '\0'), false},
        {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(pxf::data_offset, '\x01'), false},
        {"fifth line", std::string("x\n") + "x\n" + "x\n" + "x\n" + value_line + std::string(4000, ' '), true},
        {"sixth line", std::string("x\n") + "x\n" + "x\n" + "x\n" + "x\n" + value_line + std::string(4000, ' '),
         false},
        // An "=" whose LF lies past the line window: the line is cut there.
        {"long line", "a = " + std::string(pxf::line_window_length, '1') + "\n" + std::string(4000, ' '), false},
        // The file's end stands for the LF of its last line.
        {"no LF at the end", "a = 1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const pxf::File file = pxf::File::open(write(c.bytes));
        EXPECT_EQ(file.header().holds_header_lines(), c.holds);
        const std::vector<pxf::Finding> findings = file.check();
        // front() needs a finding to be there, hence the test for empty first. A file that is not
        // PXF must have not-pxf as its first finding, and a PXF file must not.
        EXPECT_EQ(!findings.empty() && findings.front().code == "not-pxf", !c.holds);
    }
    EXPECT_FALSE(pxf::Header().holds_header_lines());
}

// A line of a whole window is the last of the file: its LF is missing, but
// the window held bytes of the file only; the next line has none.
TEST_F(FileTest, TheLineAfterAWindowThatEndsTheFileIsTheCutOne)
{
    std::vector<std::string> lines = fixture::default_lines();
    lines.resize(35);
    const std::string bytes = fixture::header(lines, false) + "r36 = " + std::string(94, '1');
    const pxf::File file = pxf::File::open(write(bytes));
    const pxf::Header &header = file.header();
    EXPECT_EQ(header.line(36).length, pxf::line_window_length);
    EXPECT_FALSE(header.line(36).cut);
    EXPECT_TRUE(header.line(37).cut);
    EXPECT_EQ(header.cut_line(), 37);
    EXPECT_EQ(header.stop_line(), 37);
    EXPECT_FALSE(header.whole());
}

TEST_F(FileTest, HeaderLookUps)
{
    const pxf::File file = pxf::File::open(write(file_bytes("u16", 4, 3, std::string(24, '\0'))));
    const pxf::Header &header = file.header();
    EXPECT_EQ(header.field("width").integer, 4);
    // The look-up by name gives the same object as the look-up by number, not a copy.
    EXPECT_EQ(&header.field("width"), &header.line(11));
    EXPECT_EQ(header.line(11).name, "width");
    EXPECT_EQ(header.line(13).field, "");
    EXPECT_EQ(header.find(""), nullptr);
    EXPECT_EQ(header.find("nothing"), nullptr);
    EXPECT_THROW(header.field("nothing"), pxf::Error);
    // Valid numbers are 1 to 37, so 0 and 38 are the nearest ones on either side that have to
    // throw.
    EXPECT_THROW(header.line(0), pxf::Error);
    EXPECT_THROW(header.line(38), pxf::Error);
    EXPECT_EQ(header.line(37).text, "u16");
    EXPECT_EQ(header.pixels(), 12);
}

TEST_F(FileTest, AFileThatShrinksAfterTheOpenIsAnError)
{
    const std::string path = write(file_bytes("u16", 4, 3, std::string(48, '\1')));
    const pxf::File file = pxf::File::open(path);
    ASSERT_EQ(file.header().images(), 2);
    // Each image takes 24 bytes, so 30 bytes of pixels leave image 1 whole and 6 bytes of image 2.
    // The header was read at the open and still counts two images; the loss is only noticed when
    // image 2 is read.
    ASSERT_EQ(truncate(path.c_str(), pxf::data_offset + 30), 0);
    EXPECT_EQ(file.image<std::uint16_t>(1).size(), 12u);
    try {
        file.image<std::uint16_t>(2);
        ADD_FAILURE() << "no error";
    } catch (const pxf::Error &error) {
        EXPECT_EQ(error.text(), "the file ends within image 2: it is shorter than at the open");
    }
}

TEST_F(FileTest, AMovedFileKeepsItsDescriptorAndTheOldOneReadsNothing)
{
    std::string pixels;
    for (int i = 0; i < 12; ++i)
        pixels += fixture::u16({static_cast<std::uint32_t>(i + 7)});
    pxf::File file = pxf::File::open(write(file_bytes("u16", 4, 3, pixels)));
    pxf::File moved = std::move(file);
    EXPECT_EQ(moved.image<std::uint16_t>(1)[0], 7);
    // Uses the moved-from File on purpose: it has to refuse the read and not reach the descriptor
    // it gave away.
    EXPECT_THROW(file.image<std::uint16_t>(1), pxf::Error);
    pxf::File other = pxf::File::open(write(file_bytes("u16", 4, 3, pixels), "other.pxf"));
    // Here the target already has a file of its own. Afterwards it reads the pixels it was given,
    // 7 to 18, the last at index 11.
    other = std::move(moved);
    EXPECT_EQ(other.image<std::uint16_t>(1)[11], 18);
    EXPECT_EQ(other.header().width(), 4);
}

// Each finding as "error CODE TEXT" or "warning CODE TEXT".
std::vector<std::string> shown(const std::vector<pxf::Finding> &findings)
{
    std::vector<std::string> lines;
    for (const pxf::Finding &f : findings)
        lines.push_back(std::string(f.error() ? "error " : "warning ") + f.code + " " + f.text);
    return lines;
}

// What a check says of a file's images, by how far the file reaches: one
// with no whole image holds nothing to read, whether it ends where image 1
// begins, before it or inside it, and is an error; one with a whole image
// and a cut one after it is a warning.  vorne_pxf's view of each stays as
// it was.
TEST_F(FileTest, AFileWithNoWholeImageIsAnErrorAndACutOneAfterAWholeOneAWarning)
{
    // 24 bytes are one image of 4 x 3 in u16, so the pixel bytes of each case show directly how
    // many images are whole.
    const std::string image(24, '\1');
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> format;     // severity, code and text of each finding
        std::vector<std::string> vorne_pxf;
    };
    // Without the filling the header ends before byte 4100, where image 1 would begin.
    const std::string compact = fixture::header(fixture::default_lines(), false);
    // Builds the text of the missing-images finding with its singulars and plurals: missing(1, 1)
    // says "1 whole image" and "1 byte", missing(0, 0) says "0 whole images" and "0 bytes".
    const auto missing = [](int images, int after) {
        return "error missing-images the file holds " + std::to_string(images) + " whole image"
            + (images == 1 ? "" : "s") + " of 24 bytes and " + std::to_string(after)
            + (after == 1 ? " byte" : " bytes") + " after them; vorne_pxf reads images 1 and 2";
    };
    const std::vector<Case> cases = {
        {"the header alone", file_bytes("u16", 4, 3, ""),
         {"error no-images the file holds no image: it ends at byte 4100, where image 1 begins"}, {missing(0, 0)}},
        {"a header that ends before byte 4100", compact,
         {"error no-images the file holds no image: it ends at byte " + std::to_string(compact.size())
          + ", before image 1 begins at byte 4100"},
         {missing(0, 0)}},
        {"10 bytes of image 1", file_bytes("u16", 4, 3, image.substr(0, 10)),
         {"error no-images the file holds no whole image: it ends 10 bytes into image 1, of 24 bytes: truncated?"},
         {missing(0, 10)}},
        {"image 1 but its last byte", file_bytes("u16", 4, 3, image.substr(0, 23)),
         {"error no-images the file holds no whole image: it ends 23 bytes into image 1, of 24 bytes: truncated?"},
         {missing(0, 23)}},
        {"image 1 whole", file_bytes("u16", 4, 3, image), {}, {missing(1, 0)}},
        {"image 1 and 1 byte of image 2", file_bytes("u16", 4, 3, image + "\1"),
         {"warning truncated-image the file ends 1 byte into image 2: truncated?"}, {missing(1, 1)}},
        {"images 1 and 2 and 10 bytes", file_bytes("u16", 4, 3, image + image + image.substr(0, 10)),
         {"warning truncated-image the file ends 10 bytes into image 3: truncated?"},
         {"warning bytes-after-images the file holds 2 whole images of 24 bytes and 10 bytes after them, which "
          "make no whole image"}},
    };
    // program supplies the rules, and program_group narrows the result to that program's findings:
    // the header alone gives no-images in the plain check but only missing-images in this one.
    pxf::CheckOptions vorne_pxf;
    vorne_pxf.program = &pxf::vorne_pxf_rules;
    vorne_pxf.program_group = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const pxf::File file = pxf::File::open(write(c.bytes));
        EXPECT_EQ(shown(file.check()), c.format);
        EXPECT_EQ(shown(file.check(vorne_pxf)), c.vorne_pxf);
    }
}

// A program's needs are the caller's rules, not names the library knows:
// another program's limits and name make its findings, and without a
// program no code of a program's group is given, selected or not.
TEST_F(FileTest, AProgramsFindingsComeFromTheRulesTheCallerGives)
{
    const std::string image(24, '\1');
    const pxf::File file = pxf::File::open(write(file_bytes("u16", 4, 3, image + image)));
    // Holds 10 pixels, reads one image and reaches 23 bytes past where the pixels begin. The image
    // has 12 pixels, which is too many, and its 24 bytes need one more than the reach: bytes 0 to
    // 4122 hold no whole image.
    constexpr pxf::ProgramRules stacker{"stacker", 10, pxf::data_offset + 23, 1};
    pxf::CheckOptions options;
    options.program = &stacker;
    options.program_group = true;
    const std::vector<pxf::Finding> findings = file.check(options);
    EXPECT_EQ(shown(findings),
              (std::vector<std::string>{
                  "warning report-capacity width x height = 12 pixels, more than the 10 that stacker holds: "
                  "stacker cannot report this file",
                  "error missing-images the file holds 2 whole images of 24 bytes and 0 bytes after them; stacker "
                  "reads image 1, and its reader reaches only bytes 0 to 4122, which hold 0 of them"}));
    for (const pxf::Finding &finding : findings)
        EXPECT_EQ(finding.group, "stacker") << finding.code;

    // Selects each code by name, those of stacker too, but sets no program. The file is sound in
    // its format, so any finding would have to come from a program that was not given.
    pxf::CheckOptions none;
    for (const auto &[code, group] : pxf::finding_codes(&stacker)) {
        EXPECT_TRUE(group == "format" || group == "stacker") << code;
        none.select.push_back(code);
    }
    EXPECT_EQ(shown(file.check(none)), std::vector<std::string>{});
    for (const auto &[code, group] : pxf::finding_codes())
        EXPECT_EQ(group, "format") << code;
}

// A sparse file of the given size in which only the header and the bytes
// of marks are written: the rest reads as zeros and takes no disk.
struct Mark {
    // Counted from the start of the file, header included, not from the first pixel.
    std::int64_t position;
    std::string bytes;
};

// Writes the header, stretches the file to size and then puts each mark in its place. A failed
// ASSERT leaves only this function, and the calling test goes on.
void write_sparse(const std::string &path, const std::string &header, std::int64_t size,
                  const std::vector<Mark> &marks)
{
    fixture::write_file(path, header);
    // Opened without O_TRUNC, which would throw away the header just written.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Lengthening a file this way adds no data: the new part reads as zeros, and pwrite then fills
    // in single places without moving a file offset.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const Mark &mark : marks)
        ASSERT_EQ(pwrite(fd, mark.bytes.data(), mark.bytes.size(), static_cast<off_t>(mark.position)),
                  static_cast<ssize_t>(mark.bytes.size()));
    ASSERT_EQ(close(fd), 0);
}

// Images lying across and past 2^31 and 2^32 bytes, as a mosaic's do: they
// are counted, checked and read as any other.  Each file is sparse, its
// pixels zeros but for one at each of the positions that matter, whose
// reads look at nothing else.
TEST_F(FileTest, ImagesPastTwoAndFourGiBAreCountedCheckedAndRead)
{
    constexpr std::int64_t two_gib = std::int64_t{1} << 31, four_gib = std::int64_t{1} << 32;
    struct Case {
        const char *type;
        std::int32_t width, height;
        std::int64_t whole, after;  // whole images, and the bytes after them
        std::vector<std::string> findings;
        // With --vorne-pxf, after report-capacity: its reader reaches the
        // first 2^31 bytes, which must hold images 1 and 2.
        std::string vorne_pxf;
    };
    // 4300 images of 1,000,000 bytes pass 2^32 = 4,294,967,296. In the last case image 1 ends near
    // 1.2 x 10^9, below 2^31, and image 2 near 2.4 x 10^9, above it, so the program's reader holds
    // 1 of them; in u32 already the first image is too long.
    const std::vector<Case> cases = {
        {"u8", 1000, 1000, 4300, 0, {}, ""},
        {"u8", 1000, 1000, 4299, 999999, {"warning truncated-image the file ends 999,999 bytes into image 4300: truncated?"},
         "warning bytes-after-images the file holds 4299 whole images of 1000000 bytes and 999999 bytes after them, "
         "which make no whole image"},
        // The one image of the file, 7,200,000,000 bytes.
        {"u16", 60000, 60000, 1, 0, {},
         "error missing-images the file holds 1 whole image of 7200000000 bytes and 0 bytes after them; vorne_pxf "
         "reads images 1 and 2"},
        {"u16", 60000, 60000, 0, 7199999999,
         {"error no-images the file holds no whole image: it ends 7,199,999,999 bytes into image 1, of "
          "7,200,000,000 bytes: truncated?"},
         "error missing-images the file holds 0 whole images of 7200000000 bytes and 7199999999 bytes after them; "
         "vorne_pxf reads images 1 and 2"},
        {"u32", 40000, 30000, 2, 4, {"warning truncated-image the file ends 4 bytes into image 3: truncated?"},
         "error missing-images the file holds 2 whole images of 4800000000 bytes and 4 bytes after them; vorne_pxf "
         "reads images 1 and 2, and its reader reaches only bytes 0 to 2147483647, which hold 0 of them"},
        {"u8", 40000, 30000, 2, 0, {},
         "error missing-images the file holds 2 whole images of 1200000000 bytes and 0 bytes after them; vorne_pxf "
         "reads images 1 and 2, and its reader reaches only bytes 0 to 2147483647, which hold 1 of them"},
    };
    pxf::CheckOptions vorne_pxf;
    vorne_pxf.program = &pxf::vorne_pxf_rules;
    vorne_pxf.program_group = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.whole) + " + " + std::to_string(c.after));
        // The second character of the name is enough to tell the three types apart: 8, 1 or 3.
        const std::int64_t bytes_per_pixel = c.type[1] == '8' ? 1 : c.type[1] == '1' ? 2 : 4;
        const std::int64_t pixels = std::int64_t{c.width} * c.height, size = pixels * bytes_per_pixel;
        const std::int64_t file_size = pxf::data_offset + c.whole * size + c.after;
        // The pixels that hold the bytes either side of 2^31 and 2^32, and
        // the last pixel of the last whole image, each of its own value.
        std::vector<std::int64_t> pixel_positions;
        // The last entry is the final byte of the last whole image. With no whole image it is
        // 4099, before the pixels, and the condition below drops it, as it does the positions that
        // lie beyond the whole images.
        for (const std::int64_t byte : {two_gib - 1, two_gib, four_gib - 1, four_gib, file_size - c.after - 1}) {
            // Dividing and multiplying again rounds down to the start of a pixel. In u16, byte
            // 2^31 - 1 is 2147479547 bytes into the pixels, which becomes 2147479546, so the mark
            // goes to 2^31 - 2 and covers both bytes of that pixel.
            const std::int64_t in_data = byte - pxf::data_offset;
            if (in_data >= 0 && in_data < c.whole * size)
                pixel_positions.push_back(pxf::data_offset + in_data / bytes_per_pixel * bytes_per_pixel);
        }
        std::vector<Mark> marks;
        for (std::size_t i = 0; i < pixel_positions.size(); ++i) {
            // The file's pixels are little-endian, whatever the machine's.
            const std::uint32_t value = 101 + static_cast<std::uint32_t>(i);
            std::string bytes;
            for (std::int64_t b = 0; b < bytes_per_pixel; ++b)
                bytes += static_cast<char>((value >> (8 * b)) & 0xff);
            marks.push_back({pixel_positions[i], bytes});
        }
        const std::string path = dir_.file(std::string("big_") + c.type + ".pxf");
        write_sparse(path, file_bytes(c.type, c.width, c.height, ""), file_size, marks);
        const pxf::File file = pxf::File::open(path);
        EXPECT_EQ(file.header().images(), c.whole);
        EXPECT_EQ(file.header().bytes_after_images(), c.after);
        EXPECT_EQ(shown(file.check()), c.findings);
        // Even the smallest image here has 1,000,000 pixels, more than the 360000, so each case
        // has this finding first.
        std::vector<std::string> expected_vorne_pxf = {
            "warning report-capacity width x height = " + std::to_string(pixels)
            + " pixels, more than the 360000 that vorne_pxf holds: vorne_pxf cannot report this file"};
        if (!c.vorne_pxf.empty())
            expected_vorne_pxf.push_back(c.vorne_pxf);
        EXPECT_EQ(shown(file.check(vorne_pxf)), expected_vorne_pxf);
        for (std::size_t i = 0; i < marks.size(); ++i) {
            // at counts pixels through all images; dividing by the pixels of one gives the image,
            // from 1, and the remainder the pixel in it, from 0. For the 1000 x 1000 images byte
            // 2^31 is pixel 2147479548, hence image 2148, pixel 479548.
            const std::int64_t at = (marks[i].position - pxf::data_offset) / bytes_per_pixel;
            const std::int64_t image = at / pixels + 1, pixel = at % pixels;
            SCOPED_TRACE("image " + std::to_string(image) + ", pixel " + std::to_string(pixel));
            // The pixel alone, and in its row.
            const auto expect_read = [&](auto pixel_of_type) {
                using Pixel = decltype(pixel_of_type);
                // Only the type of the argument is used, to choose the element type; its value
                // plays no part.
                Pixel one = 0;
                file.read_pixels(image, pixel, &one, 1);
                EXPECT_EQ(one, 101 + i);
                // Reads the one row that holds the pixel and picks its column: pixel 479548 at a
                // width of 1000 is in row 479, column 548. A row keeps the read small where an
                // image may take gigabytes.
                EXPECT_EQ(file.rows<Pixel>(image, pixel / c.width, pixel / c.width + 1)[pixel % c.width], one);
            };
            if (bytes_per_pixel == 1)
                expect_read(std::uint8_t{});
            else if (bytes_per_pixel == 2)
                expect_read(std::uint16_t{});
            else
                expect_read(std::int32_t{});
        }
        // Two cases of one type share a path, so the file is removed before the next round. The
        // open File does not prevent that.
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

// The routines of <pxf/pxf.h> hold positions in 4 bytes: they count and
// read only the images that end within the first 2^31 bytes, and refuse the
// one across it rather than read the bytes of a wrapped position.
TEST_F(FileTest, TheReportProgramsRoutinesKeepToTheirFirstTwoGiB)
{
    constexpr std::int64_t size = 1000 * 1000, count = 4300;
    // The offset among the pixels at which the file position is exactly 2^31. Image 2147 ends at
    // 2,147,004,100, just below it; image 2148 would end at 2,148,004,100 and is the first one
    // refused.
    const std::int64_t across = (std::int64_t{1} << 31) - pxf::data_offset;  // in image 2148
    const std::string path = dir_.file("big.pxf");
    write_sparse(path, file_bytes("u8", 1000, 1000, ""), pxf::data_offset + count * size,
                 {{pxf::data_offset + 2146 * size, "\x07"}, {pxf::data_offset + across, "\x09"}});
    const OldReader old(path);
    ASSERT_EQ(old.status, 0);
    EXPECT_EQ(pxf::count_pxf_images(), 2147);
    // Filled with -1, a value no u8 pixel can have, so the 7 found at index 0 must come from the
    // read.
    std::vector<std::int32_t> pixels(static_cast<std::size_t>(size), -1);
    EXPECT_EQ(pxf::read_pxf_data(2147, pixels.data()), 0);
    EXPECT_EQ(pixels[0], 7);
    // Silently: no range of wrapped positions reaches the reads.
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(pxf::read_pxf_data(2148, pixels.data()), 2); }), "");
    // Image 4300 begins at 4,299,004,100. Cut to 32 bits that is 4,036,804, a place inside the
    // file, so a wrapped position would read without an error and give another image's pixels.
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(pxf::read_pxf_data(4300, pixels.data()), 2); }), "");
    EXPECT_EQ(pxf::File::open(path).header().images(), count);
}

// The File keeps nothing of the report program's blocks, and they nothing
// of it.
TEST_F(FileTest, FilesLeaveTheReportProgramsBlocksAlone)
{
    const std::string path = write(file_bytes("u16", 4, 3, std::string(24, '\2')));
    pxf::close_pxf_file();
    // A copy of the whole block, compared byte by byte after a File has been opened.
    const pxf::ReportValues before = pxf::pxf_ints;
    const pxf::File a = pxf::File::open(path);
    EXPECT_EQ(std::memcmp(&before, &pxf::pxf_ints, sizeof before), 0);
    // Now the routines hold the same file, while a is still open and b is opened beside them. Both
    // Files must read the same pixels, whatever the routines do with theirs.
    ASSERT_EQ(pxf::open_pxf_file(path.c_str(), static_cast<std::int32_t>(path.size())), 0);
    const pxf::File b = pxf::File::open(path); // while the routines hold a file open
    EXPECT_EQ(b.image<std::uint16_t>(1), a.image<std::uint16_t>(1));
    pxf::close_pxf_file();
}

} // namespace
