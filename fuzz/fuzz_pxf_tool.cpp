// libFuzzer target: each input is written as one file, and `pxf check` and
// `pxf info --stats` run on it as the program runs them.  No input may end
// the process: a malformed value, too, is only a finding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "subcommands/subcommands.h"
#include "fuzz_files.h"

namespace {

void run_pxf(std::vector<std::string> args)
{
    const int status = pxf_command::run_pxf(std::move(args));
    if (status != 0 && status != 1)
        std::abort(); // a usage error cannot come from a file
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_files::enter_work_dir("input.pxf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_files::write_input(data, size);
    run_pxf({"check", "-j", "1", "input.pxf"});
    run_pxf({"check", "--json", "-j", "1", "input.pxf"});
    run_pxf({"info", "--stats", "input.pxf"});
    run_pxf({"info", "--json", "--stats", "input.pxf"});
    return 0;
}
