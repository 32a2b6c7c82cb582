#include "signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "format/safe_point.h"

namespace signals {
namespace {

volatile std::sig_atomic_t pending = 0;
sigset_t start_mask;

void note(int signal)
{
    pending = signal;
}

const char *line_of(int signal)
{
    switch (signal) {
    case SIGINT:
        return "Interrupt\n";
    case SIGTERM:
        return "Killed\n";
    case SIGFPE:
        return "Floating Exception\n";
    case SIGQUIT:
        return "Quit signal\n";
    default:
        return "IOT Trap\n";
    }
}

// Async-signal-safe: a write of the line, then the default abort.  A
// floating-point fault cannot be put off, since returning would repeat the
// faulting instruction.
void end_abnormally(int signal)
{
    const char *line = line_of(signal);
    if (write(STDERR_FILENO, line, std::strlen(line)) < 0) {
        // Nothing is left to tell it to.
    }
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGABRT, &fallback, nullptr);
    abort();
}

// Without SA_RESTART, so that a write blocked on a full pipe or terminal
// returns and the notice is acted on.
void install(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

bool ignored(int signal)
{
    struct sigaction action;
    return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// Runs before the run-time's entry point installs its own handlers.
__attribute__((constructor)) void hold_back_signals()
{
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGQUIT);
    sigprocmask(SIG_BLOCK, &held, &start_mask);
}

} // namespace

void take_over()
{
    if (!ignored(SIGINT))
        install(SIGINT, note);
    install(SIGTERM, note);
    if (!ignored(SIGQUIT))
        install(SIGQUIT, end_abnormally);
    install(SIGFPE, end_abnormally);
    install(SIGABRT, end_abnormally);
    pxf::set_safe_point_action(act_on_pending);
    sigprocmask(SIG_SETMASK, &start_mask, nullptr);
}

void act_on_pending()
{
    const int signal = pending;
    if (signal == 0)
        return;
    std::fflush(stdout);
    std::fputs(line_of(signal), stderr);
    std::exit(1);
}

} // namespace signals
