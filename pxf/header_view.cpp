#include "header_view.h"

#include <algorithm>
#include <cstdio>

#include "console.h"
#include "reader.h"

namespace pxf_command {

namespace {

void append_escaped(std::string &out, unsigned char c)
{
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\0': out += "\\0"; break;
    default:
        if (c < ' ' || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// The length of the valid UTF-8 sequence that p begins with: 1 to 4, or
// 0 when it begins with none (a stray continuation byte, a cut, overlong
// or surrogate sequence, or one past U+10FFFF).
std::size_t utf8_sequence(const unsigned char *p, std::size_t left)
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
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 0;
    return length;
}

// C0 controls, DEL and the C1 controls U+0080 ... U+009F.
bool is_control(const unsigned char *p, std::size_t length)
{
    return (length == 1 && (p[0] < ' ' || p[0] == 0x7F)) || (length == 2 && p[0] == 0xC2 && p[1] < 0xA0);
}

} // namespace

std::string escaped(const char *chars, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        append_escaped(out, static_cast<unsigned char>(chars[i]));
    return out;
}

std::string shown_text(const std::string &bytes)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence(p + i, bytes.size() - i);
        if (length == 0 || is_control(p + i, length)) {
            for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k)
                append_escaped(out, p[i + k]);
        } else {
            out.append(bytes, i, length);
        }
        i += std::max<std::size_t>(length, 1);
    }
    return out;
}

JsonText json_text(const std::string &bytes)
{
    JsonText text;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    if (std::all_of(p, p + bytes.size(), [](unsigned char c) { return c < 0x80; }))
        return {bytes, ""};
    bool valid = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence(p + i, bytes.size() - i);
        if (length == 0) {
            text.value += "\xEF\xBF\xBD"; // U+FFFD
            valid = false;
            ++i;
        } else {
            text.value.append(bytes, i, length);
            i += length;
        }
    }
    if (!valid) {
        static const char digits[] = "0123456789abcdef";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            text.hex += digits[p[i] >> 4];
            text.hex += digits[p[i] & 0xF];
        }
    }
    return text;
}

std::string text_value(const char (&field)[pxf::text_length])
{
    return text_value(&field[0]);
}

std::string text_value(const char *field)
{
    return std::string(field, pxf::reader::text_field_length(field));
}

std::string real_text(float value)
{
    char item[32];
    const std::size_t length = console::format_real(value, item);
    std::string text(item, length);
    // The item opens with a blank and a sign column.
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? text : text.substr(first);
}

std::string line_name(const pxf::LineTrace &line)
{
    const pxf::reader::LineName name = pxf::reader::line_name(line.line, line.line_length);
    return std::string(name.chars, static_cast<std::size_t>(name.length));
}

} // namespace pxf_command
