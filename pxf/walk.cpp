#include "walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

bool has_suffix(const std::string &name)
{
    const std::size_t length = sizeof suffix - 1;
    return name.size() >= length && name.compare(name.size() - length, length, suffix) == 0;
}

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
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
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

// Gives found() the items of one argument, in any order: a path given as
// a file name, the files below a directory, or the path itself.
template <typename Found>
void items_of(const std::string &path, Found &found)
{
    if (has_suffix(path))
        found(Item{path, "", true});
    else if (!path.empty() && is_directory(path, true))
        walk(path, found);
    else
        found(Item{path, ""});
}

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
    const std::vector<Item> found = expand_paths({item.path + "/"});
    for (std::size_t i = 0; i < found.size(); ++i)
        take(work(found[i]), i + 1 == found.size());
    if (found.empty())
        take(Report{"", "", -1}, true);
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

// kind -1: an item without files; its head only says that it is done.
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
};

class Record {
public:
    // false when the item does not fit in what is left of the record.
    bool add(std::size_t index, const Item &item)
    {
        const ItemHead head{index, static_cast<std::uint32_t>(item.path.size()),
                            static_cast<std::uint32_t>(item.error.size()), item.may_be_directory};
        const std::size_t length = sizeof head + item.path.size() + item.error.size();
        if (used_ + length > record_size)
            return false;
        std::memcpy(bytes_ + used_, &head, sizeof head);
        std::memcpy(bytes_ + used_ + sizeof head, item.path.data(), item.path.size());
        std::memcpy(bytes_ + used_ + sizeof head + item.path.size(), item.error.data(), item.error.size());
        used_ += length;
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
    void clear() { used_ = sizeof(std::uint32_t); }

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
                                  head.may_be_directory != 0});
            at += sizeof head + head.path_length + head.error_length;
        }
    }

private:
    char bytes_[record_size] = {};
    std::size_t used_ = sizeof(std::uint32_t);
};

// A worker works through the records it reads until the pipe is closed,
// and sends its reports in batches: few writes, yet soon enough for the
// parent to print while the workers go on.
[[noreturn]] void work_through(int tasks, const Work &work, int fd)
{
    constexpr std::size_t batch = 1 << 12;
    std::string buffer;
    static char record[record_size];
    for (;;) {
        const ssize_t n = read(tasks, record, sizeof record);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        Record::items_in(record, [&](std::size_t i, const Item &item) {
            reports_of(item, work, [&buffer, i](const Report &report, bool last) {
                append_report(buffer, i, report, last);
            });
            if (buffer.size() >= batch) {
                if (!write_all(fd, buffer))
                    _exit(1);
                buffer.clear();
            }
        });
    }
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
        if (head.kind >= 0)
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

void run_serially(const std::vector<Item> &items, const Work &work, const Emit &emit)
{
    for (const Item &item : items)
        reports_of(item, work, [&emit](const Report &report, bool) {
            if (report.kind >= 0)
                emit(report);
        });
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

// The parent's side of a parallel run: the items found so far, the records
// on their way to the workers and the reports on their way back.
class Run {
public:
    Run(const Work &work) : work_(work) {}

    bool start(std::size_t workers)
    {
        int tasks[2];
        if (pipe(tasks) != 0)
            return false;
        tasks_ = tasks[1];
        std::fflush(nullptr); // no buffered output may be written twice
        for (std::size_t w = 0; w < workers; ++w) {
            int fds[2];
            if (pipe(fds) != 0)
                break;
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                close(tasks_);
                for (const pollfd &other : results_)
                    close(other.fd);
                work_through(tasks[0], work_, fds[1]);
            }
            close(fds[1]);
            if (pid < 0) {
                close(fds[0]);
                break;
            }
            pids_.push_back(pid);
            results_.push_back({fds[0], POLLIN, 0});
        }
        close(tasks[0]);
        streams_.resize(results_.size());
        // The parent reads reports while it still sends items.
        fcntl(tasks_, F_SETFL, fcntl(tasks_, F_GETFL) | O_NONBLOCK);
        return !pids_.empty();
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
        if (!record_.add(index, items_.back())) {
            // Too long for a record: the parent checks it itself.
            reports_of(items_.back(), work_, [this, index](const Report &report, bool last) {
                if (report.kind >= 0)
                    pending_[index].push_back(report);
                arrived_[index] = last;
            });
        }
    }

    // Sends what is left, then prints every report in the order of a
    // sorted walk (ranges: the items of each argument).
    void finish(const std::vector<std::size_t> &ranges, const Work &lost, const Emit &emit)
    {
        if (!record_.empty())
            send_record();
        close(tasks_);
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
        print();
        // Whatever a worker took but never reported: it ended on that file.
        for (; emitted < order.size(); ++emitted) {
            const std::size_t i = order[emitted];
            emit_all(arrived_[i] ? pending_[i] : std::vector<Report>{lost(items_[i])}, emit);
        }
    }

    std::size_t size() const { return items_.size(); }

private:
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
    int tasks_ = -1;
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
                  const Emit &emit)
{
    // Paths given as file names are as many files, and need no more
    // workers; one file or one process needs none.
    std::size_t workers = static_cast<std::size_t>(std::max(jobs, 1));
    if (std::all_of(paths.begin(), paths.end(), [](const std::string &path) { return has_suffix(path); }))
        workers = std::min(workers, paths.size());
    Run run(work);
    if (workers <= 1 || !run.start(workers)) {
        run_serially(expand_paths(paths), work, emit);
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

JsonArray::JsonArray(bool json) : json_(json)
{
    if (json_)
        std::fputs("[", stdout);
}

void JsonArray::next()
{
    if (json_)
        std::fputs(empty_ ? "\n" : ",\n", stdout);
    empty_ = false;
}

void JsonArray::close()
{
    if (json_)
        std::fputs(empty_ ? "]\n" : "\n]\n", stdout);
}

int listing_status(bool failed)
{
    return std::fflush(stdout) != 0 || std::ferror(stdout) || failed ? 1 : 0;
}

} // namespace pxf_command
