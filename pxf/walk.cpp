/*
 * Turns a run's paths into one stream of items, starting the walk of a path only when the one
 * before has no more to give; the functions at the end collect a whole stream into a vector.
 */
#include "walk.h"

#include <utility>

namespace pxf_command {

Items::Items(std::vector<std::string> paths) : paths_(std::move(paths)) {}

std::optional<Item> Items::next()
{
    for (;;) {
        if (walk_)
            if (std::optional<Item> item = walk_->next())
                return item;
        if (next_path_ == paths_.size())
            return std::nullopt;
        walk_.emplace(paths_[next_path_++]);
    }
}

std::size_t Items::most_items() const
{
    // A single name without the suffix may be a folder of many files, so it makes the whole count
    // unknown.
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
    // Walked as a folder outright, since the suffix would have the name taken for a file.
    pxf::Walk walk = pxf::Walk::folder(dir);
    while (std::optional<Item> item = walk.next())
        items.push_back(std::move(*item));
    return items;
}

} // namespace pxf_command
