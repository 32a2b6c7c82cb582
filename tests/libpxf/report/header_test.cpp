/*
 * Checks how a header becomes the global blocks pxf_chars, pxf_ints and pxf_file. The tests climb
 * in layers: the value parsers on a single line, the line reader on a byte position, then whole
 * opens, which read one line after another and give each field the value of its line. The blocks
 * outlive a close, and a plain open does not clear the text fields, so what one open leaves can
 * show in the next. The last tests cover the checked parsers, which return an error number where
 * the plain ones abort, and the traced open, which records each header line with its error.
 */
#include "reader_test_support.h"
#include "report/traced_open.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

namespace {

using fixture::default_lines;
using fixture::header;
using fixture::with_value;
using pxf::pxf_chars;
using pxf::pxf_ints;

// A value text behind "n =" and its separator blank, as a header line holds it.
std::string value_line(const std::string &value) { return "n = " + value; }

// Uses the overload that aborts the process on a malformed value, so outside a death test it may
// only get texts that parse.
std::int32_t int_of(const std::string &line)
{
    return pxf::parse_pxf_int(line.data(), static_cast<std::int32_t>(line.size()));
}

float real_of(const std::string &line)
{
    return pxf::parse_pxf_real(line.data(), static_cast<std::int32_t>(line.size()));
}

// Takes all 32 bytes, since a full field has no terminating zero and bytes left over from an
// earlier value must show.
std::string field(const char (&f)[pxf::text_length]) { return std::string(f, pxf::text_length); }

TEST(HeaderValues, IntegersAreReadAsI6)
{
    // The field is six characters wide and blanks inside it are skipped. "     640" has five
    // blanks, so only the 6 is inside; with six blanks nothing is left and the value is 0. A comma
    // ends the field early, and a lone sign or an empty text reads as 0.
    struct Case {
        std::string value;
        std::int32_t result;
    } cases[] = {
        {"640", 640}, {"  -42", -42}, {"+7", 7}, {"-0", 0}, {"1 0 0", 100},
        {"   640", 640}, {"     640", 6}, {"      640", 0}, {"999999", 999999},
        {"1234567", 123456}, {"7,5", 7}, {"-", 0}, {"", 0}, {"-99999", -99999},
    };
    for (const Case &c : cases)
        EXPECT_EQ(int_of(value_line(c.value)), c.result) << '[' << c.value << ']';
}

TEST(HeaderValues, RealsAreReadAsF20_6)
{
    // The field is 20 characters wide. Without a point the last six digits are decimals, so "15"
    // is 0.000015, and "15E2" is a hundred times that, 0.0015. A written point overrides this. The
    // exponent may start with E, D or just its sign. In the case with 17 blanks the 7 is character
    // 21 and is not read.
    struct Case {
        std::string value;
        float result;
    } cases[] = {
        {"1.5", 1.5f}, {"15", 0.000015f}, {"150", 0.00015f}, {"15.", 15.0f},
        {"-2.5E3", -2500.0f}, {"2.5e2", 250.0f}, {"1.0D-3", 0.001f}, {"3.0d-2", 0.03f},
        {"1.5+3", 1500.0f}, {"1.5-3", 0.0015f}, {"15E2", 0.0015f}, {"3 . 2 5", 3.25f},
        {"0.1,7", 0.1f}, {"", 0.0f}, {"          ", 0.0f},
        {"0.5" + std::string(17, ' ') + "7", 0.5f}, {"12.3", 12.3f}, {"-273.15", -273.15f},
    };
    for (const Case &c : cases)
        EXPECT_EQ(real_of(value_line(c.value)), c.result) << '[' << c.value << ']';
}

TEST(HeaderValues, TheValueBeginsTwoCharactersAfterTheFirstEquals)
{
    EXPECT_EQ(int_of("name = 640"), 640);
    // The character after the "=" is skipped whatever it is, here the 6.
    EXPECT_EQ(int_of("name=640"), 40);
    // The 5 and its five blanks fill the six characters of the field, so the second "=" lies just
    // outside and is not met as a bad character.
    EXPECT_EQ(int_of("a = 5     = 6"), 5);
    EXPECT_EQ(int_of("x12"), 12); // no '=': from the second character on
    EXPECT_EQ(int_of("name ="), 0);
    // The 7 stands in the separator's place, so the value is empty.
    EXPECT_EQ(int_of("name =7"), 0);
    EXPECT_EQ(int_of(""), 0);
    EXPECT_EQ(real_of("name =x"), 0.0f);
}

using HeaderValuesDeathTest = testing::Test;

// Each statement runs in a child process, which lets the abort be observed without ending the
// tests. The expected text is a regular expression, hence the escaped parentheses.
TEST(HeaderValuesDeathTest, AMalformedValueStopsWithLibf2csDiagnostic)
{
    const char *integer_diagnostic = "fmt: read unexpected character\n"
                                     "apparent state: internal I/O\n"
                                     "last format: \\(I6\\)\n"
                                     "lately reading sequential formatted internal IO\n";
    const char *real_diagnostic = "fmt: read unexpected character\n"
                                  "apparent state: internal I/O\n"
                                  "last format: \\(F20.6\\)\n"
                                  "lately reading sequential formatted internal IO\n";
    // The zero byte and the "1" are separate literals because "\01" would be one octal escape; the
    // length 2 keeps the zero byte in the string. The case with "\r" shows that a line end of CR
    // LF stops an integer read when the CR falls within the six characters.
    for (std::string value : {std::string("12.5"), std::string("5a"), std::string("640\r"),
                              std::string("\0" "1", 2), std::string("\t1")})
        EXPECT_EXIT(int_of(value_line(value)), testing::KilledBySignal(SIGABRT), integer_diagnostic)
            << '[' << value << ']';
    for (const char *value : {"1.5E", "1.5x", "1.2.3", "2.0\r"})
        EXPECT_EXIT(real_of(value_line(value)), testing::KilledBySignal(SIGABRT), real_diagnostic)
            << '[' << value << ']';
}

TEST(Strlen, CountsUpToTheLastCharacterAboveBlank)
{
    EXPECT_EQ(pxf::format::trimmed_length("AB  ", 4), 2);
    EXPECT_EQ(pxf::format::trimmed_length("    ", 4), 0);
    EXPECT_EQ(pxf::format::trimmed_length("AB", 0), 0);
    // A tab sorts below the blank and is trimmed like one, as are the zero bytes in the next
    // check.
    EXPECT_EQ(pxf::format::trimmed_length("AB\t", 3), 2);
    EXPECT_EQ(pxf::format::trimmed_length("AB\0\0", 4), 2);
    // Only the end is trimmed; a blank between characters counts.
    EXPECT_EQ(pxf::format::trimmed_length("A B", 3), 3);
    EXPECT_EQ(pxf::format::trimmed_length("\xE9  ", 3), 1) << "codes compare as unsigned bytes";
    // The old name still gives the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(pxf::strlen("AB C", 4), 4);
#pragma GCC diagnostic pop
}

TEST(BigendCpu, MatchesTheCompilersByteOrder)
{
    EXPECT_EQ(pxf::bigend_cpu(), __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0);
}

#ifdef PXF_EXPECT_BIG_ENDIAN
// The cross build must really run on a host of the other byte order.
TEST(BigendCpu, TheHostStoresTheMostSignificantByteFirst)
{
    const std::uint32_t value = 0x01020304;
    unsigned char first;
    std::memcpy(&first, &value, 1);
    // The byte at the lowest address is 1 when the most significant byte comes first, and would be
    // 4 in the other order.
    EXPECT_EQ(first, 0x01);
    EXPECT_EQ(pxf::bigend_cpu(), 1);
}
#endif

// Calls the line reader directly at chosen byte positions of an opened file.
class LineTest : public ReaderTest {
protected:
    // Opens a valid file whose bytes from 2048 on are `text`.
    void open_with_text(const std::string &text)
    {
        std::string bytes = header(default_lines(), false);
        // Fixes the length, so that `text` starts at byte 2048 however long the header lines are.
        bytes.resize(2048, ' ');
        ASSERT_EQ(open_bytes(bytes + text), 0);
    }

    std::string next_line(std::int32_t &position)
    {
        char buffer[pxf::line_window_length];
        // The filler makes a written blank visible: the test below would fail if the LF's element
        // were left alone.
        std::memset(buffer, '#', sizeof buffer);
        std::int32_t length = pxf::read_pxf_line(buffer, position);
        EXPECT_GE(length, 0);
        EXPECT_LE(length, 100);
        // A line of 100 characters has no LF in its window, so there is no element to test.
        if (length < 100)
            EXPECT_EQ(buffer[length], ' ') << "the LF's element holds a blank";
        return std::string(buffer, static_cast<std::size_t>(length));
    }
};

TEST_F(LineTest, LinesEndAtLfAndKeepCr)
{
    open_with_text("ab = 1\r\n\nxyz\n");
    std::int32_t position = 2048;
    EXPECT_EQ(next_line(position), "ab = 1\r");
    // Six characters, the CR and the LF: the position moves past the LF, though the returned
    // length of 7 leaves it out.
    EXPECT_EQ(position, 2048 + 8);
    EXPECT_EQ(next_line(position), "");
    EXPECT_EQ(position, 2048 + 9);
    EXPECT_EQ(next_line(position), "xyz");
}

TEST_F(LineTest, ALineOf100CharactersIsFollowedByAnEmptyOne)
{
    const std::string line99(99, 'a'), line100(100, 'b');
    open_with_text(line99 + "\n" + line100 + "\nnext\n");
    std::int32_t position = 2048;
    EXPECT_EQ(next_line(position), line99);
    EXPECT_EQ(next_line(position), line100);
    // The first line takes 99 characters and its LF. The second takes 100 characters and leaves
    // its LF unread, and that LF alone makes the empty line of the next call.
    EXPECT_EQ(position, 2048 + 100 + 100);
    EXPECT_EQ(next_line(position), "");
    EXPECT_EQ(next_line(position), "next");
}

TEST_F(LineTest, AWindowThatCannotBeReadGivesAnEmptyLineInPlace)
{
    // Without text the file is 2048 bytes long, so byte 4000 lies past its end.
    open_with_text("");
    // Records 2 and 3 lie past the end; record 2, the first, fails.
    std::int32_t position = 4000;
    char buffer[pxf::line_window_length] = {'k'};
    EXPECT_EQ(pxf::read_pxf_line(buffer, position), 0);
    // An empty line also returns 0 but moves the position past its LF; a failed read leaves the
    // position and the buffer as they were.
    EXPECT_EQ(position, 4000);
    EXPECT_EQ(buffer[0], 'k');
}

class OpenTest : public ReaderTest {};

TEST_F(OpenTest, FieldsComeFromTheirLines)
{
    ASSERT_EQ(open_bytes(header(default_lines())), 0);
    // "TEST CAMERA" has 11 characters. The other 21 bytes stay zero because the open stores just
    // the characters of the value.
    EXPECT_EQ(field(pxf_chars.text02), "TEST CAMERA" + std::string(21, '\0'));
    EXPECT_EQ(field(pxf_chars.text05), "tester" + std::string(26, '\0'));
    EXPECT_EQ(field(pxf_chars.text25), "V" + std::string(31, '\0'));
    EXPECT_EQ(field(pxf_chars.text29), "2026-12-01" + std::string(22, '\0'));
    EXPECT_EQ(field(pxf_chars.text33), "lab" + std::string(29, '\0'));
    EXPECT_EQ(field(pxf_chars.pixel_type), "u16" + std::string(29, '\0'));
    EXPECT_EQ(pxf_ints.int03, 12);
    EXPECT_EQ(pxf_ints.int04, 7);
    EXPECT_EQ(pxf_ints.int06, 6);
    EXPECT_EQ(pxf_ints.int07, 8);
    EXPECT_EQ(pxf_ints.int08, 9);
    EXPECT_EQ(pxf_ints.real09, 1.5f);
    EXPECT_EQ(pxf_ints.real10, -20.0f);
    EXPECT_EQ(pxf_ints.width, 4);
    EXPECT_EQ(pxf_ints.height, 3);
    const float reals[] = {pxf_ints.real14, pxf_ints.real15, pxf_ints.real16, pxf_ints.real17,
                           pxf_ints.real18, pxf_ints.real19, pxf_ints.real20, pxf_ints.real21,
                           pxf_ints.real22, pxf_ints.real23, pxf_ints.real24};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(reals[i], static_cast<float>(14 + i));
    EXPECT_EQ(pxf_ints.real26, 26.0f);
    EXPECT_EQ(pxf_ints.real27, 27.0f);
    EXPECT_EQ(pxf_ints.real28, 28.0f);
    EXPECT_EQ(pxf_ints.real30, 30.0f);
    EXPECT_EQ(pxf_ints.int31, 31);
    EXPECT_EQ(pxf_ints.real32, 32.0f);
    EXPECT_EQ(pxf_ints.real34, 34.0f);
    EXPECT_EQ(pxf_ints.real35, 35.0f);
    EXPECT_EQ(pxf_ints.real36, 36.0f);
    EXPECT_EQ(pxf_ints.pixel_bits, 16);
    EXPECT_EQ(pxf::pxf_file.file_msb_first, 0);
    // The file has its least significant byte first, so only a big-endian host has to swap.
    EXPECT_EQ(pxf::pxf_file.swap_bytes, pxf::bigend_cpu());
}

TEST_F(OpenTest, PixelBitsComeFromThePixelType)
{
    // Only the beginning of the type counts, and its case matters: "u16le" gives 16 bits, "U16"
    // none. An unknown type gives 0 bits, but the open still succeeds.
    struct Case {
        const char *type;
        std::int32_t bits;
    } cases[] = {
        {"u8", 8}, {"u8x", 8}, {"u16", 16}, {"u16le", 16}, {"u32", 32}, {"u321", 32},
        {"U8", 0}, {"U16", 0}, {"u12", 0}, {"u24", 0}, {"u64", 0}, {"s16", 0},
    };
    for (const Case &c : cases) {
        pxf::close_pxf_file();
        // Without this a shorter type would keep the tail of the one before: "u32" after "u16le"
        // would leave "u32le".
        std::memset(&pxf_chars, 0, sizeof pxf_chars);
        ASSERT_EQ(open_bytes(header(with_value(default_lines(), 37, c.type))), 0);
        EXPECT_EQ(pxf_ints.pixel_bits, c.bits) << c.type;
    }
    pxf::close_pxf_file();
    // An empty value leaves the field as it is, so the type of the last case has to be cleared to
    // get the state of a first open.
    std::memset(&pxf_chars, 0, sizeof pxf_chars);
    ASSERT_EQ(open_bytes(header(with_value(default_lines(), 37, "")), "empty-type.pxf"), 0);
    EXPECT_EQ(pxf_ints.pixel_bits, 0) << "an empty type on the first open";
}

TEST_F(OpenTest, TextFieldsAreNeverBlankFilledOrOverrun)
{
    ASSERT_EQ(open_bytes(header(with_value(default_lines(), 2, "ABCDEF"))), 0);
    pxf::close_pxf_file();
    ASSERT_EQ(open_bytes(header(with_value(default_lines(), 2, "XY")), "second.pxf"), 0);
    // "XY" replaces the first two characters only; CDEF stays from the file before.
    EXPECT_EQ(field(pxf_chars.text02).substr(0, 7), std::string("XYCDEF\0", 7));
    pxf::close_pxf_file();

    // An empty value keeps the field; a longer one keeps its first 32.
    auto lines = with_value(default_lines(), 2, "");
    // 44 characters, of which the first 32 fill the field; "tail" must not reach the fields next
    // to it.
    lines = with_value(lines, 5, std::string(40, 'L') + "tail");
    ASSERT_EQ(open_bytes(header(lines), "third.pxf"), 0);
    EXPECT_EQ(field(pxf_chars.text02).substr(0, 6), "XYCDEF");
    EXPECT_EQ(field(pxf_chars.text05), std::string(32, 'L'));
    EXPECT_EQ(field(pxf_chars.text25), "V" + std::string(31, '\0'));
}

TEST_F(OpenTest, ALongLineShiftsTheLaterFields)
{
    auto lines = default_lines();
    // 99 characters and the LF are exactly one window of 100, so this line shifts nothing.
    lines[34] = "r35 = 35.0" + std::string(89, ' '); // 99 characters: one line
    lines[35] = "r36 = 36.0" + std::string(90, ' '); // 100 characters
    ASSERT_EQ(open_bytes(header(lines)), 0);
    EXPECT_EQ(pxf_ints.real35, 35.0f);
    EXPECT_EQ(pxf_ints.real36, 36.0f);
    EXPECT_EQ(field(pxf_chars.pixel_type), std::string(32, '\0'))
        << "the LF alone made an empty line 37";
    EXPECT_EQ(pxf_ints.pixel_bits, 0);
}

TEST_F(OpenTest, FilesThatCannotBeOpened)
{
    std::int32_t status = -1;
    const std::string missing = dir_.file("missing.pxf");
    EXPECT_EQ(captured_stdout([&] { status = pxf::open_pxf_file(missing.c_str(), static_cast<std::int32_t>(missing.size())); }), "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(pxf::open_pxf_file(dir_.path().c_str(), static_cast<std::int32_t>(dir_.path().size())), 1)
        << "a directory";
    const std::string fifo = dir_.file("fifo.pxf");
    // A plain open of a FIFO for reading waits for a writer, so it also matters here that the call
    // returns at all.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(pxf::open_pxf_file(fifo.c_str(), static_cast<std::int32_t>(fifo.size())), 1) << "a FIFO";
    // Trailing blanks are cut from a name, which leaves this one empty.
    EXPECT_EQ(pxf::open_pxf_file("    ", 4), 1) << "an all-blank name";
    EXPECT_EQ(pxf::open_pxf_file("", 0), 1);

    // Trailing blanks are not part of the name; a later open succeeds.
    fixture::write_file(dir_.file("i01f0005.pxf"), header(default_lines()));
    const std::string padded = dir_.file("i01f0005.pxf") + "   ";
    EXPECT_EQ(pxf::open_pxf_file(padded.c_str(), static_cast<std::int32_t>(padded.size())), 0);
    EXPECT_EQ(pxf_ints.width, 4);
}

TEST_F(OpenTest, ASecondOpenIsRefusedAndTheFirstFileStaysUsable)
{
    ASSERT_EQ(open_bytes(header(default_lines()) + fixture::u16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})), 0);
    // Set by hand to a value other than 0, so that the reset by the refused open can be seen.
    pxf::pxf_file.current_record = 2;
    const std::string other = dir_.file("other.pxf");
    fixture::write_file(other, header(with_value(default_lines(), 11, "99")));
    std::int32_t status = -1;
    EXPECT_EQ(captured_stdout([&] { status = pxf::open_pxf_file(other.c_str(), static_cast<std::int32_t>(other.size())); }),
              " ** OPEN_PXF_FILE error: File already opened.\n"
              " ** Only one PXF file can be opened at a time.\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(pxf::pxf_file.current_record, 0);
    EXPECT_EQ(pxf_ints.width, 4);
    // The refused open must leave the first file's descriptor and header in place: its 12 pixels
    // are still read, and the width is still 4, not 99.
    std::int32_t pixels[12] = {};
    EXPECT_EQ(pxf::read_pxf_data(1, pixels), 0);
    EXPECT_EQ(pixels[11], 12);

    pxf::close_pxf_file();
    pxf::close_pxf_file(); // closing twice does nothing
    EXPECT_EQ(pxf_ints.width, 4) << "the header stays readable after a close";
    // The same path that was refused opens now, since the close has made room for it.
    EXPECT_EQ(pxf::open_pxf_file(other.c_str(), static_cast<std::int32_t>(other.size())), 0);
    EXPECT_EQ(pxf_ints.width, 99);
}

// The access mode of this process's descriptor open on path, from the
// kernel's table of its descriptors; -1 when none is open on it.
int access_mode_of_descriptor_on(const std::string &path)
{
    // The links under /proc/self/fd hold resolved paths, so the path is resolved before it is
    // compared. The file has to exist, or canonical throws.
    const std::filesystem::path file = std::filesystem::canonical(path);
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A link that cannot be read gives an empty path, which does not match and is passed over.
        if (std::filesystem::read_symlink(entry.path(), error) != file)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        // The file is pairs of a key and a value. The flags are octal: 0100002 masked with
        // O_ACCMODE leaves 2, which is O_RDWR.
        for (std::string key, value; info >> key >> value;)
            if (key == "flags:")
                return std::stoi(value, nullptr, 8) & O_ACCMODE;
    }
    return -1;
}

TEST_F(OpenTest, TheFileIsOpenedReadOnly)
{
    ASSERT_EQ(open_bytes(header(default_lines())), 0);
    EXPECT_EQ(access_mode_of_descriptor_on(path_), O_RDONLY);
    pxf::close_pxf_file();
    // No descriptor is left on the file, so the close really released it.
    EXPECT_EQ(access_mode_of_descriptor_on(path_), -1);
}

// The checked reads give what the fatal ones give, and libf2c's error
// number where those would end the program.
TEST(CheckedValues, AgreeWithTheFatalReads)
{
    for (const char *value : {"640", "  -42", "+7", "1 0 0", "     640", "1234567", "7,5", "-", "", "999999"}) {
        const std::string line = value_line(value);
        // None of the texts reads as -1, so a parser that returned 0 without storing a value would
        // be noticed.
        std::int32_t read = -1;
        EXPECT_EQ(pxf::parse_pxf_int(line.data(), static_cast<std::int32_t>(line.size()), read), 0) << value;
        EXPECT_EQ(read, int_of(line)) << value;
    }
    for (const char *value : {"1.5", "15", "-2.5E3", "1.0D-3", "1.5-3", "3 . 2 5", "0.1,7", "", "12.3"}) {
        const std::string line = value_line(value);
        float read = -1;
        EXPECT_EQ(pxf::parse_pxf_real(line.data(), static_cast<std::int32_t>(line.size()), read), 0) << value;
        EXPECT_EQ(read, real_of(line)) << value;
    }
    constexpr std::int32_t unexpected_character = 115;
    // Texts of the same kind abort the process in the death test above; here the number comes back
    // and the program goes on.
    for (const std::string value : {std::string("12.5"), std::string("5a"), std::string("640\r"), std::string("\t1")}) {
        const std::string line = value_line(value);
        std::int32_t read = 0;
        EXPECT_EQ(pxf::parse_pxf_int(line.data(), static_cast<std::int32_t>(line.size()), read), unexpected_character)
            << value;
    }
    for (const char *value : {"1.5E", "1.5x", "1.2.3", "2.0\r"}) {
        const std::string line = value_line(value);
        float read = 0;
        EXPECT_EQ(pxf::parse_pxf_real(line.data(), static_cast<std::int32_t>(line.size()), read), unexpected_character)
            << value;
    }
    EXPECT_STREQ(pxf::read_error_text(unexpected_character), "read unexpected character");
    EXPECT_STREQ(pxf::read_error_text(131), "nmLbuf overflow") << "the last of libf2c's texts";
    // A number from the system's errno gets the system's own text.
    EXPECT_STREQ(pxf::read_error_text(ENOENT), std::strerror(ENOENT));
}

class TracedOpenTest : public ReaderTest {
protected:
    // Filled by the traced overload of the open, which otherwise stores into the same global
    // blocks.
    pxf::HeaderTrace trace_;
    // Leaves the file open when it succeeds, so a test has to close it before it calls this again.
    std::int32_t open_traced(const std::string &bytes, const std::string &name = "traced.pxf")
    {
        path_ = dir_.file(name);
        fixture::write_file(path_, bytes);
        return pxf::open_pxf_file(path_.c_str(), static_cast<std::int32_t>(path_.size()), trace_);
    }
};

TEST_F(TracedOpenTest, AMalformedValueIsKeptForItsLineAndTheReadGoesOn)
{
    auto lines = with_value(default_lines(), 24, "1.5x");
    lines = with_value(lines, 11, "12.5");
    const std::string bytes = header(lines) + "tail";
    ASSERT_EQ(open_traced(bytes), 0);
    for (int i = 0; i < pxf::header_lines; ++i)
        EXPECT_EQ(trace_.lines[i].error, i == 10 || i == 23 ? 115 : 0) << "line " << i + 1;
    // A malformed value is stored as 0, not as the part before the bad character, which would be
    // 12.
    EXPECT_EQ(pxf_ints.width, 0);
    EXPECT_EQ(pxf_ints.real24, 0.0f);
    EXPECT_EQ(pxf_ints.height, 3) << "the lines after one are read";
    EXPECT_EQ(pxf_ints.real36, 36.0f);
    EXPECT_EQ(pxf_ints.pixel_bits, 16);

    std::int32_t start = 0;
    for (int i = 0; i < pxf::header_lines; ++i) {
        const std::string &line = lines[static_cast<std::size_t>(i)];
        EXPECT_EQ(trace_.lines[i].start_byte, start) << "line " << i + 1;
        EXPECT_EQ(std::string(trace_.lines[i].line, static_cast<std::size_t>(trace_.lines[i].line_length)), line);
        EXPECT_FALSE(trace_.lines[i].window_failed);
        // One more than the text for its LF, so the next line starts right behind it.
        start += static_cast<std::int32_t>(line.size()) + 1;
    }
    // After the last line the sum is the first byte behind the header lines, while the file size
    // below also counts what follows them.
    EXPECT_EQ(trace_.end_byte, start);
    EXPECT_EQ(trace_.file_size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(trace_.open_error, 0);
    EXPECT_FALSE(trace_.not_regular);
}

TEST_F(TracedOpenTest, WhyAFileDidNotOpen)
{
    const std::string missing = dir_.file("missing.pxf");
    EXPECT_EQ(pxf::open_pxf_file(missing.c_str(), static_cast<std::int32_t>(missing.size()), trace_), 1);
    EXPECT_EQ(trace_.open_error, ENOENT);
    EXPECT_EQ(pxf::open_pxf_file(dir_.path().c_str(), static_cast<std::int32_t>(dir_.path().size()), trace_), 1);
    // The trace still held ENOENT from the call before, so this also shows that each open resets
    // it. A directory gives no system error; it is refused for not being a regular file.
    EXPECT_EQ(trace_.open_error, 0);
    EXPECT_TRUE(trace_.not_regular);
}

TEST_F(TracedOpenTest, EachFileStartsFromFreshBlocks)
{
    ASSERT_EQ(open_traced(header(with_value(default_lines(), 2, "ABCDEF"))), 0);
    pxf::close_pxf_file();
    ASSERT_EQ(open_traced(header(with_value(default_lines(), 2, "XY")), "second.pxf"), 0);
    // Here the traced open differs from the plain one, which would have left "XYCDEF" in the
    // field.
    EXPECT_EQ(field(pxf_chars.text02), "XY" + std::string(30, '\0'));
}

} // namespace
