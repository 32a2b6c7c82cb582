/*
 * Gathers the paths a command works on, from its arguments and from a list that --files-from
 * names. The options are declared first and checked together once parsed, since both rules span
 * more than one of them. PathList then yields one entry per call: items_of passes it on as a
 * callback, while all_paths reads it to its end. A list that cannot be read becomes an Item with
 * an error, not an exception, so paths already read still count.
 */
#include "path_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pxf_command {

CLI::Option *add_path_options(CLI::App &command, std::vector<std::string> &paths, FileList &list,
                              const std::string &name, const std::string &what)
{
    CLI::Option *path = command.add_option(name, paths, what);
    command.add_option("--files-from", list.from,
                       "also the paths listed in FILE, one a line (- for standard input)")
        ->option_text("FILE");
    command.add_flag("--null", list.null, "the paths of --files-from end with a NUL byte, as find -print0 "
                                             "writes them, rather than a line's end");
    return path;
}

void check_path_options(const std::vector<std::string> &paths, const FileList &list, const std::string &name)
{
    if (paths.empty() && list.from.empty())
        throw CLI::RequiredError(name + " or --files-from");
    if (list.null && list.from.empty())
        throw CLI::ValidationError("--null", "is for the list of --files-from");
}

PathList::PathList(std::string name, bool null) : name_(std::move(name)), separator_(null ? '\0' : '\n')
{
    // Only a stream opened here is marked for the destructor to close; a file really called "-"
    // can be given as "./-".
    if (name_ == "-") {
        stream_ = stdin;
        return;
    }
    // A failed open leaves stream_ null, which next() turns into a single error item.
    stream_ = std::fopen(name_.c_str(), "re");
    own_stream_ = stream_ != nullptr;
}

PathList::~PathList()
{
    if (own_stream_)
        std::fclose(stream_);
    // getdelim allocates and grows this buffer with malloc, hence free.
    std::free(line_);
}

std::optional<Item> PathList::next()
{
    const std::string shown = name_ == "-" ? "standard input" : name_;
    if (done_)
        return std::nullopt;
    if (stream_ == nullptr) {
        done_ = true;
        return Item{shown, std::string("cannot read the list of files: ") + std::strerror(errno)};
    }
    for (;;) {
        // Cleared so that an older error is not reported as this read's; EIO stands in when none
        // is set.
        errno = 0;
        const ssize_t length = getdelim(&line_, &capacity_, separator_, stream_);
        if (length < 0) {
            done_ = true;
            if (std::ferror(stream_))
                return Item{shown, std::string("cannot read the list of files: ") +
                                       std::strerror(errno != 0 ? errno : EIO)};
            return std::nullopt;
        }
        std::size_t size = static_cast<std::size_t>(length);
        // The last entry may lack its separator: "a\n\nb" gives sizes 1, 0 and 1, so "a" and "b"
        // are returned.
        if (size > 0 && line_[size - 1] == separator_)
            --size;
        // An empty line names no file: the end of a list written by hand.
        if (size > 0)
            return Item{std::string(line_, size), ""};
    }
}

std::unique_ptr<Items> items_of(const std::vector<std::string> &paths, const FileList &list)
{
    if (list.from.empty())
        return std::make_unique<Items>(paths);
    // Copies of the callback share this one list and its reading position, and keep it open.
    auto listed = std::make_shared<PathList>(list.from, list.null);
    return std::make_unique<Items>(paths, [listed]() -> std::optional<Item> { return listed->next(); });
}

std::vector<std::string> all_paths(const std::vector<std::string> &paths, const FileList &list,
                                   std::vector<Item> &list_errors)
{
    std::vector<std::string> all = paths;
    if (list.from.empty())
        return all;
    PathList listed(list.from, list.null);
    while (std::optional<Item> item = listed.next()) {
        if (item->error.empty())
            all.push_back(std::move(item->path));
        else
            list_errors.push_back(std::move(*item));
    }
    return all;
}

} // namespace pxf_command
