// The reports of one process on their way out: those of each item, held
// until the run's pace settles them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "runner/ordered_run.h"
#include "runner/run_items.h"

namespace pxf_command {

// Gives the reports of one item to `take`: its own, or those of the files
// below it when a path given as a file name is a directory.
template <typename Take>
void reports_of(const Item &item, const Work &work, Take take)
{
    Report report = work(item);
    if (!report.directory) {
        take(report, true);
        return;
    }
    const std::vector<Item> found = directory_files(item.path);
    for (std::size_t i = 0; i < found.size(); ++i)
        take(work(found[i]), i + 1 == found.size());
}

// Reports held until the pace settles them: each with its item's index and
// whether it is the item's last.  The groups begin at one report and double
// up to the pace's, so that a run's first lines come after one file's
// settling, not after a whole group's, while a long run settles in whole
// groups.
class Held {
public:
    explicit Held(const Pace &pace) : pace_(pace) {}

    template <typename Out>
    void add(std::size_t index, const Report &report, bool last, Out out)
    {
        reports_.push_back(report);
        places_.push_back({index, last});
        if (!pace_.settle || reports_.size() >= std::min(group_, pace_.group))
            release(out);
    }

    template <typename Out>
    void release(Out out)
    {
        if (pace_.settle && !reports_.empty())
            pace_.settle(reports_);
        for (std::size_t i = 0; i < reports_.size(); ++i)
            out(places_[i].first, reports_[i], places_[i].second);
        reports_.clear();
        places_.clear();
        group_ = std::min(2 * group_, pace_.group);
    }

    bool empty() const { return reports_.empty(); }

private:
    const Pace &pace_;
    std::size_t group_ = 1;
    std::vector<Report> reports_;
    std::vector<std::pair<std::size_t, bool>> places_;
};

} // namespace pxf_command
