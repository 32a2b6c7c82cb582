/*
 * Reads a whole file into a string, from a path or an open descriptor, and turns failures into
 * Error with the errno. The path form hands its descriptor to the other, which closes it on
 * success and failure alike.
 */
#include "science/rule_files.h"

#include <pxf/file.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace pxf::science {

std::string rule_file_text(int fd, const std::string &path, const std::string &code)
{
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came, so it is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            throw Error(path, 0, std::string("cannot read: ") + std::strerror(error), error, code);
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::string rule_file_text(const std::string &path, const std::string &code)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error(path, 0, std::string("cannot open: ") + std::strerror(errno), errno, code);
    return rule_file_text(fd, path, code);
}

} // namespace pxf::science
