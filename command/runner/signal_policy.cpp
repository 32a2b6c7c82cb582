#include "runner/signal_policy.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iterator>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "outputs/standard_output.h"

namespace pxf_command {

namespace {

// The handlers read only what is set before each worker starts.
constexpr int passed_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t most_tracked = 4096;
volatile pid_t tracked[most_tracked];
volatile std::sig_atomic_t tracked_count = 0;
volatile std::sig_atomic_t noted = 0;
struct sigaction earlier_actions[std::size(passed_signals)];
bool passing[std::size(passed_signals)];
bool noting = false; // from note_signals() to keep_signals()

void pass_on(int signal)
{
    for (std::sig_atomic_t i = 0; i < tracked_count; ++i)
        kill(tracked[i], signal);
}

extern "C" void note_and_pass_on(int signal)
{
    const int saved = errno;
    pass_on(signal);
    if (noted == 0) {
        noted = signal;
        errno = saved;
        return;
    }
    // Asked twice: the run ends now, its workers first.
    for (std::sig_atomic_t i = 0; i < tracked_count; ++i)
        while (waitpid(tracked[i], nullptr, 0) < 0 && errno == EINTR) {
        }
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal, &default_action, nullptr);
    raise(signal);
}

} // namespace

void note_signals()
{
    if (noting)
        return;
    noting = true;
    tracked_count = 0;
    noted = 0;
    struct sigaction action = {};
    action.sa_handler = note_and_pass_on;
    // The run's own reads and writes go on where the signal came.
    action.sa_flags = SA_RESTART;
    action.sa_mask = passed_signal_set();
    for (std::size_t i = 0; i < std::size(passed_signals); ++i) {
        passing[i] = sigaction(passed_signals[i], nullptr, &earlier_actions[i]) == 0 &&
                     (earlier_actions[i].sa_flags & SA_SIGINFO) == 0 && earlier_actions[i].sa_handler == SIG_DFL &&
                     sigaction(passed_signals[i], &action, nullptr) == 0;
    }
}

int noted_signal()
{
    return noted;
}

void keep_signals()
{
    for (std::size_t i = 0; i < std::size(passed_signals); ++i)
        if (passing[i])
            sigaction(passed_signals[i], &earlier_actions[i], nullptr);
    for (bool &p : passing)
        p = false;
    tracked_count = 0;
    noting = false;
}

namespace {

// The signal's default action, and the signal let through.
void to_default_action(int signal)
{
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal, &default_action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

pid_t worked_for = 0;

// A signal of the worker's own: SIGTERM may have been ignored from the
// start (and then stays so in the workers, as in the parent), and the
// worker would go on to finish its files.
constexpr int parent_gone_signal = SIGUSR2;

} // namespace

void end_by(int signal)
{
    flush_out();
    std::fflush(stderr);
    keep_signals();
    to_default_action(signal);
    raise(signal);
    _exit(128 + signal);
}

const char *signal_name(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
    }
}

// At SIGUSR2's default action the worker ends at once; an export's
// worker that writes to a hidden name removes it first (OutputFile), and
// none puts a file in place once its parent is gone, even one whose settle
// held the signal back.
void work_for(pid_t parent)
{
    worked_for = parent;
    // Ignored from the start, it is the worker's now; a handler (the one of
    // OutputFile that removes a hidden name) stays.
    struct sigaction action;
    if (sigaction(parent_gone_signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
        action.sa_handler == SIG_IGN)
        to_default_action(parent_gone_signal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, parent_gone_signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    prctl(PR_SET_PDEATHSIG, parent_gone_signal);
}

bool parent_gone()
{
    return worked_for != 0 && getppid() != worked_for;
}

void track(pid_t pid)
{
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
