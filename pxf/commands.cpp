#include "commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "standard_output.h"

namespace pxf_command {

namespace {

// The first word that is not an option names the subcommand (pxf's own
// options take no value); CLI11 would take an unknown one for a stray
// argument and say only that a subcommand is required.
void refuse_unknown_subcommand(const CLI::App &app, int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] == '-')
            continue;
        std::string names;
        for (const CLI::App *command : app.get_subcommands({})) {
            if (command->check_name(word))
                return;
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        throw CLI::ParseError("unknown subcommand \"" + word + "\"; the subcommands are " + names,
                              CLI::ExitCodes::ExtrasError);
    }
}

int parse_and_run(CLI::App &app, int argc, char **argv, const int &status)
{
    try {
        refuse_unknown_subcommand(app, argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // Help and version are not errors; anything else on the command
        // line is a usage error, status 2 whatever CLI11's own code.  The
        // help goes through write_out, whose failures are seen.
        std::ostringstream out;
        const int code = app.exit(error, out, std::cerr);
        write_out(out.str());
        return code == 0 ? 0 : 2;
    }
    return status;
}

} // namespace

int run_pxf(int argc, char **argv)
{
    CLI::App app{"Check, list and export PXF image files.", "pxf"};
    app.set_version_flag("--version", "pxf " PXF_VERSION);
    app.require_subcommand(1);
    int status = 0;
    add_check_command(app, status);
    add_info_command(app, status);
    add_export_command(app, status);
    add_sheet_command(app, status);
    take_output_error(); // an earlier run's, in a process that runs many
    status = parse_and_run(app, argc, argv, status);
    // Output that was lost must not pass for a verdict on the files.
    if (const int error = take_output_error()) {
        std::fprintf(stderr, "pxf: standard output: %s\n", std::strerror(error));
        return 2;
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
