// Runs the built pxf (and vorne_pxf, to agree with it) in a temporary
// directory on files written here, and compares standard output byte for
// byte, standard error and the exit status.
#include "subcommands/subcommands.h"
#include <pxf/pxf.h>
#include <pxf/keywords.h>
#include <pxf/report_rules.h>
#include <pxf/statistics.h>
#include "pxf_fixture.h"

#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "reader/real_fit.h"
#include "reader/value_cache.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdio>
#include <csignal>
#include <cstring>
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

// What a run gets beyond its arguments: variables of its environment, and
// a file for its standard output other than one of its own (whose bytes
// the outcome then leaves empty).
struct RunWith {
    // Entries have the form NAME=value, such as the LD_PRELOAD one that injector() makes.
    std::vector<std::string> environment;
    // Empty selects a temporary .stdout file that run_in reads back; a path such as /dev/full
    // makes the program's writes fail.
    std::string stdout_path;
};

// Runs program (through the emulator of a cross build) in dir.
Outcome run_in(const fixture::TempDir &dir, const char *program, const std::vector<std::string> &args,
               const RunWith &setup = {})
{
    std::vector<std::string> words = fixture::command_words(PXF_LAUNCHER, program);
    words.insert(words.end(), args.begin(), args.end());
    // Only a file made here is read back and removed. A caller's path can be a device such as
    // /dev/full, which must be neither read for an outcome nor unlinked.
    const bool own_stdout = setup.stdout_path.empty();
    // The capture files lie in the very directory under test, so their names begin with a dot and
    // lack the .pxf suffix: a walk of "." passes them by.
    const std::string out_path = own_stdout ? dir.file(".stdout") : setup.stdout_path;
    const std::string err_path = dir.file(".stderr");
    const int status = fixture::run_command(words, dir.path(), out_path, err_path, setup.environment);
    // The status is kept as the wait call gives it, so that expect_agreement can ask WIFSIGNALED
    // of it; tests that expect a normal end ask exit_status().
    Outcome run{own_stdout ? fixture::read_file(out_path) : "",
                fixture::without_emulator_line(fixture::read_file(err_path)), status};
    if (own_stdout)
        unlink(out_path.c_str());
    unlink(err_path.c_str());
    return run;
}

Outcome pxf_run(const fixture::TempDir &dir, const std::vector<std::string> &args, const RunWith &setup = {})
{
    return run_in(dir, PXF, args, setup);
}

// pxf check's output without the lines of its summary that name the files
// with errors, for the tests of what comes before them.
std::string without_named_files(const std::string &out)
{
    std::string kept;
    std::istringstream lines(out);
    // rfind with position 0 matches only at the start of a line, so a summary such as "1 file: 1
    // with errors, ..." stays and only the lines that open with these words go. Each line kept
    // gets back the LF that getline took.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("with errors: ", 0) != 0)
            kept += line + "\n";
    return kept;
}

// Two images of 12 u16 pixels, the 4 x 3 of the default header, one rising and one falling. Their
// pixel-wise minimum is 0 1 2 3 4 5 5 4 3 2 1 0, from which the statistics tests take a maximum of
// 5 and a mean of 2.5.
const std::string two_images = fixture::u16({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})
    + fixture::u16({11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0});

std::string sound_file() { return header(default_lines()) + two_images; }
std::string warning_file() { return header(with_value(default_lines(), 9, "1500")) + two_images; }
std::string error_file() { return header(with_value(default_lines(), 10, "1.5x")) + two_images; }

// A value text behind "n =" and its separator blank, as a header line holds it.
std::string value_line(const std::string &value) { return "n = " + value; }

const char *const sound_summary = "1 file: 0 with errors, 0 with warnings only\n";

// A directory of files of each kind.
struct Files {
    // Runs get this directory as their working directory, so tests name the files relatively and
    // the expected messages hold no temporary path.
    fixture::TempDir dir;
    Files()
    {
        fixture::write_file(dir.file("sound.pxf"), sound_file());
        fixture::write_file(dir.file("warn.pxf"), warning_file());
        fixture::write_file(dir.file("bad.pxf"), error_file());
    }
    // One more beside them, for the tests that want it.
    void add_malformed_width() const
    {
        fixture::write_file(dir.file("wide.pxf"), header(with_value(default_lines(), 11, "4x")) + two_images);
    }
};

// Status 0 covers sound files and mere warnings, 1 a file whose findings count as errors, and 2 a
// command line that cannot be carried out. The table runs both subcommands over the same files to
// show where they differ: bad.pxf fails check but not info.
TEST(Pxf, ExitStatuses)
{
    Files files;
    files.add_malformed_width();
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
        {{"info", "bad.pxf", "sound.pxf"}, 0}, // a malformed value of a line the geometry does not need
        {{"info", "wide.pxf"}, 1},             // a malformed width
        {{"info", "missing.pxf"}, 1},
        {{"--version"}, 0},
        {{"check", "--help"}, 0},
    };
    for (const Case &c : cases) {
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
    EXPECT_EQ(version.out, "pxf " PXF_VERSION "\n");
    const Outcome help = pxf_run(dir, {"check", "--help"});
    EXPECT_NE(help.out.find("--werror"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--jobs"), std::string::npos) << help.out;
    const Outcome usage = pxf_run(dir, {"check"});
    // A usage error leaves standard output empty, so a program reading a report from there never
    // takes the usage text for one.
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(usage.err.find("PATH or --files-from is required"), std::string::npos) << usage.err;
}

// The upper bound is the largest signed 32-bit number: 2147483648 is refused and 2147483647
// accepted. "-1" has to arrive as the value of --image rather than be taken for an option, and
// "2x" must not pass as 2.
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
        // Only the first line is compared; the usage hint that may follow is left to other tests.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
    }
    // The bound itself is accepted. It starts no such number of processes, since the workers are
    // also limited by the number of files, here one.
    EXPECT_EQ(pxf_run(files.dir, {"check", "-j", "2147483647", "sound.pxf"}).exit_status(), 0);
}

// --werror changes the exit status, not the report: the same bytes are expected with it and with
// -j1, an option that has nothing to do with warnings, in its place.
TEST(PxfCheck, WarningsPassUnlessWerror)
{
    Files files;
    // The format has 6 decimals, so "1500" reads as 1500 / 1000000 = 0.0015; the nearest
    // single-precision number, printed to 9 digits, is the 0.00150000001 of the message.
    const std::string finding = "warn.pxf:9: warning: line 9 \"exposure\": no decimal point, so its last 6 digits"
                                " are decimals: \"1500\" reads as 0.00150000001 [no-decimal-point]\n";
    const std::string summary = "1 file: 0 with errors, 1 with warnings only\n";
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
    // a0 sorts between a.pxf and b.pxf, because '.' comes before '0' and 'a' before 'b'. A walk
    // that took a directory's files first and its folders later would give another order.
    std::filesystem::create_directories(dir.file("night/a0"));
    std::filesystem::create_directories(dir.file("night/many"));
    fixture::write_file(dir.file("first.pxf"), error_file());
    fixture::write_file(dir.file("night/b.pxf"), error_file());
    fixture::write_file(dir.file("night/a.pxf"), warning_file());
    fixture::write_file(dir.file("night/a0/d.pxf"), warning_file());
    fixture::write_file(dir.file("night/sub/c.pxf"), error_file());
    // These two files hold an error, so a walk that took names not ending in .pxf would show them
    // in the output and in the counts.
    fixture::write_file(dir.file("night/notes.txt"), error_file());
    fixture::write_file(dir.file("night/image.pxf.bak"), error_file());
    // A directory whose own name ends in .pxf has to be walked, not reported as an unreadable
    // file.
    std::filesystem::create_directories(dir.file("given.pxf"));
    fixture::write_file(dir.file("given.pxf/x.pxf"), warning_file());
    const std::string kinds[] = {sound_file(), warning_file(), error_file()};
    // Numbering from 10 keeps two digits in each name, so the order of the names is the order of
    // the numbers. By i % 3 the 40 files are 14 sound, 13 with a warning and 13 with an error.
    for (int i = 0; i < 40; ++i)
        fixture::write_file(dir.file("night/many/f" + std::to_string(10 + i) + ".pxf"), kinds[i % 3]);

    const std::vector<std::string> args = {"first.pxf", "night", "given.pxf", "missing.pxf"};
    std::vector<std::string> serial_args = {"check", "-j", "1"};
    serial_args.insert(serial_args.end(), args.begin(), args.end());
    // The run with one job is checked in full against the expected order, and then serves as the
    // reference for the parallel runs.
    const Outcome serial = pxf_run(dir, serial_args);
    std::vector<std::string> files_in_order;
    std::istringstream lines(without_named_files(serial.out));
    for (std::string line; std::getline(lines, line);) {
        // What stands before the first colon is the file name, and repeated lines of one file
        // collapse to one entry. The summary goes through the same cut and leaves "47 files" as
        // the last entry, which is why the expected list ends with it.
        const std::string file = line.substr(0, line.find(':'));
        if (files_in_order.empty() || files_in_order.back() != file)
            files_in_order.push_back(file);
    }
    std::vector<std::string> expected = {"first.pxf", "night/a.pxf", "night/a0/d.pxf", "night/b.pxf"};
    // Sound files print nothing, so the numbers that 3 divides are not expected.
    for (int i = 0; i < 40; ++i)
        if (i % 3 != 0)
            expected.push_back("night/many/f" + std::to_string(10 + i) + ".pxf");
    expected.insert(expected.end(), {"night/sub/c.pxf", "given.pxf/x.pxf", "missing.pxf", "47 files"});
    EXPECT_EQ(files_in_order, expected);
    const std::string out = without_named_files(serial.out);
    // Searching back from size() - 2 steps over the final LF and finds the start of the last line.
    // The 47 files are first.pxf, 44 below night, given.pxf/x.pxf and missing.pxf. Errors: 13 of
    // the 40, and first, b, c and missing, make 17; warnings: 13 of the 40, and a, d and x, make
    // 16.
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "47 files: 17 with errors, 16 with warnings only\n");
    EXPECT_EQ(serial.exit_status(), 1);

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
    // Opening a FIFO to read normally waits for a writer, and none comes here, so a check that did
    // not guard against this kind of file would hang rather than fail.
    ASSERT_EQ(mkfifo(files.dir.file("fifo.pxf").c_str(), 0644), 0);
    // Longer than a path can be, and than the workers' records hold.
    const std::string too_long = std::string(5000, 'x') + ".pxf";
    for (const char *jobs : {"1", "8"}) {
        // sound.pxf stands at both ends and is counted twice, hence 5 files. Good files around the
        // bad ones show that an unreadable path neither stops the run nor moves the reports that
        // follow it.
        const Outcome run = pxf_run(files.dir, {"check", "-j", jobs, "sound.pxf", "missing.pxf", "fifo.pxf", too_long, "sound.pxf"});
        EXPECT_EQ(run.out, "missing.pxf: error: cannot open: No such file or directory [cannot-open]\n"
                           "fifo.pxf: error: not a regular file [not-regular-file]\n"
                           + too_long + ": error: cannot open: File name too long [cannot-open]\n"
                           "5 files: 3 with errors, 0 with warnings only\n"
                           "with errors: missing.pxf\nwith errors: fifo.pxf\nwith errors: " + too_long + "\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status(), 1);
    }
}

TEST(Pxf, AControlCharacterInAFileNameIsShownEscapedSoNoNameForgesALine)
{
    Files files;
    // Printed as it is, this name would start a second line that looks like a finding of
    // forged.pxf. LF, TAB and DEL have to come out escaped, while the two bytes C3 A9, a UTF-8
    // letter, stay.
    const std::string name = "a\nforged.pxf:1: error: b\tc\x7F\xC3\xA9.pxf";
    const std::string shown = "a\\nforged.pxf:1: error: b\\tc\\x7F\xC3\xA9.pxf";
    fixture::write_file(files.dir.file(name), "x = 1\n");
    const std::string finding = shown + ":2: error: line 2: the file ends (at 6 bytes) before the LF of this line;"
                                        " the header needs 37 lines [truncated-header]\n";
    const Outcome check = pxf_run(files.dir, {"check", name});
    EXPECT_EQ(check.out, finding + "1 file: 1 with errors, 0 with warnings only\n");
    const Outcome info = pxf_run(files.dir, {"info", name});
    EXPECT_EQ(info.out.substr(0, info.out.find('\n') + 1), shown + "\n");
    const Outcome export_run = pxf_run(files.dir, {"export", name, "--image", "1", "-o", "out.fits"});
    EXPECT_EQ(export_run.err.substr(0, shown.size() + 1), shown + ":");
    // JSON has escapes of its own, so there the name is not put through the table's escaping: once
    // parsed, it equals the file's real name.
    EXPECT_EQ(json::parse(pxf_run(files.dir, {"check", "--json", name}).out)[0]["file"], name);
}

// The bytes that this process has taken in by read calls, as the kernel
// counts them.
long long bytes_read_so_far()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    // The file holds pairs such as "rchar: 1234". rchar grows by what read calls return, cached
    // data included, so it shows reads that never reach the disk. Without the file or the key the
    // result is -1.
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// Runs a subcommand of pxf on one file in this process (one file needs no
// worker) and gives the bytes it read; its output is dropped.
long long bytes_read_by(std::vector<std::string> args)
{
    testing::internal::CaptureStdout();
    const long long before = bytes_read_so_far();
    const int status = pxf_command::run_pxf(std::move(args));
    // Taken before the captured output is fetched, because fetching reads a temporary file in this
    // process and would be counted too.
    const long long read = bytes_read_so_far() - before;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    return read;
}

// Two bounds work together: check and plain info may read little more than the header, while info
// --stats has to read at least the pixels, which shows that the counter does see pixel reads.
TEST(PxfCheck, ReadsNoPixelByte)
{
    fixture::TempDir dir;
    const std::string path = dir.file("large.pxf");
    const std::vector<std::uint32_t> image(600 * 600, 4321);
    fixture::write_file(path, header(with_value(with_value(default_lines(), 11, "600"), 12, "600"))
                                  + fixture::u16(image) + fixture::u16(image));
    // Two images of 2 bytes a pixel: 1440000 bytes, far above the 8192 allowed below, so even a
    // small part of the pixels would exceed the limit.
    const long long pixel_bytes = 2 * 2 * 600 * 600;
    // Without the kernel's counter both readings would be -1 and their difference 0, and the upper
    // bounds below would hold without testing anything.
    ASSERT_GE(bytes_read_so_far(), 0);
    // The header lies in the file's first 4100 bytes.
    EXPECT_LE(bytes_read_by({"check", "-j", "1", path}), 8192);
    EXPECT_LE(bytes_read_by({"check", "--json", "-j", "1", path}), 8192);
    EXPECT_LE(bytes_read_by({"info", path}), 8192);
    EXPECT_GE(bytes_read_by({"info", "--stats", path}), pixel_bytes);
}

TEST(PxfCheck, JsonIsOneDocumentWithAnObjectPerFile)
{
    Files files;
    const Outcome run = pxf_run(files.dir, {"check", "--json", "-j", "2", "sound.pxf", "warn.pxf", "bad.pxf"});
    EXPECT_EQ(run.exit_status(), 1);
    const json document = json::parse(run.out);
    ASSERT_EQ(document.size(), 3u);
    // The sound file's object is compared whole: its findings are an empty array, not null and not
    // left out.
    EXPECT_EQ(document[0], json({{"file", "sound.pxf"}, {"status", "ok"}, {"findings", json::array()}}));
    EXPECT_EQ(document[1]["status"], "warning");
    EXPECT_EQ(document[1]["findings"][0]["line"], 9);
    EXPECT_EQ(document[2]["status"], "error");
    EXPECT_EQ(document[2]["findings"][0]["severity"], "error");
    EXPECT_EQ(document[2]["findings"][0]["line"], 10);
}

// The character a malformed value's finding names: the first from which no
// more digits can make a number.
TEST(PxfCheck, AMalformedValueNamesTheCharacterThatNoNumberCanHold)
{
    struct Case {
        int line;
        const char *value;
        int character; // 0: the text ends before the number is whole
    };
    const Case cases[] = {
        {10, "3.5E-1x", 7}, {10, "3.5E-1\r", 7}, {10, "1.5x", 4},  {10, "..", 2},     {10, "2026-12-01", 8},
        {10, "12 x", 4},    {10, "1e", 0},        {10, "1.5\r", 4}, {11, "12.5", 3},   {11, "1-2", 2},
        {11, "1\x01", 2},   {11, "x", 1},
    };
    fixture::TempDir dir;
    // The number is followed by the rejected character in quotes; the opening quote in the pattern
    // ties the match to that place in the text.
    static const std::regex named(R"(: character (\d+) ")");
    for (const Case &c : cases) {
        fixture::write_file(dir.file("in.pxf"), header(with_value(default_lines(), c.line, c.value)) + two_images);
        const json findings = json::parse(pxf_run(dir, {"check", "--json", "in.pxf"}).out).at(0).at("findings");
        // A fatal check, since at(0) on an empty array would throw and hide which value had no
        // finding.
        ASSERT_FALSE(findings.empty()) << c.value;
        const json &finding = findings.at(0);
        EXPECT_EQ(finding.at("code"), "malformed-value") << c.value;
        const std::string text = finding.at("text");
        std::smatch match;
        if (c.character == 0)
            EXPECT_NE(text.find(": it ends before the number is whole"), std::string::npos) << text;
        else if (std::regex_search(text, match, named))
            EXPECT_EQ(match[1], std::to_string(c.character)) << text;
        else
            ADD_FAILURE() << "no character named: " << text;
    }
}

// A real holds when its digits come back from the float it reads as,
// counting what the text means to the reader: no point (the last 6 digits
// are decimals), a comma that ends it, the 20-character window.
TEST(PxfCheck, RealsThatSinglePrecisionHoldsOrNot)
{
    using pxf::RealFit;
    // "4.2,9" reads as 4.2. The 9 that ends the long 1.000... lies past the 20 characters read.
    // "24610108734" has no point and so means 24610.108734, more digits than a float gives back.
    // 1.e39 is above the largest float, about 3.4e38, and 1.e-50 below the smallest, about
    // 1.4e-45.
    const std::pair<const char *, RealFit> cases[] = {
        {"4.2", RealFit::holds},           {"1.00000012", RealFit::holds},
        {"0", RealFit::holds},             {"1500", RealFit::holds},
        {"-2.5E3", RealFit::holds},        {"4.2,9", RealFit::holds},
        {"1.0000000000000000000009", RealFit::holds},
        {"2461010.8734", RealFit::rounded}, {"24610108734", RealFit::rounded},
        {"0.1234567891", RealFit::rounded}, {"1.e39", RealFit::overflows},
        {"-1.e39", RealFit::overflows},    {"1.e-50", RealFit::underflows},
    };
    for (const auto &[text, fit] : cases) {
        const std::string line = value_line(text);
        EXPECT_EQ(pxf::real_fit(line.data(), static_cast<std::int32_t>(line.size())), fit) << text;
    }
}

TEST(PxfCheck, TwentyFindingsAFileThenTheirCountUnlessAllFindings)
{
    fixture::TempDir dir;
    std::vector<std::string> lines = default_lines();
    // Every real without a decimal point: 21 warnings.
    int reals = 0;
    // The layout table says which lines are reals, and with_value counts lines from 1, hence i +
    // 1. The values 100, 101 and so on have no point, so each brings one warning.
    for (int i = 0; i < pxf::header_lines; ++i)
        if (pxf::header_layout[i].kind == pxf::ValueKind::real)
            lines = with_value(lines, i + 1, std::to_string(100 + reals++));
    // One more than the 20 findings shown for a file: with fewer reals the note would not appear,
    // with more its count would differ.
    ASSERT_EQ(reals, 21);
    fixture::write_file(dir.file("many.pxf"), header(lines) + two_images);
    // Counts lines and takes one off for the summary. These files have warnings only, so no "with
    // errors:" line follows it.
    const auto finding_lines = [](const std::string &out) {
        return std::count(out.begin(), out.end(), '\n') - 1;
    };
    const Outcome some = pxf_run(dir, {"check", "many.pxf"});
    EXPECT_EQ(finding_lines(some.out), 21) << some.out;
    EXPECT_NE(some.out.find(":35: warning: "), std::string::npos) << some.out;
    EXPECT_EQ(some.out.find(":36: warning: "), std::string::npos) << some.out;
    EXPECT_NE(some.out.find("\nmany.pxf: note: 1 more finding; --all-findings shows them\n"), std::string::npos)
        << some.out;
    const Outcome all = pxf_run(dir, {"check", "--all-findings", "many.pxf"});
    EXPECT_EQ(finding_lines(all.out), 21) << all.out;
    EXPECT_NE(all.out.find(":36: warning: "), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find("note:"), std::string::npos) << all.out;
    const json document = json::parse(pxf_run(dir, {"check", "--json", "many.pxf"}).out);
    // The limit belongs to the text form: JSON gives all 21 without --all-findings.
    EXPECT_EQ(document.at(0).at("findings").size(), 21u);
}

TEST(PxfCheck, JsonFindingsCarryCodeFieldAndLibf2cError)
{
    Files files;
    const json finding = json::parse(pxf_run(files.dir, {"check", "--json", "bad.pxf"}).out).at(0).at("findings").at(0);
    EXPECT_EQ(finding.at("code"), "malformed-value");
    EXPECT_EQ(finding.at("field"), "real10");
    // 115 is the libf2c code whose message the text form quotes as "read unexpected character".
    EXPECT_EQ(finding.at("libf2c_error"), 115);
    EXPECT_EQ(finding.at("lines"), json::array({10}));
    EXPECT_EQ(finding.at("text").get<std::string>().rfind("line 10 \"temperature\": \"1.5x\" is not", 0), 0u);
}

// A finding quotes a value's UTF-8 as it is, in JSON as in the lines; only
// a byte of no UTF-8 character is escaped.
TEST(PxfCheck, JsonFindingsQuoteUtf8AsItIs)
{
    // In the first case the letters stay while the quotes inside the text get a backslash. In the
    // second the bytes 98 and F6 belong to no UTF-8 character and are written as \x98 and \xF6.
    const struct {
        const char *name;
        const char *dropped;
    } cases[] = {
        {"utf8_text", "\"\u00c5sa \\\"\u00d8rnskj\u00f6ld\\\"\""},
        {"invalid_utf8_text", "\"\\x98rnskj\\xF6ld\""},
    };
    fixture::TempDir dir;
    for (const auto &c : cases) {
        const std::string input = std::string(TESTS_CHECK_DIR "/") + c.name + ".pxf";
        const json finding =
            json::parse(pxf_run(dir, {"check", "--json", input}).out).at(0).at("findings").at(0);
        const std::string text = finding.at("text");
        // The last " drops " is taken, in case the quoted value holds the same word, and 7 is the
        // length of that word with its two blanks.
        EXPECT_EQ(text.substr(text.rfind(" drops ") + 7), c.dropped) << c.name;
    }
}

// Beyond vorne_pxf's arrays is a limit of that program, not of the format:
// a warning of the vorne_pxf group.
TEST(PxfCheck, TheReportCapacityIsAWarningThatWerrorEnforces)
{
    fixture::TempDir dir;
    // One column more than 600 x 600: 360600 pixels against the 360000 of the limit.
    const std::int64_t pixels = 601 * 600;
    const std::string lines = header(with_value(with_value(with_value(default_lines(), 11, "601"), 12, "600"), 37, "u8"));
    // With u8 a pixel is one byte, so 2 * pixels bytes hold both images whole and no finding about
    // missing images joins the one expected.
    fixture::write_file(dir.file("big.pxf"), lines + std::string(static_cast<std::size_t>(2 * pixels), '\x01'));
    const Outcome run = pxf_run(dir, {"check", "--vorne-pxf", "big.pxf"});
    EXPECT_EQ(run.out, "big.pxf: warning: width x height = 360600 pixels, more than the 360000 that vorne_pxf holds:"
                       " vorne_pxf cannot report this file [report-capacity]\n"
                       "1 file: 0 with errors, 1 with warnings only\n");
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(pxf_run(dir, {"check", "--vorne-pxf", "--werror", "big.pxf"}).exit_status(), 1);
    // The group is checked only on request: without --vorne-pxf there is no warning that --werror
    // could turn into a failure.
    EXPECT_EQ(pxf_run(dir, {"check", "--werror", "big.pxf"}).exit_status(), 0);
}

// A finding that stands for many lines, or for the whole file, is still
// the error where info stops.
TEST(PxfInfo, StopsWithTheFindingOfACrLfHeaderOrOfNoPxfFile)
{
    fixture::TempDir dir;
    std::vector<std::string> lines = default_lines();
    // With the CR inside the line its value ends in CR, as when a file is written with CR LF line
    // ends.
    for (std::string &line : lines)
        line += '\r';
    fixture::write_file(dir.file("crlf.pxf"), header(lines) + two_images);
    fixture::write_file(dir.file("no_lf.pxf"), std::string(pxf::data_offset, 'x'));
    const std::pair<const char *, const char *> cases[] = {
        {"crlf.pxf", "crlf.pxf:1: error: lines 1-37: the lines end in CR LF, not LF: each value keeps its CR, so"
                     " numbers do not read and vorne_pxf stops at line 3 [crlf-header]\n"},
        {"no_lf.pxf", "no_lf.pxf: error: not a PXF file: its first 500 bytes hold no LF, so no header line [not-pxf]\n"},
    };
    for (const auto &[name, error] : cases) {
        const Outcome run = pxf_run(dir, {"info", name});
        EXPECT_EQ(run.err, error);
        EXPECT_EQ(run.exit_status(), 1) << name;
    }
}

// A malformed value of a line that the geometry does not need is read
// past: the line is listed without a value, with a warning; one of the
// width stops the listing there, an error.
TEST(PxfInfo, AMalformedValueStopsTheListingOnlyAtTheGeometry)
{
    Files files;
    files.add_malformed_width();
    const std::string malformed = " is not an (F20.6) real, which holds only"
                                  " blanks, a sign, digits, a point and an exponent: character 4 \"x\" is rejected"
                                  " (real10, libf2c error 115: read unexpected character)";
    const struct Case {
        const char *file;
        std::string err;
        int status;
        const char *last_line; // the last line listed
    } cases[] = {
        {"bad.pxf",
         "bad.pxf:10: warning: line 10 \"temperature\": \"1.5x\"" + malformed
             + "; the line has no value, the rest of the frame is used [malformed-value]\n",
         0, "    37  pixel type      text     pixel_type  u16\n"},
        {"wide.pxf",
         "wide.pxf:11: error: line 11 \"width\": \"4x\" is not an (I6) integer, which holds only blanks, a sign"
         " and digits: character 2 \"x\" is rejected (width, libf2c error 115: read unexpected character)"
         " [malformed-value]\n",
         1, "    10  temperature    real     real10      -20\n"},
    };
    for (const Case &c : cases) {
        const Outcome run = pxf_run(files.dir, {"info", c.file, "sound.pxf"});
        EXPECT_EQ(run.err, c.err) << c.file;
        EXPECT_EQ(run.exit_status(), c.status) << c.file;
        const std::string listed = run.out.substr(0, run.out.find("\n\n") + 1);
        EXPECT_EQ(listed.substr(listed.size() - std::strlen(c.last_line)), c.last_line) << listed;
        const std::string sound = run.out.substr(listed.size() + 1);
        EXPECT_NE(sound.find("\n    37  pixel type      text     pixel_type  u16\n"), std::string::npos) << sound;
    }
    const Outcome bad = pxf_run(files.dir, {"info", "bad.pxf"});
    // The row of the malformed line is there but ends after the field's name, where a value would
    // follow.
    EXPECT_NE(bad.out.find("\n    10  temperature     real     real10\n"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("\n  image                4 x 3 pixels"), std::string::npos) << bad.out;
}

TEST(PxfInfo, StatisticsOfEveryImageAndOfTheMinimum)
{
    fixture::TempDir dir;
    // Two ramps, an image of twelve sevens and one byte more: with 24 bytes an image this makes 3
    // images and 1 byte after them.
    fixture::write_file(dir.file("three.pxf"), sound_file() + fixture::u16(std::vector<std::uint32_t>(12, 7)) + "x");
    const Outcome run = pxf_run(dir, {"info", "--json", "--stats", "three.pxf"});
    EXPECT_EQ(run.exit_status(), 0) << run.err;
    const json file = json::parse(run.out).at(0);
    EXPECT_EQ(file["images"], 3);
    EXPECT_EQ(file["bytes_after_images"], 1);
    // The variance of 0 ... n-1 is (n * n - 1) / 12, for n = 12 that is 143 / 12: the sum of
    // squares is divided by n, not by n - 1.
    const double deviation = std::sqrt(143.0 / 12); // of 0 ... 11
    // 0 ... 11 lie within 3 deviations of their median; their distances
    // from it are 0.5, 0.5, 1.5, 1.5, ..., with the middle ones 2.5 and 3.5.
    const json ramp = {{"pixels", 12}, {"minimum", 0}, {"maximum", 11}, {"median", 5.5}, {"mean", 5.5},
                       {"standard_deviation", deviation}, {"mad_sigma", 3 * pxf::mad_to_sigma},
                       {"clipped", {{"pixels", 12}, {"median", 5.5}, {"mean", 5.5}, {"standard_deviation", deviation}}},
                       {"saturated", nullptr}};
    // The third image has no spread, so both its deviation and its mad_sigma are 0 and the
    // clipping has to keep all 12 pixels.
    const json expected = {ramp, ramp,
                           {{"pixels", 12}, {"minimum", 7}, {"maximum", 7}, {"median", 7.0}, {"mean", 7.0},
                            {"standard_deviation", 0.0}, {"mad_sigma", 0.0},
                            {"clipped", {{"pixels", 12}, {"median", 7.0}, {"mean", 7.0}, {"standard_deviation", 0.0}}},
                            {"saturated", nullptr}}};
    EXPECT_EQ(file["image_statistics"], expected);
    // min(i, 11 - i): 0 1 2 3 4 5 5 4 3 2 1 0
    EXPECT_EQ(file["minimum_of_1_and_2"]["maximum"], 5);
    // The sum is 2 * (0 + 1 + 2 + 3 + 4 + 5) = 30 over 12 pixels. The third image does not enter
    // into this minimum.
    EXPECT_EQ(file["minimum_of_1_and_2"]["mean"], 2.5);
    EXPECT_EQ(file["minimum_of_1_and_2"]["median"], 2.5);
}

TEST(PxfInfo, StatisticsOfEachPixelTypeInTableAndJson)
{
    fixture::TempDir dir;
    const auto sized = [](const char *type) { return with_value(default_lines(), 37, type); };
    // The length is passed because the first pixel is a NUL, which would end the literal. The
    // pixels add up to 45 + 255 + 254 = 554, so the mean is 46.1667; in order the middle two are 5
    // and 6, which gives the median 5.5.
    fixture::write_file(dir.file("u8.pxf"), header(sized("u8")) + std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\xFF\xFE", 12));
    // As signed numbers the first three are -1, -2147483648 and 2147483647. Sorted, two values
    // come before 5 and one after 13, so the middle two are 8 and 9 and the median is 8.5;
    // unsigned it would be 9.5.
    fixture::write_file(dir.file("u32.pxf"),
                        header(sized("u32")) + fixture::u32({0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    const Outcome table = pxf_run(dir, {"info", "--stats", "u8.pxf", "u32.pxf"});
    EXPECT_EQ(table.exit_status(), 0) << table.err;
    EXPECT_NE(table.out.find("\n  image 1              12 pixels, min 0, max 255, median 5.5, mean 46.1667,"
                             " standard deviation 93.2066\n"), std::string::npos) << table.out;
    // The reader stores u32 values from 2^31 on as negative numbers.
    EXPECT_NE(table.out.find("\n  image 1              12 pixels, min -2147483648, max 2147483647, median 8.5,"),
              std::string::npos) << table.out;
    const Outcome run = pxf_run(dir, {"info", "--json", "--stats", "u8.pxf", "u32.pxf"});
    const json document = json::parse(run.out);
    EXPECT_EQ(document[0]["image_statistics"][0]["median"], 5.5);
    EXPECT_EQ(document[1]["image_statistics"][0]["median"], 8.5);
    EXPECT_EQ(document[1]["image_statistics"][0]["pixels"], 12);
}

TEST(PxfInfo, TextValuesAreTheirCharacters)
{
    fixture::TempDir dir;
    auto lines = with_value(default_lines(), 2, "\xC3\x85sa \xC3\x98rnskj\xC3\xB6ld");
    // The whole line is replaced, not its value, because here the name is what is tested.
    lines[2] = fixture::line("l\xC3\xA4ufnummer-\xC3\xB6\xC3\xA4\xC3\xBC\xC3\x9F", "12"); // the widest name
    // The literal is split after \xFF because b is a hexadecimal digit and would be taken into the
    // escape; the same goes for \x9B and the 2 in the line after.
    lines = with_value(lines, 5, "a\xFF" "b\tc\\d");
    lines = with_value(lines, 25, "csi\xC2\x9B" "2J \xE2\x82\xAC");
    fixture::write_file(dir.file("t.pxf"), header(lines) + two_images);
    // Tables: UTF-8 as it is; control characters and stray bytes escaped.
    const Outcome table = pxf_run(dir, {"info", "t.pxf"});
    EXPECT_EQ(table.exit_status(), 0) << table.err;
    EXPECT_NE(table.out.find("  text     text02      \xC3\x85sa \xC3\x98rnskj\xC3\xB6ld\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  text     text05      a\\xFFb\\tc\\d\n"), std::string::npos) << table.out;
    // C2 9B is valid UTF-8 but encodes a control character that a terminal could act on, so the
    // table escapes it, while JSON below keeps it as it is.
    EXPECT_NE(table.out.find("  text     text25      csi\\xC2\\x9B2J \xE2\x82\xAC\n"), std::string::npos) << table.out;
    // A name in UTF-8 takes as many columns as its characters.
    EXPECT_NE(table.out.find("\n     3  l\xC3\xA4ufnummer-\xC3\xB6\xC3\xA4\xC3\xBC\xC3\x9F  integer  int03       12\n"),
              std::string::npos) << table.out;
    // The widest name has 15 characters in 20 bytes. "frame" is therefore followed by 12 blanks,
    // 10 to fill the column and 2 between columns; a width counted in bytes would give 17.
    EXPECT_NE(table.out.find("\n     4  frame            integer  int04"), std::string::npos) << table.out;
    // JSON: the characters, JSON's own escapes, and the bytes of a text
    // that is no UTF-8 in hex.
    const Outcome run = pxf_run(dir, {"info", "--json", "t.pxf"});
    // EF BF BD is U+FFFD, the replacement character: it stands where the byte FF was, so the
    // document stays valid UTF-8.
    EXPECT_NE(run.out.find("\"value\":\"a\xEF\xBF\xBD" "b\\tc\\\\d\""), std::string::npos) << run.out;
    const json header_rows = json::parse(run.out).at(0).at("header");
    const auto row = [&](int line) { return header_rows.at(line - 1); };
    EXPECT_EQ(row(2)["value"], "\xC3\x85sa \xC3\x98rnskj\xC3\xB6ld");
    EXPECT_EQ(row(2)["value_hex"], nullptr);
    EXPECT_EQ(row(5)["value"], "a\xEF\xBF\xBD" "b\tc\\d");
    // The hex keeps the exact bytes, ff included, which the replacement character in the value no
    // longer shows. For a text that is valid UTF-8 the member is there but null.
    EXPECT_EQ(row(5)["value_hex"], "61ff6209635c64");
    EXPECT_EQ(row(25)["value"], "csi\xC2\x9B" "2J \xE2\x82\xAC");
    EXPECT_EQ(row(25)["value_hex"], nullptr);
    EXPECT_EQ(row(3)["value_hex"], nullptr);
}

// Every object of a document has the same members, whatever the file.
TEST(PxfJson, EveryFileObjectHasTheSameMembers)
{
    Files files;
    files.add_malformed_width();
    // 100 bytes end inside the header, which gives an error on a line, without a geometry.
    fixture::write_file(files.dir.file("cut.pxf"), header(default_lines()).substr(0, 100));
    const std::vector<std::string> names = {"sound.pxf", "bad.pxf", "wide.pxf", "cut.pxf", "missing.pxf"};
    const auto keys_of = [](const json &object) {
        std::vector<std::string> keys;
        for (const auto &member : object.items())
            keys.push_back(member.key());
        return keys;
    };
    // In alphabetical order, the order in which nlohmann::json walks the members of an object; a
    // new member has to be added at its place.
    const std::vector<std::string> finding_keys = {"code", "field", "libf2c_error", "line", "lines", "severity", "text"};
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"info", "--json"}, {"info", "--json", "--stats"}, {"check", "--json"}}) {
        std::vector<std::string> args = command;
        args.insert(args.end(), names.begin(), names.end());
        const json document = json::parse(pxf_run(files.dir, args).out);
        ASSERT_EQ(document.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(keys_of(document[i]), keys_of(document[0])) << command[0] << " " << names[i];
            EXPECT_EQ(document[i]["file"], names[i]);
            // check's objects have no "error" member, so the name is tested first; in its place a
            // null goes on, which the next line skips.
            const json &error = document[i].contains("error") ? document[i]["error"] : json();
            if (error.is_object()) {
                EXPECT_EQ(keys_of(error), finding_keys) << names[i];
                // The members say the file and the line; the text does not.
                EXPECT_EQ(error["text"].get<std::string>().find(names[i]), std::string::npos) << error;
            }
            // info's objects have no "findings" member; the default empty array makes the loop run
            // zero times for them.
            for (const json &finding : document[i].value("findings", json::array()))
                EXPECT_EQ(keys_of(finding), finding_keys) << names[i];
        }
        if (command[0] != "info")
            continue;
        EXPECT_EQ(document[0]["error"], nullptr);
        // A malformed value read past: the line has no value, the file no error.
        EXPECT_EQ(document[1]["error"], nullptr);
        EXPECT_EQ(document[1]["width"], 4);
        EXPECT_EQ(document[1]["header"][9]["value"], nullptr);
        EXPECT_EQ(document[2]["error"]["line"], 11);
        EXPECT_EQ(document[2]["width"], nullptr);
        EXPECT_EQ(document[4]["size"], nullptr);
        EXPECT_EQ(document[4]["header"], json::array());
        EXPECT_EQ(document[4]["error"]["line"], 0);
    }
}

TEST(PxfInfo, AFileThatShrinksBeforeItsPixelsAreReadIsAnErrorOfThatFile)
{
    if (std::string(SHRINK_INJECT).empty())
        GTEST_SKIP() << "no preloaded library in this build";
    fixture::TempDir dir;
    fixture::write_file(dir.file("a.pxf"), sound_file());
    fixture::write_file(dir.file("b.pxf"), sound_file());
    for (const bool json_form : {false, true}) {
        // Each run starts from a whole a.pxf, since the one before may have left it shorter.
        fixture::write_file(dir.file("a.pxf"), sound_file());
        std::vector<std::string> args = {"info", "--stats", "a.pxf", "b.pxf"};
        // Inserted after the subcommand, which has to stay the first argument.
        if (json_form)
            args.insert(args.begin() + 1, "--json");
        // The preloaded library acts on the program under test, not on this process, because it is
        // passed in the run's environment alone.
        const Outcome run = pxf_run(dir, args, {{std::string("LD_PRELOAD=") + SHRINK_INJECT}, ""});
        EXPECT_EQ(run.err, "a.pxf: error: image 1 can no longer be read whole: the file shrank since it was"
                           " opened, or a read failed [image-unreadable]\n");
        EXPECT_EQ(run.exit_status(), 1);
        if (!json_form) {
            // No statistics of a.pxf; b.pxf whole.
            const std::size_t b = run.out.find("\nb.pxf\n");
            ASSERT_NE(b, std::string::npos) << run.out;
            EXPECT_EQ(run.out.substr(0, b).find("pixels, min"), std::string::npos) << run.out;
            // The search begins at the heading of b.pxf, so that these statistics are known to be
            // those of the second file.
            EXPECT_NE(run.out.find("  minimum of 1 and 2   12 pixels, min 0, max 5,", b), std::string::npos) << run.out;
            continue;
        }
        const json document = json::parse(run.out);
        ASSERT_EQ(document.size(), 2u);
        EXPECT_EQ(document[0]["error"], json({{"line", 0}, {"lines", json::array()}, {"severity", "error"},
                                              {"code", "image-unreadable"},
                                              {"text", "image 1 can no longer be read whole: the file shrank since"
                                                       " it was opened, or a read failed"},
                                              {"field", nullptr}, {"libf2c_error", nullptr}}));
        EXPECT_EQ(document[0]["image_statistics"], json::array());
        EXPECT_EQ(document[1]["error"], nullptr);
        EXPECT_EQ(document[1]["image_statistics"].size(), 2u);
    }
}

// A name is the file's whole name: the blanks that end it are part of it,
// and another file without them is not read in its place.
TEST(Pxf, TrailingBlanksNameAnotherFile)
{
    fixture::TempDir dir;
    fixture::write_file(dir.file("a.pxf"), sound_file());
    // The file with the blank is empty and the one without is sound, so reading the wrong one
    // would turn the expected status 1 into 0.
    fixture::write_file(dir.file("a.pxf "), "");
    const Outcome check = pxf_run(dir, {"check", "a.pxf "});
    EXPECT_EQ(check.out, "a.pxf : error: not a PXF file: it is empty [not-pxf]\n"
                         "1 file: 1 with errors, 0 with warnings only\n");
    EXPECT_EQ(check.exit_status(), 1);
    const Outcome info = pxf_run(dir, {"info", "a.pxf "});
    EXPECT_EQ(info.err, "a.pxf : error: not a PXF file: it is empty [not-pxf]\n");
    EXPECT_EQ(info.exit_status(), 1);
    EXPECT_EQ(pxf_run(dir, {"check", "a.pxf"}).exit_status(), 0);
}

// An export reads its pixels exactly: a file that shrinks after its open
// is an error, not an image padded with zeros, and nothing is written.
TEST(PxfExport, AFileThatShrinksBeforeItsPixelsAreReadIsAnError)
{
    if (std::string(SHRINK_INJECT).empty())
        GTEST_SKIP() << "no preloaded library in this build";
    fixture::TempDir dir;
    for (const char *out : {"a.fits", "a.png"}) {
        // Written anew for each format, so that the second export also opens a whole file.
        fixture::write_file(dir.file("a.pxf"), sound_file());
        const Outcome run = pxf_run(dir, {"export", "a.pxf", "--image", "2", "-o", out},
                                    {{std::string("LD_PRELOAD=") + SHRINK_INJECT}, ""});
        EXPECT_EQ(run.err, "a.pxf: error: the file ends within image 2: it is shorter than at the open\n") << out;
        EXPECT_EQ(run.exit_status(), 1) << out;
        // Both kinds of output are covered because a partly written picture would look like a
        // finished export to whoever finds it.
        EXPECT_FALSE(std::filesystem::exists(dir.file(out))) << out;
    }
}

TEST(PxfInfo, StatisticsOfAnImageFarLargerThanTheMemoryAllowed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reserves more memory than the limit";
#endif
#endif
    fixture::TempDir dir;
    // 20000 x 20000 u16: 800 MB of pixels, a hole in the file, under a
    // limit of 150 MB for the whole program.
    const std::string path = dir.file("big.pxf");
    // Only the header is written; the extension below adds the pixels as a hole, which reads as
    // zeros and takes no room on the disk.
    fixture::write_file(path, header(with_value(with_value(default_lines(), 11, "20000"), 12, "20000")));
    // The header's length and one image of 20000 * 20000 * 2 = 800000000 bytes: the second image
    // is absent, so only image 1 has statistics.
    ASSERT_EQ(truncate(path.c_str(), off_t{pxf::data_offset} + off_t{20000} * 20000 * 2), 0);
    // ulimit -v counts in KiB and is set in a shell so that it binds this run alone. After -c the
    // next word becomes $0, here the path of pxf, and the rest become $@; exec puts pxf in the
    // shell's place, so the status is its own.
    const Outcome run = run_in(dir, "/bin/sh", {"-c", "ulimit -v 150000 && exec \"$0\" \"$@\"", PXF, "info", "--stats", "big.pxf"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_NE(run.out.find("\n  image 1              400000000 pixels, min 0, max 0, median 0, mean 0,"
                           " standard deviation 0\n"), std::string::npos) << run.out;
}

// --- The walk, the workers and the command line -------------------------

// The signal injector (signal_inject.cpp), preloaded into runs of pxf.  The
// sanitizer build cannot preload it (its run-time must be the first library
// loaded) and a cross build would preload it into the emulator, so there
// SIGNAL_INJECT is empty and the tests that need it are skipped.
#define SKIP_WITHOUT_INJECTOR()                                                              \
    if (std::string(SIGNAL_INJECT).empty())                                                  \
    GTEST_SKIP() << "the signal injector cannot be preloaded in this build"

std::string injector() { return std::string("LD_PRELOAD=") + SIGNAL_INJECT; }

std::string summary(std::size_t files, std::size_t errors, std::size_t warnings)
{
    return std::to_string(files) + (files == 1 ? " file: " : " files: ") + std::to_string(errors)
        + " with errors, " + std::to_string(warnings) + " with warnings only\n";
}

// Long outputs compared line by line, so that a failure shows the first
// line that differs rather than both outputs.
void expect_same_lines(const std::string &out, const std::string &expected, const std::string &what)
{
    std::istringstream got(out), wanted(expected);
    std::string a, b;
    // The texts agree when both end at the same time. One that ends early counts as a difference,
    // shown as "(none)", and the comparison stops at the first one, so a shifted output gives one
    // failure rather than thousands.
    for (int line = 1;; ++line) {
        const bool more_got = static_cast<bool>(std::getline(got, a));
        const bool more_wanted = static_cast<bool>(std::getline(wanted, b));
        if (!more_got && !more_wanted)
            return;
        if (more_got != more_wanted || a != b) {
            ADD_FAILURE() << what << ": line " << line << " is \"" << (more_got ? a : "(none)") << "\", not \""
                          << (more_wanted ? b : "(none)") << "\"";
            return;
        }
    }
}

const char *const not_finished = "the check of this file did not finish: its worker process ended";

// Files with no bytes in folder, named by numbers padded to name_length.
std::vector<std::string> empty_files(const fixture::TempDir &dir, const std::string &folder, int count,
                                     std::size_t name_length = 6)
{
    std::filesystem::create_directories(dir.file(folder));
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // Numbers from 100000 have six digits each, so the names sort as the numbers do and the
        // list returned is in the order of a sorted walk.
        std::string name = std::to_string(100000 + i);
        // The padding goes in front of the number: length 150 gives 144 times f and then six
        // digits. The min keeps the unsigned difference from wrapping when the number is longer
        // than asked for.
        name = folder + "/" + std::string(name_length - std::min(name_length, name.size()), 'f') + name + ".pxf";
        fixture::write_file(dir.file(name), "");
        names.push_back(name);
    }
    return names;
}

// Each worker is killed by a signal at the fork point, so no file is ever checked. The parent has
// to notice this, name all 2000 files in their order, end by itself and give status 1, in the text
// form and in JSON.
TEST(PxfCheck, WhenEveryWorkerEndsEveryFileIsReportedAsNotFinished)
{
    SKIP_WITHOUT_INJECTOR();
    fixture::TempDir dir;
    // More records than the pipe to the workers holds, so that the parent
    // also finds it full and every reader of it gone.
    const std::vector<std::string> names = empty_files(dir, "night", 2000);
    std::string lines;
    for (const std::string &name : names)
        lines += name + ": error: " + not_finished + " [check-not-finished]\n";
    // The injector reads these variables in the program it is loaded into; the signal is given as
    // its number.
    const RunWith killed{{injector(), "VORNE_INJECT_POINT=fork", "VORNE_INJECT_SIGNAL=" + std::to_string(SIGKILL)}, ""};

    const Outcome text = pxf_run(dir, {"check", "-j", "4", "night"}, killed);
    expect_same_lines(without_named_files(text.out), lines + summary(2000, 2000, 0), "check -j 4 night");
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.exit_status(), 1) << "status " << text.status;

    const Outcome json_run = pxf_run(dir, {"check", "--json", "-j", "4", "night"}, killed);
    EXPECT_EQ(json_run.err, "");
    EXPECT_EQ(json_run.exit_status(), 1) << "status " << json_run.status;
    // Tested before parsing, which would throw; the start of the output is enough to see what went
    // wrong.
    ASSERT_TRUE(json::accept(json_run.out)) << json_run.out.substr(0, 200);
    const json document = json::parse(json_run.out);
    ASSERT_EQ(document.size(), names.size());
    // A fatal check in the loop: the first wrong object ends the test instead of 2000 failures
    // being printed.
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(document[i], json({{"file", names[i]},
                                     {"status", "error"},
                                     {"findings", {{{"line", 0}, {"lines", json::array()}, {"severity", "error"},
                                                    {"code", "check-not-finished"}, {"text", not_finished},
                                                    {"field", nullptr}, {"libf2c_error", nullptr}}}}}))
            << i;
}

// Keeps this process, and so the programs it starts, to one core while it
// lives.
class OneCore {
public:
    // The affinity mask is inherited across fork and exec, so narrowing it here narrows it for the
    // programs that the test starts while the object lives.
    OneCore()
    {
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        // Takes the first core that the process may already use. Core 0 need not be one of them,
        // as in a container with a restricted set.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &one);
                break;
            }
        set_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    // Puts the earlier mask back, also when a fatal check leaves the test early, so later tests
    // get all their cores again.
    ~OneCore() { sched_setaffinity(0, sizeof before_, &before_); }
    // Whether the mask was really narrowed; the test asserts it, as the limit for one core means
    // nothing otherwise.
    bool set() const { return set_; }

private:
    cpu_set_t before_;
    bool set_ = false;
};

// A run of pxf and the children it started, as the injector counts them.
std::pair<Outcome, std::size_t> run_counting_forks(const fixture::TempDir &dir, const std::vector<std::string> &args)
{
    const std::string forks = dir.file(".forks");
    // A count left by an earlier run in the same directory would otherwise be read as part of this
    // one.
    unlink(forks.c_str());
    const Outcome run = pxf_run(dir, args, {{injector(), "VORNE_INJECT_FORKS=" + forks}, ""});
    // A run that forks nothing may leave no file, which counts as no children; otherwise each line
    // stands for one.
    const std::string lines = std::filesystem::exists(forks) ? fixture::read_file(forks) : "";
    return {run, static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'))};
}

TEST(PxfCheck, NoMoreWorkersThanFilesNorThanFourPerCore)
{
    SKIP_WITHOUT_INJECTOR();
    fixture::TempDir dir;
    std::filesystem::create_directories(dir.file("three"));
    for (const char *name : {"three/a.pxf", "three/b.pxf", "three/c.pxf"})
        fixture::write_file(dir.file(name), sound_file());
    // 100000 jobs for three files: the number of files is the bound here, on any machine.
    const auto [small, small_forks] = run_counting_forks(dir, {"check", "-j", "100000", "three"});
    EXPECT_EQ(small.out, summary(3, 0, 0));
    EXPECT_EQ(small.exit_status(), 0);
    EXPECT_GE(small_forks, 1u);
    EXPECT_LE(small_forks, 3u);

    // Long names, so that the files fill many more records than the
    // workers that one core allows.
    const std::size_t files = 1000;
    empty_files(dir, "many", static_cast<int>(files), 150);
    // From here to the end of the test the programs see one core. It is made after the first run,
    // which is meant to have all of them.
    const OneCore one_core;
    ASSERT_TRUE(one_core.set());
    for (const char *jobs : {"100000", "3"}) {
        const auto [run, forks] = run_counting_forks(dir, {"check", "-j", jobs, "many"});
        const std::string out = without_named_files(run.out);
        EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), summary(files, files, 0)) << jobs;
        EXPECT_GE(forks, 1u) << jobs;
        // Four workers per core and one core give 4, and the smaller of this and the jobs asked
        // for is the bound: 4 for 100000 and 3 for 3.
        EXPECT_LE(forks, std::min<std::size_t>(4, std::stoul(jobs))) << jobs;
    }
}

// Writes to /dev/full fail with "No space left on device". Each command runs first with a good
// output to learn its standard error, then into the device. Status 2 replaces even the 1 of
// bad.pxf, since a report that was not delivered in full is no verdict.
TEST(Pxf, AFailedWriteOfStandardOutputIsSaidAndIsNoVerdict)
{
    Files files;
    // Enough output to fill the stream's buffer, so that a write fails
    // while the run goes on, not only at its end.
    std::vector<std::string> many = {"check", "-j", "1"};
    for (int i = 0; i < 100; ++i)
        many.push_back("bad.pxf");
    const std::vector<std::vector<std::string>> cases = {
        {"check", "sound.pxf"},          {"check", "bad.pxf"},           {"check", "--json", "sound.pxf"},
        {"check", "-j", "2", "sound.pxf", "warn.pxf"}, many,            {"info", "sound.pxf"},
        {"info", "--json", "bad.pxf"},  {"--help"},                     {"--version"},
        {"check", "--help"},            {"export", "--help"},
    };
    for (const std::vector<std::string> &args : cases) {
        // Standard error holds what it holds on a good output, and one line more.
        const Outcome written = pxf_run(files.dir, args);
        // The environment is left empty and only the output changes, so the added line can come
        // from nothing but the failed write.
        const Outcome run = pxf_run(files.dir, args, {{}, "/dev/full"});
        EXPECT_EQ(run.err, written.err + "pxf: standard output: No space left on device\n")
            << args[0] << " " << args.back();
        EXPECT_EQ(run.exit_status(), 2) << args[0] << " " << args.back();
    }
    // An export writes nothing to standard output.
    const Outcome export_run = pxf_run(files.dir, {"export", "sound.pxf", "--image", "1", "-o", "out.fits"},
                                       {{}, "/dev/full"});
    EXPECT_EQ(export_run.err, "");
    EXPECT_EQ(export_run.exit_status(), 0);
}

TEST(Pxf, AnUnknownSubcommandIsNamedWithTheSubcommands)
{
    Files files;
    // The third case has a valid option before the word: the unknown subcommand is reported even
    // there, and no version is printed.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"bogus"}, {"bogus", "sound.pxf"}, {"--version", "bogus"}}) {
        const Outcome run = pxf_run(files.dir, args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "unknown subcommand \"bogus\"; the subcommands are check, info, export, combine, reduce, sheet, keywords, catalog\n"
                           "Run with --help for more information.\n");
        EXPECT_EQ(run.exit_status(), 2);
    }
}

// Writes the files of a tree, each with its folders; a name that ends in
// "/" is an empty folder.
void write_tree(const fixture::TempDir &dir, const std::vector<std::pair<std::string, std::string>> &files)
{
    for (const auto &[name, bytes] : files) {
        // For a name such as "empty/" the parent path is "empty", so the folder itself is made and
        // the test below then writes no file. A name must not be empty, since back() needs a last
        // character.
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        if (name.back() != '/')
            fixture::write_file(dir.file(name), bytes);
    }
}

TEST(PxfCheck, ADirectoryWithoutPxfFilesIsAnErrorOfThatDirectory)
{
    fixture::TempDir dir;
    // An empty folder inside a night is no fault of the night.
    write_tree(dir, {{"empty/", ""}, {"given.pxf/", ""}, {"other/notes.txt", sound_file()},
                     {"other/sub/image.pxf.bak", sound_file()}, {"night/empty/", ""}, {"night/a.pxf", sound_file()}});
    const std::string message = "no PXF file in this directory or below it"
                                " (names that end in .pxf; hidden ones are left out)";
    const std::string text = "error: " + message + " [no-pxf-file]";
    for (const char *jobs : {"1", "4"}) {
        // Of the four directories three hold no PXF file and are counted as one erroneous entry
        // each. night stands for its a.pxf, so the summary has 4 files and 3 errors although only
        // one file exists to be checked.
        const Outcome run = pxf_run(dir, {"check", "-j", jobs, "empty", "night", "given.pxf", "other"});
        EXPECT_EQ(without_named_files(run.out),
                  "empty: " + text + "\ngiven.pxf: " + text + "\nother: " + text + "\n" + summary(4, 3, 0))
            << jobs;
        EXPECT_EQ(run.exit_status(), 1);
    }
    const Outcome json_run = pxf_run(dir, {"check", "--json", "empty"});
    EXPECT_EQ(json::parse(json_run.out).at(0)["findings"][0]["text"], message);
    EXPECT_EQ(json::parse(json_run.out).at(0)["findings"][0]["code"], "no-pxf-file");
    const Outcome info = pxf_run(dir, {"info", "empty"});
    EXPECT_EQ(info.out, "");
    // info writes the same message to standard error, where check puts it among its findings on
    // standard output.
    EXPECT_EQ(info.err, "empty: " + text + "\n");
    EXPECT_EQ(info.exit_status(), 1);
}

TEST(PxfCheck, TheSuffixIsMatchedInEitherCaseAndHiddenNamesAreLeftOut)
{
    fixture::TempDir dir;
    // All of these files hold an error, so any of them that is taken leaves a line with its name,
    // and a hidden one that slipped in would be seen.
    for (const char *name : {"night/UPPER.PXF", "night/Mixed.Pxf", "night/lower.pxf", "night/.hidden.pxf",
                             "night/._lower.pxf", "night/.git/x.pxf", "night/sub/.cache/y.pxf",
                             "night/sub/z.pxf", ".top/w.pxf"})
        write_tree(dir, {{name, error_file()}});
    const auto files_in = [](const std::string &out) {
        std::vector<std::string> files;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.find(": error: ") != std::string::npos)
                files.push_back(line.substr(0, line.find(':')));
        return files;
    };
    const Outcome walk = pxf_run(dir, {"check", "night"});
    // The order is that of the bytes, capitals before small letters: M, U, l, s.
    EXPECT_EQ(files_in(walk.out), (std::vector<std::string>{"night/Mixed.Pxf", "night/UPPER.PXF",
                                                            "night/lower.pxf", "night/sub/z.pxf"}));
    // A hidden name given as an argument is taken, and so is what a hidden
    // folder given holds, "." among them; a name given that ends in .PXF is
    // taken for a file.
    const Outcome given = pxf_run(dir, {"check", "night/.hidden.pxf", "night/.git", "NIGHT.PXF"});
    EXPECT_EQ(files_in(given.out), (std::vector<std::string>{"night/.hidden.pxf", "night/.git/x.pxf", "NIGHT.PXF"}));
    // "." begins with a dot but is a name given and so is walked, while .top below it is hidden
    // and left out.
    EXPECT_EQ(files_in(pxf_run(dir, {"check", "."}).out),
              (std::vector<std::string>{"./night/Mixed.Pxf", "./night/UPPER.PXF", "./night/lower.pxf",
                                        "./night/sub/z.pxf"}));
}

// Thousands of files of each kind, given by the name of their directory,
// by a name that ends in .pxf and so goes to a worker as one file, and
// file by file as a shell's *.pxf gives them; the reports come back in
// many batches, each of which must be printed once and in its place.
TEST(PxfCheck, ThousandsOfFilesUnderTwoJobsAreEachReportedOnce)
{
    fixture::TempDir dir;
    const int count = 3000;
    std::filesystem::create_directories(dir.file("night.pxf"));
    std::vector<std::string> names;
    std::string lines;
    const std::string warning = ":9: warning: line 9 \"exposure\": no decimal point, so its last 6 digits are"
                                " decimals: \"1500\" reads as 0.00150000001 [no-decimal-point]\n";
    const std::string empty = ": error: not a PXF file: it is empty [not-pxf]\n";
    // Five-digit numbers keep the order of names equal to that of the numbers, so the expected
    // lines can be built while the files are written.
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(10000 + i) + ".pxf";
        names.push_back(name);
        const std::string path = dir.file("night.pxf/" + name);
        if (i % 3 == 0) {
            fixture::write_file(path, warning_file());
            // DIR stands for the folder, which differs between the three ways the files are given;
            // expected() puts the real one in its place.
            lines += "DIR/" + name + warning;
        } else if (i % 3 == 1) {
            fixture::write_file(path, "");
            lines += "DIR/" + name + empty;
        } else {
            fixture::write_file(path, sound_file());
        }
    }
    // The same files get a second name without .pxf, so one tree serves for both a directory that
    // looks like a file and one that does not.
    ASSERT_EQ(symlink("night.pxf", dir.file("night").c_str()), 0);
    fixture::write_file(dir.file("sound.pxf"), sound_file());
    const auto expected = [&lines](const std::string &folder) {
        std::string out;
        // Cuts the text into lines and swaps the three letters DIR for the folder:
        // "DIR/f10001.pxf: ..." becomes "night/f10001.pxf: ...". Each line must end in LF, as npos
        // + 1 is 0 and would start the loop over.
        for (std::size_t at = 0, next; at < lines.size(); at = next) {
            next = lines.find('\n', at) + 1;
            out += folder + lines.substr(at + 3, next - at - 3);
        }
        return out;
    };
    std::vector<std::string> one_by_one = {"check", "-j", "2"};
    for (const std::string &name : names)
        one_by_one.push_back("night/" + name);
    const struct {
        std::vector<std::string> args;
        std::string folder;
    } cases[] = {
        {{"check", "-j", "2", "night.pxf", "sound.pxf"}, "night.pxf"},
        {{"check", "-j", "2", "night", "sound.pxf"}, "night"},
        {one_by_one, "night"},
    };
    for (const auto &c : cases) {
        const Outcome run = pxf_run(dir, c.args);
        // The two directory cases add sound.pxf, for 3001 files; given one by one there are 3000.
        // Either way 1000 are empty and 1000 have the warning.
        const std::size_t files = c.args.back() == "sound.pxf" ? count + 1 : count;
        expect_same_lines(without_named_files(run.out), expected(c.folder) + summary(files, count / 3, count / 3),
                          c.args[3]);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status(), 1);
    }
}

// --- Agreement with vorne_pxf -------------------------------------------

// The fields of vorne_pxf's header report, line by line.
const std::vector<std::vector<std::string>> report_layout = {
    {"text02"}, {"int03", "int04"}, {"text05"}, {"int06", "int07", "int08"}, {"real09", "real10"},
    {"width", "height"}, {"real14", "real15", "real16", "real17"}, {"real18", "real19", "real20"},
    {"real21", "real22"}, {"real23", "real24"}, {"text25"}, {"real26", "real27", "real28"}, {"text29"},
    {"real30", "int31", "real32"}, {"text33"}, {"real34", "real35", "real36"}, {"pixel_type"}, {"pixel_bits"},
};

std::string hex_of(const std::string &bytes)
{
    std::string hex;
    char digits[3];
    // Taken as unsigned char, so that a byte such as E9 prints as "e9"; as a negative char it
    // would be widened to ffffffe9 and cut to its first two digits.
    for (const unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

// info's value of each field (and the hex of each text), and its pixel_bits.
std::map<std::string, json> info_values(const json &file)
{
    std::map<std::string, json> values;
    for (const json &row : file.at("header")) {
        values[row.at("field").get<std::string>()] = row.at("value");
        // The hex goes into the same map under the field's name with _hex added, so that a text
        // can be looked up in either form.
        values[row.at("field").get<std::string>() + "_hex"] = row.at("value_hex");
    }
    // pixel_bits is no header row but a member of the file's object; it is added because the
    // report ends with it.
    values["pixel_bits"] = file.at("pixel_bits");
    return values;
}

// Walks the report and report_layout side by side, one report line for each row of fields. Texts
// are compared by their bytes and numbers after parsing, so the report's spacing and number of
// digits do not matter.
void expect_same_values(const std::string &report, const json &file, const std::string &what)
{
    const std::map<std::string, json> values = info_values(file);
    std::istringstream lines(report);
    for (const std::vector<std::string> &fields : report_layout) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << what;
        if (fields[0].rfind("text", 0) == 0 || fields[0] == "pixel_type") {
            // A text takes a line of its own: one character in front and then the field at its
            // full length, padding included.
            ASSERT_EQ(line.size(), 1u + pxf::text_length) << what;
            char text[pxf::text_length];
            std::memcpy(text, line.data() + 1, sizeof text);
            // The text's own bytes: as the value when they are UTF-8, else in hex.
            const std::string bytes = pxf_command::text_value(text);
            const json &hex = values.at(fields[0] + "_hex");
            // info gives a hex form only for a text that is no UTF-8. Its value then holds
            // replacement characters, so the bytes are compared through the hex instead.
            if (hex.is_null())
                EXPECT_EQ(values.at(fields[0]), bytes) << what << " " << fields[0];
            else
                EXPECT_EQ(hex, hex_of(bytes)) << what << " " << fields[0];
            continue;
        }
        std::istringstream items(line);
        for (const std::string &field : fields) {
            std::string item;
            ASSERT_TRUE(items >> item) << what << " " << field;
            const json &value = values.at(field);
            if (field.rfind("real", 0) == 0) {
                // Both sides are brought to single precision, the type the value was read into; as
                // doubles the printed decimals and JSON's digits could differ in places that a
                // float does not have.
                const float printed = std::strtof(item.c_str(), nullptr);
                // JSON has no infinity, so a value out of range, such as "1E40", is null there,
                // and the report has to show something that is not finite.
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
    // The captured part is the format as vorne_pxf names it, "(I6)" or "(F20.6)", so it can be
    // compared with the diagnostic directly.
    static const std::regex format(R"(" is not an (\(I\d+\)|\(F\d+\.\d+\)) )");
    static const std::regex stop(R"(vorne_pxf stops at line (\d+))");
    for (const json &finding : findings) {
        std::smatch match;
        const std::string text = finding.at("text").get<std::string>();
        if (finding.at("code") == "malformed-value" && std::regex_search(text, match, format))
            return {finding.at("line").get<int>(), match[1]};
        // CR LF line ends: one finding names the line the read stops at.
        if (finding.at("code") == "crlf-header" && std::regex_search(text, match, stop)) {
            const int line = std::stoi(match[1]);
            const bool integer = pxf::header_layout[line - 1].kind == pxf::ValueKind::integer;
            return {line, integer ? "(I6)" : "(F20.6)"};
        }
    }
    return {0, ""};
}

// A header cut short, or no header at all.
bool reports_cut_header(const json &findings)
{
    for (const json &finding : findings)
        if (finding.at("code") == "truncated-header" || finding.at("code") == "not-pxf")
            return true;
    return false;
}

// Gives header line `number` of the file the value "0", blank-padded to
// the length of the value text it replaces, so that no byte moves.
void repair_value(const std::string &path, std::string &bytes, int number)
{
    // The layout is read from the file on the disk while the change is made in bytes, so both must
    // hold the same content on entry; they do again after the write below.
    const pxf::File file(path);
    const pxf::HeaderLine &line = file.header().line(number);
    const pxf::ValueText value = pxf::value_text(line.raw.data(), line.length);
    // The line's place in the file plus the value's place in the line. In "width = 4x" the value
    // starts 8 bytes into the line and "4x" becomes "0 ".
    const std::size_t at = static_cast<std::size_t>(line.start_byte + (value.chars - line.raw.data()));
    // Needs a value of at least one character, as a malformed one has: for an empty text, length -
    // 1 would wrap to a huge count of blanks.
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
    // vorne_pxf is run without arguments in this directory, so the file keeps one fixed name
    // through all the rounds.
    const std::string path = dir.file("i01f0005.pxf");
    fixture::write_file(path, bytes);
    // Each round repairs one line, so 37 rounds can repair all of them and one more sees the clean
    // file, hence <=.
    for (int round = 0; round <= pxf::header_lines; ++round) {
        const Outcome vorne = run_in(dir, VORNE_PXF, {});
        const Outcome info = pxf_run(dir, {"info", "--json", "i01f0005.pxf"});
        const Outcome check = pxf_run(dir, {"check", "--json", "-j", "1", "i01f0005.pxf"});
        const json file = json::parse(info.out).at(0);
        const json findings = json::parse(check.out).at(0).at("findings");
        const auto [line, format] = first_malformed(findings);
        // Both signs are needed: libf2c prints its diagnostic, which begins with "fmt: ", and then
        // aborts. A signal alone could be another crash.
        const bool stopped = WIFSIGNALED(vorne.status) && vorne.err.rfind("fmt: ", 0) == 0;
        if (!stopped) {
            EXPECT_EQ(line, 0) << what << ": check finds a malformed value on line " << line;
            if (reports_cut_header(findings)) {
                // vorne_pxf reads on through zeros past the end; info, as
                // check, calls the file an error.
                EXPECT_EQ(info.exit_status(), 1) << what;
                EXPECT_FALSE(file.at("error").is_null()) << what;
                return;
            }
            EXPECT_TRUE(file.at("error").is_null()) << what << ": " << file.at("error").dump();
            // The values are compared only while nothing has failed; after a disagreement about
            // where reading stops they would add failures that say nothing new.
            if (!testing::Test::HasFailure())
                expect_same_values(vorne.out, file, what);
            return;
        }
        if (line == 0) {
            // Lines read from bytes past the end of the file are not checked.
            EXPECT_TRUE(reports_cut_header(findings)) << what << ": vorne_pxf stopped\n" << vorne.err;
            return;
        }
        // The same line is not enough: the diagnostic also has to name the format that check gives
        // for that line.
        EXPECT_NE(vorne.err.find("last format: " + format + "\n"), std::string::npos) << what << "\n" << vorne.err;
        // info reads past a malformed value that the geometry does not need.
        const int value_stop = pxf::File(path).header().value_stop_line();
        EXPECT_EQ(file.at("header").size(), static_cast<std::size_t>(value_stop == 0 ? pxf::header_lines : value_stop - 1))
            << what;
        EXPECT_EQ(info.exit_status(), value_stop == 0 ? 0 : 1) << what;
        // Leaves before the repair, which would only carry a disagreement on into the rounds that
        // follow.
        if (testing::Test::HasFailure())
            return;
        repair_value(path, bytes, line);
    }
    // Reached when vorne_pxf still stops after the last round, that is when a repair did not make
    // its line readable.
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
    const std::vector<std::string> bad_integers = {"12.5", "abc", "1-2", "1\x01", "1\r"};
    const std::vector<std::string> reals = {"1.5", "-20.0", "1500", "15E2", "-2.5E3", "1.0D-3", "3 . 2 5", "",
                                            "1.0000000000000000000009", "1.5+3", "+", "1E40", "0.1,7",
                                            "2.5e-3", "-0.0"};
    const std::vector<std::string> bad_reals = {"1.5x", "1e", "..", "1.5\r"};
    const std::vector<std::string> texts = {"TEST", std::string(40, 'A'), "", "a\tb", "x\r", "\xe9t\xe9"};
    const std::vector<std::string> sizes = {"4", "3", "2", "0", "-2", "1"};
    const std::vector<std::string> types = {"u16", "u8", "u32", "U16", ""};
    // Draws one entry, each as likely as the others. The index goes to size() - 1 inclusive, so a
    // pool must not be empty.
    const auto pick = [&random](const std::vector<std::string> &pool) {
        return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
    };
    // True in the given percentage of calls: 90 holds for the numbers 1 to 90 of 1 to 100.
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
        // A line of the ignored kind keeps its default text. The value is drawn before this test,
        // so skipping the line does not shift the random numbers of the lines after it.
        if (field.kind == pxf::ValueKind::ignored)
            continue;
        const std::string name = line.substr(0, line.find(" = "));
        // 94 lines in 100 are regular. Of the other 6 about 1.8 lose the blank after "=", 2.1 lose
        // the "=" itself and 2.1 get 100 characters more, so most files stay close to a real
        // header.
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
    // data_offset is where the pixels begin. Nine in ten of the shorter headers are filled up to
    // it with blanks; the rest let the bytes that follow fall into the header's own area.
    if (chance(90) && file.size() < pxf::data_offset)
        file.resize(pxf::data_offset, ' ');
    // One file in ten is cut at a random length, which may be 0. The others get 0 to 120 bytes
    // after the header, from no image at all to more than two small ones.
    if (chance(10))
        file.resize(std::uniform_int_distribution<std::size_t>(0, file.size())(random));
    else
        file += std::string(std::uniform_int_distribution<std::size_t>(0, 120)(random), '\x05');
    return file;
}

// The sample and every file under tests/data and tests/check.
std::vector<std::filesystem::path> stored_inputs()
{
    std::vector<std::filesystem::path> inputs = {EXAMPLES_DIR "/i01f0005.pxf"};
    for (const char *dir : {TESTS_DATA_DIR, TESTS_CHECK_DIR})
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".pxf")
                inputs.push_back(entry.path());
    // Directory iteration has no fixed order; sorting makes runs, and the order of their failures,
    // repeatable.
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// "data/empty.pxf", "examples/i01f0005.pxf"
std::string stored_name(const std::filesystem::path &input)
{
    // The folder is part of the key because both folders hold a file of the same name, as
    // data/empty.pxf and check/empty.pxf.
    return input.parent_path().filename().string() + "/" + input.filename().string();
}

TEST(PxfAgreement, StoredInputs)
{
    for (const std::filesystem::path &input : stored_inputs())
        expect_agreement(fixture::read_file(input.string()), input.filename().string());
}

// A finding of the reader as pxf check --json writes it.
json finding_json(const pxf::Finding &finding)
{
    json lines = json::array();
    for (const pxf::Place &place : finding.places)
        lines.push_back(place.line);
    // An empty field and the error number 0 mean that there is none and are written as null, so a
    // finding made in C++ compares equal to one parsed from the command's output.
    return {{"line", finding.line},
            {"lines", lines},
            {"severity", finding.error() ? "error" : "warning"},
            {"code", finding.code},
            {"text", finding.text},
            {"field", finding.field.empty() ? json(nullptr) : json(finding.field)},
            {"libf2c_error", finding.libf2c_error == 0 ? json(nullptr) : json(finding.libf2c_error)}};
}

// The findings of every stored input, code@line, as pxf::check gives them
// and pxf check prints them.
const std::map<std::string, std::string> stored_findings = {
    {"examples/i01f0005.pxf", "inexact-real@30"},  // its julian date, to 5 places
    {"data/crlf.pxf", "crlf-header@1"},
    {"data/eight_bit.pxf", ""},
    {"data/empty.pxf", "not-pxf@0"},
    {"data/image2_ends_at_end_of_file.pxf", ""},
    {"data/image2_in_part.pxf", "missing-images@0"},
    {"data/image2_missing.pxf", "missing-images@0"},
    {"data/image2_one_byte_short.pxf", "missing-images@0"},
    {"data/long_header_line.pxf", "long-line@36 no-equals@37 unknown-pixel-type@37"},
    {"data/malformed_integer.pxf", "malformed-value@11"},
    {"data/malformed_real.pxf", "malformed-value@24 missing-images@0"},
    {"data/negative_height.pxf", "negative-pixel-count@0"},
    {"data/negative_size.pxf", "negative-pixel-count@0"},
    {"data/negative_width_and_height.pxf", "negative-sizes@0"},
    {"data/one_pixel.pxf", ""},
    {"data/product_beyond_4_bytes.pxf", "report-capacity@0 missing-images@0"},
    {"data/thirty_two_bit.pxf", ""},
    {"data/three_pixels.pxf", ""},
    {"data/too_large.pxf", "report-capacity@0 missing-images@0"},
    {"data/two_pixels.pxf", ""},
    {"data/unknown_pixel_type.pxf", "unknown-pixel-type@37"},
    {"data/zero_pixels.pxf", "no-pixels@0"},
    {"check/beyond_capacity.pxf", "report-capacity@0 missing-images@0"},
    {"check/blanks.pxf", "not-pxf@0"},
    {"check/blank_inside_number.pxf", "blanks-in-number@4"},
    {"check/both_sizes_negative.pxf", "negative-sizes@0"},
    {"check/bytes_after_images.pxf", "bytes-after-images@0"},
    {"check/dates_disagree.pxf", "dates-disagree@29"},
    {"check/comma_in_number.pxf", "comma-ends-number@3 comma-ends-number@9 no-decimal-point@9"},
    {"check/cr_before_lf.pxf", "cr-in-value@2"},
    {"check/cut_in_image_1.pxf", "missing-images@0"},
    {"check/crlf_header.pxf", "crlf-header@1"},
    {"check/empty.pxf", "not-pxf@0"},
    {"check/ends_in_header.pxf", "truncated-header@25"},
    {"check/header_only.pxf", "missing-images@0"},
    {"check/inexact_real.pxf", "inexact-real@14"},
    {"check/invalid_utf8_text.pxf", "long-text@5"},
    {"check/long_first_line.pxf",
     "long-line@1 no-equals@2 malformed-value@3 malformed-value@6 no-decimal-point@9 malformed-value@11 "
     "malformed-value@14 malformed-value@26 malformed-value@30 malformed-value@31 no-decimal-point@32 "
     "malformed-value@34 unknown-pixel-type@37"},
    {"check/long_last_line.pxf", "long-line@37"},
    {"check/long_line.pxf",
     "long-line@5 long-text@5 no-equals@6 malformed-value@6 no-decimal-point@9 malformed-value@11 "
     "malformed-value@14 malformed-value@26 malformed-value@30 malformed-value@31 no-decimal-point@32 "
     "malformed-value@34 unknown-pixel-type@37"},
    {"check/long_text.pxf", "long-text@2"},
    {"check/malformed_control_byte.pxf", "malformed-value@3"},
    {"check/malformed_integer.pxf", "malformed-value@11"},
    {"check/malformed_real.pxf", "malformed-value@24"},
    {"check/many_findings.pxf",
     "no-decimal-point@9 no-decimal-point@10 no-decimal-point@14 no-decimal-point@15 no-decimal-point@16 "
     "no-decimal-point@17 no-decimal-point@18 no-decimal-point@19 no-decimal-point@20 no-decimal-point@21 "
     "no-decimal-point@22 no-decimal-point@23 no-decimal-point@24 no-decimal-point@26 no-decimal-point@27 "
     "no-decimal-point@28 no-decimal-point@30 no-decimal-point@32 no-decimal-point@34 no-decimal-point@35 "
     "no-decimal-point@36"},
    {"check/negative_pixel_count.pxf", "negative-pixel-count@0"},
    {"check/no_blank_after_equals.pxf", "no-blank-after-equals@3"},
    {"check/no_decimal_point.pxf", "no-decimal-point@9"},
    {"check/no_equals.pxf", "no-equals@5"},
    {"check/no_lf.pxf", "not-pxf@0"},
    {"check/one_byte_after_images.pxf", "bytes-after-images@0"},
    {"check/one_image.pxf", "missing-images@0"},
    {"check/past_integer_width.pxf", "past-width@3"},
    {"check/past_real_width.pxf", "past-width@14"},
    {"check/pixel_type_u3.pxf", "unknown-pixel-type@37"},
    {"check/png.pxf", "not-pxf@0"},
    {"check/quote_in_value.pxf", "malformed-value@24"},
    {"check/real_overflow.pxf", "real-overflow@9"},
    {"check/real_underflow.pxf", "real-underflow@10"},
    {"check/reals_that_hold.pxf", ""},
    {"check/same_finding_on_lines.pxf", "no-equals@5"},
    {"check/sound.pxf", ""},
    {"check/unknown_pixel_type.pxf", "unknown-pixel-type@37"},
    {"check/unread_date.pxf", "unread-date@29"},
    {"check/utf8_text.pxf", "long-text@5"},
    {"check/zero_pixels.pxf", "no-pixels@0"},
    {"check/zero_lines.pxf", "not-pxf@0"},
    {"check/zeros.pxf", "not-pxf@0"},
};

// Every member of every header line, the real's bits as a number.
json header_json(const pxf::Header &header)
{
    json lines = json::array();
    for (const pxf::HeaderLine &line : header.lines()) {
        std::uint32_t real_bits = 0;
        // Comparing the bits rather than the number tells -0.0 from 0.0 and lets a NaN equal
        // itself.
        std::memcpy(&real_bits, &line.real, sizeof real_bits);
        // Names, texts and raw lines go in as binary, because JSON strings have to be UTF-8 and
        // header bytes need not be.
        lines.push_back({line.number, json::binary(std::vector<std::uint8_t>(line.name.begin(), line.name.end())),
                         static_cast<int>(line.kind), line.field, line.integer, real_bits,
                         json::binary(std::vector<std::uint8_t>(line.text.begin(), line.text.end())),
                         json::binary(std::vector<std::uint8_t>(line.raw.begin(), line.raw.end())), line.error,
                         line.window_failed, line.cut, line.start_byte, line.length});
    }
    return lines;
}

json findings_json(const std::vector<pxf::Finding> &findings)
{
    json all = json::array();
    for (const pxf::Finding &finding : findings)
        all.push_back(finding_json(finding));
    return all;
}

std::string codes_of(const std::vector<pxf::Finding> &findings)
{
    std::string codes;
    for (const pxf::Finding &finding : findings)
        codes += (codes.empty() ? "" : " ") + finding.code + "@" + std::to_string(finding.line);
    return codes;
}

// The manual names every code of the command's own table, and none of
// them is a code of the library's.
TEST(PxfFindings, TheManualNamesTheCommandsCodes)
{
    const std::string manual = fixture::read_file(PXF_MANUAL);
    for (const pxf_command::CommandFinding &own : pxf_command::command_codes) {
        std::string shown(own.code);
        // The manual writes a hyphen as \-, so no-pxf-file becomes no\-pxf\-file. After the
        // insertion the hyphen stands one place further on, and the search goes on behind it, at
        // dash + 2; from dash + 1 it would find the same one forever.
        for (std::size_t dash = shown.find('-'); dash != std::string::npos; dash = shown.find('-', dash + 2))
            shown.insert(dash, "\\");
        EXPECT_TRUE(manual.find(".B " + shown) != std::string::npos
                    || manual.find(".BR " + shown) != std::string::npos)
            << own.code;
        // A code in both tables would leave a reader of the output unsure which of the two
        // meanings applies.
        EXPECT_FALSE(pxf::finding_code(own.code)) << own.code;
    }
}

// pxf::check_with_keywords and pxf check give the same findings, member
// for member, on every stored input, and pxf::check and pxf::File::check
// with and without a cache the same but for the keywords' findings: with
// the vorne_pxf group, the findings of the checks before the groups.
TEST(PxfFindings, TheReadersFindingsAreThoseOfTheCommand)
{
    const std::vector<std::filesystem::path> inputs = stored_inputs();
    // Together with the lookup in the loop this makes table and files match one to one: a file
    // without a row fails there, a row without a file here.
    EXPECT_EQ(inputs.size(), stored_findings.size()) << "every stored input has its row in the table";
    fixture::TempDir dir;
    pxf::ValueCache cache; // one for all the files, as a run has
    pxf::CheckOptions vorne_pxf;
    // These two settings are the library's counterpart of --vorne-pxf, which the command runs
    // below are given.
    vorne_pxf.program = &pxf::vorne_pxf_rules;
    vorne_pxf.program_group = true;
    for (const std::filesystem::path &input : inputs) {
        const std::string name = stored_name(input);
        // A fresh cache for each file, against the shared one above: the comparisons below show
        // that what earlier files left behind changes no finding.
        pxf::ValueCache own;
        const std::vector<pxf::Finding> findings = pxf::check_with_keywords(input.string(), own, vorne_pxf);
        const auto row = stored_findings.find(name);
        ASSERT_NE(row, stored_findings.end()) << name << " has no row in the table";
        EXPECT_EQ(codes_of(findings), row->second) << name;
        const json expected = findings_json(findings);
        const Outcome check = pxf_run(dir, {"check", "--vorne-pxf", "--json", "--all-findings", input.string()});
        EXPECT_EQ(json::parse(check.out).at(0).at("findings"), expected) << name;
        const bool errors = std::any_of(findings.begin(), findings.end(), [](const pxf::Finding &f) { return f.error(); });
        EXPECT_EQ(check.exit_status(), errors ? 1 : 0) << name;

        // The text form: a line for each finding, then the summary.
        const Outcome text = pxf_run(dir, {"check", "--vorne-pxf", "--all-findings", input.string()});
        std::string lines;
        for (const pxf::Finding &finding : findings)
            lines += input.string() + (finding.line != 0 ? ":" + std::to_string(finding.line) : "")
                + (finding.error() ? ": error: " : ": warning: ") + finding.text + " [" + finding.code + "]\n";
        // The last "1 file:" is where the summary starts; what precedes it has to be the finding
        // lines and nothing else.
        EXPECT_EQ(text.out.substr(0, text.out.rfind("1 file:")), lines) << name;

        // The reader's own check gives the same but for the keywords'
        // findings, through the cache, which the files before this one have
        // filled and whose last check has left it its lines.
        std::vector<pxf::Finding> read;
        // The two date findings come from the keywords' check, not from the reader's, so they are
        // taken out before comparing with File::check.
        for (const pxf::Finding &finding : findings)
            if (!finding.is(pxf::FindingCode::unread_date) && !finding.is(pxf::FindingCode::dates_disagree))
                read.push_back(finding);
        const json expected_read = findings_json(read);
        {
            const pxf::File file = pxf::File::open(input.string(), cache);
            const pxf::File plain = pxf::File::open(input.string());
            // Headers are compared member by member, since a cached line that differed in a member
            // which no finding uses would pass the comparisons after this.
            EXPECT_EQ(header_json(file.header()), header_json(plain.header())) << name << ", its header through the cache";
            EXPECT_EQ(findings_json(file.check(cache, vorne_pxf)), expected_read) << name << ", with a cache";
            EXPECT_EQ(findings_json(file.check(vorne_pxf)), expected_read) << name << ", without";
            EXPECT_EQ(findings_json(pxf::check_with_keywords(file, cache, vorne_pxf)), expected) << name;
        }
        EXPECT_EQ(findings_json(pxf::check(input.string(), cache, vorne_pxf)), expected_read) << name << ", with a cache";
    }
}

// info and check on every stored input: info fails exactly when check
// finds an error where the header's read stops (or no PXF file at all),
// with that finding, and lists the lines before that line.
TEST(PxfFindings, InfoAndCheckStopAtTheSameLine)
{
    fixture::TempDir dir;
    int cut = 0;
    for (const std::filesystem::path &input : stored_inputs()) {
        const std::string name = stored_name(input);
        const pxf::File file = pxf::File::open(input.string());
        const int stop = file.header().value_stop_line();
        // Adds 1 for each file cut inside its header; the count is checked after the loop.
        cut += file.header().cut_line() != 0;
        const Outcome info = pxf_run(dir, {"info", "--json", input.string()});
        const Outcome text_info = pxf_run(dir, {"info", input.string()});
        const json info_file = json::parse(info.out).at(0);
        const json findings = json::parse(pxf_run(dir, {"check", "--json", "--all-findings", input.string()}).out)
                                  .at(0).at("findings");
        std::optional<json> stopping;
        for (const json &finding : findings) {
            const bool at_stop = stop != 0 && finding.at("severity") == "error"
                && (finding.at("line") == stop
                    || std::find(finding.at("lines").begin(), finding.at("lines").end(), stop)
                        != finding.at("lines").end());
            // The first match is kept. not-pxf counts whatever its line, because such a file has
            // no header line to stop at.
            if (!stopping && (at_stop || finding.at("code") == "not-pxf"))
                stopping = finding;
        }
        if (stop != 0)
            EXPECT_TRUE(stopping) << name << ": check has no error on line " << stop << ", where the read stops";
        EXPECT_EQ(info.exit_status(), stopping ? 1 : 0) << name;
        EXPECT_EQ(text_info.exit_status(), info.exit_status()) << name;
        if (stopping) {
            EXPECT_EQ(info_file.at("error"), *stopping) << name;
            EXPECT_NE(text_info.err.find(stopping->at("text").get<std::string>()), std::string::npos) << name;
            EXPECT_TRUE(info_file.at("width").is_null()) << name;
        } else {
            EXPECT_TRUE(info_file.at("error").is_null()) << name;
            // A malformed value read past is a warning, one for each that check gives.
            std::string warned;
            // info gives its warnings in the order of check's findings, with a note added that the
            // rest of the frame is used, so the whole of standard error can be built and compared.
            for (const json &finding : findings)
                if (finding.at("code") == "malformed-value")
                    warned += input.string() + ":" + std::to_string(finding.at("line").get<int>()) + ": warning: "
                        + finding.at("text").get<std::string>()
                        + "; the line has no value, the rest of the frame is used [malformed-value]\n";
            EXPECT_EQ(text_info.err, warned) << name;
        }
        EXPECT_EQ(info_file.at("header").size(), static_cast<std::size_t>(stop == 0 ? pxf::header_lines : stop - 1))
            << name;
    }
    // Guards the inputs: without files of this kind the loop would pass and leave the case
    // untested.
    EXPECT_GE(cut, 3) << "the inputs hold files cut inside their header";
}

// A file cut anywhere inside its header is an error of info as of check,
// with the line where the read stops: the sample cut after each length.
TEST(PxfFindings, InfoOnAFileCutInsideItsHeader)
{
    fixture::TempDir dir;
    const std::string sample = fixture::read_file(EXAMPLES_DIR "/i01f0005.pxf");
    const std::string path = dir.file("t.pxf");
    std::size_t in_last_line = 0; // three bytes into line 37
    for (int line = 1; line < pxf::header_lines; ++line)
        in_last_line = sample.find('\n', in_last_line) + 1;
    in_last_line += 3;
    // Up to 15 bytes, no line of the file is a header line yet.
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{100},
                                     std::size_t{500}, in_last_line}) {
        fixture::write_file(path, sample.substr(0, length));
        const int stop = pxf::File::open(path).header().stop_line();
        ASSERT_NE(stop, 0) << length;
        const Outcome info = pxf_run(dir, {"info", "t.pxf"});
        const Outcome json_info = pxf_run(dir, {"info", "--json", "t.pxf"});
        const Outcome check = pxf_run(dir, {"check", "t.pxf"});
        EXPECT_EQ(info.exit_status(), 1) << length;
        EXPECT_EQ(json_info.exit_status(), 1) << length;
        EXPECT_EQ(check.exit_status(), 1) << length;
        // check's first line is its first finding, which info has to print unchanged on standard
        // error, with --json too.
        const std::string first_line = check.out.substr(0, check.out.find('\n') + 1);
        EXPECT_EQ(info.err, first_line) << length;
        EXPECT_EQ(json_info.err, first_line) << length;
        const json error = json::parse(json_info.out).at(0).at("error");
        ASSERT_FALSE(error.is_null()) << length;
        // The lengths 0, 1 and 15 hold no header line and so are no PXF file; from 100 bytes on
        // the file is one whose header is cut short, and only then does the error carry the line.
        EXPECT_EQ(error.at("code"), length <= 15 ? "not-pxf" : "truncated-header") << length;
        if (length > 15)
            EXPECT_EQ(error.at("line"), stop) << length;
    }
}

// A few hundred generated files, in shards that CTest runs side by side.
class PxfAgreementGenerated : public testing::TestWithParam<int> {};

TEST_P(PxfAgreementGenerated, Headers)
{
    constexpr int files_per_shard = 60;
    // The seed is the shard's number plus one, so a shard gives the same files on each run and a
    // failure can be repeated from the shard and file number in its message.
    std::mt19937 random(static_cast<std::mt19937::result_type>(GetParam()) + 1);
    for (int n = 0; n < files_per_shard; ++n) {
        const std::string file = random_file(random);
        expect_agreement(file, "generated file " + std::to_string(n) + " of shard " + std::to_string(GetParam()));
        // Stops at the first file that disagrees, as each one costs several program runs.
        if (HasFailure())
            return;
    }
}

// Range leaves out its end: shards 0 to 4 with 60 files each, 300 in all.
INSTANTIATE_TEST_SUITE_P(Shards, PxfAgreementGenerated, testing::Range(0, 5));

TEST(CheckedValues, TheCacheAnswersAsTheReadDoes)
{
    pxf::ValueCache cache;
    using pxf::ValueKind;
    // Goes through the cache on each call and hands back value and error apart, in the shape of
    // parse_pxf_int, which reads without a cache and is the reference.
    const auto read_int = [&cache](std::int32_t number, const char *line, std::int32_t length, std::int32_t &value) {
        const auto answer = pxf::format::read_number(ValueKind::integer, number, line, length, &cache);
        value = answer.integer;
        return answer.error;
    };
    const auto read_real = [&cache](std::int32_t number, const char *line, std::int32_t length, float &value) {
        const auto answer = pxf::format::read_number(ValueKind::real, number, line, length, &cache);
        value = answer.real;
        return answer.error;
    };
    // The first pass meets an empty cache and fills it, the second asks for values already seen;
    // both have to give the answers of the plain read, its errors included.
    for (int pass = 0; pass < 2; ++pass) {
        for (const char *value : {"12", "12.5", "1234567", "123456", "12 ", "x"}) {
            const std::string line = value_line(value);
            const auto length = static_cast<std::int32_t>(line.size());
            // Different starting values, so that two variables nobody wrote to cannot pass for
            // equal results.
            std::int32_t read = -1, remembered = -2;
            const std::int32_t error = pxf::parse_pxf_int(line.data(), length, read);
            EXPECT_EQ(read_int(2, line.data(), length, remembered), error) << value;
            if (error == 0)
                EXPECT_EQ(remembered, read) << value;
        }
        for (const char *value : {"12", "1.5", "1.5x", "15E2"}) {
            const std::string line = value_line(value);
            const auto length = static_cast<std::int32_t>(line.size());
            float read = -1, remembered = -2;
            const std::int32_t error = pxf::parse_pxf_real(line.data(), length, read);
            EXPECT_EQ(read_real(8, line.data(), length, remembered), error) << value;
            if (error == 0)
                EXPECT_EQ(remembered, read) << value;
        }
    }
    std::int32_t value = 0;
    const std::string other_name = "another name = 12";
    EXPECT_EQ(read_int(3, other_name.data(), static_cast<std::int32_t>(other_name.size()), value), 0);
    EXPECT_EQ(value, 12) << "only the value text counts";
    // Line number 3 comes again with another value: an answer kept by line number alone would
    // still be 12.
    const std::string same_line = "n = 13";
    EXPECT_EQ(read_int(3, same_line.data(), static_cast<std::int32_t>(same_line.size()), value), 0);
    EXPECT_EQ(value, 13) << "a line's new value is read, not its last";
}

} // namespace
