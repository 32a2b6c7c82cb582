#include "header_view.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "console.h"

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

} // namespace

std::string escaped(const char *chars, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        append_escaped(out, static_cast<unsigned char>(chars[i]));
    return out;
}

namespace {

// The length of the valid UTF-8 character at text[i], 0 for none: the
// shortest form of a code point up to U+10FFFF that is no surrogate.
std::size_t utf8_length(const std::string &text, std::size_t i)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

} // namespace

std::string utf8_shown(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length(text, i);
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c1_control = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length > 1 && !c1_control) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // A C1 control is escaped byte by byte, as invalid bytes are.
        for (std::size_t end = i + std::max<std::size_t>(length, 1); i < end; ++i)
            append_escaped(out, static_cast<unsigned char>(text[i]));
    }
    return out;
}

std::string shown_name(const std::string &path)
{
    std::string out;
    for (const char byte : path) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c < ' ' || c == 0x7F)
            append_escaped(out, c);
        else
            out += byte;
    }
    return out;
}

std::string text_value(const char (&field)[pxf::text_length])
{
    return text_value(&field[0]);
}

std::string text_value(const char *field)
{
    std::size_t length = pxf::text_length;
    while (length > 0 && field[length - 1] == '\0')
        --length;
    return std::string(field, length);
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

std::string unheld_real(const pxf::LineTrace &line, float value)
{
    if (value != 0 && !std::isinf(value))
        return "";
    const pxf::ValueText text = pxf::value_text(line.line, line.line_length);
    std::size_t end = static_cast<std::size_t>(std::min(text.length, pxf::real_width));
    std::size_t begin = 0;
    while (begin < end && text.chars[begin] == ' ')
        ++begin;
    while (end > begin && text.chars[end - 1] == ' ')
        --end;
    const std::string number(text.chars + begin, end - begin);
    if (std::isinf(value))
        return escaped(number) + " overflows single precision";
    // The digits before the exponent, which begins with a letter or with a
    // sign after the first character.
    for (std::size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        if (std::isalpha(static_cast<unsigned char>(c)) || (i > 0 && (c == '+' || c == '-')))
            break;
        if (c >= '1' && c <= '9')
            return escaped(number) + " underflows single precision to 0";
    }
    return "";
}

std::string line_name(const pxf::LineTrace &line)
{
    const pxf::ValueText value = pxf::value_text(line.line, line.line_length);
    std::size_t end = value.equals != 0 ? static_cast<std::size_t>(value.equals - 1)
                                        : static_cast<std::size_t>(line.line_length);
    std::size_t begin = 0;
    while (begin < end && line.line[begin] == ' ')
        ++begin;
    while (end > begin && line.line[end - 1] == ' ')
        --end;
    return std::string(line.line + begin, end - begin);
}

} // namespace pxf_command
