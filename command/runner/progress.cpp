/*
 * Counts finished files and redraws one status line on standard error. Both constructors test once
 * whether that is a terminal; if not, step() only counts, so shown_ stays false and clear() writes
 * nothing.
 */
#include "runner/progress.h"

#include <unistd.h>

#include <algorithm>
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

Progress::Progress(std::size_t total, std::function<std::string()> counts)
    : counts_(std::move(counts)), total_(total), terminal_(isatty(STDERR_FILENO) == 1)
{
}

Progress::~Progress()
{
    clear();
    std::fflush(stderr);
}

void Progress::clear()
{
    if (!shown_)
        return;
    std::fputs("\r\x1b[K", stderr);
    shown_ = false;
}

void Progress::step()
{
    ++done_;
    if (!terminal_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // With a known total the last file gets past the interval, so the line ends on the full count;
    // with total 0 done_ never equals it, so the last files may go undrawn.
    if (!counts_ && now - shown_at_ < interval && done_ != total_)
        return;
    shown_at_ = now;
    show();
}

void Progress::show()
{
    // No carriage return here: clear() must have wiped the line before the next step.
    if (counts_)
        std::fprintf(stderr, "%zu of %zu files%s", done_, std::max(done_, total_), counts_().c_str());
    else if (total_ == 0) // not known: a walk of folders
        std::fprintf(stderr, "\r%s: %zu %s\x1b[K", what_.c_str(), done_, done_ == 1 ? "file" : "files");
    else
        std::fprintf(stderr, "\r%s: %zu of %zu files\x1b[K", what_.c_str(), done_, total_);
    shown_ = true;
    std::fflush(stderr);
}

} // namespace pxf_command
