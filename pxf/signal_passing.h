// The signals that end a run, passed from the parent of a parallel run to
// its workers, so that nothing of the run goes on or is left half done once
// the parent has gone.
#pragma once

#include <sys/types.h>

#include <csignal>

namespace pxf_command {

// The parent's handlers from the first worker on: such a signal goes to the
// workers, the parent waits until they have ended (an export's worker
// removes the file it was writing) and then ends by it too.
void pass_signals_on();
// In the parent once its workers have ended, and in each worker as it
// starts, where a signal must do what it does in a serial run.
void keep_signals();
// A worker that the handlers pass signals to.
void track(pid_t pid);
// The signals passed on, held while a worker starts, so that none comes
// before the worker is tracked.
sigset_t passed_signal_set();

} // namespace pxf_command
