// pxf::Walk: the PXF files of a path, in the order every pxf tool gives
// them, found as the walk goes.  Installed, this header is <pxf/walk.h>.
//
//     #include <pxf/file.h>
//     #include <pxf/walk.h>
//
//     pxf::Walk walk("night");                  // a folder, or one file
//     while (std::optional<pxf::WalkEntry> entry = walk.next()) {
//         if (!entry->error.empty())
//             std::cerr << entry->path << ": " << entry->error << '\n';
//         else
//             pxf::check(entry->path);          // or open each, read, ...
//     }
//
// The rule.  A path that is a folder (a link to one included) stands for
// the files below it whose names end in ".pxf", in any case of letters
// (cameras and their file systems differ), and nothing else.  Names that
// begin with "." are left out below a folder given, as ls and the shell's
// patterns leave them out: the copies and temporaries of other programs
// ("._name.pxf" of a copy from a Mac, a transfer's half-written file) and
// folders such as .git.  Links to folders below it are not followed, so that
// no walk runs in a circle.  The order is that of the paths byte by byte,
// with "/" below every other byte, so that a folder's files take its
// name's place: night/a/1.pxf comes before night/a-b.pxf and night/a.pxf.
// Each folder is listed and sorted when the walk reaches it, so a walk
// holds the names of one folder per level, never the whole tree.
//
// A path that is no folder is given as it is; one whose name ends in
// ".pxf" is given without a look-up, as a file (WalkEntry::may_be_folder
// says that its open may find a folder, which is then walked in its
// place).  A folder that cannot be listed is an entry with its error; so is
// a folder given that holds no PXF file at all, since a mistyped path or an
// empty night must not pass for a night without faults.
//
// A Walk is a value of its own: any number may go on at once, in any
// threads, one thread at a time each.  It throws nothing but
// std::bad_alloc.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "findings.h"

namespace pxf {

struct WalkEntry {
    std::string path;
    // Why the path gives no file ("" for a file to read).
    std::string error;
    // A path given with a name that ends in ".pxf", not looked up.
    bool may_be_folder = false;
    // The error says that a folder given holds no PXF file.
    bool no_pxf_file = false;

    // The code of the error as pxf check gives it: "no-pxf-file" or
    // "cannot-open".
    // (The table's codes are literals, so their data ends in a NUL.)
    const char *error_code() const
    {
        return code_of(no_pxf_file ? FindingCode::no_pxf_file : FindingCode::cannot_open).data();
    }
};

// Whether an entry given as a file name (may_be_folder) is a folder, whose
// files then stand in its place (Walk::folder).  Ask it only when the
// entry's open finds no regular file: it costs a look-up.
bool is_folder_given(const WalkEntry &entry);

// Whether a name ends in ".pxf" in any case of letters.
bool has_pxf_suffix(std::string_view name);

// The name of a file without its folders and its ".pxf" (in either case
// of letters); any other name keeps all of itself, so that a name never
// becomes empty.  What an output made of the file is named after.
std::string stem_of(const std::string &path);

// The path of a file below the input it was found in (the longest of
// inputs that is a folder above it); the name alone of a file given
// itself.  A walk gives a folder's files as the folder's name as given, a
// slash if it has none at its end, and the path below it.
std::string below_input(const std::vector<std::string> &inputs, const std::string &path);

class Walk {
public:
    explicit Walk(std::string path);
    // A walk of path as a folder, whatever its name: the folder that an
    // entry with may_be_folder turned out to be.
    static Walk folder(std::string path);
    ~Walk();
    Walk(Walk &&) noexcept;
    Walk &operator=(Walk &&) noexcept;

    // The next entry, or nothing once the walk is over.
    std::optional<WalkEntry> next();
    // Whether the walk is over, known without a look at the disk: next()
    // would give nothing.
    bool over() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    bool as_folder_ = false;
};

} // namespace pxf
