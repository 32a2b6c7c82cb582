// Runs the built pxf (and vorne_pxf, to agree with it) in a temporary
// directory on files written here, and compares standard output byte for
// byte, standard error and the exit status.
#include "commands.h"
#include <pxf/pxf.h>
#include "pxf_fixture.h"

#include "header_view.h"
#include "value_memo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fixture::default_lines;
using fixture::header;
using fixture::with_value;
using nlohmann::json;

using fixture::Outcome;

// Runs program (through the emulator of a cross build) in dir.
Outcome run_in(const fixture::TempDir &dir, const char *program, const std::vector<std::string> &args)
{
    // command_words puts the launcher, if there is one, before the program; the arguments follow.
    std::vector<std::string> words = fixture::command_words(PXF_LAUNCHER, program);
    words.insert(words.end(), args.begin(), args.end());
    const std::string out_path = dir.file(".stdout"), err_path = dir.file(".stderr");
    const int status = fixture::run_command(words, dir.path(), out_path, err_path);
    Outcome run{fixture::read_file(out_path), fixture::without_emulator_line(fixture::read_file(err_path)), status};
    // Both captures are deleted once read, so that the next run in this directory finds only what
    // the test put there.
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return run;
}

// The working directory is dir, so tests pass bare file names, and these are the names that the
// output has to show.
Outcome pxf_run(const fixture::TempDir &dir, const std::vector<std::string> &args)
{
    return run_in(dir, PXF, args);
}

// Two 4 x 3 images, the second being the first in reverse. Their pixelwise minimum therefore
// differs from both, which a mix-up of the images in the statistics would reveal.
const std::string two_images = fixture::u16({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})
    + fixture::u16({11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0});

// The three kinds differ in at most one header value, so a finding can come only from that value.
std::string sound_file() { return header(default_lines()) + two_images; }
std::string warning_file() { return header(with_value(default_lines(), 9, "1500")) + two_images; }
std::string error_file() { return header(with_value(default_lines(), 10, "1.5x")) + two_images; }

const char *const sound_summary = "1 file: 0 with errors, 0 with warnings only\n";

// A directory of files of each kind.
struct Files {
    fixture::TempDir dir;
    Files()
    {
        fixture::write_file(dir.file("sound.pxf"), sound_file());
        fixture::write_file(dir.file("warn.pxf"), warning_file());
        fixture::write_file(dir.file("bad.pxf"), error_file());
    }
};

// The statuses follow three rules. 2 is a command line that cannot be used, 1 is an error in at
// least one file (or a warning under --werror), wherever it stands among the arguments, and 0 is
// everything else, help and version included.
TEST(Pxf, ExitStatuses)
{
    Files files;
    const struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"check", "sound.pxf"}, 0},
        {{"check", "warn.pxf", "sound.pxf"}, 0},
        {{"check", "--werror", "warn.pxf"}, 1},
        {{"check", "--werror", "sound.pxf"}, 0},
        {{"check", "sound.pxf", "bad.pxf"}, 1},
        {{"check", "-j", "8", "bad.pxf"}, 1},
        {{"check"}, 2},
        {{"check", "--bogus", "sound.pxf"}, 2},
        {{"check", "-j", "0", "sound.pxf"}, 2},
        {{"check", "-j", "x", "sound.pxf"}, 2},
        {{"frobnicate", "sound.pxf"}, 2},
        {{}, 2},
        {{"info"}, 2},
        {{"info", "sound.pxf", "warn.pxf"}, 0},
        {{"info", "bad.pxf", "sound.pxf"}, 1},
        {{"info", "missing.pxf"}, 1},
        {{"--version"}, 0},
        {{"check", "--help"}, 0},
    };
    for (const Case &c : cases) {
        // The arguments are joined only to name the failing case in the message.
        std::string shown;
        for (const std::string &arg : c.args)
            shown += " " + arg;
        EXPECT_EQ(pxf_run(files.dir, c.args).exit_status(), c.status) << "pxf" << shown;
    }
}

TEST(Pxf, VersionAndHelp)
{
    fixture::TempDir dir;
    const Outcome version = pxf_run(dir, {"--version"});
    // PXF_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.out, "pxf " PXF_VERSION "\n");
    const Outcome help = pxf_run(dir, {"check", "--help"});
    EXPECT_NE(help.out.find("--werror"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--jobs"), std::string::npos) << help.out;
    const Outcome usage = pxf_run(dir, {"check"});
    // A usage error leaves standard output empty, so a script that reads the report never takes
    // the message for a result.
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(usage.err.find("PATH is required"), std::string::npos) << usage.err;
}

// The accepted range is 1 to 2147483647, the largest 32-bit signed integer. The cases lie just
// outside both ends, and "2x" shows that a number with something behind it is refused as a whole
// instead of being read as 2.
TEST(Pxf, ACountThatIsNoWholeNumberFromOneIsNamedInItsUsageError)
{
    Files files;
    const struct Case {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"check", "-j", "0", "sound.pxf"}, "--jobs: \"0\" is not a whole number from 1 to 2147483647"},
        {{"check", "-j", "2147483648", "sound.pxf"},
         "--jobs: \"2147483648\" is not a whole number from 1 to 2147483647"},
        {{"export", "sound.pxf", "--image", "-1", "-o", "out.fits"},
         "--image: \"-1\" is not a whole number from 1 to 2147483647"},
        {{"export", "sound.pxf", "--image", "2x", "-o", "out.fits"},
         "--image: \"2x\" is not a whole number from 1 to 2147483647"},
    };
    for (const Case &c : cases) {
        const Outcome run = pxf_run(files.dir, c.args);
        EXPECT_EQ(run.exit_status(), 2);
        EXPECT_EQ(run.out, "");
        // Only the first line is compared, which leaves the rest of the usage message free to
        // change. Without an LF, find gives npos and substr takes the whole text.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
    }
    // The upper end itself is accepted. With a single file this also shows that a huge count of
    // jobs does no harm.
    EXPECT_EQ(pxf_run(files.dir, {"check", "-j", "2147483647", "sound.pxf"}).exit_status(), 0);
}

TEST(PxfCheck, WarningsPassUnlessWerror)
{
    Files files;
    const std::string finding = "warn.pxf:9: warning: real09: no decimal point, so its last 6 digits"
                                " are decimals: \"1500\" reads as 0.00150000001\n";
    const std::string summary = "1 file: 0 with errors, 1 with warnings only\n";
    // "-j1" stands for a run without --werror. The flag may change the exit status only, so both
    // runs must print the same finding and summary.
    for (const char *werror : {"--werror", "-j1"}) {
        const Outcome run = pxf_run(files.dir, {"check", werror, "warn.pxf"});
        EXPECT_EQ(run.out, finding + summary);
        EXPECT_EQ(run.err, "");
    }
}

// The files of a night: findings of each kind spread over a walk, so that
// workers finishing out of order would show.
TEST(PxfCheck, OutputFollowsArgumentsAndASortedWalkWhateverTheJobs)
{
    fixture::TempDir dir;
    std::filesystem::create_directories(dir.file("night/sub"));
    // The directory a0 tests the sort order against the files beside it: "a.pxf" comes before "a0"
    // because a point sorts before a digit, and both come before "b.pxf".
    std::filesystem::create_directories(dir.file("night/a0"));
    std::filesystem::create_directories(dir.file("night/many"));
    fixture::write_file(dir.file("first.pxf"), error_file());
    fixture::write_file(dir.file("night/b.pxf"), error_file());
    fixture::write_file(dir.file("night/a.pxf"), warning_file());
    fixture::write_file(dir.file("night/a0/d.pxf"), warning_file());
    fixture::write_file(dir.file("night/sub/c.pxf"), error_file());
    // These two names do not end in .pxf, so the walk has to pass them over. Both hold an error,
    // which would show in the output and the counts if they were read.
    fixture::write_file(dir.file("night/notes.txt"), error_file());
    fixture::write_file(dir.file("night/image.pxf.bak"), error_file());
    // A directory may itself be called .pxf. It must be walked like any other and not be opened as
    // a file.
    std::filesystem::create_directories(dir.file("given.pxf"));
    fixture::write_file(dir.file("given.pxf/x.pxf"), warning_file());
    const std::string kinds[] = {sound_file(), warning_file(), error_file()};
    // Numbers from 10 to 49 all have two digits, so sorting the names as text keeps them in
    // numeric order. The kinds take turns: 14 sound files, 13 with a warning and 13 with an error.
    for (int i = 0; i < 40; ++i)
        fixture::write_file(dir.file("night/many/f" + std::to_string(10 + i) + ".pxf"), kinds[i % 3]);

    const std::vector<std::string> args = {"first.pxf", "night", "given.pxf", "missing.pxf"};
    std::vector<std::string> serial_args = {"check", "-j", "1"};
    serial_args.insert(serial_args.end(), args.begin(), args.end());
    const Outcome serial = pxf_run(dir, serial_args);
    std::vector<std::string> files_in_order;
    std::istringstream lines(serial.out);
    for (std::string line; std::getline(lines, line);) {
        // Each finding starts with its file's name and a colon. Runs of the same name are folded
        // into one entry, so a file whose findings were torn apart by another's would appear
        // twice. The summary passes through the same cut and leaves "47 files" as the last entry.
        const std::string file = line.substr(0, line.find(':'));
        if (files_in_order.empty() || files_in_order.back() != file)
            files_in_order.push_back(file);
    }
    std::vector<std::string> expected = {"first.pxf", "night/a.pxf", "night/a0/d.pxf", "night/b.pxf"};
    for (int i = 0; i < 40; ++i)
        if (i % 3 != 0)
            expected.push_back("night/many/f" + std::to_string(10 + i) + ".pxf");
    expected.insert(expected.end(), {"night/sub/c.pxf", "given.pxf/x.pxf", "missing.pxf", "47 files"});
    EXPECT_EQ(files_in_order, expected);
    // Cuts out the last line: the search starts before the final LF and finds the one that ends
    // the line above. The 17 errors are 13 in night/many plus first, b, sub/c and the absent file;
    // the 16 warnings are 13 plus a, a0/d and given.pxf/x.
    EXPECT_EQ(serial.out.substr(serial.out.rfind('\n', serial.out.size() - 2) + 1),
              "47 files: 17 with errors, 16 with warnings only\n");
    EXPECT_EQ(serial.exit_status(), 1);

    // The serial output was checked above, so it now serves as the reference: with several workers
    // every byte must be the same.
    for (const char *jobs : {"8", "3"}) {
        std::vector<std::string> parallel_args = {"check", "-j", jobs};
        parallel_args.insert(parallel_args.end(), args.begin(), args.end());
        const Outcome parallel = pxf_run(dir, parallel_args);
        EXPECT_EQ(parallel.out, serial.out) << "-j " << jobs;
        EXPECT_EQ(parallel.err, "");
        EXPECT_EQ(parallel.exit_status(), 1);
    }
}

TEST(PxfCheck, PathsThatCannotBeReadAmongGoodOnes)
{
    Files files;
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The command
    // has to turn it down without hanging.
    ASSERT_EQ(mkfifo(files.dir.file("fifo.pxf").c_str(), 0644), 0);
    // Longer than a path can be, and than the workers' records hold.
    const std::string too_long = std::string(5000, 'x') + ".pxf";
    for (const char *jobs : {"1", "8"}) {
        const Outcome run = pxf_run(files.dir, {"check", "-j", jobs, "sound.pxf", "missing.pxf", "fifo.pxf", too_long, "sound.pxf"});
        // The failures come in argument order, and each leaves the remaining files to be checked.
        // sound.pxf is given twice and counted twice, which makes five files.
        EXPECT_EQ(run.out, "missing.pxf: error: cannot open: No such file or directory\n"
                           "fifo.pxf: error: not a regular file\n"
                           + too_long + ": error: cannot open: File name too long\n"
                           "5 files: 3 with errors, 0 with warnings only\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status(), 1);
    }
}

TEST(Pxf, AControlCharacterInAFileNameIsShownEscapedSoNoNameForgesALine)
{
    Files files;
    // The name holds an LF, a tab, a DEL and a two-byte UTF-8 letter. Printed as it is, its second
    // half would look like a finding about another file. In the shown form the three control
    // characters are escaped, while the UTF-8 bytes stay.
    const std::string name = "a\nforged.pxf:1: error: b\tc\x7F\xC3\xA9.pxf";
    const std::string shown = "a\\nforged.pxf:1: error: b\\tc\\x7F\xC3\xA9.pxf";
    fixture::write_file(files.dir.file(name), "x\n");
    const std::string finding = shown + ":2: error: the file ends (at 2 bytes) before the LF of this line;"
                                        " the header needs 37 lines\n";
    const Outcome check = pxf_run(files.dir, {"check", name});
    EXPECT_EQ(check.out, finding + "1 file: 1 with errors, 0 with warnings only\n");
    const Outcome info = pxf_run(files.dir, {"info", name});
    EXPECT_EQ(info.out.substr(0, info.out.find('\n') + 1), shown + "\n");
    const Outcome export_run = pxf_run(files.dir, {"export", name, "--image", "1", "-o", "out.fits"});
    EXPECT_EQ(export_run.err.substr(0, shown.size() + 1), shown + ":");
    // JSON has its own escapes, so after parsing the name must be the real one, byte for byte, and
    // not the form shown to people.
    EXPECT_EQ(json::parse(pxf_run(files.dir, {"check", "--json", name}).out)[0]["file"], name);
}

// The bytes that this process has taken in by read calls, as the kernel
// counts them.
long long bytes_read_so_far()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    // The kernel writes one "name: number" pair per line, so the key is read with its colon. A
    // result of -1 means that the counter could not be read.
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// Runs a subcommand of pxf on one file in this process (one file needs no
// worker) and gives the bytes it read; its output is dropped.
long long bytes_read_by(std::vector<std::string> args)
{
    // Capturing starts before the first count and its result is fetched after the second, because
    // fetching reads the captured text back and would be counted too. The subcommand runs in this
    // process since the counter does not cover a child that is still running.
    testing::internal::CaptureStdout();
    const long long before = bytes_read_so_far();
    const int status = pxf_command::run_pxf(std::move(args));
    // The difference also includes the earlier read of /proc/self/io itself, so it is slightly
    // more than what the subcommand took in.
    const long long read = bytes_read_so_far() - before;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    return read;
}

TEST(PxfCheck, ReadsNoPixelByte)
{
    fixture::TempDir dir;
    const std::string path = dir.file("large.pxf");
    const std::vector<std::uint32_t> image(600 * 600, 4321);
    fixture::write_file(path, header(with_value(with_value(default_lines(), 11, "600"), 12, "600"))
                                  + fixture::u16(image) + fixture::u16(image));
    // Two images of 600 x 600 pixels at two bytes each, 1440000 bytes, far above the 8192 allowed
    // for a run that needs the header only.
    const long long pixel_bytes = 2 * 2 * 600 * 600;
    // If the counter were unavailable, both counts would be -1 and their difference 0, and the
    // upper limits below would pass without having measured anything.
    ASSERT_GE(bytes_read_so_far(), 0);
    // The header lies in the file's first 4100 bytes.
    EXPECT_LE(bytes_read_by({"check", "-j", "1", path}), 8192);
    EXPECT_LE(bytes_read_by({"check", "--json", "-j", "1", path}), 8192);
    EXPECT_LE(bytes_read_by({"info", path}), 8192);
    // The counterpart: --stats has to read every pixel, which proves that the counter does notice
    // pixel reads.
    EXPECT_GE(bytes_read_by({"info", "--stats", path}), pixel_bytes);
}

TEST(PxfCheck, JsonIsOneDocumentWithAnObjectPerFile)
{
    Files files;
    const Outcome run = pxf_run(files.dir, {"check", "--json", "-j", "2", "sound.pxf", "warn.pxf", "bad.pxf"});
    EXPECT_EQ(run.exit_status(), 1);
    const json document = json::parse(run.out);
    ASSERT_EQ(document.size(), 3u);
    // The whole object is compared, so a sound file must have an empty findings array, not lack
    // one, and no further keys.
    EXPECT_EQ(document[0], json({{"file", "sound.pxf"}, {"status", "ok"}, {"findings", json::array()}}));
    EXPECT_EQ(document[1]["status"], "warning");
    EXPECT_EQ(document[1]["findings"][0]["line"], 9);
    EXPECT_EQ(document[2]["status"], "error");
    EXPECT_EQ(document[2]["findings"][0]["severity"], "error");
    EXPECT_EQ(document[2]["findings"][0]["line"], 10);
}

TEST(PxfInfo, AMalformedValueStopsTheListingOfItsFileOnly)
{
    Files files;
    // The malformed file comes first, to show that the listing of the next one is still complete.
    // Its error goes to standard error, its partial listing to standard output.
    const Outcome run = pxf_run(files.dir, {"info", "bad.pxf", "sound.pxf"});
    EXPECT_EQ(run.err, "bad.pxf:10: error: real10: \"1.5x\" is not an (F20.6) real, which holds only blanks,"
                       " a sign, digits, a point and an exponent: character 4 \"x\" is rejected"
                       " (libf2c error 115: read unexpected character)\n");
    EXPECT_EQ(run.exit_status(), 1);
    // A blank line separates the files. The + 1 keeps the LF that ends the last row of the first
    // listing, and the + 1 further down skips the blank line itself.
    const std::string bad = run.out.substr(0, run.out.find("\n\n") + 1);
    // The part before the column headings holds only name and size. The image lines that sound.pxf
    // has are absent, since the header was not read to its end.
    EXPECT_EQ(bad.substr(0, bad.find("  line")), "bad.pxf\n  size                 4148 bytes\n");
    EXPECT_NE(bad.find("     9  exposure       real     real09      1.5\n"), std::string::npos) << bad;
    EXPECT_EQ(bad.find("    10  "), std::string::npos) << bad;
    const std::string sound = run.out.substr(bad.size() + 1);
    EXPECT_EQ(sound.substr(0, sound.find("  line")),
              "sound.pxf\n  size                 4148 bytes\n"
              "  image                4 x 3 pixels of \"u16\" (16 bits), 24 bytes\n"
              "  images               2 whole, 0 bytes after them\n");
    EXPECT_NE(sound.find("\n    37  pixel type      text     pixel_type  u16\n"), std::string::npos) << sound;
}

TEST(PxfInfo, StatisticsOfEveryImageAndOfTheMinimum)
{
    fixture::TempDir dir;
    // The third image is constant, and one extra byte follows it, too few for another pixel. That
    // byte must be reported as left over and not disturb the count of three images.
    fixture::write_file(dir.file("three.pxf"), sound_file() + fixture::u16(std::vector<std::uint32_t>(12, 7)) + "x");
    const Outcome run = pxf_run(dir, {"info", "--json", "--stats", "three.pxf"});
    EXPECT_EQ(run.exit_status(), 0) << run.err;
    const json file = json::parse(run.out).at(0);
    EXPECT_EQ(file["images"], 3);
    EXPECT_EQ(file["bytes_after_images"], 1);
    // The population variance of the whole numbers 0 to 11 is (12 * 12 - 1) / 12 = 143 / 12,
    // divided by the number of pixels and not by one less. The reversed image has the same pixels
    // in another order, hence the same statistics.
    const double deviation = std::sqrt(143.0 / 12); // of 0 ... 11
    const json expected = {{{"minimum", 0}, {"maximum", 11}, {"mean", 5.5}, {"standard_deviation", deviation}},
                           {{"minimum", 0}, {"maximum", 11}, {"mean", 5.5}, {"standard_deviation", deviation}},
                           {{"minimum", 7}, {"maximum", 7}, {"mean", 7.0}, {"standard_deviation", 0.0}}};
    EXPECT_EQ(file["image_statistics"], expected);
    // min(i, 11 - i): 0 1 2 3 4 5 5 4 3 2 1 0
    EXPECT_EQ(file["minimum_of_1_and_2"]["maximum"], 5);
    // The twelve minima add up to 30, and 30 / 12 is 2.5.
    EXPECT_EQ(file["minimum_of_1_and_2"]["mean"], 2.5);
}

// --- Agreement with vorne_pxf -------------------------------------------

// The fields of vorne_pxf's header report, line by line.
const std::vector<std::vector<std::string>> report_layout = {
    {"text02"}, {"int03", "int04"}, {"text05"}, {"int06", "int07", "int08"}, {"real09", "real10"},
    {"width", "height"}, {"real14", "real15", "real16", "real17"}, {"real18", "real19", "real20"},
    {"real21", "real22"}, {"real23", "real24"}, {"text25"}, {"real26", "real27", "real28"}, {"text29"},
    {"real30", "int31", "real32"}, {"text33"}, {"real34", "real35", "real36"}, {"pixel_type"}, {"pixel_bits"},
};

// info's value of each field, and its pixel_bits.
std::map<std::string, json> info_values(const json &file)
{
    std::map<std::string, json> values;
    for (const json &row : file.at("header"))
        values[row.at("field").get<std::string>()] = row.at("value");
    // The bits per pixel follow from the pixel type and have no header row of their own, yet the
    // report prints them, so they are added under the name that the layout uses.
    values["pixel_bits"] = file.at("pixel_bits");
    return values;
}

// Walks the report line by line along report_layout and compares each item with info's value of
// the same name. The layout has to match the report's order exactly, because the report itself
// carries no names.
void expect_same_values(const std::string &report, const json &file, const std::string &what)
{
    const std::map<std::string, json> values = info_values(file);
    std::istringstream lines(report);
    for (const std::vector<std::string> &fields : report_layout) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << what;
        if (fields[0].rfind("text", 0) == 0 || fields[0] == "pixel_type") {
            // A text line is taken by position and not split at blanks: its field can hold blanks
            // and zero bytes, and its length is fixed at one blank plus text_length.
            ASSERT_EQ(line.size(), 1u + pxf::text_length) << what;
            char text[pxf::text_length];
            // The field need not end in a zero byte, so it is copied as an array of known size and
            // then brought to info's form by text_value and escaped.
            std::memcpy(text, line.data() + 1, sizeof text);
            EXPECT_EQ(values.at(fields[0]), pxf_command::escaped(pxf_command::text_value(text)))
                << what << " " << fields[0];
            continue;
        }
        std::istringstream items(line);
        for (const std::string &field : fields) {
            std::string item;
            ASSERT_TRUE(items >> item) << what << " " << field;
            const json &value = values.at(field);
            if (field.rfind("real", 0) == 0) {
                // Compared in single precision, since the printed digits are enough to recover the
                // float but not the double that info's JSON number is parsed into.
                const float printed = std::strtof(item.c_str(), nullptr);
                // JSON has no infinity, so info gives null there. A value such as 1E40, too large
                // for a float, ends up here, and the report must then show something that is not
                // finite either.
                if (value.is_null())
                    EXPECT_FALSE(std::isfinite(printed)) << what << " " << field << " " << item;
                else
                    EXPECT_EQ(static_cast<float>(value.get<double>()), printed) << what << " " << field;
            } else {
                EXPECT_EQ(value.get<long long>(), std::stoll(item)) << what << " " << field;
            }
        }
    }
}

// The line of check's first finding of a malformed value, 0 for none, and
// its format.
std::pair<int, std::string> first_malformed(const json &findings)
{
    // Matches texts like real10: "1.5x" is not an (F20.6) real, and captures the format with its
    // parentheses, just as libf2c prints it after "last format: ". Rewording that finding means
    // changing this pattern, or malformed values would go unnoticed here.
    static const std::regex malformed(R"(^\w+: ".*" is not an (\(I\d+\)|\(F\d+\.\d+\)) )");
    for (const json &finding : findings) {
        std::smatch match;
        const std::string text = finding.at("text").get<std::string>();
        // The first match wins, which is the lowest line as long as check lists its findings in
        // line order. Warnings and other errors are skipped.
        if (finding.at("severity") == "error" && std::regex_search(text, match, malformed))
            return {finding.at("line").get<int>(), match[1]};
    }
    return {0, ""};
}

bool reports_cut_header(const json &findings)
{
    // A find result of 0 means that the text begins with these words, not merely that it contains
    // them.
    for (const json &finding : findings)
        if (finding.at("text").get<std::string>().find("the file ends") == 0)
            return true;
    return false;
}

// Gives header line `number` of the file the value "0", blank-padded to
// the length of the value text it replaces, so that no byte moves.
void repair_value(const std::string &path, std::string &bytes, int number)
{
    // The file is opened only to fill the trace, which tells where each header line starts and how
    // long it is, and is closed again at once so that the rewrite below does not meet an open
    // file.
    pxf::HeaderTrace trace;
    pxf::open_pxf_file(path.c_str(), static_cast<std::int32_t>(path.size()), trace);
    pxf::close_pxf_file();
    const pxf::LineTrace &line = trace.lines[number - 1];
    const pxf::ValueText value = pxf::value_text(line.line, line.line_length);
    // value.chars points into the line's own characters, so the difference is the value's offset
    // in the line; with start_byte it becomes an offset in the file.
    const std::size_t at = static_cast<std::size_t>(line.start_byte + (value.chars - line.line));
    // "12.5" becomes "0" and three blanks. The value must have at least one character, or length -
    // 1 would wrap around. Both the caller's bytes and the file are updated, so that the next
    // repair builds on this one.
    bytes.replace(at, static_cast<std::size_t>(value.length), "0" + std::string(static_cast<std::size_t>(value.length) - 1, ' '));
    fixture::write_file(path, bytes);
}

// vorne_pxf stops with libf2c's diagnostic exactly when check finds a
// malformed value, at the line info stops at, in a read of the same
// format; once every malformed value is repaired one by one, info's
// values are those of the report.
void expect_agreement(std::string bytes, const std::string &what)
{
    fixture::TempDir dir;
    const std::string path = dir.file("i01f0005.pxf");
    fixture::write_file(path, bytes);
    // Each round repairs one header line, so header_lines repairs are enough for any file, and one
    // more round compares the repaired result. Getting past the loop means that a repair did not
    // take effect.
    for (int round = 0; round <= pxf::header_lines; ++round) {
        const Outcome vorne = run_in(dir, VORNE_PXF, {});
        const Outcome info = pxf_run(dir, {"info", "--json", "i01f0005.pxf"});
        const Outcome check = pxf_run(dir, {"check", "--json", "-j", "1", "i01f0005.pxf"});
        const json file = json::parse(info.out).at(0);
        const json findings = json::parse(check.out).at(0).at("findings");
        const auto [line, format] = first_malformed(findings);
        // Both signs are needed: death by a signal alone could be a crash, which must not pass for
        // libf2c's stop at a malformed value.
        const bool stopped = WIFSIGNALED(vorne.status) && vorne.err.rfind("fmt: ", 0) == 0;
        if (!stopped) {
            EXPECT_EQ(line, 0) << what << ": check finds a malformed value on line " << line;
            EXPECT_FALSE(file.contains("error")) << what;
            // After a disagreement the values would only add failures that follow from it.
            if (!testing::Test::HasFailure())
                expect_same_values(vorne.out, file, what);
            return;
        }
        if (line == 0) {
            // Lines read from bytes past the end of the file are not checked.
            EXPECT_TRUE(reports_cut_header(findings)) << what << ": vorne_pxf stopped\n" << vorne.err;
            return;
        }
        EXPECT_NE(vorne.err.find("last format: " + format + "\n"), std::string::npos) << what << "\n" << vorne.err;
        EXPECT_EQ(file.at("header").size(), static_cast<std::size_t>(line - 1)) << what;
        EXPECT_EQ(info.exit_status(), 1) << what;
        // Repairing goes on only while the programs agree, so the report of a failure concerns the
        // first line where they part.
        if (testing::Test::HasFailure())
            return;
        repair_value(path, bytes, line);
    }
    ADD_FAILURE() << what << ": still malformed after every line was repaired";
}

// A random header: values well-formed and malformed for each line's kind,
// long lines, lines without "=" or without the blank after it, CRs, cut
// files and images of any length.
std::string random_file(std::mt19937 &random)
{
    // Mostly well-formed numbers, so that a file needs few repairs.
    const std::vector<std::string> integers = {"12", "-3", "  7", "0", "+5", "999999", "1234567", "12 34",
                                               "", " ", "7,5", "-", "     640"};
    // Each of these has a character that an integer read rejects within the first six. "1234567"
    // is in the other pool because only its first six characters are read.
    const std::vector<std::string> bad_integers = {"12.5", "abc", "1-2", "1\x01", "1\r"};
    const std::vector<std::string> reals = {"1.5", "-20.0", "1500", "15E2", "-2.5E3", "1.0D-3", "3 . 2 5", "",
                                            "1.0000000000000000000009", "1.5+3", "+", "1E40", "0.1,7",
                                            "2.5e-3", "-0.0"};
    // The CR and the control character in these pools reach the program as part of the value, as
    // they would from a file with CRLF ends.
    const std::vector<std::string> bad_reals = {"1.5x", "1e", "..", "1.5\r"};
    const std::vector<std::string> texts = {"TEST", std::string(40, 'A'), "", "a\tb", "x\r", "\xe9t\xe9"};
    // Small sizes keep the files short; 0 and -2 cover images without pixels.
    const std::vector<std::string> sizes = {"4", "3", "2", "0", "-2", "1"};
    const std::vector<std::string> types = {"u16", "u8", "u32", "U16", ""};
    // The distribution includes both of its ends, hence size() - 1. The pool must not be empty.
    const auto pick = [&random](const std::vector<std::string> &pool) {
        return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
    };
    const auto chance = [&random](int percent) { return std::uniform_int_distribution<int>(1, 100)(random) <= percent; };

    std::vector<std::string> lines = default_lines();
    for (int i = 0; i < pxf::header_lines; ++i) {
        const pxf::HeaderField &field = pxf::header_fields[i];
        std::string value;
        if (i == 10 || i == 11)
            value = chance(90) ? pick(sizes) : pick(bad_integers);
        else if (i == 36)
            value = pick(types);
        else if (field.kind == pxf::ValueKind::integer)
            value = chance(5) ? pick(bad_integers) : pick(integers);
        else if (field.kind == pxf::ValueKind::real)
            value = chance(5) ? pick(bad_reals) : pick(reals);
        else
            value = pick(texts);
        std::string &line = lines[static_cast<std::size_t>(i)];
        // A line whose content is not read keeps its default text.
        if (field.kind == pxf::ValueKind::ignored)
            continue;
        const std::string name = line.substr(0, line.find(" = "));
        // About 94 lines in 100 keep the regular form. Of the rest, some 30 in 100 lose the blank
        // after "=", and the remainder is split evenly between lines without "=" and lines with
        // 100 extra characters.
        if (!chance(6))
            line = fixture::line(name, value);
        else if (chance(30))
            line = name + " =" + value;
        else if (chance(50))
            line = name + " " + value;
        else
            line = fixture::line(name, value) + std::string(100, 'x');
    }
    std::string file = header(lines, false);
    // In one file out of ten a short header is left unfilled, so that what follows it, or the end
    // of the file, falls where header or padding would be expected.
    if (chance(90) && file.size() < pxf::data_offset)
        file.resize(pxf::data_offset, ' ');
    // One file in ten is cut at a random length, possibly to nothing. The others get 0 to 120
    // bytes of pixels, which can be no image, part of one or several.
    if (chance(10))
        file.resize(std::uniform_int_distribution<std::size_t>(0, file.size())(random));
    else
        file += std::string(std::uniform_int_distribution<std::size_t>(0, 120)(random), '\x05');
    return file;
}

TEST(PxfAgreement, StoredInputs)
{
    std::vector<std::filesystem::path> inputs = {EXAMPLES_DIR "/i01f0005.pxf"};
    for (const auto &entry : std::filesystem::directory_iterator(TESTS_DATA_DIR))
        if (entry.path().extension() == ".pxf")
            inputs.push_back(entry.path());
    for (const auto &entry : std::filesystem::directory_iterator(TESTS_CHECK_DIR))
        if (entry.path().extension() == ".pxf")
            inputs.push_back(entry.path());
    // Only the contents are handed over. expect_agreement writes them to a directory of its own
    // under the one name that vorne_pxf reads, so its repairs never touch the stored inputs.
    for (const std::filesystem::path &input : inputs)
        expect_agreement(fixture::read_file(input.string()), input.filename().string());
}

// A few hundred generated files, in shards that CTest runs side by side.
class PxfAgreementGenerated : public testing::TestWithParam<int> {};

TEST_P(PxfAgreementGenerated, Headers)
{
    constexpr int files_per_shard = 60;
    // The seed depends on the shard number alone, so a failing file can be made again by running
    // the same shard with the same standard library. The order of draws in random_file matters for
    // this: an added draw changes every later file.
    std::mt19937 random(static_cast<std::mt19937::result_type>(GetParam()) + 1);
    for (int n = 0; n < files_per_shard; ++n) {
        const std::string file = random_file(random);
        expect_agreement(file, "generated file " + std::to_string(n) + " of shard " + std::to_string(GetParam()));
        // Stops at the first file in disagreement, whose number and shard are in the message.
        if (HasFailure())
            return;
    }
}

// Five shards of 60 files each, 300 in all.
INSTANTIATE_TEST_SUITE_P(Shards, PxfAgreementGenerated, testing::Range(0, 5));

// A value text behind "n =" and its separator blank, as a header line holds it.
std::string value_line(const std::string &value) { return "n = " + value; }

// Compares each answer of the memo, error code and value, with a direct read of the same line. The
// memo lives through both passes, so the second repeats texts that it has met before.
TEST(CheckedValues, TheMemoAnswersAsTheReadDoes)
{
    pxf_command::ValueMemo memo;
    for (int pass = 0; pass < 2; ++pass) {
        // All six texts go to the same line of the memo, each replacing the one before. "1234567"
        // and "123456" read as the same number, since only six characters count, and "12" and "12
        // " differ only in a blank.
        for (const char *value : {"12", "12.5", "1234567", "123456", "12 ", "x"}) {
            const std::string line = value_line(value);
            const auto length = static_cast<std::int32_t>(line.size());
            // The two start with different values, so a read that reports success without storing
            // anything fails the comparison.
            std::int32_t read = -1, remembered = -2;
            const std::int32_t error = pxf::parse_pxf_int(line.data(), length, read);
            EXPECT_EQ(memo.read_int(2, line.data(), length, remembered), error) << value;
            if (error == 0)
                EXPECT_EQ(remembered, read) << value;
        }
        // The same for reals: "12" has no point and reads as 0.000012, and "1.5x" has to give its
        // error again in the second pass, not a value left over from its neighbour.
        for (const char *value : {"12", "1.5", "1.5x", "15E2"}) {
            const std::string line = value_line(value);
            const auto length = static_cast<std::int32_t>(line.size());
            float read = -1, remembered = -2;
            const std::int32_t error = pxf::parse_pxf_real(line.data(), length, read);
            EXPECT_EQ(memo.read_real(8, line.data(), length, remembered), error) << value;
            if (error == 0)
                EXPECT_EQ(remembered, read) << value;
        }
    }
    std::int32_t value = 0;
    const std::string other_name = "another name = 12";
    EXPECT_EQ(memo.read_int(3, other_name.data(), static_cast<std::int32_t>(other_name.size()), value), 0);
    EXPECT_EQ(value, 12) << "only the value text counts";
    // "13" is as long as the "12" read just before on this line, so a memo that compared lengths
    // alone would answer 12.
    const std::string same_line = "n = 13";
    EXPECT_EQ(memo.read_int(3, same_line.data(), static_cast<std::int32_t>(same_line.size()), value), 0);
    EXPECT_EQ(value, 13) << "a line's new value is read, not its last";
}

} // namespace
