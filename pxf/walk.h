// The files of a pxf run: its paths, each walked by the library's rule
// (<pxf/walk.h>), one after the other, as the run goes.
#pragma once

#include <pxf/walk.h>

#include <cstddef>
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
// is done.
class Items {
public:
    explicit Items(std::vector<std::string> paths);
    std::optional<Item> next();
    // How many items there are at most when every path is a file name,
    // each one item; 0 when that is not known.
    std::size_t most_items() const;

private:
    std::vector<std::string> paths_;
    std::size_t next_path_ = 0;
    std::optional<pxf::Walk> walk_;
};

// All the items of paths, for the runs that need them all before they begin.
std::vector<Item> expand_paths(const std::vector<std::string> &paths);

// The files below a folder given by a name that ends in ".pxf", which
// stand in its place, in the walk's order (or its error when it has none).
std::vector<Item> directory_files(const std::string &dir);

} // namespace pxf_command
