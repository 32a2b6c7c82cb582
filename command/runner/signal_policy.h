// What the whole program does with signals, from one table of them (in
// signal_policy.cpp) and one store of the actions they had before: a run's
// handling of the four it passes on to its workers, and, for the signals
// left, the removal of an output's temporary files.
//
// The signals that end a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT), while a
// run is under way: the first is noted and passed on to the workers, which
// end by it (an export's worker removes the file it was writing); the run
// then stops taking files, writes what was done and a summary that says
// so, and ends by the signal.  A second signal ends the run at once, as the
// first would have without a run.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <string>

namespace pxf_command {

// From the start of a run.  A signal ignored from the start (a background
// job's SIGINT) stays ignored, and one that someone else handles stays
// theirs.  Once noting, until keep_signals(), a later call changes nothing,
// so that a run may begin to note before the runner starts (while it reads
// its list) and keep what it noted.
void note_signals();
// The signal noted since note_signals(), or 0.
int noted_signal();
// In each worker as it starts, where a signal must do what it does in a
// serial run, and in the parent at the end of a run.
void keep_signals();
// Ends the process by signal, as its default action does, once the output
// is flushed: the status a shell shows is the signal's (130 for SIGINT).
[[noreturn]] void end_by(int signal);
// The name of a signal that ends a run: "SIGINT", ...
const char *signal_name(int signal);

// A worker that a signal is passed on to.
void track(pid_t pid);
// In a worker: the parent it works for, whose end (however it ends) ends
// the worker by SIGUSR2, and whether that parent has ended (the worker is
// then another's child), so that the worker leaves nothing in place for a
// run that is over; parent_gone() is false in the parent.
void work_for(pid_t parent);
bool parent_gone();
// The signals passed on, held while a worker starts, so that none comes
// before the worker is tracked.
sigset_t passed_signal_set();

// ---- While an output's temporary file is pending ----
//
// Every signal whose default action ends the process removes the named
// temporary files of the exports under way, then ends the process as its
// default would: an interrupted export removes them, as a failed one does.

// Holds back the signals that end a run while a temporary file's name
// and the record of it change together.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t earlier_;
};

// From the first temporary file on: a signal that is ignored (a background
// job's SIGINT) stays ignored, and one that has a handler already (a
// sanitizer's, or the run's own of the four above) keeps it.
void remove_on_signals();
// Once the file under way is no longer pending, and with no deferred one
// left, the signals' earlier actions again.
void keep_on_signals();

// The records the handlers read, each changed only while SignalsHeld: the
// named temporary file under way in the folder's descriptor, and the ones
// deferred (at most most_deferred_temporaries), in order.
constexpr std::size_t most_deferred_temporaries = 128;
constexpr std::size_t temporary_length = 17; // ".pxf-" and 12 letters
void remove_at_signal(int folder, const std::string &temporary);
bool removed_at_signal(); // whether one is under way
void remove_deferred_at_signal(int folder, const std::string &temporary);
std::size_t deferred_removed_at_signal();
void keep_deferred_at_signal(std::size_t index); // the index-th is in place or gone
void forget_deferred_at_signal();

} // namespace pxf_command
