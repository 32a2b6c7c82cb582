// The files of a pxf run, and the runner that works through them in
// worker processes while the output keeps the order of a serial run.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pxf_command {

// One file to work on: a path as given or found, or a directory that could
// not be searched or holds no PXF file (error says why).  A path given with a name that ends in
// ".pxf" is taken for a file without a look-up, which would cost as much as
// its check: only when its open finds no regular file does the work ask
// whether it is a directory (is_given_directory), whose files the runner
// then works through in its place.
struct Item {
    std::string path;
    std::string error;
    bool may_be_directory = false;
    bool no_pxf_file = false; // the error: a directory without PXF files
};

// The code of an item's error as a finding: "no-pxf-file" or "cannot-open".
const char *item_error_code(const Item &item);

// The paths in order; a directory stands for the files below it whose names
// end in ".pxf" (in any case of letters), in a walk that sorts each
// directory's entries by name and leaves out those whose names begin with
// ".".
std::vector<Item> expand_paths(const std::vector<std::string> &paths);

// What the work on one file gives: its text for standard output and for
// standard error, and a small number the subcommand counts (its meaning is
// the subcommand's).
struct Report {
    std::string out;
    std::string err;
    int kind = 0;
    bool directory = false; // the item is a directory: no report of its own
};

// The files below a directory given by a name that ends in ".pxf", which
// stand in its place, in the walk's order (or its error when it has none).
std::vector<Item> directory_files(const std::string &dir);

// Whether an item that did not open as a regular file is a directory given
// by a name that ends in ".pxf".
bool is_given_directory(const Item &item, bool not_regular);

using Work = std::function<Report(const Item &)>;

// How a run hands out its files and when their reports are final.
struct Pace {
    // The files a worker takes at a time: 0 for as many as a record of the
    // pipe holds (work that is quick beside the record's passage); 1
    // spreads costly work evenly.
    std::size_t files_per_record = 0;
    // For work whose results become final only in groups (exports synced
    // together): each process gives settle the reports of up to `group`
    // files at a time, in order, before they go out, and the rest at its
    // end; settle may change them.
    std::function<void(std::vector<Report> &)> settle;
    std::size_t group = 1;
};
using Emit = std::function<void(const Report &)>;

// Runs work on every file of paths (as expand_paths finds them), in up to
// `jobs` worker processes (and no more than four per core, nor than the
// batches of files handed out), and calls emit for each file in the order
// of expand_paths.  The reader's state and libf2c's are per process, so
// each worker reads one file at a time.  An item that no worker reported
// on, because its worker ended or every worker had ended, is emitted with
// lost(item).
void run_in_order(const std::vector<std::string> &paths, int jobs, const Work &work, const Work &lost,
                  const Emit &emit, const Pace &pace = {});

// The default for -j: the number of cores this process may use.
int core_count();

// Standard output of a run: every write goes through these, so that the
// first that fails is known with its cause.
void write_out(std::string_view bytes);
void flush_out();
// Flushes standard output and gives the errno of its first failed write
// since the last call, or 0; then forgets it.
int take_output_error();

// The reports of a --json run as the items of one JSON array on standard
// output; without --json it writes nothing.
class JsonArray {
public:
    explicit JsonArray(bool json);
    void next(); // before each item
    void close();

private:
    bool json_;
    bool empty_ = true;
};

// The exit status of a run whose reports went to standard output, which it
// flushes: 1 when some file failed, else 0.  A failed write of the output
// is the command line's to report (take_output_error).
int listing_status(bool failed);

} // namespace pxf_command
