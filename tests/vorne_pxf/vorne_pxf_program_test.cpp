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
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using fixture::default_lines;
using fixture::header;
using fixture::with_value;

using fixture::Outcome;

// How a run is made: standard output to a file of the test's choice or to
// a descriptor, variables added to the environment, SIGINT ignored from the
// start, something done to the running program, and a time limit after
// which the run is killed and counts as hung.
struct RunSetup {
    // Null sends standard output to the file "stdout" in the run's directory, from which
    // run_program reads it back.
    const char *stdout_path = nullptr;
    // Zero or above wins over stdout_path. The test keeps the descriptor and closes it itself,
    // since run_program closes nothing in the parent.
    int stdout_fd = -1;
    // Each entry has the form NAME=value, as putenv takes it.
    std::vector<std::string> environment;
    bool ignore_interrupt = false;
    // Gets the child's pid right after the fork, perhaps before the program has started. The time
    // limit is counted from its return.
    std::function<void(pid_t)> while_running;
    int seconds = 0; // 0: no limit
};

// Forks, sets up the child's descriptors, environment and directory, executes the program and
// waits for it. The outcome carries the raw wait status, so a caller must decode it with WIFEXITED
// or WIFSIGNALED.
Outcome run_program(const fixture::TempDir &dir, const RunSetup &setup = {})
{
    const std::string out_path = setup.stdout_path != nullptr ? setup.stdout_path : dir.file("stdout");
    const std::string err_path = dir.file("stderr");
    // The program, through the emulator on a cross build; arguments are ignored.
    std::vector<std::string> words = fixture::command_words(VORNE_PXF_LAUNCHER, VORNE_PXF);
    words.push_back("ignored-argument");
    // The pointers lead into the strings of words, so words must not change from here to the exec.
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // putenv takes a writable string and keeps the pointer itself, so the child works on a copy
    // that lives until the exec.
    std::vector<std::string> environment = setup.environment;
    pid_t pid = fork();
    if (pid == 0) {
        // Opened before chdir, so a relative path counts from the test's own directory.
        int out = setup.stdout_fd >= 0 ? setup.stdout_fd : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit leaves out the exit hooks and buffered output that the child inherited from the
        // test process. Status 127 fails the status checks of the tests.
        if (out < 0 || err < 0 || chdir(dir.path().c_str()) != 0)
            _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        for (std::string &variable : environment)
            putenv(variable.data());
        // An ignored signal stays ignored across exec, while a handler would be reset to the
        // default.
        if (setup.ignore_interrupt)
            signal(SIGINT, SIG_IGN);
        execvp(argv[0], argv.data());
        // Reached just when execvp has failed.
        _exit(127);
    }
    if (setup.while_running)
        setup.while_running(pid);
    int status = 0;
    bool hung = false;
    if (setup.seconds == 0) {
        waitpid(pid, &status, 0);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(setup.seconds);
        // With WNOHANG, waitpid gives 0 as long as the child runs. When the child has ended, the
        // same call fills in status and reaps it.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // The killed child still has to be reaped. The status then shows SIGKILL, and hung
                // tells the caller that the limit was the reason.
                waitpid(pid, &status, 0);
                hung = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Output sent elsewhere is not read back, so out is empty then and the test has to look at its
    // file or descriptor itself.
    const bool elsewhere = setup.stdout_path != nullptr || setup.stdout_fd >= 0;
    return {elsewhere ? "" : fixture::read_file(out_path),
            fixture::without_emulator_line(fixture::read_file(err_path)), status, hung};
}

// Takes the whole file, header and pixels, and stores it under the name that the program opens.
Outcome run_on(const std::string &file_bytes)
{
    fixture::TempDir dir;
    fixture::write_file(dir.file("i01f0005.pxf"), file_bytes);
    return run_program(dir);
}

// Also serves runs that report an error on standard output, as these too end with status 0 and
// nothing on standard error.
void expect_success(const Outcome &run, const std::string &out)
{
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
}

std::string text_line(const std::string &value)
{
    std::string line = " " + value;
    // A blank and a field of 32 bytes: a short value is filled with zero bytes and a long one cut.
    // "V" gives the blank, V and 31 zero bytes.
    line.resize(33, '\0');
    return line + "\n";
}

// The header lines of the default fixture, with its size and pixel type.
std::string default_report(const std::string &size_line = " 4 3\n", const std::string &type = "u16",
                           const std::string &bits_line = " 16\n")
{
    // Many default values equal the number of their header line, such as 14. to 17., which shows
    // where a printed value comes from. A positive real has a blank in the place of the minus
    // sign, hence the two blanks before it.
    return text_line("TEST CAMERA") + " 12 7\n" + text_line("tester") + " 6 8 9\n" + "  1.5 -20.\n"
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

// The format is the one the value was read with: (I6) for an integer, (F20.6) for a real. Nothing
// of the report may appear, and the run must die by SIGABRT instead of exiting.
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
    // A directory can be opened for reading, so this case needs more than a failed open to be
    // noticed.
    ASSERT_EQ(mkdir(dir.file("i01f0005.pxf").c_str(), 0755), 0);
    expect_success(run_program(dir), " ** Error opening pxf file\n");
}

// Two 3 x 2 images and the report on them.
std::string small_file()
{
    // The smaller pixel lies in the first image at positions 1 and 4 and in the second at position
    // 5. Positions 2 and 6 are ties.
    return header(sized("u16", "3", "2")) + fixture::u16({5, 7, 9, 11, 13, 15}) + fixture::u16({6, 7, 8, 20, 1, 15});
}

std::string small_report()
{
    // Each line holds a pixel of the first image, the one of the second and the smaller of the
    // two, at positions 1, 2, 1000 and the last three. With 6 pixels, position 1000 lies past the
    // data and gives zeros, the last three are 4, 5 and 6, and position 3 (9 and 8) is not shown.
    return default_report(" 3 2\n") + " 5 6 5\n 7 7 7\n 0 0 0\n 11 20 11\n 13 1 1\n 15 15 15\n";
}

TEST(Program, ASuccessfulRunWritesTheHeaderAndSixSampleLines)
{
    expect_success(run_on(small_file()), small_report());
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
    // Without a decimal point, F20.6 takes the last six digits as decimals: 15 is read as 0.000015
    // and printed as 1.49999996E-05.
    lines = with_value(lines, 20, "15");
    lines = with_value(lines, 30, "1.5");
    lines = with_value(lines, 31, "7");
    lines = with_value(lines, 32, "2.5");
    // 48 bytes are two images of 4 x 3 pixels of two bytes each.
    const Outcome run = run_on(header(lines) + std::string(48, '\0'));
    std::string expected = default_report();
    // Replaces the first match. A failed assertion leaves just the lambda, so the test goes on
    // with the line unreplaced.
    auto replace = [&](const std::string &from, const std::string &to) {
        const auto at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    replace(" 12 7\n", " -5 0\n");
    // 12.3 has no exact single-precision form, so nine significant digits show 12.3000002.
    replace("  1.5 -20.\n", "  0.5  12.3000002\n");
    // The third value was given as -0.0 and is printed without its sign.
    replace("  14.  15.  16.  17.\n", "  100.  0.  0.  1.E+10\n");
    replace("  18.  19.  20.\n", "  1.99999995E-05 -273.149994  1.49999996E-05\n");
    replace("  30. 31  32.\n", "  1.5 7  2.5\n");
    expect_success(run, expected + " 0 0 0\n 0 0 0\n 0 0 0\n 0 0 0\n 0 0 0\n 0 0 0\n");
}

TEST(Program, TextFieldsAreWrittenWhole)
{
    // Exactly 32 characters, so the field is full and no zero byte follows.
    auto lines = with_value(default_lines(), 2, "0123456789ABCDEFGHIJKLMNOPQRSTUV");
    lines = with_value(lines, 5, "");
    lines = with_value(lines, 25, "trailing blanks   ");
    lines = with_value(lines, 29, "much longer than the thirty-two characters");
    const Outcome run = run_on(header(lines) + std::string(48, '\0'));
    const std::string out = run.out;
    ASSERT_GE(out.size(), 34u);
    EXPECT_EQ(out.substr(0, 34), " 0123456789ABCDEFGHIJKLMNOPQRSTUV\n");
    // The zero bytes are built by count, because a plain literal would end at the first of them.
    EXPECT_NE(out.find("\n" + std::string(1, ' ') + std::string(32, '\0') + "\n"), std::string::npos)
        << "an empty value leaves the field's zero bytes";
    EXPECT_NE(out.find(text_line("trailing blanks   ")), std::string::npos);
    // The 32 characters that are kept end with the blank after "thirty-two".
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
        const std::string value = l.substr(equals + 3);
        // A decimal point marks a real. The integer 12 gets four blanks in front, which makes its
        // CR the seventh character, just past the six that are read. A value longer than its width
        // would make the subtraction below wrap around.
        const std::size_t width = value.find('.') == std::string::npos ? 6 : 20;
        l = with_value({l}, 1, std::string(width - value.size(), ' ') + value)[0];
    }
    std::string file;
    for (const std::string &l : lines)
        file += l + "\r\n";
    // The pixels begin at byte 4100, so blanks fill the header up to there.
    file.resize(4100, ' ');
    const Outcome run = run_on(file + fixture::u16(std::vector<std::uint32_t>(24, 9)));
    std::string expected = default_report();
    for (const char *text : {"TEST CAMERA", "tester", "V", "2026-12-01", "lab", "u16"}) {
        const std::string plain = text_line(text);
        // The CR takes the place of one zero byte, so the line keeps its length.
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
    // An integer field takes no decimal point, and a real no letter such as the x in the next
    // case.
    expect_malformed(run_on(header(with_value(default_lines(), 11, "12.5"))), "(I6)");
    expect_malformed(run_on(header(with_value(default_lines(), 36, "1.5x"))), "(F20.6)");
    // An empty file reads as zeros; line 3's value begins with a zero byte.
    expect_malformed(run_on(""), "(I6)");
}

TEST(Program, AReportThatCannotBeWrittenFailsTheRun)
{
    // The empty string stands for no input file, so the line that cannot be written is then the
    // message about opening it.
    for (const std::string &file : {small_file(), std::string()}) {
        fixture::TempDir dir;
        if (!file.empty())
            fixture::write_file(dir.file("i01f0005.pxf"), file);
        RunSetup setup;
        // This device can be opened, but writes to it fail with ENOSPC.
        setup.stdout_path = "/dev/full";
        const Outcome run = run_program(dir, setup);
        EXPECT_EQ(run.err, "vorne_pxf: write error on standard output: No space left on device\n");
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
    }
}

TEST(Program, TheInputFileIsNeverChanged)
{
    fixture::TempDir dir;
    const std::string path = dir.file("i01f0005.pxf");
    const std::string file = small_file();
    fixture::write_file(path, file);
    // A modification time far in the past, so that a write to the file would show as a newer one.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);

    const Outcome run = run_program(dir);
    // The last sample line proves that the run read the file to its end; an early stop would leave
    // the file unchanged as well.
    EXPECT_EQ(run.out.substr(run.out.size() - 10), " 15 15 15\n");
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 0);
    // The mask drops the bits of the file type and leaves the permissions.
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_EQ(fixture::read_file(path), file);
}

TEST(Program, TheArraysHold360000PixelsAndNoMore)
{
    std::string frames;
    for (int image = 1; image <= 2; ++image)
        for (int i = 0; i < 360000; ++i)
            frames += static_cast<char>((i * (image == 1 ? 7 : 11) + image) & 0xFF);
    // 600 x 600 is exactly the capacity of 360000.
    const Outcome run = run_on(header(sized("u8", "600", "600")) + frames);
    // Positions 1, 2, 1000, 359998, 359999, 360000 of each image.
    auto pixel = [](int image, long position) {
        // Positions count from 1 and the loop above from 0. Position 1000 gives 999 * 7 + 1 =
        // 6994, whose low byte is 82, and 999 * 11 + 2 = 10991, whose low byte is 239, so its line
        // is " 82 239 82".
        return ((position - 1) * (image == 1 ? 7 : 11) + image) & 0xFF;
    };
    std::string samples;
    for (long position : {1L, 2L, 1000L, 359998L, 359999L, 360000L}) {
        const long a = pixel(1, position), b = pixel(2, position);
        samples += " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(std::min(a, b)) + "\n";
    }
    expect_success(run, default_report(" 600 600\n", "u8", " 8\n") + samples);

    // One pixel too many: the header is still reported, then the error takes the place of the
    // samples, with status 0. The sizes alone decide this, so the file has no pixels.
    expect_success(run_on(header(sized("u8", "360001", "1"))),
                   default_report(" 360001 1\n", "u8", " 8\n")
                       + " ** Error data arrays not large enough\n ** MAXIMSIZE =  360000\n"
                         " ** (WIDTH*HEIGHT) =  360001\n");
}

// The signal injector (signal_inject.cpp) is preloaded into the run.  The
// sanitizer build cannot preload it (its run-time must be the first library
// loaded) and a cross build would preload it into the emulator, so there
// SIGNAL_INJECT is empty and these tests are skipped.
Outcome run_injected(const std::string &point, int signal, bool ignore_interrupt = false)
{
    fixture::TempDir dir;
    fixture::write_file(dir.file("i01f0005.pxf"), small_file());
    RunSetup setup;
    // These variables are set in the child after the fork, so the injector is loaded into the
    // program and not into the test.
    setup.environment = {std::string("LD_PRELOAD=") + SIGNAL_INJECT, "VORNE_INJECT_POINT=" + point,
                         "VORNE_INJECT_SIGNAL=" + std::to_string(signal)};
    setup.ignore_interrupt = ignore_interrupt;
    // At the alloc point, a handler that allocates waits for good on the injector's lock. The
    // limit turns that into a hung outcome.
    setup.seconds = 2;
    return run_program(dir, setup);
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test's body.
#define SKIP_WITHOUT_INJECTOR()                                                              \
    if (std::string(SIGNAL_INJECT).empty())                                                  \
    GTEST_SKIP() << "the signal injector cannot be preloaded in this build"

TEST(Signals, AnInterruptOrATerminationEndsTheRunCleanlyWhereverItLands)
{
    SKIP_WITHOUT_INJECTOR();
    // Until the last check before the exit, the run ends with the signal's
    // line and status 1, at the end of the line under way; during the exit
    // processing the signal is ignored.
    const std::string report = small_report();
    // At first-write the signal lands with half of the buffer written, and the other half must
    // still come out. At alloc it lands inside an allocation, and the report ends after its first
    // line.
    const struct {
        const char *point;
        bool ends_run;
        std::string out;
    } points[] = {
        {"first-write", true, report},
        {"after-write", true, report},
        {"alloc", true, report.substr(0, report.find('\n') + 1)}, // the first write of a line
        {"exit", false, report},
    };
    for (const auto &p : points)
        for (int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(p.point) + " " + strsignal(signal));
            const Outcome run = run_injected(p.point, signal);
            EXPECT_FALSE(run.hung);
            // A hung run was killed, so its output and status would tell nothing more.
            if (run.hung)
                continue;
            if (!p.ends_run) {
                expect_success(run, p.out);
                continue;
            }
            EXPECT_EQ(run.out, p.out);
            EXPECT_EQ(run.err, signal == SIGINT ? "Interrupt\n" : "Killed\n");
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
        }
}

// True once the program waits in a write into a pipe (the emulator of a
// cross build waits there for it).
bool waits_in_pipe_write(pid_t pid)
{
    // The kernel names here the function in which the process sleeps. Matching a part of the name
    // also accepts one with a prefix, and an unreadable file counts as not waiting.
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    return std::getline(wchan, where) && where.find("pipe_write") != std::string::npos;
}

TEST(Signals, AWriteIntoAPipeThatIsNotReadEndsAtTheSignal)
{
    // One page of pipe, filled: the report's write waits for a reader.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    // Non-blocking while filling: if the pipe took less than the filler, the assertion would fail
    // instead of the test waiting for a reader.
    ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    ASSERT_EQ(write(ends[1], filler.data(), filler.size()), 4096);
    // The child shares these flags through the open file. Left non-blocking, its write would fail
    // with EAGAIN instead of waiting.
    ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);

    fixture::TempDir dir;
    fixture::write_file(dir.file("i01f0005.pxf"), small_file());
    RunSetup setup;
    setup.stdout_fd = ends[1];
    setup.seconds = 5;
    setup.while_running = [](pid_t pid) {
        // Looks for up to 500 x 10 ms, about five seconds, and then sends the signal in either
        // case.
        for (int i = 0; i < 500 && !waits_in_pipe_write(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, SIGINT);
    };
    const Outcome run = run_program(dir, setup);
    // With the last writer closed, the read below returns 0 on an empty pipe instead of blocking.
    close(ends[1]);
    std::string piped(8192, '\0');
    // The buffer is twice the filler, so extra bytes would show. A failed read gives -1, which max
    // turns into an empty string instead of a huge size.
    piped.resize(static_cast<std::size_t>(std::max<ssize_t>(read(ends[0], piped.data(), piped.size()), 0)));
    close(ends[0]);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(piped, filler) << "lines that could not be written are dropped";
    EXPECT_EQ(run.err, "Interrupt\n");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
}

TEST(Signals, AnInterruptIgnoredAtTheStartStaysIgnored)
{
    SKIP_WITHOUT_INJECTOR();
    // The injector still raises SIGINT halfway through the write. The whole report and status 0
    // show that the program kept the inherited setting and installed no handler over it.
    expect_success(run_injected("first-write", SIGINT, true), small_report());
}

TEST(Signals, FaultsAndAbortsWriteTheirLineAndAbort)
{
    SKIP_WITHOUT_INJECTOR();
    // Whatever signal is raised, the process must die by SIGABRT, after the line that names the
    // signal raised.
    const struct {
        int signal;
        const char *line;
    } cases[] = {{SIGFPE, "Floating Exception\n"}, {SIGABRT, "IOT Trap\n"}, {SIGQUIT, "Quit signal\n"}};
    for (const auto &c : cases) {
        const Outcome run = run_injected("after-write", c.signal); // the report is out
        // Leaves the whole test, so the cases after a hung one are not run.
        ASSERT_FALSE(run.hung) << c.line;
        EXPECT_EQ(run.out, small_report()) << c.line;
        EXPECT_EQ(run.err, c.line);
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << c.line << run.status;
    }
}

} // namespace
