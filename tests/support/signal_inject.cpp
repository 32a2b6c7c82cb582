// Preloaded into a run of the real program: raises one signal at one point
// of the run, chosen by two variables of the environment.
//
//   VORNE_INJECT_SIGNAL  the signal's number
//   VORNE_INJECT_POINT   first-write  halfway through the first write of
//                                     standard output's buffer
//                        after-write  right after each such write returns,
//                                     before the stream marks its buffer empty
//                        alloc        inside the first call of the allocator
//                                     made while a handler of the signal is
//                                     installed, with a lock of its own held
//                        exit         from an exit hook, after the program's
//                                     own exit processing
//                        hidden-open  right after a file whose name begins
//                                     with "." is opened by fopen or created
//                                     by mkstemp or openat, or a file without
//                                     a name is made by openat with O_TMPFILE
//                                     (an export's temporary file)
//                        temp-write   at the first write or pwrite to the
//                                     descriptor made for such a file
//                        fork         in each child of fork, as it starts
//                                     (a worker of pxf check)
//
// With no signal, VORNE_INJECT_POINT may also be
//
//   plant-link  the moves of someone else who can write the output folder:
//               a name beginning with "." that is unlinked, or opened for
//               writing while it does not exist (but not by an exclusive
//               create, which a link would only make try another name),
//               becomes a symbolic link to the path VORNE_INJECT_LINK just
//               before the program uses it
//   full        the file system fills at VORNE_INJECT_FULL: write:N (the
//               Nth write or pwrite to the temporary file's descriptor stores half
//               its bytes, each later one none: ENOSPC), fsync or close (the
//               call on that descriptor fails with ENOSPC; close does close)
//
// and, with VORNE_INJECT_POINT=appear, a file that appears
// under the target's name just before a rename, link, linkat, renameat or
// renameat2 puts another file there (one that an export finds free, then
// writes to).
// VORNE_INJECT_DELAY_MS=N (with any point or none) makes each of those
// calls wait N milliseconds first, as a slow disk would.
// VORNE_INJECT_REFUSE=renameat2 makes renameat2 fail with EINVAL, as on a
// file system without it; =renameat2,link makes link and linkat fail with
// EPERM too, and O_TMPFILE with EOPNOTSUPP, since a file system without
// links has no files without a name either; =tmpfile refuses O_TMPFILE
// alone.
// VORNE_INJECT_FORKS=PATH appends a line to PATH for each child that fork
// starts.
//
// Standard output becomes a stream of the C library whose writes pass
// through here, so the points lie inside the library's own flushes, where an
// interposed write() would never be called.
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *memory, size_t size);
void __libc_free(void *memory);
}

namespace {

enum class Point { none, first_write, after_write, alloc, exit, hidden_open, temp_write, appear, plant_link, full, fork };

struct Injection {
    Point point = Point::none;
    int signal = 0;
};

Injection injection;
std::atomic<bool> alloc_fired{false};
// Held while the signal is raised inside an allocation: an allocation that
// the handler makes waits for it for good, as it would for the heap's lock.
std::atomic<bool> heap_lock{false};

Point point_named(const char *name)
{
    const struct {
        const char *name;
        Point point;
    } points[] = {{"first-write", Point::first_write}, {"after-write", Point::after_write},
                  {"alloc", Point::alloc}, {"exit", Point::exit},
                  {"hidden-open", Point::hidden_open}, {"temp-write", Point::temp_write},
                  {"appear", Point::appear}, {"plant-link", Point::plant_link}, {"full", Point::full},
                  {"fork", Point::fork}};
    for (const auto &p : points)
        if (name != nullptr && std::strcmp(name, p.name) == 0)
            return p.point;
    return Point::none;
}

bool write_all_to(int fd, const char *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_all_to(int fd, const char *text)
{
    return write_all_to(fd, text, std::strlen(text));
}

bool write_all(const char *bytes, size_t size)
{
    return write_all_to(STDOUT_FILENO, bytes, size);
}

ssize_t write_stdout(void *, const char *bytes, size_t size)
{
    static bool first = true;
    const size_t before = injection.point == Point::first_write && first ? size / 2 : 0;
    first = false;
    if (before > 0) {
        if (!write_all(bytes, before))
            return -1;
        raise(injection.signal);
    }
    if (!write_all(bytes + before, size - before))
        return -1;
    if (injection.point == Point::after_write)
        raise(injection.signal);
    return static_cast<ssize_t>(size);
}

bool handler_installed(int signal)
{
    struct sigaction action;
    return sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL
        && action.sa_handler != SIG_IGN;
}

void raise_at_exit()
{
    raise(injection.signal);
}

__attribute__((constructor)) void take_over_stdout()
{
    const char *number = std::getenv("VORNE_INJECT_SIGNAL");
    injection.signal = number != nullptr ? std::atoi(number) : 0;
    injection.point = point_named(std::getenv("VORNE_INJECT_POINT"));
    const bool needs_signal = injection.point != Point::appear && injection.point != Point::plant_link
                              && injection.point != Point::full;
    if (injection.signal <= 0 && needs_signal)
        injection.point = Point::none;
    if (injection.point == Point::exit)
        std::atexit(raise_at_exit);
    const cookie_io_functions_t functions = {nullptr, write_stdout, nullptr, nullptr};
    if (FILE *stream = fopencookie(nullptr, "w", functions); stream != nullptr)
        stdout = stream;
}

// Every call of the allocator takes the lock; the first one made while the program
// handles the signal raises it there.
class HeapLock {
public:
    HeapLock()
    {
        while (heap_lock.exchange(true))
            usleep(1000);
        if (!alloc_fired.load() && handler_installed(injection.signal)) {
            alloc_fired = true;
            raise(injection.signal);
        }
    }
    ~HeapLock() { heap_lock = false; }
};

} // namespace

extern "C" void *malloc(size_t size)
{
    if (injection.point != Point::alloc)
        return __libc_malloc(size);
    HeapLock held;
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size)
{
    if (injection.point != Point::alloc)
        return __libc_calloc(count, size);
    HeapLock held;
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *memory, size_t size)
{
    if (injection.point != Point::alloc)
        return __libc_realloc(memory, size);
    HeapLock held;
    return __libc_realloc(memory, size);
}

extern "C" void free(void *memory)
{
    if (injection.point != Point::alloc)
        return __libc_free(memory);
    HeapLock held;
    __libc_free(memory);
}

namespace {

template <typename Function>
Function next_definition(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool hidden(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return (slash != nullptr ? slash[1] : path[0]) == '.';
}

FILE *opened(FILE *file, const char *path)
{
    if (file != nullptr && injection.point == Point::hidden_open && hidden(path))
        raise(injection.signal);
    return file;
}

// The descriptor of the temporary file, and the writes made to it.
int temporary_fd = -1;
int temporary_writes = 0;

int created(int fd, const char *path)
{
    if (fd < 0 || !hidden(path))
        return fd;
    temporary_fd = fd;
    if (injection.point == Point::hidden_open)
        raise(injection.signal);
    return fd;
}

void plant_link(const char *path)
{
    const char *target = std::getenv("VORNE_INJECT_LINK");
    if (injection.point == Point::plant_link && target != nullptr && hidden(path))
        symlink(target, path);
}

bool writes_create(const char *mode)
{
    return std::strpbrk(mode, "wa+") != nullptr;
}

// Whether the file system is full at this call of write (write:N), fsync
// or close on the temporary file's descriptor.
bool full_at(const char *call)
{
    const char *full = std::getenv("VORNE_INJECT_FULL");
    return injection.point == Point::full && full != nullptr
        && std::strncmp(full, call, std::strlen(call)) == 0;
}

bool refused(const char *call)
{
    const char *refuse = std::getenv("VORNE_INJECT_REFUSE");
    if (refuse == nullptr)
        return false;
    const std::size_t length = std::strlen(call);
    for (const char *at = std::strstr(refuse, call); at != nullptr; at = std::strstr(at + 1, call))
        if ((at == refuse || at[-1] == ',') && (at[length] == '\0' || at[length] == ','))
            return true;
    return false;
}

// A slow disk: each rename, link or renameat2 (an export putting its file
// in place) first waits VORNE_INJECT_DELAY_MS milliseconds, with the
// temporary file whole, so that a run can be signalled in the middle.
void slow_down()
{
    if (const char *delay = std::getenv("VORNE_INJECT_DELAY_MS"); delay != nullptr)
        usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
}

void appear(int folder, const char *target)
{
    if (injection.point != Point::appear)
        return;
    const int fd = openat(folder, target, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        write_all_to(fd, "appeared\n");
        close(fd);
    }
}

} // namespace

extern "C" FILE *fopen(const char *path, const char *mode)
{
    static const auto real = next_definition<FILE *(*)(const char *, const char *)>("fopen");
    struct stat status;
    if (writes_create(mode) && lstat(path, &status) != 0)
        plant_link(path);
    return opened(real(path, mode), path);
}

extern "C" FILE *fopen64(const char *path, const char *mode)
{
    static const auto real = next_definition<FILE *(*)(const char *, const char *)>("fopen64");
    struct stat status;
    if (writes_create(mode) && lstat(path, &status) != 0)
        plant_link(path);
    return opened(real(path, mode), path);
}

extern "C" int unlink(const char *path)
{
    static const auto real = next_definition<int (*)(const char *)>("unlink");
    const int result = real(path);
    if (result == 0)
        plant_link(path);
    return result;
}

extern "C" int mkstemp(char *pattern)
{
    static const auto real = next_definition<int (*)(char *)>("mkstemp");
    return created(real(pattern), pattern);
}

extern "C" int mkostemp(char *pattern, int flags)
{
    static const auto real = next_definition<int (*)(char *, int)>("mkostemp");
    return created(real(pattern, flags), pattern);
}

namespace {

// A write of size bytes to the temporary file, made by real for a count of
// bytes, unless the file system is full.
template <typename Write>
ssize_t write_to_temporary(size_t size, Write real)
{
    ++temporary_writes;
    if (injection.point == Point::temp_write && temporary_writes == 1)
        raise(injection.signal);
    if (full_at("write:")) {
        const int first_full = std::atoi(std::getenv("VORNE_INJECT_FULL") + std::strlen("write:"));
        if (temporary_writes == first_full && size > 1)
            return real(size / 2);
        if (temporary_writes >= first_full) {
            errno = ENOSPC;
            return -1;
        }
    }
    return real(size);
}

} // namespace

extern "C" ssize_t write(int fd, const void *bytes, size_t size)
{
    static const auto real = next_definition<ssize_t (*)(int, const void *, size_t)>("write");
    if (fd != temporary_fd || temporary_fd < 0)
        return real(fd, bytes, size);
    return write_to_temporary(size, [&](size_t n) { return real(fd, bytes, n); });
}

extern "C" ssize_t pwrite(int fd, const void *bytes, size_t size, off_t offset)
{
    static const auto real = next_definition<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    if (fd != temporary_fd || temporary_fd < 0)
        return real(fd, bytes, size, offset);
    return write_to_temporary(size, [&](size_t n) { return real(fd, bytes, n, offset); });
}

extern "C" ssize_t pwrite64(int fd, const void *bytes, size_t size, off_t offset)
{
    return pwrite(fd, bytes, size, offset);
}

extern "C" int fsync(int fd)
{
    static const auto real = next_definition<int (*)(int)>("fsync");
    if (fd == temporary_fd && full_at("fsync")) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd);
}

extern "C" int close(int fd)
{
    static const auto real = next_definition<int (*)(int)>("close");
    const bool temporary = fd == temporary_fd && temporary_fd >= 0;
    const int result = real(fd);
    if (!temporary)
        return result;
    temporary_fd = -1;
    if (result == 0 && full_at("close")) {
        errno = ENOSPC;
        return -1;
    }
    return result;
}

extern "C" int rename(const char *from, const char *to)
{
    static const auto real = next_definition<int (*)(const char *, const char *)>("rename");
    slow_down();
    appear(AT_FDCWD, to);
    return real(from, to);
}

extern "C" int link(const char *from, const char *to)
{
    static const auto real = next_definition<int (*)(const char *, const char *)>("link");
    slow_down();
    appear(AT_FDCWD, to);
    if (refused("link")) {
        errno = EPERM;
        return -1;
    }
    return real(from, to);
}

extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags)
{
    static const auto real = next_definition<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    slow_down();
    appear(to_dir, to);
    if (refused("renameat2")) {
        errno = EINVAL;
        return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    static const auto real = next_definition<int (*)(int, const char *, int, const char *)>("renameat");
    slow_down();
    appear(to_dir, to);
    return real(from_dir, from, to_dir, to);
}

extern "C" int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    static const auto real = next_definition<int (*)(int, const char *, int, const char *, int)>("linkat");
    slow_down();
    appear(to_dir, to);
    if (refused("link")) {
        errno = EPERM;
        return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int unlinkat(int folder, const char *path, int flags)
{
    static const auto real = next_definition<int (*)(int, const char *, int)>("unlinkat");
    const int result = real(folder, path, flags);
    const char *target = std::getenv("VORNE_INJECT_LINK");
    if (result == 0 && injection.point == Point::plant_link && target != nullptr && hidden(path))
        symlinkat(target, folder, path);
    return result;
}

namespace {

int open_at(int folder, const char *path, int flags, mode_t mode)
{
    static const auto real = next_definition<int (*)(int, const char *, int, ...)>("openat");
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (refused("tmpfile") || refused("link")) {
            errno = EOPNOTSUPP;
            return -1;
        }
        const int fd = real(folder, path, flags, mode);
        if (fd >= 0) {
            temporary_fd = fd;
            if (injection.point == Point::hidden_open)
                raise(injection.signal);
        }
        return fd;
    }
    const char *target = std::getenv("VORNE_INJECT_LINK");
    struct stat status;
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0 && injection.point == Point::plant_link &&
        target != nullptr && hidden(path) && fstatat(folder, path, &status, AT_SYMLINK_NOFOLLOW) != 0)
        symlinkat(target, folder, path);
    const int fd = real(folder, path, flags, mode);
    return (flags & O_CREAT) != 0 ? created(fd, path) : fd;
}

} // namespace

extern "C" int openat(int folder, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
        va_end(arguments);
    }
    return open_at(folder, path, flags, mode);
}

// The same call under its other name; both reach the one openat.
extern "C" int openat64(int folder, const char *path, int flags, ...) __attribute__((alias("openat")));

extern "C" pid_t fork()
{
    static const auto real = next_definition<pid_t (*)()>("fork");
    const pid_t pid = real();
    if (pid == 0 && injection.point == Point::fork)
        raise(injection.signal);
    if (const char *count = std::getenv("VORNE_INJECT_FORKS"); count != nullptr && pid > 0) {
        const int fd = open(count, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            write_all_to(fd, "fork\n");
            close(fd);
        }
    }
    return pid;
}
