#include "runner/ordered_run.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "runner/held_reports.h"
#include "runner/signal_policy.h"
#include "outputs/standard_output.h"
#include "runner/worker_pool.h"

namespace pxf_command {

namespace {

// The reports that wait for an earlier file, at most: beyond either bound
// no more files go out until the earliest comes back, so that a run's
// memory stays the same from a thousand files to millions.  The window
// holds more files than the pipe and the workers do, so that it holds no
// worker back while the files come back in turn.
constexpr std::size_t window_files = 8192;
constexpr std::size_t window_bytes = std::size_t{8} << 20;

// More workers than this only wait for each other and for the disk.
std::size_t most_workers()
{
    return 4 * static_cast<std::size_t>(core_count());
}

// The file under way when a signal comes is done whole, and the rest are
// not begun.
RunEnd run_serially(Items &items, const Work &work, const Pace &pace, const Emit &emit)
{
    const auto out = [&emit](std::size_t, const Report &report, bool) { emit(report); };
    Held held(pace);
    RunEnd end;
    for (;;) {
        if (noted_signal() != 0) {
            end.all_found = false;
            break;
        }
        std::optional<Item> item = items.next();
        if (!item) {
            end.all_found = noted_signal() == 0;
            break;
        }
        reports_of(*item, work, [&](const Report &report, bool last) { held.add(0, report, last, out); });
        flush_out_when_due();
    }
    held.release(out);
    return end;
}

Report &assigned(Report &report, const WorkerPool::ReportView &view)
{
    report.out.assign(view.out);
    report.err.assign(view.err);
    report.kind = view.kind;
    report.deferred = view.deferred;
    report.directory = false;
    report.file.assign(view.file);
    return report;
}

std::size_t size_of(const Report &report)
{
    return report.out.size() + report.err.size();
}

// The parent's side of a parallel run: the items go out in records as the
// walk finds them, while the window has room, and the reports are
// written in the order of the items as soon as each is in with all before
// it.
class OrderedRun {
public:
    OrderedRun(Items &items, WorkerPool &pool, const Work &work, const Work &lost, const Emit &emit,
               const Pace &pace)
        : items_(items), pool_(pool), work_(work), lost_(lost), emit_(emit), pace_(pace),
          record_(pace.files_per_record)
    {
    }

    RunEnd run()
    {
        for (;;) {
            if (noted_signal() != 0)
                break;
            // What is done goes out first, so that the window's room is
            // known before it is filled: a window that emptied after the
            // fill would leave the run waiting for files not yet handed out.
            emit_ready();
            fill();
            if (pool_.started() && !pool_.alive() && noted_signal() == 0) {
                lose_all();
                continue_without_workers();
                break;
            }
            // The fill stops only when the record should go: it is full,
            // the window is, the items ended, or the list has to be waited
            // for.
            if (!record_.empty()) {
                send();
                continue;
            }
            if (exhausted_)
                break;
            // Files the parent did itself, in the fill, may be what the
            // window waits for.
            if (emit_ready())
                continue;
            wait(false, list_);
        }
        pool_.close_tasks();
        while (pool_.alive())
            wait(false);
        pool_.end();
        RunEnd end;
        end.signal = noted_signal();
        end.all_found = exhausted_ && !cut_short_;
        if (end.signal == 0) {
            lose_all();
            emit_ready();
            return end;
        }
        // The files done after one that is not are written too, in order.
        for (Slot &s : window_)
            if (s.arrived)
                for (const Report &report : s.reports)
                    emit_(report);
            else
                ++end.not_done;
        window_.clear();
        return end;
    }

private:
    struct Slot {
        Item item;
        std::vector<Report> reports;
        bool arrived = false;
    };

    Slot &slot(std::size_t index) { return window_[index - emitted_]; }
    bool room() const { return window_.size() < window_files && held_bytes_ < window_bytes; }

    // Takes items into the record while it and the window have room.
    void fill()
    {
        list_ = -1;
        while (!waiting_ && !exhausted_ && room()) {
            // A list that another program writes as it goes is waited for
            // beside the workers, so that what they have done goes out
            // meanwhile.
            const int list = items_.waits_on();
            if (list >= 0 && !window_.empty()) {
                list_ = list;
                return;
            }
            std::optional<Item> item = items_.next();
            if (!item) {
                exhausted_ = true;
                cut_short_ = noted_signal() != 0;
                return;
            }
            const std::size_t index = emitted_ + window_.size();
            window_.push_back({std::move(*item), {}, false});
            if (!record_.add(index, window_.back().item)) {
                if (record_.empty())
                    work_here(index); // too long for a record
                else
                    waiting_ = index;
            }
        }
    }

    void send()
    {
        switch (pool_.send(record_)) {
        case WorkerPool::Sent::full:
            // Reports are taken meanwhile, so that no worker waits on the
            // parent while the parent waits on the workers.
            wait(true);
            return;
        case WorkerPool::Sent::no_worker:
            TaskRecord::items_in(record_.bytes(), [this](std::size_t i, const Item &) { work_here(i); });
            break;
        case WorkerPool::Sent::sent: break;
        }
        record_.clear();
        if (waiting_ && !record_.add(*waiting_, slot(*waiting_).item))
            work_here(*waiting_);
        waiting_.reset();
    }

    // What is written goes out before the parent sleeps (the pool's wait
    // flushes it then), and while it is kept busy, every tenth of a second.
    void wait(bool want_room, int list = -1)
    {
        flush_out_when_due();
        pool_.wait(
            want_room, list,
            [this](std::size_t index, const WorkerPool::ReportView &view, bool last) {
                if (index < emitted_ || index >= emitted_ + window_.size())
                    return;
                Slot &s = slot(index);
                // The next file's only report goes out as it comes, in a
                // report kept for that: most come so, and each would
                // otherwise be copied and freed once more.
                if (index == emitted_ && last && s.reports.empty()) {
                    emit_(assigned(passing_, view));
                    window_.pop_front();
                    ++emitted_;
                    return;
                }
                s.reports.push_back(spare_report());
                held_bytes_ += size_of(assigned(s.reports.back(), view));
                s.arrived = last;
            },
            [this](std::size_t first, std::size_t count) {
                // A worker that a signal ended lost nothing: its files are
                // not done.
                if (noted_signal() != 0)
                    return;
                for (std::size_t i = std::max(first, emitted_); i < first + count && i < emitted_ + window_.size(); ++i)
                    lose(i);
            });
    }

    // Whatever a worker took but never reported: it ended on that file.
    void lose(std::size_t index)
    {
        Slot &s = slot(index);
        if (s.arrived)
            return;
        for (const Report &report : s.reports)
            held_bytes_ -= size_of(report);
        s.reports = {lost_(s.item)};
        held_bytes_ += size_of(s.reports.front());
        s.arrived = true;
    }

    void lose_all()
    {
        for (std::size_t i = emitted_; i < emitted_ + window_.size(); ++i)
            lose(i);
        record_.clear();
        waiting_.reset();
    }

    // Once every worker has ended, so are the files that no worker took.
    void continue_without_workers()
    {
        emit_ready();
        while (std::optional<Item> item = items_.next())
            emit_(lost_(*item));
    }

    // The parent works on an item itself: one too long for a record, or
    // every item when no worker could start.
    void work_here(std::size_t index)
    {
        const auto out = [this](std::size_t i, const Report &report, bool last) {
            Slot &s = slot(i);
            held_bytes_ += size_of(report);
            s.reports.push_back(report);
            s.arrived = last;
        };
        Held held(pace_);
        reports_of(slot(index).item, work_,
                   [&](const Report &report, bool last) { held.add(index, report, last, out); });
        held.release(out);
    }

    // The reports that wait for an earlier file are copied into reports
    // that went out before, whose memory they reuse.
    Report spare_report()
    {
        if (spare_.empty())
            return {};
        Report report = std::move(spare_.back());
        spare_.pop_back();
        return report;
    }

    void keep_spare(std::vector<Report> &reports)
    {
        for (Report &report : reports)
            if (spare_.size() < most_spare)
                spare_.push_back(std::move(report));
    }

    // Whether any went out.
    bool emit_ready()
    {
        const std::size_t before = emitted_;
        while (!window_.empty() && window_.front().arrived) {
            for (const Report &report : window_.front().reports) {
                emit_(report);
                held_bytes_ -= size_of(report);
            }
            keep_spare(window_.front().reports);
            window_.pop_front();
            ++emitted_;
        }
        pool_.forget_below(emitted_);
        return emitted_ != before;
    }

    Items &items_;
    WorkerPool &pool_;
    const Work &work_;
    const Work &lost_;
    const Emit &emit_;
    const Pace &pace_;
    TaskRecord record_;
    std::deque<Slot> window_; // the items from emitted_ on
    std::size_t emitted_ = 0;
    std::size_t held_bytes_ = 0;
    Report passing_; // the report that goes out as it comes
    static constexpr std::size_t most_spare = 256;
    std::vector<Report> spare_;
    std::optional<std::size_t> waiting_; // an item that did not fit the record
    bool exhausted_ = false;
    bool cut_short_ = false; // the items ended by a signal
    int list_ = -1; // the list to wait on beside the workers
};

} // namespace

RunEnd run_in_order(Items &items, int jobs, const Work &work, const Work &lost, const Emit &emit, const Pace &pace)
{
    // Paths given as file names are as many files, and need no more
    // workers; one file or one process needs none.
    std::size_t workers = std::min(static_cast<std::size_t>(std::max(jobs, 1)), most_workers());
    if (items.most_items() != 0)
        workers = std::min(workers, items.most_items());
    note_signals();
    RunEnd end;
    WorkerPool pool(work, pace, workers);
    if (workers <= 1 || !pool.open())
        end = run_serially(items, work, pace, emit);
    else
        end = OrderedRun(items, pool, work, lost, emit, pace).run();
    end.signal = noted_signal();
    keep_signals();
    return end;
}

RunEnd run_in_order(const std::vector<std::string> &paths, int jobs, const Work &work, const Work &lost,
                    const Emit &emit, const Pace &pace)
{
    Items items(paths);
    return run_in_order(items, jobs, work, lost, emit, pace);
}

int core_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(CPU_COUNT(&set), 1);
    return std::max(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), 1);
}

} // namespace pxf_command
