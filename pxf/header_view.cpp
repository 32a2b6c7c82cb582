#include "header_view.h"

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

} // namespace

std::string escaped(const char *chars, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        append_escaped(out, static_cast<unsigned char>(chars[i]));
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
