// How pxf shows what the reader read: header values as text for people,
// and the pieces of a header line that the reader itself passes over.
#pragma once

#include <cstddef>
#include <string>

#include <pxf/pxf.h>

namespace pxf_command {

// The bytes as printable text: a backslash, a non-printing or non-ASCII
// byte as \\, \t, \r, \n, \0 or \xHH.
std::string escaped(const char *chars, std::size_t length);
inline std::string escaped(const std::string &text) { return escaped(text.data(), text.size()); }

// A file name as pxf's lines show it: a control character escaped as
// above, so that no name can make a line of its own or pass for a finding;
// every other byte (UTF-8 included) as it is.
std::string shown_name(const std::string &path);

// A text field without its trailing zero bytes.
std::string text_value(const char (&field)[pxf::text_length]);
// The same for a text field of the header table, which points to its block.
std::string text_value(const char *field);

// A real as the report prints it, without the leading blanks.
std::string real_text(float value);

// The text before a header line's first '=' (the whole line when it has
// none), without surrounding blanks: the line's name, which people read and
// the reader does not.
std::string line_name(const pxf::LineTrace &line);

} // namespace pxf_command
