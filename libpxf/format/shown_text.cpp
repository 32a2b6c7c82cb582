/*
 * Turns raw header bytes and numbers into printable text. shown_utf8 walks its input sequence by
 * sequence: utf8_sequence measures, is_control judges, and append_escaped writes whatever may not
 * stand as it is. quoted builds on that walk, while escaped goes byte by byte and so escapes valid
 * non-ASCII characters too. Nothing is kept between calls.
 */
#include "format/shown_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pxf {

namespace {

// C0 controls, DEL and the C1 controls U+0080 ... U+009F.
bool is_control(const unsigned char *p, std::size_t length)
{
    // UTF-8 spells the C1 controls as 0xC2 and a second byte 0x80 to 0x9F, hence the two-byte
    // test.
    return (length == 1 && (p[0] < ' ' || p[0] == 0x7F)) || (length == 2 && p[0] == 0xC2 && p[1] < 0xA0);
}

} // namespace

void format::append_escaped(std::string &out, unsigned char c)
{
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\0': out += "\\0"; break;
    default:
        if (c < ' ' || c >= 0x7F) {
            // Exactly fits the backslash, the x, two digits and the closing zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string format::escaped(const char *chars, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        append_escaped(out, static_cast<unsigned char>(chars[i]));
    return out;
}

std::size_t format::utf8_sequence(const unsigned char *p, std::size_t left)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would spell a character that fits in two bytes;
        // after 0xED one above 0x9F would spell a surrogate.
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Testing left first keeps p[1] from being read past the input.
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 0;
    return length;
}

std::string format::shown_utf8(const std::string &bytes, bool escape_backslash)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence(p + i, bytes.size() - i);
        if (length == 0 || is_control(p + i, length) || (escape_backslash && p[i] == '\\')) {
            // An invalid byte has length 0 but still counts as one, or the loop would never
            // advance. A two-byte control such as U+0085 becomes \xC2\x85.
            for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k)
                append_escaped(out, p[i + k]);
        } else {
            out.append(bytes, i, length);
        }
        i += std::max<std::size_t>(length, 1);
    }
    return out;
}

std::string format::quoted(const std::string &text)
{
    const std::string plain = shown_utf8(text, true);
    std::string shown = "\"";
    for (const char c : plain) {
        // Backslashes are already doubled in plain, so the one added here is not escaped again.
        if (c == '"')
            shown += '\\';
        shown += c;
    }
    return shown + '"';
}

std::string format::real_text(float value)
{
    char item[32];
    const std::size_t length = real_item(value, item);
    std::string text(item, length);
    // The item opens with a blank and a sign column.
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? text : text.substr(first);
}

std::string format::exact_text(double value)
{
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[32];
    // The shortest form of a double takes at most 24 characters, so the buffer suffices; to_chars
    // writes no closing zero, so end bounds the string.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

} // namespace pxf
