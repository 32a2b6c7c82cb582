/*
 * Hands a terminating signal on to the tracked child processes, waits for them, then lets this
 * process die of the same signal. pass_signals_on comes first, since it empties the list that
 * track fills; keep_signals puts the earlier actions back and empties it again. The list is a
 * fixed array because a signal handler cannot safely allocate.
 */
#include "signal_passing.h"

#include <cerrno>
#include <cstddef>
#include <iterator>

#include <sys/wait.h>
#include <unistd.h>

namespace pxf_command {

namespace {

// The handlers read only what is set before each worker starts.
constexpr int passed_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t most_tracked = 4096;
volatile pid_t tracked[most_tracked];
volatile std::sig_atomic_t tracked_count = 0;
struct sigaction earlier_actions[std::size(passed_signals)];
bool passing[std::size(passed_signals)];

extern "C" void pass_on_and_end(int signal)
{
    // All children are signalled before the first wait, so they end side by side.
    for (std::sig_atomic_t i = 0; i < tracked_count; ++i)
        kill(tracked[i], signal);
    for (std::sig_atomic_t i = 0; i < tracked_count; ++i)
        while (waitpid(tracked[i], nullptr, 0) < 0 && errno == EINTR) {
        }
    // The signal is blocked while its handler runs, so the raised one takes effect on return, and
    // the parent sees a death by signal.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal, &default_action, nullptr);
    raise(signal);
}

} // namespace

// A signal ignored from the start (a background job's SIGINT) stays
// ignored, and one that someone else handles stays theirs.
void pass_signals_on()
{
    tracked_count = 0;
    struct sigaction action = {};
    action.sa_handler = pass_on_and_end;
    action.sa_mask = passed_signal_set();
    for (std::size_t i = 0; i < std::size(passed_signals); ++i) {
        // The flag is tested before sa_handler, which may share its storage with sa_sigaction.
        passing[i] = sigaction(passed_signals[i], nullptr, &earlier_actions[i]) == 0 &&
                     (earlier_actions[i].sa_flags & SA_SIGINFO) == 0 && earlier_actions[i].sa_handler == SIG_DFL &&
                     sigaction(passed_signals[i], &action, nullptr) == 0;
    }
}

void keep_signals()
{
    for (std::size_t i = 0; i < std::size(passed_signals); ++i)
        if (passing[i])
            sigaction(passed_signals[i], &earlier_actions[i], nullptr);
    tracked_count = 0;
}

void track(pid_t pid)
{
    // Processes beyond the array's size are not recorded and get no signal from here. The pid is
    // stored before the count grows, so the handler finds no unfilled slot.
    if (static_cast<std::size_t>(tracked_count) < most_tracked) {
        tracked[tracked_count] = pid;
        tracked_count = tracked_count + 1;
    }
}

sigset_t passed_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : passed_signals)
        sigaddset(&set, signal);
    return set;
}

} // namespace pxf_command
