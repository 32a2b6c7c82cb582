// The work of a program on many files at once, on the threads of this
// process (thread_pool.h): what the Python package's dask stack, check
// and table need of each file, so that its extension only converts.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pxf/file.h>
#include <pxf/table.h>
#include <pxf/walk.h>

namespace pxf {

// The files of paths in the walk's order; a path given as a file name that
// is a folder stands for the files below it, as in pxf check.
std::vector<WalkEntry> walk_all(const std::vector<std::string> &paths);

// What a stack of images needs of a file, and the status of the very file
// opened.
struct FileDescription {
    std::int32_t height = 0, width = 0, bits = 0;
    std::int64_t images = 0;
    std::string pixel_type;
    struct stat info = {};
};

// Each file's description, in the order of paths, on up to threads
// threads; none for a file that cannot give image `image` (its header does
// not read through, it holds no such image, or its pixel type is unknown),
// which the caller reads again for its own error.
std::vector<std::optional<FileDescription>> describe_files(const std::vector<std::string> &paths,
                                                           std::int64_t image, int threads);

// pxf check's findings of each entry of walks, in their order, on up to
// threads threads; an entry that holds a walk's error has that one finding.
std::vector<std::vector<Finding>> check_entries(const std::vector<WalkEntry> &entries, int threads);

// A row of pxf info --table: the file and its values of the keys.
struct FileRow {
    std::string path;
    std::vector<TableValue> values;
};

// The rows of the files of paths (walk_all), in the walk's order, on up
// to threads threads; map_of, when given, the map in force for a file's
// path, asked on the calling thread before the rows are made (what it
// throws, table_rows throws).
std::vector<FileRow> table_rows(const std::vector<std::string> &paths, const std::vector<std::string> &keys,
                                int threads,
                                const std::function<std::shared_ptr<const KeywordMap>(const std::string &)> &map_of = {});

} // namespace pxf
