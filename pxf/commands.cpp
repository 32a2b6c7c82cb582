#include "commands.h"

#include <CLI/CLI.hpp>

namespace pxf_command {

int run_pxf(int argc, char **argv)
{
    CLI::App app{"Check, list and export PXF image files.", "pxf"};
    app.set_version_flag("--version", "pxf " PXF_VERSION);
    app.require_subcommand(1);
    int status = 0;
    add_check_command(app, status);
    add_info_command(app, status);
    add_export_command(app, status);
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

int run_pxf(std::vector<std::string> args)
{
    args.insert(args.begin(), "pxf");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return run_pxf(static_cast<int>(args.size()), argv.data());
}

} // namespace pxf_command
