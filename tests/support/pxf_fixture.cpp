/*
 * Builds test input as byte strings, stores it in files and runs programs on it. Header text grows
 * from a list of lines, which can be altered one at a time before being joined and padded; pixel
 * bytes are encoded separately and can be appended to it. Programs run in a child process whose
 * output goes to files, to be read back afterwards. File and directory helpers report failed
 * writes and failed directory creation by exceptions, while a failed start of a program shows only
 * in the returned status.
 */
#include "pxf_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fixture {

std::vector<std::string> command_words(const std::string &launcher, const std::string &program)
{
    std::vector<std::string> words;
    std::istringstream split(launcher);
    // Extraction splits at runs of white space and knows no quoting: "emu -L /lib" gives three
    // words, an empty launcher none. The program is added whole, so its path may contain blanks.
    for (std::string word; split >> word;)
        words.push_back(word);
    words.push_back(program);
    return words;
}

std::string without_emulator_line(std::string err)
{
    const std::string emulator_line = "qemu: uncaught target signal ";
    // Only the first match goes, from the phrase through its line end; text before it on the same
    // line stays.
    if (const auto at = err.find(emulator_line); at != std::string::npos)
        err.erase(at, err.find('\n', at) + 1 - at);
    return err;
}

int run_command(std::vector<std::string> words, const std::string &dir, const std::string &out_path,
                const std::string &err_path, std::vector<std::string> environment)
{
    std::vector<char *> argv;
    // These pointers refer into the strings of words, so words must not change before the exec.
    // The null pointer added below ends the list, as execvp requires.
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Both files are opened before chdir, so relative output paths count from the caller's
        // directory, while a relative program path containing a slash counts from dir.
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        for (std::string &variable : environment)
            putenv(variable.data());
        execvp(argv[0], argv.data());
        // Reached only when the exec fails. _exit skips the exit handlers and stream buffers
        // inherited from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::vector<std::string> default_lines()
{
    return {
        "PXF test file",
        line("instrument", "TEST CAMERA"),
        line("run", "12"),
        line("frame", "7"),
        line("observer", "tester"),
        line("count", "6"),
        line("bin x", "8"),
        line("bin y", "9"),
        line("exposure", "1.5"),
        line("temperature", "-20.0"),
        line("width", "4"),
        line("height", "3"),
        "--- optics ---",
        line("r14", "14.0"),
        line("r15", "15.0"),
        line("r16", "16.0"),
        line("r17", "17.0"),
        line("r18", "18.0"),
        line("r19", "19.0"),
        line("r20", "20.0"),
        line("r21", "21.0"),
        line("r22", "22.0"),
        line("r23", "23.0"),
        line("r24", "24.0"),
        line("filter", "V"),
        line("r26", "26.0"),
        line("r27", "27.0"),
        line("r28", "28.0"),
        line("date", "2026-12-01"),
        line("r30", "30.0"),
        line("sequence", "31"),
        line("r32", "32.0"),
        line("site", "lab"),
        line("r34", "34.0"),
        line("r35", "35.0"),
        line("r36", "36.0"),
        line("pixel type", "u16"),
    };
}

std::string line(const std::string &name, const std::string &value)
{
    return name + " = " + value;
}

std::string header(const std::vector<std::string> &lines, bool pad)
{
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    if (pad) {
        // Without this check resize would silently cut a longer text. Exactly 4100 bytes still
        // passes, and an unpadded header may have any length.
        if (text.size() > 4100)
            throw std::runtime_error("header longer than the data offset");
        text.resize(4100, ' ');
    }
    return text;
}

std::vector<std::string> with_value(std::vector<std::string> lines, int number,
                                    const std::string &value)
{
    // A number of 0 wraps to a huge index, so at() throws for it just as for one past the end.
    std::string &l = lines.at(static_cast<std::size_t>(number - 1));
    l = l.substr(0, l.find('=')) + "= " + value;
    return lines;
}

std::string u16(const std::vector<std::uint32_t> &values)
{
    std::string bytes;
    for (std::uint32_t v : values) {
        // Low byte first, whatever the host's order: 0x1234 gives 34 12. Bits above the sixteenth
        // are dropped.
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    }
    return bytes;
}

std::string u32(const std::vector<std::uint32_t> &values)
{
    std::string bytes;
    for (std::uint32_t v : values)
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((v >> shift) & 0xFF);
    return bytes;
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also sets the stream's error state, so this one test covers both opening and
    // writing.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pxf-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The overload with an error code keeps file system errors from being thrown, which would end
    // the program inside a destructor.
    std::filesystem::remove_all(path_, ignored);
}

} // namespace fixture
