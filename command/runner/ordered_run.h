// The runner of pxf check, info and batch export: the work on every file of
// a run, in worker processes, with the output in the order of a serial run,
// written as it comes, in bounded memory.
//
// A subcommand gives a per-file function (Work) that makes a file's Report
// and a writer (Emit) that takes the reports in order; the runner does the
// rest: the walk, the workers, the window of reports that wait for an
// earlier file, and what a worker that ended leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runner/run_items.h"

namespace pxf_command {

// What a file's report says of it, which the subcommand counts: pxf
// check's verdict (sound, warnings, errors, in that order, which its counts
// are indexed by), whether info or sheet did what they were asked (done,
// failed), and an export's four ends (done: exported).
enum class ReportKind : std::int32_t { sound, warnings, errors, done, failed, up_to_date, unfit_masters };

// What the work on one file gives: its text for standard output and for
// standard error, and what it says of the file.
struct Report {
    std::string out;
    std::string err;
    ReportKind kind = ReportKind::sound;
    bool directory = false; // the item is a directory: no report of its own
    std::string file = {};  // the file reported on, for a summary that names it
    // The outputs of the file whose settle is still to come (Pace::settle),
    // in the order the worker made them.
    std::int32_t deferred = 0;
};

using Work = std::function<Report(const Item &)>;

// How a run hands out its files and when their reports are final.
struct Pace {
    // The files a worker takes at a time: 0 for as many as a record of the
    // pipe holds (work that is quick beside the record's passage); 1
    // spreads costly work evenly.
    std::size_t files_per_record = 0;
    // For work whose results become final only in groups (exports synced
    // together): each process gives settle the reports of up to `group`
    // files at a time, in order, before they go out, and the rest when it
    // has no file to work on; settle may change them.
    std::function<void(std::vector<Report> &)> settle;
    std::size_t group = 1;
};
using Emit = std::function<void(const Report &)>;

// How a run ended: by a signal that ends a run (0 for none), with how many
// of the files it had found were not done, and whether it had found them
// all.
struct RunEnd {
    int signal = 0;
    std::size_t not_done = 0;
    bool all_found = true;
};

// Runs work on every item, in up to `jobs` worker processes (and no more
// than four per core, nor than the batches of files handed out), and calls
// emit for each file in the order of the items, as soon as it and every
// file before it are done.  The reader's state and libf2c's are per
// process, so each worker reads one file at a time.  An item that no worker
// reported on, because its worker ended or every worker had ended, is
// emitted with lost(item).  A signal that ends a run stops it: the files
// done are emitted, in their order, and the run says how it ended (the
// caller then ends by the signal, end_by()).
RunEnd run_in_order(Items &items, int jobs, const Work &work, const Work &lost,
                  const Emit &emit, const Pace &pace = {});
// The same for the items of paths.
RunEnd run_in_order(const std::vector<std::string> &paths, int jobs, const Work &work, const Work &lost,
                  const Emit &emit, const Pace &pace = {});

// The default for -j: the number of cores this process may use.
int core_count();

} // namespace pxf_command
