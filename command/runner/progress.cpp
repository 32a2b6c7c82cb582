#include "runner/progress.h"

#include <unistd.h>

#include <cstdio>

namespace pxf_command {

namespace {

// Often enough to look alive, seldom enough to cost nothing.
constexpr std::chrono::milliseconds interval{100};

} // namespace

Progress::Progress(std::string what, std::size_t total)
    : what_(std::move(what)), total_(total), terminal_(isatty(STDERR_FILENO) == 1)
{
}

Progress::~Progress()
{
    if (terminal_ && shown_ != std::chrono::steady_clock::time_point{}) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
}

void Progress::step()
{
    ++done_;
    if (!terminal_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - shown_ < interval && done_ != total_)
        return;
    shown_ = now;
    show();
}

void Progress::show()
{
    std::fprintf(stderr, "\r%s: %zu of %zu files\x1b[K", what_.c_str(), done_, total_);
    std::fflush(stderr);
}

} // namespace pxf_command
