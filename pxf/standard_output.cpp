#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace pxf_command {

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

int listing_status(bool failed)
{
    flush_out();
    return failed ? 1 : 0;
}

} // namespace pxf_command
