// The value reads of vorne_pxf, of the routines of <pxf/pxf.h> and of the
// checked reads of <pxf/format.h>: libf2c's internal formatted read of a
// header value, under the one lock of the process that libf2c's globals
// need.  pxf::File reads through format/field_reads.h instead, which gives
// the same results without the lock.
#include <algorithm>
#include <cstring>

#include <pthread.h>

#include "format/f2c_io.h"
#include "format/format_rules.h"

namespace pxf {

namespace {

// libf2c's internal read keeps its state in globals: one value read at a
// time in the whole process.  A plain pthread mutex, taken and given back
// without a destructor, so that the report program needs no C++ run-time
// library for it.
pthread_mutex_t formatted_read_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

#ifdef PXF_TSAN_LIBF2C
// libf2c is not instrumented, so the thread sanitizer cannot see that each
// internal read writes libf2c's globals; it is told so here.
extern "C" {
extern char *f__icptr;
extern char *f__icend;
extern icilist *f__svic;
void __tsan_write8(void *address);
}
void note_libf2c_writes()
{
    __tsan_write8(&f__icptr);
    __tsan_write8(&f__icend);
    __tsan_write8(&f__svic);
}
#else
void note_libf2c_writes() {}
#endif

} // namespace

namespace {

// A child of fork() has only the thread that forked: a lock that another
// thread held at the fork would stay held there for good, and libf2c's
// globals could be half way through that thread's read.  So a fork waits
// for the value read under way to end, and the child starts with a new
// lock (the parent's thread that held it is no owner in the child).
void hold_across_fork() { pthread_mutex_lock(&formatted_read_lock); }
void release_after_fork() { pthread_mutex_unlock(&formatted_read_lock); }
void renew_in_child()
{
    pthread_mutexattr_t recursive;
    pthread_mutexattr_init(&recursive);
    pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&formatted_read_lock, &recursive);
    pthread_mutexattr_destroy(&recursive);
}
pthread_once_t fork_handlers_once = PTHREAD_ONCE_INIT;
void add_fork_handlers() { pthread_atfork(hold_across_fork, release_after_fork, renew_in_child); }

// The lock that every libf2c read holds.
void hold_value_reads()
{
    pthread_once(&fork_handlers_once, add_fork_handlers);
    // What it waits for is short: the value reads of a few headers, some
    // microseconds each, less than a sleeping thread takes to wake.  So it
    // tries for a while (well under a millisecond) before it sleeps; the
    // bound keeps a holder that lost its core from costing much more.
    for (int turn = 0; turn < 20000; ++turn) {
        if (pthread_mutex_trylock(&formatted_read_lock) == 0)
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    pthread_mutex_lock(&formatted_read_lock);
}

void release_value_reads()
{
    pthread_mutex_unlock(&formatted_read_lock);
}

// One internal read: the read of `control`'s text, under the lock.
std::int32_t read_record(icilist &control, void *value, ftnlen value_length)
{
    ftnint one = 1;
    std::int32_t error = static_cast<std::int32_t>(s_rsfi(&control));
    if (error == 0)
        error = static_cast<std::int32_t>(do_fio(&one, static_cast<char *>(value), value_length));
    if (error == 0)
        error = static_cast<std::int32_t>(e_rsfi());
    return error;
}

// One internal formatted read of the value text.  Without an error return
// a malformed value is fatal in libf2c: it writes its diagnostic and ends
// the program.  With it, libf2c's error number comes back.
std::int32_t read_formatted(const char *line_buffer, std::int32_t line_length, char *format,
                            void *value, ftnlen value_length, bool error_return)
{
    ValueText text = value_text(line_buffer, line_length);
    // No format looks further than 20 characters; a line of the header
    // holds at most 100.
    char record[line_window_length];
    text.length = std::min(text.length, line_window_length);
    std::memcpy(record, text.chars, static_cast<std::size_t>(text.length));
    icilist control = {};
    control.icierr = 1;
    control.iciunit = record;
    control.icifmt = format;
    control.icirlen = text.length;
    control.icirnum = 1;
    hold_value_reads();
    note_libf2c_writes();
    const std::int32_t error = read_record(control, value, value_length);
    release_value_reads();
    if (error != 0 && !error_return) {
        // The same read again without the error return, for libf2c's own
        // diagnostic and end.  Outside the lock: a program may leave that
        // end by a jump (a test harness's sig_die) and read on.
        control.icierr = 0;
        read_record(control, value, value_length);
    }
    return error;
}

std::int32_t checked_int(void *, std::int32_t, const char *line_buffer, std::int32_t line_length,
                         std::int32_t &value)
{
    return parse_pxf_int(line_buffer, line_length, value);
}

std::int32_t checked_real(void *, std::int32_t, const char *line_buffer, std::int32_t line_length,
                          float &value)
{
    return parse_pxf_real(line_buffer, line_length, value);
}

} // namespace

const format::ValueReads format::checked_reads = {checked_int, checked_real, nullptr};

namespace {
char integer_format[] = "(I6)";
char real_format[] = "(F20.6)";
} // namespace

std::int32_t parse_pxf_int(const char *line_buffer, std::int32_t line_length)
{
    integer value = 0;
    read_formatted(line_buffer, line_length, integer_format, &value, sizeof value, false);
    return value;
}

float parse_pxf_real(const char *line_buffer, std::int32_t line_length)
{
    real value = 0;
    read_formatted(line_buffer, line_length, real_format, &value, sizeof value, false);
    return value;
}

std::int32_t parse_pxf_int(const char *line_buffer, std::int32_t line_length, std::int32_t &value)
{
    integer read = 0;
    const std::int32_t error = read_formatted(line_buffer, line_length, integer_format, &read, sizeof read, true);
    value = read;
    return error;
}

std::int32_t parse_pxf_real(const char *line_buffer, std::int32_t line_length, float &value)
{
    real read = 0;
    const std::int32_t error = read_formatted(line_buffer, line_length, real_format, &read, sizeof read, true);
    value = read;
    return error;
}

std::int32_t parse_pxf_double(const char *line_buffer, std::int32_t line_length, double &value)
{
    doublereal read = 0;
    const std::int32_t error = read_formatted(line_buffer, line_length, real_format, &read, sizeof read, true);
    value = read;
    return error;
}

const char *read_error_text(std::int32_t error)
{
    // libf2c numbers its own errors from 100 on, in the order of F_err.
    constexpr std::int32_t first = 100;
    constexpr std::int32_t last = 131;
    if (error >= first && error <= last)
        return F_err[error - first];
    return std::strerror(error);
}

} // namespace pxf
