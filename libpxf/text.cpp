/*
 * Makes text fit to print: bytes outside printable ASCII become backslash escapes, and a float
 * becomes its console form without the leading blanks.
 */
#include "text.h"

#include <cstdio>

#include "console.h"

namespace pxf {

void reader::append_escaped(std::string &out, unsigned char c)
{
    // The backslash itself is doubled, so that a real tab (\t) and a backslash followed by t (\\t)
    // stay apart.
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\0': out += "\\0"; break;
    default:
        if (c < ' ' || c >= 0x7F) {
            // Room for backslash, x, two hex digits and the terminating zero: 0x1B gives \x1B.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string reader::escaped(const char *chars, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        append_escaped(out, static_cast<unsigned char>(chars[i]));
    return out;
}

std::string reader::real_text(float value)
{
    char item[32];
    const std::size_t length = console::format_real(value, item);
    std::string text(item, length);
    // The item opens with a blank and a sign column.
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? text : text.substr(first);
}

} // namespace pxf
