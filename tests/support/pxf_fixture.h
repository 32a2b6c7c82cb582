// Builds PXF files for the tests: a 37-line header and pixel bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace fixture {

// The 37 header lines of a small, valid 16-bit 4 x 3 file, without LFs;
// element i is header line i + 1.  No two numeric values are the same, so
// that fields which trade places show.
std::vector<std::string> default_lines();

// "name = value".
std::string line(const std::string &name, const std::string &value);

// The lines joined with LF (one after each), padded with blanks to the
// pixel data at byte 4100 when pad is set.
std::string header(const std::vector<std::string> &lines, bool pad = true);

// A header with the value of line `number` (1-based) replaced.
std::vector<std::string> with_value(std::vector<std::string> lines, int number,
                                    const std::string &value);

std::string u16(const std::vector<std::uint32_t> &values);
std::string u32(const std::vector<std::uint32_t> &values);

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);

// The words that run program: the launcher's (an emulator on a cross
// build, blank-separated, may be empty) and the program's path.
std::vector<std::string> command_words(const std::string &launcher, const std::string &program);

// Standard error without the line in which the emulator of a cross build
// reports a fatal signal of its guest.
std::string without_emulator_line(std::string err);

// What a run of a program left: its standard output and error and its
// status as from waitpid; hung when it was killed at a time limit.
struct Outcome {
    std::string out, err;
    int status;
    bool hung = false;
    int exit_status() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs words[0] with the rest as its arguments in directory dir, standard
// output and error written to the two paths, the variables of environment
// ("NAME=value") added to its own; returns the status as from waitpid.
int run_command(std::vector<std::string> words, const std::string &dir, const std::string &out_path,
                const std::string &err_path, std::vector<std::string> environment = {});

// A fresh empty directory, removed with everything in it by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace fixture
