// The worker processes of a parallel run: each takes records of items from
// one pipe that all share, works on them, and sends the reports back
// through a pipe of its own, each marked with its item's index.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/ordered_run.h"

namespace pxf_command {

// Items travel to the workers in records of one pipe, each written and
// read whole (the pipe keeps a write of this size in one piece), so that
// every worker takes the next record when it is free.  The items of a
// record have consecutive indices.
constexpr std::size_t record_size = PIPE_BUF;

class TaskRecord {
public:
    // most: the items a record may hold, 0 for as many as fit.
    explicit TaskRecord(std::size_t most) : most_(most) {}

    // false when the item does not fit in what is left of the record.
    bool add(std::size_t index, const Item &item);
    bool empty() const { return count_ == 0; }
    // The record as written: its length first, the rest unused.
    const char *bytes();
    void clear();

    // Gives take(index, item) for each item of a record's bytes.
    static void items_in(const char *bytes, const std::function<void(std::size_t, Item)> &take);

private:
    char bytes_[record_size] = {};
    std::size_t used_ = sizeof(std::uint32_t);
    std::size_t most_;
    std::size_t count_ = 0;
};

class WorkerPool {
public:
    // Up to most workers, each running work at pace.
    WorkerPool(const Work &work, const Pace &pace, std::size_t most);
    // Ends the run's side of the pipes and waits for every worker.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // The pipe of the records; false when it cannot be made.
    bool open();

    enum class Sent { sent, full, no_worker };
    // Puts the record in the pipe, and starts a worker for it while there
    // are fewer than most: full when the pipe has no room for it now (wait
    // for room), no_worker when no worker could be started at all.
    Sent send(TaskRecord &record);

    // Whether a worker was started, and whether one still sends reports.
    bool started() const { return !workers_.empty(); }
    bool alive() const;

    // A report as it lies in what a worker sent, until arrived returns.
    struct ReportView {
        std::string_view out;
        std::string_view err;
        ReportKind kind;
        std::string_view file;
        std::int32_t deferred;
    };
    using Arrived = std::function<void(std::size_t index, const ReportView &report, bool last)>;
    using Gone = std::function<void(std::size_t first, std::size_t count)>;
    // Waits until a report comes (or, with want_room, until the pipe has
    // room for a record) and gives each whole report that came to arrived;
    // when a worker has ended, the items it took gives gone, for those
    // it did not report on.  A signal ends the wait early.
    // list: another descriptor to wait on (-1 for none).
    void wait(bool want_room, int list, const Arrived &arrived, const Gone &gone);

    // Forgets the items taken below index, whose reports are all in.
    void forget_below(std::size_t index);

    // No more records: workers end once the pipe is empty.
    void close_tasks();
    // Waits for every worker to end.
    void end();

private:
    struct Worker {
        pid_t pid;
        int results; // the worker's pipe: a byte when its ring has more, the end when it ended
        struct ReportRing *ring;
        std::string stream; // what is taken so far of a report too long for the ring
        std::deque<std::pair<std::size_t, std::size_t>> taken; // first index, count
    };

    bool start_worker();
    void take_from_ring(Worker &worker, const Arrived &arrived);
    static std::size_t take_reports(Worker &worker, const char *bytes, std::size_t size, const Arrived &arrived);

    const Work &work_;
    const Pace &pace_;
    std::size_t most_;
    int tasks_ = -1;
    int tasks_read_ = -1;
    std::vector<Worker> workers_;
};

} // namespace pxf_command
