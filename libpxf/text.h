// Texts of the header as messages show them.  Private to the library; the
// command shows them the same way.
#pragma once

#include <cstddef>
#include <string>

namespace pxf {
namespace reader {

// One byte as printable text: a backslash, a non-printing or non-ASCII byte
// as \\, \t, \r, \n, \0 or \xHH.
void append_escaped(std::string &out, unsigned char c);
// The bytes so, one after another.
std::string escaped(const char *chars, std::size_t length);
inline std::string escaped(const std::string &text) { return escaped(text.data(), text.size()); }

// A real as the report prints it, without the leading blanks.
std::string real_text(float value);

} // namespace reader
} // namespace pxf
