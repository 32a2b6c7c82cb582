#include "subcommands/subcommands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "subcommands/header_view.h"
#include "outputs/standard_output.h"

namespace pxf_command {

namespace {

// The part of a list of the subcommands that work on files for command,
// after names; help is not one of them.
std::string command_list_entry(const std::string &names, const CLI::App &command)
{
    if (command.get_name() == "help")
        return "";
    return (names.empty() ? "" : ", ") + command.get_name();
}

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
            names += command_list_entry(names, *command);
        }
        throw CLI::ParseError("unknown subcommand \"" + shown_name(word) + "\"; the subcommands are " + names,
                              CLI::ExitCodes::ExtrasError);
    }
}

// A message of CLI11 about the command line, with each argument in it
// shown as pxf shows a file name (controls and bytes of no UTF-8 escaped),
// so that no argument can make a line of its own or drive the terminal.
std::string shown_message(std::string text, int argc, char **argv)
{
    const auto show = [&text](const std::string &raw) {
        const std::string shown = shown_name(raw);
        if (raw.empty() || shown == raw)
            return;
        for (std::size_t at = text.find(raw); at != std::string::npos; at = text.find(raw, at + shown.size()))
            text.replace(at, raw.size(), shown);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        show(argument);
        if (const std::size_t equals = argument.find('='); argument[0] == '-' && equals != std::string::npos)
            show(argument.substr(equals + 1));
    }
    // Whatever else is left, line by line.
    std::string lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines += shown_text(text.substr(start, end - start)) + '\n';
        start = end + 1;
    }
    return lines + shown_text(text.substr(start));
}

// pxf alone: what it takes, on standard error, as for any usage error.
std::string usage(const CLI::App &app)
{
    std::string text = "usage: pxf SUBCOMMAND [OPTIONS] [PATH ...]\nsubcommands:\n";
    std::size_t widest = 0;
    for (const CLI::App *command : app.get_subcommands({}))
        widest = std::max(widest, command->get_name().size());
    for (const CLI::App *command : app.get_subcommands({})) {
        std::string name = command->get_name();
        name.resize(widest + 1, ' ');
        text += "  " + name + command->get_description() + "\n";
    }
    return text + "pxf help SUBCOMMAND (or pxf SUBCOMMAND --help) tells more.\n";
}

// pxf help, and pxf help SUBCOMMAND: the help of pxf --help and of
// pxf SUBCOMMAND --help, on standard output.
void add_help_command(CLI::App &app)
{
    auto topic = std::make_shared<std::string>();
    CLI::App *command = app.add_subcommand("help", "Show the help of pxf, or of one subcommand.");
    command->add_option("SUBCOMMAND", *topic, "the subcommand to show the help of");
    command->callback([&app, topic] {
        // App::help() of the parent would show the help of the subcommand
        // under way, this one.
        if (topic->empty()) {
            write_out(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal));
            return;
        }
        std::string names;
        for (const CLI::App *other : app.get_subcommands({})) {
            if (other->get_name() == *topic) {
                write_out(other->help("pxf"));
                return;
            }
            names += command_list_entry(names, *other);
        }
        throw CLI::ParseError("unknown subcommand \"" + shown_name(*topic) + "\"; the subcommands are " + names,
                              CLI::ExitCodes::ExtrasError);
    });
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
        std::ostringstream err;
        const int code = app.exit(error, out, err);
        write_out(out.str());
        std::fputs(shown_message(err.str(), argc, argv).c_str(), stderr);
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
    add_combine_command(app, status);
    add_reduce_command(app, status);
    add_sheet_command(app, status);
    add_keywords_command(app, status);
    add_catalog_command(app, status);
    add_help_command(app);
    take_output_error(); // an earlier run's, in a process that runs many
    if (argc <= 1) {
        std::fputs(usage(app).c_str(), stderr);
        return 2;
    }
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
