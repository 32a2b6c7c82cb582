// libFuzzer target: each input is written as one file, and `pxf check` and
// `pxf info --stats` run on it as the program runs them.  No input may end
// the process: a malformed value, too, is only a finding.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "fuzz_files.h"

namespace {

void run_pxf(std::vector<std::string> args)
{
    CLI::App app{"pxf", "pxf"};
    app.require_subcommand(1);
    int status = 0;
    pxf_command::add_check_command(app, status);
    pxf_command::add_info_command(app, status);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    app.parse(static_cast<int>(argv.size()), argv.data());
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
    run_pxf({"pxf", "check", "-j", "1", "input.pxf"});
    run_pxf({"pxf", "check", "--json", "-j", "1", "input.pxf"});
    run_pxf({"pxf", "info", "--stats", "input.pxf"});
    run_pxf({"pxf", "info", "--json", "--stats", "input.pxf"});
    return 0;
}
