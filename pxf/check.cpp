// pxf check: not built yet.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "commands.h"

namespace pxf_command {

void add_check_command(CLI::App &app, int &status)
{
    CLI::App *command = app.add_subcommand("check", "not built yet");
    command->callback([&status] {
        std::fputs("pxf check: not built yet\n", stderr);
        status = 2;
    });
}

} // namespace pxf_command
