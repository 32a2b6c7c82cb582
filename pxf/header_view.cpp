#include "header_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "check.h"
#include "reader.h"

namespace pxf_command {

namespace {

using pxf::reader::append_escaped;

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

namespace {

// Valid UTF-8 as it is, but for the controls and, when asked, the
// backslash; every other byte escaped.
std::string shown_utf8(const std::string &bytes, bool escape_backslash)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence(p + i, bytes.size() - i);
        if (length == 0 || is_control(p + i, length) || (escape_backslash && p[i] == '\\')) {
            for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k)
                append_escaped(out, p[i + k]);
        } else {
            out.append(bytes, i, length);
        }
        i += std::max<std::size_t>(length, 1);
    }
    return out;
}

} // namespace

std::string utf8_shown(const std::string &text)
{
    return shown_utf8(text, true);
}

std::string shown_text(const std::string &bytes)
{
    return shown_utf8(bytes, false);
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

std::string unheld_real(const pxf::HeaderLine &line)
{
    if (line.kind != pxf::ValueKind::real || line.error != 0 || (line.real != 0 && !std::isinf(line.real)))
        return "";
    const pxf::RealFit fit = pxf::real_fit(line.raw.data(), line.length);
    if (fit != pxf::RealFit::overflows && fit != pxf::RealFit::underflows)
        return "";
    const pxf::ValueText text = pxf::value_text(line.raw.data(), line.length);
    std::size_t end = static_cast<std::size_t>(std::min(text.length, pxf::real_width));
    std::size_t begin = 0;
    while (begin < end && text.chars[begin] == ' ')
        ++begin;
    while (end > begin && text.chars[end - 1] == ' ')
        --end;
    const std::string number(text.chars + begin, end - begin);
    return escaped(number)
        + (fit == pxf::RealFit::overflows ? " overflows single precision" : " underflows single precision to 0");
}

} // namespace pxf_command
