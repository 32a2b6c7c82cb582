#include "outputs/standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

namespace pxf_command {

namespace {

// The errno of standard output's first failed write since the last
// take_output_error(): the C library drops what it could not write, and
// errno moves on, so the cause is kept where it is seen.
int output_errno = 0;

using Clock = std::chrono::steady_clock;
Clock::time_point last_flush = Clock::now();
constexpr Clock::duration flush_interval = std::chrono::milliseconds(100);
constexpr std::size_t output_buffer = std::size_t{1} << 18;

void keep_output_error()
{
    if (output_errno == 0)
        output_errno = errno != 0 ? errno : EIO;
}

} // namespace

void buffer_output()
{
    if (isatty(STDOUT_FILENO) == 1)
        return;
    // The C library sizes a buffer it allocates itself by the descriptor's
    // block (4 KB for a pipe), whatever size it is asked for: it is given
    // one.
    static char buffer[output_buffer];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // A pipe that holds a few such writes lets both ends go on at once.
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode))
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(4 * output_buffer));
}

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
    last_flush = Clock::now();
}

void flush_out_when_due()
{
    if (Clock::now() - last_flush >= flush_interval)
        flush_out();
}

int take_output_error()
{
    flush_out();
    if (std::ferror(stdout))
        keep_output_error();
    std::clearerr(stdout);
    return std::exchange(output_errno, 0);
}

int listing_status(bool failed)
{
    flush_out();
    return failed ? 1 : 0;
}

} // namespace pxf_command
