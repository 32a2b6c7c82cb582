// Runs the built program in a temporary directory on files written here and
// compares its standard output byte for byte, its standard error and its
// exit status.
#include "pxf_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fixture::default_lines;
using fixture::header;
using fixture::with_value;

// What one run left behind, held as text and not as paths, so it can still be compared after the
// temporary directory is gone.
struct Outcome {
    std::string out, err;
    int status; // as from waitpid
};

// Runs the program with dir as its working directory, where it looks for i01f0005.pxf by that
// fixed name. Output is captured in files inside dir. When stdout_path is given, out comes back
// empty and only err and status say anything, since a device such as /dev/full holds nothing to
// read back.
Outcome run_program(const fixture::TempDir &dir, const char *stdout_path = nullptr)
{
    const std::string out_path = stdout_path != nullptr ? stdout_path : dir.file("stdout");
    const std::string err_path = dir.file("stderr");
    // The program, through the emulator on a cross build; arguments are ignored.
    std::vector<std::string> words = fixture::command_words(VORNE_PXF_LAUNCHER, VORNE_PXF);
    words.push_back("ignored-argument");
    const int status = fixture::run_command(words, dir.path(), out_path, err_path);
    return {stdout_path != nullptr ? "" : fixture::read_file(out_path),
            fixture::without_emulator_line(fixture::read_file(err_path)), status};
}

// For tests that need one input file and one run. The directory lives only for this call, and the
// Outcome is complete before it goes out of scope.
Outcome run_on(const std::string &file_bytes)
{
    fixture::TempDir dir;
    fixture::write_file(dir.file("i01f0005.pxf"), file_bytes);
    return run_program(dir);
}

void expect_success(const Outcome &run, const std::string &out)
{
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. A
    // mismatch prints the raw wait status.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
}

// A text field as the report prints it: a blank, then exactly 32 bytes, then LF. The resize to 33
// works both ways, filling a short value with zero bytes and cutting a long one. "lab" gives the
// blank, three letters and 29 zero bytes.
std::string text_line(const std::string &value)
{
    std::string line = " " + value;
    line.resize(33, '\0');
    return line + "\n";
}

// The header lines of the default fixture, with its size and pixel type.
std::string default_report(const std::string &size_line = " 4 3\n", const std::string &type = "u16",
                           const std::string &bits_line = " 16\n")
{
    // An integer is printed after one blank. A real is printed after two, the second of which
    // gives way to a minus sign: 1.5 and -20 come out as "  1.5 -20.". Whole reals keep their
    // point but no zero after it.
    return text_line("TEST CAMERA") + " 12 3\n" + text_line("tester") + " 2 1 1\n" + "  1.5 -20.\n"
        + size_line + "  14.  15.  16.  17.\n" + "  18.  19.  20.\n" + "  21.  22.\n"
        + "  23.  24.\n" + text_line("V") + "  26.  27.  28.\n" + text_line("2026-12-01")
        + "  30. 31  32.\n" + text_line("lab") + "  34.  35.  36.\n" + text_line(type) + bits_line;
}

std::vector<std::string> sized(const char *type, const std::string &width, const std::string &height)
{
    auto lines = with_value(default_lines(), 37, type);
    lines = with_value(lines, 11, width);
    return with_value(lines, 12, height);
}

void expect_malformed(const Outcome &run, const std::string &format)
{
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "fmt: read unexpected character\n"
                       "apparent state: internal I/O\n"
                       "last format: " + format + "\n"
                       "lately reading sequential formatted internal IO\n");
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << run.status;
}

TEST(Program, AMissingFileIsReportedInOneLine)
{
    fixture::TempDir dir;
    expect_success(run_program(dir), " ** Error opening pxf file\n");
    // A directory under the input's name does exist, yet it has to give the same line as an absent
    // file. In both cases the exit status stays 0 and the message is on standard output.
    ASSERT_EQ(mkdir(dir.file("i01f0005.pxf").c_str(), 0755), 0);
    expect_success(run_program(dir), " ** Error opening pxf file\n");
}

TEST(Program, ASuccessfulRunWritesTheHeaderAndSixSampleLines)
{
    auto lines = sized("u16", "3", "2");
    const std::string file = header(lines) + fixture::u16({5, 7, 9, 11, 13, 15}) + fixture::u16({6, 7, 8, 20, 1, 15});
    // Each sample line holds a pixel of image 1, the same pixel of image 2 and the smaller of the
    // two. With 3 x 2 = 6 pixels the positions are 1, 2, 1000, 4, 5 and 6. Position 1000 lies
    // outside the image and gives 0 0 0, while position 4 gives 11, 20 and 11.
    expect_success(run_on(file), default_report(" 3 2\n") + " 5 6 5\n 7 7 7\n 0 0 0\n 11 20 11\n 13 1 1\n 15 15 15\n");
}

TEST(Program, RealsAndIntegersInTheirConsoleForm)
{
    auto lines = default_lines();
    lines = with_value(lines, 3, "-5");
    lines = with_value(lines, 4, "0");
    lines = with_value(lines, 9, "0.5");
    lines = with_value(lines, 10, "12.3");
    lines = with_value(lines, 14, "100.");
    lines = with_value(lines, 15, "0.0");
    lines = with_value(lines, 16, "-0.0");
    lines = with_value(lines, 17, "1.0E10");
    lines = with_value(lines, 18, "2.0E-5");
    lines = with_value(lines, 19, "-273.15");
    // Reals are held in single precision and printed with up to nine digits, hence -273.149994.
    // The next value, "15", has no point, so (F20.6) takes its last six digits as decimals: 15
    // becomes 0.000015, printed as 1.49999996E-05.
    lines = with_value(lines, 20, "15");
    lines = with_value(lines, 30, "1.5");
    lines = with_value(lines, 31, "7");
    lines = with_value(lines, 32, "2.5");
    const Outcome run = run_on(header(lines) + std::string(48, '\0'));
    std::string expected = default_report();
    // Swaps one default line of the report for its expected form. The assertion stops a pattern
    // that no longer occurs from reaching replace with npos; it leaves only this lambda, and the
    // test goes on as failed.
    auto replace = [&](const std::string &from, const std::string &to) {
        const auto at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    replace(" 12 3\n", " -5 0\n");
    replace("  1.5 -20.\n", "  0.5  12.3000002\n");
    replace("  14.  15.  16.  17.\n", "  100.  0.  0.  1.E+10\n");
    replace("  18.  19.  20.\n", "  1.99999995E-05 -273.149994  1.49999996E-05\n");
    replace("  30. 31  32.\n", "  1.5 7  2.5\n");
    expect_success(run, expected + " 0 0 0\n 0 0 0\n 0 0 0\n 0 0 0\n 0 0 0\n 0 0 0\n");
}

TEST(Program, TextFieldsAreWrittenWhole)
{
    // Exactly 32 characters, so the field is full and no zero byte follows. The whole output line
    // is then 1 + 32 + 1 = 34 bytes.
    auto lines = with_value(default_lines(), 2, "0123456789ABCDEFGHIJKLMNOPQRSTUV");
    lines = with_value(lines, 5, "");
    lines = with_value(lines, 25, "trailing blanks   ");
    lines = with_value(lines, 29, "much longer than the thirty-two characters");
    const Outcome run = run_on(header(lines) + std::string(48, '\0'));
    const std::string out = run.out;
    ASSERT_GE(out.size(), 34u);
    EXPECT_EQ(out.substr(0, 34), " 0123456789ABCDEFGHIJKLMNOPQRSTUV\n");
    EXPECT_NE(out.find("\n" + std::string(1, ' ') + std::string(32, '\0') + "\n"), std::string::npos)
        << "an empty value leaves the field's zero bytes";
    EXPECT_NE(out.find(text_line("trailing blanks   ")), std::string::npos);
    // The value is cut after 32 characters, the last of which is the blank after "thirty-two".
    EXPECT_NE(out.find("\n much longer than the thirty-two \n"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

TEST(Program, CrLfLineEnds)
{
    // Each CR stays in its line: text fields get it, and a number whose CR
    // lies past the characters read (6 for integers, 20 for reals) parses.
    auto lines = default_lines();
    for (int number = 2; number <= 36; ++number) {
        std::string &l = lines[static_cast<std::size_t>(number - 1)];
        const auto equals = l.find(" = ");
        if (equals == std::string::npos || number == 2 || number == 5 || number == 25 || number == 29 || number == 33)
            continue;
        // Right-justifies the number in the width that its read takes, so that the CR falls just
        // behind it: "12" becomes four blanks and 12. A default value with a point is a real. The
        // value must not be longer than the width, or the subtraction would wrap around.
        const std::string value = l.substr(equals + 3);
        const std::size_t width = value.find('.') == std::string::npos ? 6 : 20;
        l = with_value({l}, 1, std::string(width - value.size(), ' ') + value)[0];
    }
    std::string file;
    for (const std::string &l : lines)
        file += l + "\r\n";
    // Pixel data starts at byte 4100, so the header is filled up to there before the two images of
    // 12 pixels are added.
    file.resize(4100, ' ');
    const Outcome run = run_on(file + fixture::u16(std::vector<std::uint32_t>(24, 9)));
    std::string expected = default_report();
    for (const char *text : {"TEST CAMERA", "tester", "V", "2026-12-01", "lab", "u16"}) {
        const std::string plain = text_line(text);
        // The CR takes the place of one zero byte, so the line keeps its length. A pixel type of
        // "u16" with a CR behind it still has to count as 16 bits.
        expected.replace(expected.find(plain), plain.size(), text_line(std::string(text) + "\r"));
    }
    expect_success(run, expected + " 9 9 9\n 9 9 9\n 0 0 0\n 9 9 9\n 9 9 9\n 9 9 9\n");

    // With the CR among the characters read, the value is malformed.
    std::string plain;
    for (const std::string &l : default_lines())
        plain += l + "\r\n";
    expect_malformed(run_on(plain), "(I6)");
}

TEST(Program, MalformedValuesStopTheProgram)
{
    expect_malformed(run_on(header(with_value(default_lines(), 11, "12.5"))), "(I6)");
    expect_malformed(run_on(header(with_value(default_lines(), 36, "1.5x"))), "(F20.6)");
    // An empty file reads as zeros; line 3's value begins with a zero byte.
    expect_malformed(run_on(""), "(I6)");
}

TEST(Program, AReportThatCannotBeWrittenFailsTheRun)
{
    // The second case, an empty string, stands for no input file at all: the one-line error
    // message cannot be written either, and must fail the run in the same way. Writes to /dev/full
    // fail with ENOSPC although opening it succeeds.
    for (const std::string &file : {header(sized("u16", "3", "2")) + std::string(24, '\1'), std::string()}) {
        fixture::TempDir dir;
        if (!file.empty())
            fixture::write_file(dir.file("i01f0005.pxf"), file);
        const Outcome run = run_program(dir, "/dev/full");
        EXPECT_EQ(run.err, "vorne_pxf: write error on standard output: No space left on device\n");
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
    }
}

TEST(Program, TheInputFileIsNeverChanged)
{
    fixture::TempDir dir;
    const std::string path = dir.file("i01f0005.pxf");
    const std::string file = header(sized("u16", "3", "2")) + fixture::u16({5, 7, 9, 11, 13, 15, 6, 7, 8, 20, 1, 15});
    fixture::write_file(path, file);
    // A fixed time far in the past, for access and modification, so that any later write to the
    // file would show in its modification time.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);

    const Outcome run = run_program(dir);
    // The last sample line proves that the run got as far as the pixels, without which an
    // unchanged file would say little.
    EXPECT_EQ(run.out.substr(run.out.size() - 10), " 15 15 15\n");
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 0);
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_EQ(fixture::read_file(path), file);
}

TEST(Program, TheArraysHold360000PixelsAndNoMore)
{
    std::string frames;
    // Neighbouring bytes differ, and the two images step by 7 and by 11, so a sample from a wrong
    // position or image is likely to show. The pixel lambda below computes the same bytes from
    // positions counted from 1: position 1000 gives 82 and 239.
    for (int image = 1; image <= 2; ++image)
        for (int i = 0; i < 360000; ++i)
            frames += static_cast<char>((i * (image == 1 ? 7 : 11) + image) & 0xFF);
    const Outcome run = run_on(header(sized("u8", "600", "600")) + frames);
    // Positions 1, 2, 1000, 359998, 359999, 360000 of each image.
    auto pixel = [](int image, long position) {
        return ((position - 1) * (image == 1 ? 7 : 11) + image) & 0xFF;
    };
    std::string samples;
    for (long position : {1L, 2L, 1000L, 359998L, 359999L, 360000L}) {
        const long a = pixel(1, position), b = pixel(2, position);
        samples += " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(std::min(a, b)) + "\n";
    }
    expect_success(run, default_report(" 600 600\n", "u8", " 8\n") + samples);

    // One pixel more than the arrays hold. The header is still reported in full, then the limit
    // and the size asked for, with exit status 0. The file needs no pixel data for this.
    expect_success(run_on(header(sized("u8", "360001", "1"))),
                   default_report(" 360001 1\n", "u8", " 8\n")
                       + " ** Error data arrays not large enough\n ** MAXIMSIZE =  360000\n"
                         " ** (WIDTH*HEIGHT) =  360001\n");
}

} // namespace
