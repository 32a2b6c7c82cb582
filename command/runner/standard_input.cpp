/*
 * Copies standard input, in chunks, into a file without a name and hands back a path under
 * /proc/self/fd that opens it. guard_standard_descriptors() has to run before any make(): it alone
 * records that descriptor 0 was closed, which afterwards looks open because /dev/null fills it.
 * The copy's descriptor belongs to the StandardInputCopy, so the path works only while that object
 * lives.
 */
#include "runner/standard_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "subcommands/header_view.h"

namespace pxf_command {

namespace {

std::runtime_error system_error(const std::string &doing)
{
    return std::runtime_error(doing + ": " + std::strerror(errno));
}

std::string temporary_folder()
{
    const char *folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A file without a name, readable and writable by this process alone.
int unnamed_file(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only errors that can mean O_TMPFILE is not supported lead to the named file; others, such as
    // EACCES or ENOSPC, go back to the caller with errno intact for its message.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string pattern = folder + "/pxf-input.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        unlink(name.data());
    return named;
}

bool write_all(int fd, const char *bytes, std::size_t size)
{
    // A write may take only part: if 40960 of 65536 bytes go out, the next pass writes the 24576
    // left.
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool input_closed = false;

} // namespace

void guard_standard_descriptors()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one, the lower ones being open.
        const int opened = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
        if (opened != fd && opened >= 0)
            close(opened);
        if (fd == STDIN_FILENO)
            input_closed = true;
    }
}

bool standard_input_closed()
{
    return input_closed;
}

StandardInputCopy::~StandardInputCopy()
{
    if (fd_ >= 0)
        close(fd_);
}

std::string StandardInputCopy::make()
{
    if (input_closed)
        throw std::runtime_error("is closed; give the PXF file on it (pxf export - ... < FILE), "
                                 "or its name in the place of -");
    const std::string folder = temporary_folder();
    fd_ = unnamed_file(folder);
    if (fd_ < 0)
        throw system_error("cannot make a file in " + shown_name(folder) + " to hold it");
    static char chunk[1 << 16];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw system_error("cannot read it");
        if (n == 0)
            break;
        if (!write_all(fd_, chunk, static_cast<std::size_t>(n)))
            throw system_error("cannot copy it into " + shown_name(folder));
    }
    // Opening this path gives a new file description that starts at offset 0, so fd_, left at the
    // end by the writes, needs no rewinding.
    return "/proc/self/fd/" + std::to_string(fd_);
}

} // namespace pxf_command
