// The files of a pxf run: its paths, each walked by the library's rule
// (<pxf/walk.h>), one after the other, as the run goes.
#pragma once

#include <pxf/walk.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pxf_command {

// One file to work on: a path as given or found, or a folder that could
// not be searched or holds no PXF file (error says why).  A path given with
// a name that ends in ".pxf" is taken for a file without a look-up, which
// would cost as much as its check: only when its open finds no regular
// file does the work ask whether it is a folder (pxf::is_folder_given),
// whose files then stand in its place (directory_files).
using Item = pxf::WalkEntry;

// The items of a run's paths in order, each path walked when the one before
// is done: the paths given, then those that `more` gives as it is asked
// (an item without an error is a path to walk, one with an error is taken
// as it is), until it gives nothing.
class Items {
public:
    using More = std::function<std::optional<Item>()>;
    // The descriptor to wait on when more would wait for its source, or -1.
    using WaitsOn = std::function<int()>;
    explicit Items(std::vector<std::string> paths, More more = {}, WaitsOn waits_on = {});
    std::optional<Item> next();
    // How many items there are at most when every path is a file name,
    // each one item; 0 when that is not known.
    std::size_t most_items() const;
    // The descriptor to wait on when next() would wait for another
    // program (the writer of a list), or -1; a walk of folders never waits
    // so.
    int waits_on() const;

private:
    std::vector<std::string> paths_;
    std::size_t next_path_ = 0;
    More more_;
    WaitsOn waits_on_;
    std::optional<pxf::Walk> walk_;
};

// All the items of paths, for the runs that need them all before they begin.
std::vector<Item> expand_paths(const std::vector<std::string> &paths);

// The files below a folder given by a name that ends in ".pxf", which
// stand in its place, in the walk's order (or its error when it has none).
std::vector<Item> directory_files(const std::string &dir);

} // namespace pxf_command
