#include "runner/signal_policy.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "outputs/standard_output.h"

namespace pxf_command {

namespace {

// ---- The program's signals ----

// What the program does with a signal.  ends_process: its default action
// ends the process (with or without a core), as for all but those that
// stop, continue or are ignored by default, and SIGKILL and SIGSTOP, which
// no handler can catch; the real-time signals are among them.  passed_on:
// a run notes it and passes it on to its workers.
struct SignalRule {
    bool ends_process;
    bool passed_on;
};

constexpr SignalRule rule_of(int signal)
{
    switch (signal) {
    case SIGINT: case SIGTERM: case SIGHUP: case SIGQUIT:
        return {true, true};
    case SIGKILL: case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:
    case SIGCONT: case SIGCHLD: case SIGURG: case SIGWINCH:
        return {false, false};
    default:
        return {true, false};
    }
}

// Who has a signal's handler in place: a run, which notes it and passes it
// on, or the temporaries of the outputs under way, which it removes.  The
// run comes first: it takes its signals before any output is made, and the
// temporaries take only the signals that are left.
enum class Holder : unsigned char { none, run, temporaries };
Holder holder_of[NSIG];
// What each signal did before its holder took it, given back at the end.
struct sigaction earlier_actions[NSIG];

// A signal is taken only while its action is the default: one ignored from
// the start (a background job's SIGINT) stays ignored, and one that someone
// else handles (a sanitizer, or the other holder) stays theirs.
bool take(int signal, const struct sigaction &action, Holder holder)
{
    if (holder_of[signal] != Holder::none || sigaction(signal, nullptr, &earlier_actions[signal]) != 0)
        return false;
    if ((earlier_actions[signal].sa_flags & SA_SIGINFO) != 0 || earlier_actions[signal].sa_handler != SIG_DFL)
        return false;
    if (sigaction(signal, &action, nullptr) != 0)
        return false;
    holder_of[signal] = holder;
    return true;
}

// The signals the rule picks (&SignalRule::passed_on, ...).
sigset_t signals_where(bool SignalRule::*picked)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal = 1; signal < NSIG; ++signal)
        if (rule_of(signal).*picked)
            sigaddset(&set, signal);
    return set;
}

// Takes for the holder each signal the rule picks that is still at its
// default, with the handler, holding back the same signals while it runs.
void take_all(bool SignalRule::*picked, Holder holder, void (*handler)(int), int flags)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    action.sa_mask = signals_where(picked);
    for (int signal = 1; signal < NSIG; ++signal)
        if (rule_of(signal).*picked)
            take(signal, action, holder);
}

// The earlier actions of the signals the holder took.
void give_back(Holder holder)
{
    for (int signal = 1; signal < NSIG; ++signal)
        if (holder_of[signal] == holder) {
            sigaction(signal, &earlier_actions[signal], nullptr);
            holder_of[signal] = Holder::none;
        }
}

// ---- While a run is under way ----

// The handlers read only what is set before each worker starts.
constexpr std::size_t most_tracked = 4096;
volatile pid_t tracked[most_tracked];
volatile std::sig_atomic_t tracked_count = 0;
volatile std::sig_atomic_t noted = 0;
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
    // The run's own reads and writes go on where the signal came.
    take_all(&SignalRule::passed_on, Holder::run, note_and_pass_on, SA_RESTART);
}

int noted_signal()
{
    return noted;
}

void keep_signals()
{
    give_back(Holder::run);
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
    return signals_where(&SignalRule::passed_on);
}

// ---- While an output's temporary file is pending ----

namespace {

// The named temporary file of the export under way, for the handlers of
// the signals that end a run: an interrupted export removes it, as a failed
// one does.  Handlers only read what is set while they are blocked.
char pending_temporary[temporary_length + 1];
volatile std::sig_atomic_t pending_folder = -1;
volatile std::sig_atomic_t pending = 0;
// Whether the handlers are in place: from the first temporary file until
// the last one, written or deferred, is in place or removed.
bool installed = false;

// The files written but not yet synced and put in place, in the order they
// were deferred; the handlers read the named ones.
char deferred_temporaries[most_deferred_temporaries][temporary_length + 1];
int deferred_folders[most_deferred_temporaries];
volatile std::sig_atomic_t deferred_count = 0;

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
    const sigset_t set = signals_where(&SignalRule::ends_process);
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
    take_all(&SignalRule::ends_process, Holder::temporaries, remove_temporary_and_end, 0);
}

void keep_on_signals()
{
    pending = 0;
    if (deferred_count > 0 || !installed)
        return;
    installed = false;
    give_back(Holder::temporaries);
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
