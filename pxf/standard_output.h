// Standard output of a run: every write goes through these, so that the
// first that fails is known with its cause.
#pragma once

#include <string_view>

namespace pxf_command {

void write_out(std::string_view bytes);
void flush_out();
// Flushes standard output and gives the errno of its first failed write
// since the last call, or 0; then forgets it.
int take_output_error();

// The exit status of a run whose reports went to standard output, which it
// flushes: 1 when some file failed, else 0.  A failed write of the output
// is the command line's to report (take_output_error).
int listing_status(bool failed);

} // namespace pxf_command
