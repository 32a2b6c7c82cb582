// pxf info: not built yet.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "commands.h"

namespace pxf_command {

void add_info_command(CLI::App &app, int &status)
{
    CLI::App *command = app.add_subcommand("info", "not built yet");
    command->callback([&status] {
        std::fputs("pxf info: not built yet\n", stderr);
        status = 2;
    });
}

} // namespace pxf_command
