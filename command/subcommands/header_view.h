// How pxf shows what the reader read: header values as text for people,
// and the pieces of a header line that the reader itself passes over.
#pragma once

#include <cstddef>
#include <string>

#include <pxf/file.h>
#include <pxf/format.h>

#include "format/shown_text.h"

namespace pxf_command {

// The bytes as printable text: a backslash, a non-printing or non-ASCII
// byte as \\, \t, \r, \n, \0 or \xHH.
using pxf::format::escaped;

// The bytes as UTF-8 text, for formats that take it: each character of
// valid UTF-8 as it is, but for the controls (C0, DEL and C1) and the
// backslash, which are escaped as above, as is every byte that is no part of
// a valid UTF-8 character.
std::string utf8_shown(const std::string &text);

// Bytes as pxf's tables and lines show a file name or a text value: valid
// UTF-8 as it is; a control character (C0, DEL or C1) and every byte of no
// valid UTF-8 sequence escaped as above, so that no text can make a line
// of its own, pass for a finding or drive the terminal.
std::string shown_text(const std::string &bytes);
inline std::string shown_name(const std::string &path) { return shown_text(path); }

// A text as JSON carries it: value holds its characters, with U+FFFD for
// each byte of no valid UTF-8 sequence; hex is then the bytes in lower-case
// hexadecimal, two digits a byte, and empty for valid UTF-8.
struct JsonText {
    std::string value;
    std::string hex;
};
JsonText json_text(const std::string &bytes);

// A text field without its trailing zero bytes.
std::string text_value(const char (&field)[pxf::text_length]);
// The same for a text field of the header table, which points to its block.
std::string text_value(const char *field);

// A real as the report prints it, without the leading blanks.
using pxf::format::real_text;
// A real line's number as the shortest text that reads back as it.
using pxf::format::exact_text;

} // namespace pxf_command
