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
//
// Standard output becomes a stream of the C library whose writes pass
// through here, so the points lie inside the library's own flushes, where an
// interposed write() would never be called.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *memory, size_t size);
void __libc_free(void *memory);
}

namespace {

enum class Point { none, first_write, after_write, alloc, exit };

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
                  {"alloc", Point::alloc}, {"exit", Point::exit}};
    for (const auto &p : points)
        if (name != nullptr && std::strcmp(name, p.name) == 0)
            return p.point;
    return Point::none;
}

bool write_all(const char *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, bytes, size);
        if (n < 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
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
    if (injection.signal <= 0)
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
