#include "runner/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runner/held_reports.h"
#include "runner/signal_policy.h"
#include "outputs/standard_output.h"

namespace pxf_command {

namespace {

// An item in a record: its index, whether it may be a directory, the
// lengths of its path and error, then their bytes.
struct ItemHead {
    std::uint64_t index;
    std::uint32_t path_length;
    std::uint32_t error_length;
    std::uint32_t may_be_folder;
    std::uint32_t no_pxf_file;
};

// A worker's report travels as a fixed head and the two texts; the last
// report of an item is marked.  A head marked taken, with no texts, says
// that the worker took the `taken` items from `index` on.
struct Head {
    std::uint64_t index;
    std::uint64_t out_length;
    std::uint64_t err_length;
    std::uint64_t file_length;
    std::uint32_t taken;
    ReportKind kind;
    std::int32_t deferred;
    std::int32_t mark;
};
static_assert(sizeof(Head) == 4 * 8 + 4 * 4, "a head has no padding, whose bytes would go out unset");
constexpr std::int32_t mark_last = 1;
constexpr std::int32_t mark_taken = 2;

void append_head(std::string &buffer, const Head &head)
{
    buffer.append(reinterpret_cast<const char *>(&head), sizeof head);
}

void append_report(std::string &buffer, std::size_t index, const Report &report, bool last)
{
    append_head(buffer, {index, report.out.size(), report.err.size(), report.file.size(), 0, report.kind,
                         report.deferred, last ? mark_last : 0});
    buffer += report.out;
    buffer += report.err;
    buffer += report.file;
}

} // namespace

// A worker's reports reach the parent through memory that the two share:
// the worker copies them in, and the parent reads them where they lie; a
// byte through the worker's pipe tells the parent that there is more (the
// pipe's end, that the worker ended).  The reports' bytes then cross no
// system call and are copied once, which at kilobytes a file was most of
// the parent's work.  Each side writes one count only: the worker what it
// has put in, the parent what it has taken out.  The bytes are mapped twice
// in a row, so that a report that wraps round the ring's end reads on as
// one piece.
struct ReportRing {
    static constexpr std::size_t size = std::size_t{1} << 18;
    std::atomic<std::uint64_t> put;
    std::atomic<std::uint64_t> taken;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the counts are shared between processes");

namespace {

// The counts have a page of their own, before the bytes.
std::size_t ring_page()
{
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t ring_mapping()
{
    return ring_page() + 2 * ReportRing::size;
}

char *ring_bytes(ReportRing &ring)
{
    return reinterpret_cast<char *>(&ring) + ring_page();
}

ReportRing *new_ring()
{
    const std::size_t page = ring_page();
    if (ReportRing::size % page != 0)
        return nullptr;
    const int fd = memfd_create("pxf-reports", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void *base = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(page + ReportRing::size)) == 0)
        base = mmap(nullptr, ring_mapping(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool mapped = base != MAP_FAILED;
    if (mapped) {
        char *at = static_cast<char *>(base);
        mapped = mmap(at, page + ReportRing::size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED
            && mmap(at + page + ReportRing::size, ReportRing::size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                    fd, static_cast<off_t>(page))
                != MAP_FAILED;
        if (!mapped)
            munmap(base, ring_mapping());
    }
    close(fd);
    return mapped ? new (base) ReportRing{} : nullptr;
}

void free_ring(ReportRing *ring)
{
    if (ring != nullptr)
        munmap(ring, ring_mapping());
}

// Puts bytes into a worker's ring, waiting while it is full for the parent
// to take what is there; false when the parent can no longer be told.  The
// waits grow from 50 microseconds to 20 milliseconds: a parent that is
// busy takes the bytes soon, and one held up by its reader (a pager that
// waits for its user) may be so for minutes, when the worker should cost
// nothing.
bool put_in_ring(ReportRing &ring, int notify, const pid_t parent, const char *bytes, std::size_t size)
{
    constexpr long first_pause = 50000, longest_pause = 20000000; // nanoseconds
    long pause = first_pause;
    while (size > 0) {
        const std::uint64_t put = ring.put.load(std::memory_order_relaxed);
        const std::size_t room = ReportRing::size - static_cast<std::size_t>(put - ring.taken.load(std::memory_order_acquire));
        if (room == 0) {
            if (getppid() != parent)
                return false;
            const timespec wait{0, pause};
            nanosleep(&wait, nullptr);
            pause = std::min(2 * pause, longest_pause);
            continue;
        }
        pause = first_pause;
        const std::size_t n = std::min(size, room);
        std::memcpy(ring_bytes(ring) + put % ReportRing::size, bytes, n);
        ring.put.store(put + n, std::memory_order_release);
        bytes += n;
        size -= n;
        // A pipe full of such bytes has told the parent already.
        ssize_t told;
        while ((told = write(notify, "", 1)) < 0 && errno == EINTR) {
        }
        if (told < 0 && errno != EAGAIN)
            return false;
    }
    return true;
}

// Reads the next record of the pipe, which every worker reads without
// waiting: when there is none, the worker first sends what it holds (so
// that no report waits on a worker with nothing to do), then waits for
// one.  false at the pipe's end.
template <typename Idle>
bool next_record(int tasks, char *record, Idle idle)
{
    for (;;) {
        const ssize_t n = read(tasks, record, record_size);
        if (n == static_cast<ssize_t>(record_size))
            return true;
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (n < 0 && errno == EAGAIN) {
            idle();
            pollfd wanted{tasks, POLLIN, 0};
            poll(&wanted, 1, -1);
        }
    }
}

// A worker works through the records it reads until the pipe is closed,
// and sends its reports in batches: few writes, yet soon enough for the
// parent to print while the workers go on.  The batches begin small, so
// that the first reports come at once, and grow to a size at which a
// listing of kilobytes a file costs the parent few reads and wake-ups.
// Each record it takes is said at once, so that the parent knows what a
// worker that ends leaves undone.
[[noreturn]] void work_through(int tasks, const Work &work, const Pace &pace, int fd, ReportRing &ring,
                               pid_t parent)
{
    static constexpr std::size_t first_batch = 1 << 12, largest_batch = 1 << 16;
    std::size_t batch = first_batch;
    std::string buffer;
    const auto send = [&] {
        if (!buffer.empty() && !put_in_ring(ring, fd, parent, buffer.data(), buffer.size()))
            _exit(1);
        buffer.clear();
        batch = std::min(2 * batch, largest_batch);
    };
    const auto out = [&](std::size_t i, const Report &report, bool last) {
        append_report(buffer, i, report, last);
        if (buffer.size() >= batch)
            send();
    };
    Held held(pace);
    // Files that a settle puts in place are reported before a signal may
    // end the worker, so that none stands in its place unreported.
    const sigset_t passed = passed_signal_set();
    const auto unstopped = [&](auto step) {
        sigset_t earlier;
        if (pace.settle)
            sigprocmask(SIG_BLOCK, &passed, &earlier);
        step();
        if (pace.settle) {
            send();
            sigprocmask(SIG_SETMASK, &earlier, nullptr);
        }
    };
    const auto idle = [&] {
        unstopped([&] { held.release(out); });
        send();
    };
    static char record[record_size];
    while (next_record(tasks, record, idle)) {
        std::size_t first = 0;
        std::size_t count = 0;
        TaskRecord::items_in(record, [&](std::size_t i, const Item &) {
            first = count == 0 ? i : first;
            ++count;
        });
        append_head(buffer, {first, 0, 0, 0, static_cast<std::uint32_t>(count), ReportKind::sound, 0, mark_taken});
        send();
        TaskRecord::items_in(record, [&](std::size_t i, const Item &item) {
            reports_of(item, work, [&](const Report &report, bool last) {
                unstopped([&] { held.add(i, report, last, out); });
            });
        });
    }
    idle();
    _exit(0);
}

// A worker ends when its parent does, however the parent ends (SIGKILL
// included, which no handler of the parent sees): see work_for().  A parent
// that ended before the request took effect is seen by the parent pid that
// changed.
void end_with_parent(pid_t parent)
{
    work_for(parent);
    if (getppid() != parent)
        _exit(1);
}

} // namespace

bool TaskRecord::add(std::size_t index, const Item &item)
{
    if (most_ != 0 && count_ == most_)
        return false;
    const ItemHead head{index, static_cast<std::uint32_t>(item.path.size()),
                        static_cast<std::uint32_t>(item.error.size()), item.may_be_folder, item.no_pxf_file};
    const std::size_t length = sizeof head + item.path.size() + item.error.size();
    if (used_ + length > record_size)
        return false;
    std::memcpy(bytes_ + used_, &head, sizeof head);
    std::memcpy(bytes_ + used_ + sizeof head, item.path.data(), item.path.size());
    std::memcpy(bytes_ + used_ + sizeof head + item.path.size(), item.error.data(), item.error.size());
    used_ += length;
    ++count_;
    return true;
}

const char *TaskRecord::bytes()
{
    const std::uint32_t used = static_cast<std::uint32_t>(used_);
    std::memcpy(bytes_, &used, sizeof used);
    return bytes_;
}

void TaskRecord::clear()
{
    used_ = sizeof(std::uint32_t);
    count_ = 0;
}

void TaskRecord::items_in(const char *bytes, const std::function<void(std::size_t, Item)> &take)
{
    std::uint32_t used;
    std::memcpy(&used, bytes, sizeof used);
    for (std::size_t at = sizeof used; at < used;) {
        ItemHead head;
        std::memcpy(&head, bytes + at, sizeof head);
        const char *text = bytes + at + sizeof head;
        take(head.index, Item{std::string(text, head.path_length),
                              std::string(text + head.path_length, head.error_length), head.may_be_folder != 0,
                              head.no_pxf_file != 0});
        at += sizeof head + head.path_length + head.error_length;
    }
}

WorkerPool::WorkerPool(const Work &work, const Pace &pace, std::size_t most) : work_(work), pace_(pace), most_(most)
{
}

WorkerPool::~WorkerPool()
{
    close_tasks();
    end();
}

// The parent keeps the read end of the records' pipe open: a later worker
// needs it, and while it is open a write to the pipe never raises SIGPIPE,
// even when every worker has ended.  Both ends are without waiting: the
// parent reads reports while it sends items, and the workers see when
// there is no record to take.
bool WorkerPool::open()
{
    int tasks[2];
    if (pipe(tasks) != 0)
        return false;
    tasks_read_ = tasks[0];
    tasks_ = tasks[1];
    fcntl(tasks_, F_SETFL, fcntl(tasks_, F_GETFL) | O_NONBLOCK);
    fcntl(tasks_read_, F_SETFL, fcntl(tasks_read_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool WorkerPool::alive() const
{
    return std::any_of(workers_.begin(), workers_.end(), [](const Worker &w) { return w.results >= 0; });
}

bool WorkerPool::start_worker()
{
    ReportRing *ring = new_ring();
    if (ring == nullptr)
        return false;
    int fds[2];
    if (pipe(fds) != 0) {
        free_ring(ring);
        return false;
    }
    flush_out(); // no buffered output may be written twice
    std::fflush(nullptr);
    // Held until the worker is known, so that a signal reaches it.
    const sigset_t held = passed_signal_set();
    sigset_t earlier;
    sigprocmask(SIG_BLOCK, &held, &earlier);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        keep_signals();
        sigprocmask(SIG_SETMASK, &earlier, nullptr);
        end_with_parent(parent);
        close(fds[0]);
        close(tasks_);
        for (const Worker &other : workers_) {
            if (other.results >= 0)
                close(other.results);
            free_ring(other.ring);
        }
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        work_through(tasks_read_, work_, pace_, fds[1], *ring, parent);
    }
    if (pid > 0)
        track(pid);
    sigprocmask(SIG_SETMASK, &earlier, nullptr);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        free_ring(ring);
        return false;
    }
    workers_.push_back({pid, fds[0], ring, {}, {}});
    return true;
}

WorkerPool::Sent WorkerPool::send(TaskRecord &record)
{
    const char *bytes = record.bytes();
    if (workers_.size() < most_ && !start_worker() && workers_.empty())
        return Sent::no_worker;
    const ssize_t n = write(tasks_, bytes, record_size);
    return n == static_cast<ssize_t>(record_size) ? Sent::sent : Sent::full;
}

// The worker's reports are read where they lie in its ring.  One longer
// than the ring would never lie whole in it: what the ring holds then goes
// on in the worker's stream, until the stream is empty again.
void WorkerPool::take_from_ring(Worker &worker, const Arrived &arrived)
{
    ReportRing &ring = *worker.ring;
    const std::uint64_t taken = ring.taken.load(std::memory_order_relaxed);
    const std::size_t size = static_cast<std::size_t>(ring.put.load(std::memory_order_acquire) - taken);
    const char *bytes = ring_bytes(ring) + taken % ReportRing::size;
    if (worker.stream.empty()) {
        const std::size_t used = take_reports(worker, bytes, size, arrived);
        if (used > 0 || size < ReportRing::size) {
            ring.taken.store(taken + used, std::memory_order_release);
            return;
        }
    }
    worker.stream.append(bytes, size);
    ring.taken.store(taken + size, std::memory_order_release);
    worker.stream.erase(0, take_reports(worker, worker.stream.data(), worker.stream.size(), arrived));
}

// Gives arrived the whole reports of bytes; what they used.
std::size_t WorkerPool::take_reports(Worker &worker, const char *bytes, std::size_t size, const Arrived &arrived)
{
    std::size_t at = 0;
    while (size - at >= sizeof(Head)) {
        Head head;
        std::memcpy(&head, bytes + at, sizeof head);
        const std::size_t length = sizeof head + head.out_length + head.err_length + head.file_length;
        if (size - at < length)
            break;
        const char *text = bytes + at + sizeof head;
        if (head.mark == mark_taken)
            worker.taken.emplace_back(head.index, static_cast<std::size_t>(head.taken));
        else
            arrived(head.index,
                    ReportView{{text, head.out_length}, {text + head.out_length, head.err_length}, head.kind,
                               {text + head.out_length + head.err_length, head.file_length}, head.deferred},
                    head.mark == mark_last);
        at += length;
    }
    return at;
}

void WorkerPool::wait(bool want_room, int list, const Arrived &arrived, const Gone &gone)
{
    std::vector<pollfd> fds;
    std::vector<Worker *> of;
    for (Worker &worker : workers_)
        if (worker.results >= 0) {
            fds.push_back({worker.results, POLLIN, 0});
            of.push_back(&worker);
        }
    if (want_room)
        fds.push_back({tasks_, POLLOUT, 0});
    if (list >= 0)
        fds.push_back({list, POLLIN, 0});
    // The parent's output goes out only when the parent is about to sleep:
    // while reports keep coming, it is written in large blocks.
    int ready = poll(fds.data(), fds.size(), 0);
    if (ready == 0) {
        flush_out();
        ready = poll(fds.data(), fds.size(), -1);
    }
    if (ready < 0)
        return;
    for (std::size_t p = 0; p < of.size(); ++p) {
        if (fds[p].revents == 0)
            continue;
        Worker &worker = *of[p];
        char told[1 << 12];
        const ssize_t n = read(worker.results, told, sizeof told);
        if (n < 0 && errno == EINTR)
            continue;
        // What a worker put in before it ended is taken before its end.
        take_from_ring(worker, arrived);
        if (n <= 0) {
            close(worker.results);
            worker.results = -1;
            for (const auto &[first, count] : worker.taken)
                gone(first, count);
            worker.taken.clear();
            continue;
        }
    }
}

void WorkerPool::forget_below(std::size_t index)
{
    for (Worker &worker : workers_)
        while (!worker.taken.empty() && worker.taken.front().first + worker.taken.front().second <= index)
            worker.taken.pop_front();
}

void WorkerPool::close_tasks()
{
    if (tasks_ >= 0)
        close(tasks_);
    if (tasks_read_ >= 0)
        close(tasks_read_);
    tasks_ = tasks_read_ = -1;
}

void WorkerPool::end()
{
    for (Worker &worker : workers_) {
        if (worker.results >= 0)
            close(worker.results);
        worker.results = -1;
        if (worker.pid > 0)
            while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        worker.pid = -1;
        free_ring(worker.ring);
        worker.ring = nullptr;
    }
}

} // namespace pxf_command
