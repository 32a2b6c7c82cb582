// Texts of the header as messages show them.  Private to the library; the
// command shows them the same way.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>

namespace pxf {
namespace format {

// One byte as printable text: a backslash, a non-printing or non-ASCII byte
// as \\, \t, \r, \n, \0 or \xHH.
void append_escaped(std::string &out, unsigned char c);
// The bytes so, one after another.
std::string escaped(const char *chars, std::size_t length);
inline std::string escaped(const std::string &text) { return escaped(text.data(), text.size()); }

// The length of the valid UTF-8 sequence that p begins with: 1 to 4, or
// 0 when it begins with none (a stray continuation byte, a cut, overlong
// or surrogate sequence, or one past U+10FFFF).
std::size_t utf8_sequence(const unsigned char *p, std::size_t left);
// The bytes as UTF-8 text: each valid character as it is, but for the
// controls (C0, DEL and C1) and, when asked, the backslash, which are
// escaped as above, as is every byte of no valid UTF-8 sequence.
std::string shown_utf8(const std::string &bytes, bool escape_backslash);
// The text between quotes as a finding shows it: as shown_utf8 with the
// backslash escaped, and a quote escaped as well.
std::string quoted(const std::string &text);

// A real as the report prints it: a blank, a sign column and "%.9G" made to
// show a point, written into out (at least 32 bytes); returns its length.
std::size_t real_item(float value, char *out);
// A real as the report prints it, without the leading blanks.
std::string real_text(float value);
// The number a real line writes as the shortest text that reads back as
// it ("2461011.3375", "0.0015", "1e+39").
std::string exact_text(double value);
// The fewest significant digits that give value back (inline: the FITS
// writer's module links no reader).
inline int shortest_digits(double value)
{
    constexpr int most = 17; // always enough for a double
    char text[32];
    for (int digits = 1; digits < most; ++digits) {
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits).ptr;
        double back = 0;
        std::from_chars(text, end, back);
        if (back == value)
            return digits;
    }
    return most;
}

} // namespace format
} // namespace pxf
