#include "walk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pxf_command {

namespace {

constexpr char suffix[] = ".pxf";

// Cameras and the file systems they write to differ in the case of the
// suffix, so ".PXF" and ".Pxf" name PXF files as well.
bool has_suffix(const std::string &name)
{
    const std::size_t length = sizeof suffix - 1;
    return name.size() >= length
        && std::equal(suffix, suffix + length, name.end() - static_cast<std::ptrdiff_t>(length),
                      [](char s, char c) { return s == std::tolower(static_cast<unsigned char>(c)); });
}

// Names that begin with "." are left out of a walk, as ls and the shell's
// patterns leave them out: they are the copies and temporaries of other
// programs ("._name.pxf" of a copy from a Mac, an editor's or a transfer's
// half-written file) and folders such as .git or .Trash-1000, not a night's
// files.
bool is_hidden(const char *name)
{
    return name[0] == '.';
}

const char no_pxf_file[] = "no PXF file in this directory or below it"
                           " (names that end in .pxf; hidden ones are left out)";

} // namespace

const char *item_error_code(const Item &item)
{
    return item.no_pxf_file ? "no-pxf-file" : "cannot-open";
}

namespace {

bool is_directory(const std::string &path, bool follow_links)
{
    struct stat info;
    const int status = follow_links ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
    return status == 0 && S_ISDIR(info.st_mode);
}

// Gives found() the files below dir in the order the directory lists them;
// walk_order sorts them.  Links to directories are not followed,
// so that no walk runs in a circle.
template <typename Found>
void walk(const std::string &dir, Found &found)
{
    DIR *stream = opendir(dir.c_str());
    if (stream == nullptr) {
        found(Item{dir, std::string("cannot search the directory: ") + std::strerror(errno)});
        return;
    }
    const std::string base = dir.back() == '/' ? dir : dir + "/";
    std::vector<std::string> subdirectories;
    // The entry's type saves a look-up of each file, where the file system
    // gives it.
    while (const dirent *entry = readdir(stream)) {
        const char *name = entry->d_name;
        if (is_hidden(name))
            continue;
        std::string path = base + name;
        if (entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && is_directory(path, false)))
            subdirectories.push_back(std::move(path));
        else if (has_suffix(name))
            found(Item{std::move(path), ""});
    }
    closedir(stream);
    for (const std::string &subdirectory : subdirectories)
        walk(subdirectory, found);
}

// The order of a walk that sorts each directory's entries by name, for
// items[first, last): paths byte by byte, with '/' below every other byte,
// so that the files below a directory take its name's place.  The paths
// are compared as keys with '/' made a zero byte, which no name holds,
// and without the part all share (the directory given), which keeps most
// keys short.
std::vector<std::size_t> walk_order(const std::vector<Item> &items, std::size_t first, std::size_t last)
{
    std::size_t shared = first < last ? items[first].path.size() : 0;
    for (std::size_t i = first; i < last; ++i) {
        const std::string &path = items[i].path;
        shared = std::min(shared, path.size());
        shared = static_cast<std::size_t>(
            std::mismatch(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(shared),
                          items[first].path.begin()).first - path.begin());
    }
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        std::string key = items[i].path.substr(shared);
        std::replace(key.begin(), key.end(), '/', '\0');
        keys.emplace_back(std::move(key), i);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (const auto &key : keys)
        order.push_back(key.second);
    return order;
}

// Gives found() the files below a directory that was given, or, when there
// are none, an error of the directory: a mistyped path or an empty night
// must not pass as a night without faults.
template <typename Found>
void directory_items(const std::string &dir, Found &found)
{
    std::size_t count = 0;
    auto counted = [&count, &found](Item item) {
        ++count;
        found(std::move(item));
    };
    walk(dir, counted);
    if (count == 0)
        found(Item{dir, no_pxf_file, false, true});
}

// Gives found() the items of one argument, in any order: a path given as
// a file name, the files below a directory, or the path itself.
template <typename Found>
void items_of(const std::string &path, Found &found)
{
    if (has_suffix(path))
        found(Item{path, "", true});
    else if (!path.empty() && is_directory(path, true))
        directory_items(path, found);
    else
        found(Item{path, ""});
}

} // namespace

std::vector<Item> directory_files(const std::string &dir)
{
    std::vector<Item> found;
    auto add = [&found](Item next) { found.push_back(std::move(next)); };
    directory_items(dir, add);
    const std::vector<std::size_t> order = walk_order(found, 0, found.size());
    std::vector<Item> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(found[i]));
    return sorted;
}

namespace {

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

// A worker's report travels as a fixed head and the two texts; the last
// report of an item is marked.
struct Head {
    std::uint64_t index;
    std::uint64_t out_length;
    std::uint64_t err_length;
    std::int32_t kind;
    std::int32_t last;
};

void append_report(std::string &buffer, std::size_t index, const Report &report, bool last)
{
    const Head head{index, report.out.size(), report.err.size(), report.kind, last ? 1 : 0};
    buffer.append(reinterpret_cast<const char *>(&head), sizeof head);
    buffer += report.out;
    buffer += report.err;
}

bool write_all(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Items travel to the workers in records of one pipe, each written and
// read whole (the pipe keeps a write of this size in one piece), so that
// every worker takes the next record when it is free.
constexpr std::size_t record_size = PIPE_BUF;

// An item in a record: its index, whether it may be a directory, the
// lengths of its path and error, then their bytes.
struct ItemHead {
    std::uint64_t index;
    std::uint32_t path_length;
    std::uint32_t error_length;
    std::uint32_t may_be_directory;
    std::uint32_t no_pxf_file;
};

class Record {
public:
    // most: the items a record may hold, 0 for as many as fit.
    explicit Record(std::size_t most) : most_(most) {}

    // false when the item does not fit in what is left of the record.
    bool add(std::size_t index, const Item &item)
    {
        if (most_ != 0 && count_ == most_)
            return false;
        const ItemHead head{index, static_cast<std::uint32_t>(item.path.size()),
                            static_cast<std::uint32_t>(item.error.size()), item.may_be_directory,
                            item.no_pxf_file};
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
    bool empty() const { return used_ == sizeof(std::uint32_t); }
    // The record as written: its length first, the rest unused.
    const char *bytes()
    {
        const std::uint32_t used = static_cast<std::uint32_t>(used_);
        std::memcpy(bytes_, &used, sizeof used);
        return bytes_;
    }
    void clear()
    {
        used_ = sizeof(std::uint32_t);
        count_ = 0;
    }

    template <typename Take>
    static void items_in(const char *bytes, Take take)
    {
        std::uint32_t used;
        std::memcpy(&used, bytes, sizeof used);
        for (std::size_t at = sizeof used; at < used;) {
            ItemHead head;
            std::memcpy(&head, bytes + at, sizeof head);
            const char *text = bytes + at + sizeof head;
            take(head.index, Item{std::string(text, head.path_length),
                                  std::string(text + head.path_length, head.error_length),
                                  head.may_be_directory != 0, head.no_pxf_file != 0});
            at += sizeof head + head.path_length + head.error_length;
        }
    }

private:
    char bytes_[record_size] = {};
    std::size_t used_ = sizeof(std::uint32_t);
    std::size_t most_;
    std::size_t count_ = 0;
};

// Reports on their way out, held until the pace settles them: each with
// its item's index and whether it is the item's last.
class Held {
public:
    explicit Held(const Pace &pace) : pace_(pace) {}

    template <typename Out>
    void add(std::size_t index, const Report &report, bool last, Out out)
    {
        reports_.push_back(report);
        places_.push_back({index, last});
        if (!pace_.settle || reports_.size() >= pace_.group)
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
    }

private:
    const Pace &pace_;
    std::vector<Report> reports_;
    std::vector<std::pair<std::size_t, bool>> places_;
};

// A worker works through the records it reads until the pipe is closed,
// and sends its reports in batches: few writes, yet soon enough for the
// parent to print while the workers go on.
[[noreturn]] void work_through(int tasks, const Work &work, const Pace &pace, int fd)
{
    constexpr std::size_t batch = 1 << 12;
    std::string buffer;
    const auto out = [&buffer, fd](std::size_t i, const Report &report, bool last) {
        append_report(buffer, i, report, last);
        if (buffer.size() >= batch) {
            if (!write_all(fd, buffer))
                _exit(1);
            buffer.clear();
        }
    };
    Held held(pace);
    static char record[record_size];
    for (;;) {
        const ssize_t n = read(tasks, record, sizeof record);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        Record::items_in(record, [&](std::size_t i, const Item &item) {
            reports_of(item, work, [&](const Report &report, bool last) { held.add(i, report, last, out); });
        });
    }
    held.release(out);
    _exit(write_all(fd, buffer) ? 0 : 1);
}

// Takes the whole reports out of a worker's stream.
void take_reports(std::string &stream, std::vector<std::vector<Report>> &pending, std::vector<bool> &arrived)
{
    std::size_t at = 0;
    while (stream.size() - at >= sizeof(Head)) {
        Head head;
        std::memcpy(&head, stream.data() + at, sizeof head);
        const std::size_t length = sizeof head + head.out_length + head.err_length;
        if (stream.size() - at < length)
            break;
        const char *text = stream.data() + at + sizeof head;
        pending[head.index].push_back({std::string(text, head.out_length),
                                       std::string(text + head.out_length, head.err_length), head.kind});
        arrived[head.index] = head.last != 0;
        at += length;
    }
    stream.erase(0, at);
}

void emit_all(const std::vector<Report> &reports, const Emit &emit)
{
    for (const Report &report : reports)
        emit(report);
}

void run_serially(const std::vector<Item> &items, const Work &work, const Pace &pace, const Emit &emit)
{
    const auto out = [&emit](std::size_t, const Report &report, bool) { emit(report); };
    Held held(pace);
    for (const Item &item : items)
        reports_of(item, work, [&](const Report &report, bool last) { held.add(0, report, last, out); });
    held.release(out);
}

// More workers than this only wait for each other and for the disk.
std::size_t most_workers()
{
    return 4 * static_cast<std::size_t>(core_count());
}

} // namespace

std::vector<Item> expand_paths(const std::vector<std::string> &paths)
{
    std::vector<Item> found_items;
    auto found = [&found_items](Item item) { found_items.push_back(std::move(item)); };
    std::vector<Item> items;
    for (const std::string &path : paths) {
        found_items.clear();
        items_of(path, found);
        for (const std::size_t i : walk_order(found_items, 0, found_items.size()))
            items.push_back(std::move(found_items[i]));
    }
    return items;
}

namespace {

// The workers of the run under way, for the handlers of the signals that
// end a run: the parent passes such a signal on to its workers, waits until
// they have ended (an export's worker removes the file it was writing),
// and then ends by it too, so that nothing of the run goes on or is left
// half done once the parent has gone.  The handlers read only what is set
// before each worker starts.
constexpr int passed_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t most_tracked = 4096;
volatile pid_t tracked[most_tracked];
volatile std::sig_atomic_t tracked_count = 0;
struct sigaction earlier_actions[std::size(passed_signals)];
bool passing[std::size(passed_signals)];

extern "C" void pass_on_and_end(int signal)
{
    for (std::sig_atomic_t i = 0; i < tracked_count; ++i)
        kill(tracked[i], signal);
    for (std::sig_atomic_t i = 0; i < tracked_count; ++i)
        while (waitpid(tracked[i], nullptr, 0) < 0 && errno == EINTR) {
        }
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal, &default_action, nullptr);
    raise(signal);
}

// A signal ignored from the start (a background job's SIGINT) stays
// ignored, and one that someone else handles stays theirs.
void pass_signals_on()
{
    tracked_count = 0;
    struct sigaction action = {};
    action.sa_handler = pass_on_and_end;
    sigemptyset(&action.sa_mask);
    for (const int signal : passed_signals)
        sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(passed_signals); ++i) {
        passing[i] = sigaction(passed_signals[i], nullptr, &earlier_actions[i]) == 0 &&
                     (earlier_actions[i].sa_flags & SA_SIGINFO) == 0 && earlier_actions[i].sa_handler == SIG_DFL &&
                     sigaction(passed_signals[i], &action, nullptr) == 0;
    }
}

// In the parent once its workers have ended, and in each worker as it
// starts, where a signal must do what it does in a serial run.
void keep_signals()
{
    for (std::size_t i = 0; i < std::size(passed_signals); ++i)
        if (passing[i])
            sigaction(passed_signals[i], &earlier_actions[i], nullptr);
    tracked_count = 0;
}

void track(pid_t pid)
{
    if (static_cast<std::size_t>(tracked_count) < most_tracked) {
        tracked[tracked_count] = pid;
        tracked_count = tracked_count + 1;
    }
}

// The parent's side of a parallel run: the items found so far, the records
// on their way to the workers and the reports on their way back.  A worker
// starts with each record sent, up to `workers` of them, so that a run
// never has more workers than records to take.  The parent keeps the read
// end of the records' pipe open: a later worker needs it, and while it is
// open a write to the pipe never raises SIGPIPE, even when every worker has
// ended.
class Run {
public:
    Run(const Work &work, std::size_t workers, const Pace &pace)
        : work_(work), workers_(workers), pace_(pace), record_(pace.files_per_record)
    {
    }

    bool start()
    {
        int tasks[2];
        if (pipe(tasks) != 0)
            return false;
        tasks_read_ = tasks[0];
        tasks_ = tasks[1];
        pass_signals_on();
        // The parent reads reports while it still sends items.
        fcntl(tasks_, F_SETFL, fcntl(tasks_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    void add(Item item)
    {
        const std::size_t index = items_.size();
        items_.push_back(std::move(item));
        pending_.emplace_back();
        arrived_.push_back(false);
        if (record_.add(index, items_.back()))
            return;
        send_record();
        if (!record_.add(index, items_.back()))
            work_here(index); // too long for a record
    }

    // Sends what is left, then prints every report in the order of a
    // sorted walk (ranges: the items of each argument).
    void finish(const std::vector<std::size_t> &ranges, const Work &lost, const Emit &emit)
    {
        if (!record_.empty())
            send_record();
        close(tasks_);
        close(tasks_read_);
        std::vector<std::size_t> order;
        order.reserve(items_.size());
        for (std::size_t r = 0; r + 1 < ranges.size(); ++r) {
            const std::vector<std::size_t> range = walk_order(items_, ranges[r], ranges[r + 1]);
            order.insert(order.end(), range.begin(), range.end());
        }
        std::size_t emitted = 0;
        const auto print = [&] {
            for (; emitted < order.size() && arrived_[order[emitted]]; ++emitted)
                emit_all(pending_[order[emitted]], emit);
        };
        while (open_results() > 0) {
            if (!take())
                break;
            print();
        }
        for (const pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
        keep_signals();
        print();
        // Whatever a worker took but never reported: it ended on that file.
        // So are the records that no worker took, when all have ended.
        for (; emitted < order.size(); ++emitted) {
            const std::size_t i = order[emitted];
            emit_all(arrived_[i] ? pending_[i] : std::vector<Report>{lost(items_[i])}, emit);
        }
    }

    std::size_t size() const { return items_.size(); }

private:
    // false: no worker could be started.
    bool start_worker()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        flush_out(); // no buffered output may be written twice
        std::fflush(nullptr);
        // Held until the worker is known, so that a signal reaches it.
        sigset_t held;
        sigset_t earlier;
        sigemptyset(&held);
        for (const int signal : passed_signals)
            sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &earlier);
        const pid_t pid = fork();
        if (pid == 0) {
            keep_signals();
            sigprocmask(SIG_SETMASK, &earlier, nullptr);
            close(fds[0]);
            close(tasks_);
            for (const pollfd &other : results_)
                if (other.fd >= 0)
                    close(other.fd);
            work_through(tasks_read_, work_, pace_, fds[1]);
        }
        if (pid > 0)
            track(pid);
        sigprocmask(SIG_SETMASK, &earlier, nullptr);
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return false;
        }
        pids_.push_back(pid);
        results_.push_back({fds[0], POLLIN, 0});
        streams_.emplace_back();
        return true;
    }

    // The parent works on an item itself: one too long for a record, or
    // every item when no worker could start.
    void work_here(std::size_t index)
    {
        const auto out = [this](std::size_t i, const Report &report, bool last) {
            pending_[i].push_back(report);
            arrived_[i] = last;
        };
        Held held(pace_);
        reports_of(items_[index], work_, [&](const Report &report, bool last) { held.add(index, report, last, out); });
        held.release(out);
    }

    std::size_t open_results() const
    {
        return static_cast<std::size_t>(std::count_if(results_.begin(), results_.end(),
                                                      [](const pollfd &p) { return p.fd >= 0; }));
    }

    // Waits for reports (and, with a record to send, for room in the pipe)
    // and takes what has come.  false: poll failed.
    bool take(bool want_room = false)
    {
        std::vector<pollfd> fds = results_;
        if (want_room)
            fds.push_back({tasks_, POLLOUT, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            return errno == EINTR;
        char chunk[1 << 16];
        for (std::size_t p = 0; p < results_.size(); ++p) {
            if (results_[p].fd < 0 || fds[p].revents == 0)
                continue;
            const ssize_t n = read(results_[p].fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(results_[p].fd);
                results_[p].fd = -1;
                continue;
            }
            streams_[p].append(chunk, static_cast<std::size_t>(n));
            take_reports(streams_[p], pending_, arrived_);
        }
        return true;
    }

    void send_record()
    {
        const char *bytes = record_.bytes();
        if (pids_.size() < workers_ && !start_worker() && pids_.empty()) {
            Record::items_in(bytes, [this](std::size_t i, const Item &) { work_here(i); });
            record_.clear();
            return;
        }
        for (;;) {
            const ssize_t n = write(tasks_, bytes, record_size);
            if (n == static_cast<ssize_t>(record_size) || open_results() == 0)
                break;
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            // The pipe is full: take reports, so that no worker waits on
            // the parent while the parent waits on the workers.
            if (!take(true))
                break;
        }
        record_.clear();
    }

    const Work &work_;
    const std::size_t workers_;
    const Pace &pace_;
    int tasks_ = -1;
    int tasks_read_ = -1;
    std::vector<pid_t> pids_;
    std::vector<pollfd> results_;
    std::vector<std::string> streams_;
    std::vector<Item> items_;
    std::vector<std::vector<Report>> pending_;
    std::vector<bool> arrived_;
    Record record_;
};

} // namespace

void run_in_order(const std::vector<std::string> &paths, int jobs, const Work &work, const Work &lost,
                  const Emit &emit, const Pace &pace)
{
    // Paths given as file names are as many files, and need no more
    // workers; one file or one process needs none.
    std::size_t workers = std::min(static_cast<std::size_t>(std::max(jobs, 1)), most_workers());
    if (std::all_of(paths.begin(), paths.end(), [](const std::string &path) { return has_suffix(path); }))
        workers = std::min(workers, paths.size());
    Run run(work, workers, pace);
    if (workers <= 1 || !run.start()) {
        run_serially(expand_paths(paths), work, pace, emit);
        return;
    }
    // The workers begin on the files of a directory as it is listed.
    std::vector<std::size_t> ranges = {0};
    for (const std::string &path : paths) {
        auto found = [&run](Item item) { run.add(std::move(item)); };
        items_of(path, found);
        ranges.push_back(run.size());
    }
    run.finish(ranges, lost, emit);
}

bool is_given_directory(const Item &item, bool not_regular)
{
    return item.may_be_directory && not_regular && is_directory(item.path, true);
}

int core_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(CPU_COUNT(&set), 1);
    return std::max(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), 1);
}

namespace {

// The errno of standard output's first failed write since the last
// take_output_error(): the C library drops what it could not write, and
// errno moves on, so the cause is kept where it is seen.
int output_errno = 0;

void keep_output_error()
{
    if (output_errno == 0)
        output_errno = errno != 0 ? errno : EIO;
}

} // namespace

void write_out(std::string_view bytes)
{
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        keep_output_error();
}

void flush_out()
{
    errno = 0;
    if (std::fflush(stdout) != 0)
        keep_output_error();
}

int take_output_error()
{
    flush_out();
    if (std::ferror(stdout))
        keep_output_error();
    std::clearerr(stdout);
    return std::exchange(output_errno, 0);
}

JsonArray::JsonArray(bool json) : json_(json)
{
    if (json_)
        write_out("[");
}

void JsonArray::next()
{
    if (json_)
        write_out(empty_ ? "\n" : ",\n");
    empty_ = false;
}

void JsonArray::close()
{
    if (json_)
        write_out(empty_ ? "]\n" : "\n]\n");
}

int listing_status(bool failed)
{
    flush_out();
    return failed ? 1 : 0;
}

} // namespace pxf_command
