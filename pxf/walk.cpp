#include "walk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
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

// Links to directories are not followed, so that no walk runs in a circle.
void walk(const std::string &dir, std::vector<Item> &items)
{
    DIR *stream = opendir(dir.c_str());
    if (stream == nullptr) {
        items.push_back({dir, std::string("cannot search the directory: ") + std::strerror(errno)});
        return;
    }
    // The entry's type saves a look-up of each file, where the file system
    // gives it.
    struct Entry {
        std::uint64_t head; // the name's first 8 bytes, the first the highest
        std::string name;
        unsigned char type;
    };
    std::vector<Entry> entries;
    while (const dirent *entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const std::size_t length = std::strlen(entry->d_name);
        std::uint64_t head = 0;
        for (std::size_t k = 0; k < sizeof head; ++k)
            head = head << 8 | (k < length ? static_cast<unsigned char>(entry->d_name[k]) : 0u);
        entries.push_back({head, std::string(entry->d_name, length), entry->d_type});
    }
    closedir(stream);
    // Byte order, as strcmp; most names differ in their first 8 bytes, which
    // compare as one number.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.head != b.head ? a.head < b.head : a.name < b.name;
    });
    const std::string base = dir.back() == '/' ? dir : dir + "/";
    items.reserve(items.size() + entries.size());
    for (const Entry &entry : entries) {
        std::string path = base + entry.name;
        if (entry.type == DT_DIR || (entry.type == DT_UNKNOWN && is_directory(path, false)))
            walk(path, items);
        else if (has_suffix(entry.name))
            items.push_back({std::move(path), ""});
    }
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

// A worker takes the next item from the shared counter until none is left,
// and sends its reports in batches: few writes, yet soon enough for the
// parent to print while the workers go on.
[[noreturn]] void work_through(const std::vector<Item> &items, std::atomic<std::size_t> &next,
                               const Work &work, int fd)
{
    constexpr std::size_t batch = 1 << 12;
    std::string buffer;
    for (std::size_t i; (i = next.fetch_add(1)) < items.size();) {
        reports_of(items[i], work, [&buffer, i](const Report &report, bool last) {
            append_report(buffer, i, report, last);
        });
        if (buffer.size() >= batch) {
            if (!write_all(fd, buffer))
                _exit(1);
            buffer.clear();
        }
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
    std::vector<Item> items;
    for (const std::string &path : paths) {
        if (has_suffix(path))
            items.push_back({path, "", true});
        else if (!path.empty() && is_directory(path, true))
            walk(path, items);
        else
            items.push_back({path, ""});
    }
    return items;
}

void run_in_order(const std::vector<Item> &items, int jobs, const Work &work, const Work &lost,
                  const Emit &emit)
{
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), items.size());
    if (workers <= 1)
        return run_serially(items, work, emit);

    void *shared = mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return run_serially(items, work, emit);
    auto *next = new (shared) std::atomic<std::size_t>(0);

    std::fflush(nullptr); // no buffered output may be written twice
    std::vector<pollfd> pipes;
    std::vector<pid_t> pids;
    for (std::size_t w = 0; w < workers; ++w) {
        int fds[2];
        if (pipe(fds) != 0)
            break;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            for (const pollfd &other : pipes)
                close(other.fd);
            work_through(items, *next, work, fds[1]);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            break;
        }
        pids.push_back(pid);
        pipes.push_back({fds[0], POLLIN, 0});
    }
    if (pids.empty()) {
        munmap(shared, sizeof(std::atomic<std::size_t>));
        return run_serially(items, work, emit);
    }

    std::vector<std::string> streams(pipes.size());
    std::vector<std::vector<Report>> pending(items.size());
    std::vector<bool> arrived(items.size());
    std::size_t emitted = 0;
    std::size_t open_pipes = pipes.size();
    char chunk[1 << 16];
    while (open_pipes > 0) {
        if (poll(pipes.data(), pipes.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t p = 0; p < pipes.size(); ++p) {
            if (pipes[p].fd < 0 || pipes[p].revents == 0)
                continue;
            const ssize_t n = read(pipes[p].fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(pipes[p].fd);
                pipes[p].fd = -1;
                --open_pipes;
                continue;
            }
            streams[p].append(chunk, static_cast<std::size_t>(n));
            take_reports(streams[p], pending, arrived);
        }
        for (; emitted < items.size() && arrived[emitted]; ++emitted) {
            emit_all(pending[emitted], emit);
            pending[emitted].clear();
        }
    }
    for (const pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    munmap(shared, sizeof(std::atomic<std::size_t>));

    // Whatever a worker took but never reported: it ended on that file.
    for (; emitted < items.size(); ++emitted)
        emit_all(arrived[emitted] ? pending[emitted] : std::vector<Report>{lost(items[emitted])}, emit);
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

} // namespace pxf_command
