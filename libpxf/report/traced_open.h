// The traced open: the report program's open of pxf.h, but a malformed
// value is kept instead of ending the program, with what the reader did
// with each line.  Private to the library and its tests; programs read a
// file's header through pxf::File.
#pragma once

#include <cstdint>

#include <pxf/pxf.h>

#include "format/format_rules.h"

namespace pxf {

// What the header reader did with each line.
struct LineTrace {
    std::int32_t start_byte;  // position of the line's first byte
    std::int32_t line_length; // as read_pxf_line returned it
    bool window_failed;       // the line's window could not be read: an empty line in place
    char line[line_window_length];
    std::int32_t error;       // libf2c's error number for a malformed numeric value, else 0
};
struct HeaderTrace {
    std::int32_t open_error;   // errno of a failed open, 0 when it opened
    bool not_regular;          // it opened, but is no regular file
    std::int64_t file_size;    // at the open
    std::int32_t end_byte;     // the position after the header: after line 37's LF
    LineTrace lines[header_lines];
};

// The same open, but a malformed numeric value does not end the program:
// its field is set to 0, the error is kept in trace and every later line is
// still read.  Returns 0 when the file is open (also with malformed values),
// 1 as open_pxf_file.  It starts from the blocks of a fresh program, so
// that a text field never keeps characters of a file opened before.
std::int32_t open_pxf_file(const char *name, std::int32_t name_length, HeaderTrace &trace);

namespace format {
// Reads one header line's value, as its kind says, into text (a field of
// text_length elements), integer or real.  Without reads a malformed
// numeric value ends the program, as libf2c does; with them it is read
// through them (format::ValueReads), its error number comes back and the
// value is 0.
std::int32_t parse_value(ValueKind kind, std::int32_t number, const char *line_buffer,
                         std::int32_t line_length, char *text, std::int32_t *integer, float *real,
                         const ValueReads *reads);
} // namespace format

} // namespace pxf
