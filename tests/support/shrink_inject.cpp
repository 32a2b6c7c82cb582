// Preloaded into a run of pxf: the first pread of the run first cuts its
// file to the position that the read begins at, as another program that
// shrinks the file after pxf has opened it would.  The reader takes the
// header in with preadv and the pixels of a streamed image with pread, so
// the cut falls between the two.
#include <cstdio>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace {

bool cut_done = false;

void cut_once(int fd, off_t offset)
{
    if (cut_done)
        return;
    cut_done = true;
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return;
    path[length] = '\0';
    if (truncate(path, offset) != 0)
        std::perror(path);
}

} // namespace

extern "C" ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    static const auto real = reinterpret_cast<ssize_t (*)(int, void *, size_t, off_t)>(dlsym(RTLD_NEXT, "pread"));
    cut_once(fd, offset);
    return real(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void *buffer, size_t count, off_t offset)
{
    static const auto real = reinterpret_cast<ssize_t (*)(int, void *, size_t, off_t)>(dlsym(RTLD_NEXT, "pread64"));
    cut_once(fd, offset);
    return real(fd, buffer, count, offset);
}
