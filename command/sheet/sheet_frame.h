// The part of a night's sheet that one frame makes: its row of the page
// and its two pictures, a thumbnail and a large view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <pxf/file.h>

#include "subcommands/keyword_options.h"
#include "writers/stretch.h"

namespace pxf_command {

class OutputFolder;

// Where the pictures of a sheet go, each folder opened once:
// path/thumbs/ID.png and path/large/ID.png, path ending in "/".
struct SheetFolders {
    std::string path;
    std::shared_ptr<const OutputFolder> root, thumbs, large;
};

// The longest side of a thumbnail and of a large view, in pixels: a
// larger image is shown averaged over blocks of pixels.
constexpr int thumbnail_side = 128;
constexpr int large_side = 1200;

// The name, without folder and ".png", of a file's pictures: the letters of
// its own name that are safe in a URL and a hash of its whole path, so that
// the same path keeps its name from run to run and two paths never share
// one.
std::string picture_id(const std::string &path);

// What sheet_frame made of one file: its row (see sheet_page.h), how many
// pictures it left deferred for OutputFile::settle_deferred(), and the
// lines of any failure to make them.
struct FrameSheet {
    nlohmann::json row;
    int deferred = 0;
    std::string err;
    std::string warnings;  // of maps refused on the way, for standard error: no failure
};

// The row and pictures of the file at path: its key values, findings,
// statistics and the histogram of image 1, and its pictures, stretched by
// the zscale of image 1.  A file that cannot be read gets a row that says
// why.
// The row's member of what gave its keywords (RunKeywords::identity_for).
inline constexpr const char keywords_member[] = "keywords";

// keywords: the map in force for each file and the user's cards.
FrameSheet sheet_frame(const std::string &path, const SheetFolders &out, pxf::ValueCache &cache,
                       RunKeywords &keywords);

// The row's "histogram" of the pixels, range their lowest and highest
// value: {"low", "width", "counts", "below", "above"}, at most 100 bins of
// the same whole width from low on, over the levels and half their span
// beyond each, within the range; "below" and "above" count the pixels
// beyond the first and the last bin.
nlohmann::json histogram_of(const std::vector<std::int32_t> &pixels, Levels range, Levels levels);

// The source's identity as a row records it (device, inode, size, time of
// its last change): a later run makes anew only the rows of files whose
// identity differs.  Null when the file cannot be looked at.
nlohmann::json source_identity(const std::string &path);

} // namespace pxf_command
