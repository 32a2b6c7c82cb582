/*
 * Turns a run's paths into single items, pulled one at a time through next(). The given paths are
 * used up before more_ is asked, and each path is walked to its end before the next begins.
 */
#include "runner/run_items.h"

#include <utility>

namespace pxf_command {

Items::Items(std::vector<std::string> paths, More more, WaitsOn waits_on)
    : paths_(std::move(paths)), more_(std::move(more)), waits_on_(std::move(waits_on))
{
}

int Items::waits_on() const
{
    // next() asks more_ only after the walk and the given paths are used up, so until then there
    // is no outside writer to wait on.
    if ((walk_ && !walk_->over()) || next_path_ < paths_.size() || !waits_on_)
        return -1;
    return waits_on_();
}

std::optional<Item> Items::next()
{
    for (;;) {
        if (walk_)
            if (std::optional<Item> item = walk_->next())
                return item;
        if (next_path_ < paths_.size()) {
            walk_.emplace(paths_[next_path_++]);
            continue;
        }
        walk_.reset();
        if (!more_)
            return std::nullopt;
        std::optional<Item> listed = more_();
        // An error or the end goes straight to the caller; a plain path is walked on the next turn
        // of the loop.
        if (!listed || !listed->error.empty())
            return listed;
        walk_.emplace(std::move(listed->path));
    }
}

std::size_t Items::most_items() const
{
    if (more_)
        return 0;
    // One path without the suffix may be a folder of many files, so the count is unknown.
    for (const std::string &path : paths_)
        if (!pxf::has_pxf_suffix(path))
            return 0;
    return paths_.size();
}

std::vector<Item> expand_paths(const std::vector<std::string> &paths)
{
    std::vector<Item> items;
    Items walk(paths);
    while (std::optional<Item> item = walk.next())
        items.push_back(std::move(*item));
    return items;
}

std::vector<Item> directory_files(const std::string &dir)
{
    std::vector<Item> items;
    pxf::Walk walk = pxf::Walk::folder(dir);
    while (std::optional<Item> item = walk.next())
        items.push_back(std::move(*item));
    return items;
}

} // namespace pxf_command
