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

#include "fuzz_files.h"
#include <pxf/pxf.h>
#include "vorne_pxf.h"

namespace {

std::jmp_buf malformed_value_stop;
bool stop_armed = false;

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
    fuzz_files::enter_work_dir("i01f0005.pxf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_files::write_input(data, size);
    if (setjmp(malformed_value_stop) == 0) {
        stop_armed = true;
        write_pxf_report();
    }
    stop_armed = false;
    pxf::close_pxf_file();
    return 0;
}
