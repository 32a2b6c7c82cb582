// Signals of vorne_pxf's process frame.
//
// The run-time's own handlers end the process from inside the handler,
// through exit(), which may find the heap or standard output's buffer half
// changed by the code that the signal interrupted.  Ours only note an
// interrupt or a termination; the run ends at the next safe point, in plain
// code: after a console line, in an interrupted record read, or before the
// exit.  From program start until the handlers are in place both signals
// are held back, so that none reaches the run-time's handlers.
#pragma once

namespace signals {

// Installs the handlers (an ignored interrupt stays ignored), lets held-back
// signals in and makes act_on_pending the reader's safe-point action.
void take_over();

// When an interrupt or a termination has been noted: flushes the lines
// written so far, writes "Interrupt" or "Killed" to standard error and
// exits with status 1.  Otherwise returns.
void act_on_pending();

} // namespace signals
