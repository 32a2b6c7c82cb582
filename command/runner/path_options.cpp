#include "runner/path_options.h"

#include "runner/signal_policy.h"
#include "outputs/standard_output.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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
    if (name_ == "-") {
        fd_ = STDIN_FILENO;
        return;
    }
    fd_ = open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    own_fd_ = fd_ >= 0;
    if (fd_ < 0)
        error_ = errno;
}

PathList::~PathList()
{
    if (own_fd_)
        close(fd_);
}

bool PathList::read_more(bool wait)
{
    if (ended_ || error_ != 0)
        return false;
    if (at_ > 0) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    char chunk[1 << 16];
    for (;;) {
        // A signal that ends the run ends the wait for the list's writer
        // too (a read would go on after it).
        pollfd ready{fd_, POLLIN, 0};
        int polled = poll(&ready, 1, 0);
        // What the run has done goes out before it waits for the writer.
        if (polled == 0 && wait) {
            flush_out();
            polled = poll(&ready, 1, -1);
        }
        if (polled == 0)
            return true;
        if (polled < 0 && errno == EINTR && noted_signal() != 0)
            return false;
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) {
            ended_ = true;
            return false;
        }
        if (errno != EINTR) {
            error_ = errno;
            return false;
        }
    }
}

int PathList::waits_on()
{
    if (done_ || error_ != 0 || ended_ || fd_ < 0)
        return -1;
    if (buffer_.find(separator_, at_) != std::string::npos)
        return -1;
    read_more(false);
    if (buffer_.find(separator_, at_) != std::string::npos || ended_ || error_ != 0)
        return -1;
    return fd_;
}

std::optional<Item> PathList::next()
{
    const std::string shown = name_ == "-" ? "standard input" : name_;
    while (!done_) {
        // A signal that ends the run ends the list too, however much of it
        // is still coming.
        if (noted_signal() != 0) {
            done_ = true;
            break;
        }
        const std::size_t end = buffer_.find(separator_, at_);
        // The last name may lack its separator.
        const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
        // A line that no path can be (the list of another form, or one
        // that never ends, as /dev/zero's) ends the list, so that it is
        // never held whole.
        if (stop - at_ >= longest_path) {
            done_ = true;
            return Item{shown + ":" + std::to_string(line_ + 1),
                        std::string(separator_ == '\n' ? "line" : "name") + " of " + std::to_string(longest_path) +
                            " bytes or more: longer than any path, so the list ends here" +
                            (separator_ == '\n' ? " (a list of names that end in NUL bytes needs --null)" : "")};
        }
        if (end == std::string::npos && read_more(true))
            continue;
        if (end == std::string::npos && noted_signal() != 0)
            continue;
        std::string path = buffer_.substr(at_, stop - at_);
        at_ = end == std::string::npos ? buffer_.size() : end + 1;
        ++line_;
        if (end == std::string::npos) {
            done_ = true;
            if (error_ != 0 && path.empty())
                return Item{shown, std::string("cannot read the list of files: ") + std::strerror(error_)};
        }
        // An empty line names no file: the end of a list written by hand.
        if (!path.empty())
            return Item{std::move(path), ""};
    }
    return std::nullopt;
}

std::unique_ptr<Items> items_of(const std::vector<std::string> &paths, const FileList &list)
{
    if (list.from.empty())
        return std::make_unique<Items>(paths);
    auto listed = std::make_shared<PathList>(list.from, list.null);
    return std::make_unique<Items>(paths, [listed]() -> std::optional<Item> { return listed->next(); },
                                   [listed] { return listed->waits_on(); });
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
