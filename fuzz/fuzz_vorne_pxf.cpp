// libFuzzer target: each input is written as "i01f0005.pxf" and the whole
// report is made from it, as the program makes it.
//
// A malformed numeric header value ends the program by design: libf2c
// writes its diagnostic and calls sig_die(" IO", 1), which would abort.
// Here, and only in this build, that one call jumps back to the harness; any
// other abort, and every sanitizer finding, stays a crash.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "pxf.h"
#include "vorne_pxf.h"

namespace {

std::jmp_buf malformed_value_stop;
bool stop_armed = false;
std::string work_dir;

void remove_work_dir()
{
    unlink("i01f0005.pxf");
    rmdir(work_dir.c_str());
}

void write_input(const std::uint8_t *data, std::size_t size)
{
    int fd = open("i01f0005.pxf", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror("i01f0005.pxf");
        std::abort();
    }
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) {
            std::perror("i01f0005.pxf");
            std::abort();
        }
        written += static_cast<std::size_t>(n);
    }
    close(fd);
}

} // namespace

extern "C" void sig_die(const char *message, int kill)
{
    if (stop_armed && kill == 1 && std::strcmp(message, " IO") == 0)
        std::longjmp(malformed_value_stop, 1);
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every input is written in a directory of this run's own.
    const char *base = std::getenv("TMPDIR");
    work_dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pxf-fuzz-XXXXXX";
    if (mkdtemp(work_dir.data()) == nullptr || chdir(work_dir.c_str()) != 0) {
        std::perror("fuzz directory");
        std::abort();
    }
    std::atexit(remove_work_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    write_input(data, size);
    if (setjmp(malformed_value_stop) == 0) {
        stop_armed = true;
        write_pxf_report();
    }
    stop_armed = false;
    pxf::close_pxf_file();
    return 0;
}
