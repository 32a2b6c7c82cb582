// The paths a subcommand works on: its PATH arguments and the lists of
// --files-from (one path a line, or NUL-separated with --null, as
// find -print0 writes them), read as the run goes.  Every subcommand that
// takes files adds them here, so that all take them alike.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/run_items.h"

namespace CLI {
class App;
class Option;
}

namespace pxf_command {

// The list of --files-from.
struct FileList {
    std::string from; // "" for none, "-" for standard input
    bool null = false;
};

// Adds the positional paths (named name, described by what) and
// --files-from and --null to command; the positional option, for a
// subcommand's own checks.  A run needs a path or a list:
// check_path_options says so.
CLI::Option *add_path_options(CLI::App &command, std::vector<std::string> &paths, FileList &list,
                              const std::string &name, const std::string &what);
// Throws CLI's usage error when the options give no path, or --null
// without a list.
void check_path_options(const std::vector<std::string> &paths, const FileList &list, const std::string &name);

// The paths of a list, one at a time; an error of the list is an item of
// the list's name with the error ("NAME:LINE" for one of its lines).  A
// line of longest_path bytes or more is no path (the system takes none so
// long) and ends the list with its error; a signal that ends the run ends
// the list.
class PathList {
public:
    static constexpr std::size_t longest_path = 4096;
    PathList(std::string name, bool null);
    ~PathList();
    PathList(const PathList &) = delete;
    PathList &operator=(const PathList &) = delete;

    // The next path, or the list's error as an item; nothing at the end.
    std::optional<Item> next();
    // The descriptor to wait on when next() would wait for a writer of the
    // list (a pipe's), or -1.
    int waits_on();

private:
    // Reads what the list has now, or waits for it; false at its end or
    // an error (error_ says which).
    bool read_more(bool wait);

    std::string name_;
    char separator_;
    int fd_ = -1;
    bool own_fd_ = false;
    bool done_ = false;
    bool ended_ = false; // read to its end
    int error_ = 0;
    std::string buffer_;
    std::size_t at_ = 0;
    std::size_t line_ = 0; // the lines taken
};

// The items of the options: the paths, then those of the list, each walked.
std::unique_ptr<Items> items_of(const std::vector<std::string> &paths, const FileList &list);
// The paths and those of the list, read whole, for a run that walks them
// twice; an error of the list is given to list_error.
std::vector<std::string> all_paths(const std::vector<std::string> &paths, const FileList &list,
                                   std::vector<Item> &list_errors);

} // namespace pxf_command
