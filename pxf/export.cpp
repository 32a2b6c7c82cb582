// pxf export: not built yet.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "commands.h"

namespace pxf_command {

void add_export_command(CLI::App &app, int &status)
{
    CLI::App *command = app.add_subcommand("export", "not built yet");
    command->callback([&status] {
        std::fputs("pxf export: not built yet\n", stderr);
        status = 2;
    });
}

} // namespace pxf_command
