// The input file of a fuzz target: each input is written to one file in a
// directory of the run's own, removed with it at exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace fuzz_files {

inline std::string &work_dir()
{
    static std::string dir;
    return dir;
}

inline const char *&input_name()
{
    static const char *name = nullptr;
    return name;
}

inline void remove_work_dir()
{
    unlink(input_name());
    rmdir(work_dir().c_str());
}

// Makes the directory (under TMPDIR) the working directory; inputs go to
// `name` there.
inline void enter_work_dir(const char *name)
{
    const char *base = std::getenv("TMPDIR");
    work_dir() = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pxf-fuzz-XXXXXX";
    input_name() = name;
    if (mkdtemp(work_dir().data()) == nullptr || chdir(work_dir().c_str()) != 0) {
        std::perror("fuzz directory");
        std::abort();
    }
    std::atexit(remove_work_dir);
}

inline void write_input(const std::uint8_t *data, std::size_t size)
{
    const int fd = open(input_name(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror(input_name());
        std::abort();
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) {
            std::perror(input_name());
            std::abort();
        }
        written += static_cast<std::size_t>(n);
    }
    close(fd);
}

} // namespace fuzz_files
