// Standard output of a run: every write goes through these, so that the
// first that fails is known with its cause.
#pragma once

#include <string_view>

namespace pxf_command {

// Gives standard output a buffer of its own size where it is no terminal:
// a listing of many files goes out in a few large writes.  A terminal sees
// each line as it comes.  Called once, before anything is written.
void buffer_output();

void write_out(std::string_view bytes);
void flush_out();
// Flushes standard output when it was last flushed a tenth of a second ago
// or more: what a run between waits has written reaches its reader soon.
void flush_out_when_due();
// Flushes standard output and gives the errno of its first failed write
// since the last call, or 0; then forgets it.
int take_output_error();

// The exit status of a run whose reports went to standard output, which it
// flushes: 1 when some file failed, else 0.  A failed write of the output
// is the command line's to report (take_output_error).
int listing_status(bool failed);

} // namespace pxf_command
