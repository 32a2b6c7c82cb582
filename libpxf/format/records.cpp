// The records of a file: whole reads at positions, the header's records,
// and the open of a regular file.  Stateless rules of the format, shared by
// the report routines of pxf.h and by pxf::File.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "format/format_rules.h"
#include "format/safe_point.h"

namespace pxf {

namespace format {

std::int32_t read_records(int fd, unsigned char *dest, unsigned char *last_dest, std::int32_t first,
                          std::int32_t count, std::int32_t &delivered)
{
    delivered = 0;
    if (first < 1 || count < 1)
        return EINVAL;
    if (fd < 0)
        return EBADF;
    const std::size_t before_last = static_cast<std::size_t>(count - 1) * record_length;
    iovec pieces[] = {{dest, before_last}, {last_dest, record_length}};
    iovec *next = pieces;
    int left = 2;
    const off_t offset = static_cast<off_t>(first - 1) * record_length;
    std::size_t got = 0;
    while (left > 0) {
        const ssize_t n = preadv(fd, next, left, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) {
                safe_point();
                continue;
            }
            return errno != 0 ? errno : EIO;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
        for (std::size_t rest = static_cast<std::size_t>(n); left > 0; ++next, --left) {
            if (rest < next->iov_len) {
                next->iov_base = static_cast<unsigned char *>(next->iov_base) + rest;
                next->iov_len -= rest;
                break;
            }
            rest -= next->iov_len;
        }
    }
    // The pieces meet at a record boundary, so the record that holds the
    // end of the file lies in one of them.
    if (const std::size_t tail = got % record_length; tail != 0) {
        unsigned char *end = got < before_last ? dest + got : last_dest + (got - before_last);
        std::memset(end, 0, record_length - tail);
        got += record_length - tail;
    }
    delivered = static_cast<std::int32_t>(got / record_length);
    return 0;
}

std::int32_t read_header_records(int fd, unsigned char *bytes)
{
    std::int32_t delivered = 0;
    if (std::int32_t error = read_records(fd, bytes, bytes + (header_records - 1) * record_length, 1,
                                          header_records, delivered);
        error != 0)
        return error;
    // A record wholly past the end reads as zeros, as the last record of a
    // range does in read_pxf_file.
    std::memset(bytes + delivered * record_length, 0,
                static_cast<std::size_t>((header_records - delivered) * record_length));
    return 0;
}

} // namespace format

namespace format {

int open_for_reading(const char *name, std::int32_t name_length, int &fd_out, std::int64_t &size)
{
    std::int32_t length = name_length;
    while (length > 0 && name[length - 1] == ' ')
        --length;
    char path[PATH_MAX];
    if (length <= 0)
        return ENOENT;
    if (length >= PATH_MAX)
        return ENAMETOOLONG;
    if (std::memchr(name, '\0', static_cast<std::size_t>(length)) != nullptr)
        return EINVAL;
    std::memcpy(path, name, static_cast<std::size_t>(length));
    path[length] = '\0';
    return open_regular(path, fd_out, size);
}

int open_regular(const char *path, int &fd_out, std::int64_t &size)
{
    // Non-blocking so that a FIFO cannot hang the open; it is refused below.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return S_ISDIR(info.st_mode) ? -EISDIR : -1;
    }
    fd_out = fd;
    size = static_cast<std::int64_t>(info.st_size);
    return 0;
}

} // namespace format

std::int32_t format::read_exactly(int fd, unsigned char *dest, std::int64_t length, std::int64_t offset)
{
    std::int64_t got = 0;
    while (got < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(length - got, SSIZE_MAX));
        const ssize_t n = pread(fd, dest + got, want, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            safe_point();
            continue;
        }
        if (n < 0)
            return errno != 0 ? errno : EIO;
        if (n == 0)
            return end_of_file;
        got += n;
    }
    return 0;
}

} // namespace pxf
