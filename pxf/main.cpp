// pxf: checks, lists and exports PXF image files, many at once, with the
// same reader as vorne_pxf.
#include <CLI/CLI.hpp>

#include "commands.h"

int main(int argc, char **argv)
{
    CLI::App app{"Check, list and export PXF image files.", "pxf"};
    app.set_version_flag("--version", "pxf " PXF_VERSION);
    app.require_subcommand(1);
    int status = 0;
    pxf_command::add_check_command(app, status);
    pxf_command::add_info_command(app, status);
    pxf_command::add_export_command(app, status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // Help and version are not errors; anything else on the command
        // line is a usage error, status 2 whatever CLI11's own code.
        const int code = app.exit(error);
        return code == 0 ? 0 : 2;
    }
    return status;
}
