#include "runner/signal_policy.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <pthread.h>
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

// ---- While an output's temporary file is pending ----

namespace {

// The named temporary file of the export under way, for the handlers of
// the signals that end a run: an interrupted export removes it, as a failed
// one does.  Handlers only read what is set while they are blocked.
char pending_temporary[temporary_length + 1];
volatile std::sig_atomic_t pending_folder = -1;
volatile std::sig_atomic_t pending = 0;
struct sigaction earlier_removing_actions[NSIG];
bool handled[NSIG];
// Whether the handlers are in place: from the first temporary file until
// the last one, written or deferred, is in place or removed.
bool installed = false;

// The files written but not yet synced and put in place, in the order they
// were deferred; the handlers read the named ones.
char deferred_temporaries[most_deferred_temporaries][temporary_length + 1];
int deferred_folders[most_deferred_temporaries];
volatile std::sig_atomic_t deferred_count = 0;

// Whether a signal's default action ends the process (with or without a
// core): all but those that stop, continue or are ignored by default, and
// SIGKILL and SIGSTOP, which no handler can catch.  The real-time signals
// are among them.
bool ends_run(int signal)
{
    switch (signal) {
    case SIGKILL: case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:
    case SIGCONT: case SIGCHLD: case SIGURG: case SIGWINCH:
        return false;
    default:
        return true;
    }
}

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal = 1; signal < NSIG; ++signal)
        if (ends_run(signal))
            sigaddset(&set, signal);
    return set;
}

// Only calls that are safe in a handler: the signal is blocked while it
// runs, so raising it again takes effect, by the default action, as the
// handler returns; a fault signal recurs as the instruction runs again.
extern "C" void remove_temporary_and_end(int signal)
{
    if (pending)
        unlinkat(pending_folder, pending_temporary, 0);
    for (std::sig_atomic_t i = 0; i < deferred_count; ++i)
        if (deferred_temporaries[i][0] != '\0')
            unlinkat(deferred_folders[i], deferred_temporaries[i], 0);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal, &default_action, nullptr);
    raise(signal);
}

} // namespace

SignalsHeld::SignalsHeld()
{
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, &earlier_);
}

SignalsHeld::~SignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &earlier_, nullptr);
}

void remove_on_signals()
{
    if (installed)
        return;
    installed = true;
    struct sigaction action = {};
    action.sa_handler = remove_temporary_and_end;
    action.sa_mask = ending_signals();
    for (int signal = 1; signal < NSIG; ++signal) {
        handled[signal] = false;
        if (!ends_run(signal) || sigaction(signal, nullptr, &earlier_removing_actions[signal]) != 0)
            continue;
        if ((earlier_removing_actions[signal].sa_flags & SA_SIGINFO) == 0 &&
            earlier_removing_actions[signal].sa_handler == SIG_DFL)
            handled[signal] = sigaction(signal, &action, nullptr) == 0;
    }
}

void keep_on_signals()
{
    pending = 0;
    if (deferred_count > 0 || !installed)
        return;
    installed = false;
    for (int signal = 1; signal < NSIG; ++signal)
        if (handled[signal])
            sigaction(signal, &earlier_removing_actions[signal], nullptr);
}

void remove_at_signal(int folder, const std::string &temporary)
{
    std::memcpy(pending_temporary, temporary.c_str(), std::min(temporary.size(), temporary_length) + 1);
    pending_temporary[temporary_length] = '\0';
    pending_folder = folder;
    pending = 1;
}

bool removed_at_signal()
{
    return pending != 0;
}

void remove_deferred_at_signal(int folder, const std::string &temporary)
{
    char *name = deferred_temporaries[deferred_count];
    std::memcpy(name, temporary.c_str(), std::min(temporary.size(), temporary_length) + 1);
    name[temporary_length] = '\0';
    deferred_folders[deferred_count] = folder;
    deferred_count = deferred_count + 1;
}

std::size_t deferred_removed_at_signal()
{
    return static_cast<std::size_t>(deferred_count);
}

void keep_deferred_at_signal(std::size_t index)
{
    deferred_temporaries[index][0] = '\0';
}

void forget_deferred_at_signal()
{
    deferred_count = 0;
}

} // namespace pxf_command
