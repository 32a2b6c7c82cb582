/*
 * Turns header bytes into text that people or a JSON reader can take, with the reader's own UTF-8
 * functions shown_utf8 and utf8_sequence doing the decoding. json_text keeps the bytes as hex
 * beside a value that could not hold them unchanged. unheld_real puts into words why the text of a
 * real does not fit a double.
 */
#include "header_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "check.h"
#include "reader.h"

namespace pxf_command {

using pxf::reader::shown_utf8;
using pxf::reader::utf8_sequence;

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
    // ASCII is valid UTF-8 as it stands, so it needs no hex; the empty string leaves here too.
    if (std::all_of(p, p + bytes.size(), [](unsigned char c) { return c < 0x80; }))
        return {bytes, ""};
    bool valid = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence(p + i, bytes.size() - i);
        if (length == 0) {
            text.value += "\xEF\xBF\xBD"; // U+FFFD
            valid = false;
            // One byte on, not more, so that a valid sequence right after a bad byte is kept: the
            // bytes 41 FF 42 give A, U+FFFD, B and the hex "41ff42".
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
    // &field[0] is a pointer, so this calls the overload below and not itself.
    return text_value(&field[0]);
}

std::string text_value(const char *field)
{
    return std::string(field, pxf::reader::text_field_length(field));
}

namespace {

// Whether a digit of the number before its exponent is not 0.
bool nonzero_digits(const std::string &number)
{
    for (std::size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        if (c >= '1' && c <= '9')
            return true;
        // A sign counts only at the start; a later one begins an exponent, as a letter does, so
        // "0.0-12" ends at the minus with no digit but 0.
        const bool part = (c >= '0' && c <= '9') || c == '.' || c == ' ' || ((c == '+' || c == '-') && i == 0);
        if (!part)
            return false;
    }
    return false;
}

} // namespace

std::string unheld_real(const pxf::HeaderLine &line)
{
    // An exact value of 0 may be a written zero or an underflow, and the digits decide below:
    // "1E-400" is reported, "0E5" is not.
    if (line.kind != pxf::ValueKind::real || line.error != 0 || (line.exact != 0 && !std::isinf(line.exact)))
        return "";
    const pxf::ValueText text = pxf::value_text(line.raw.data(), line.length);
    std::size_t end = static_cast<std::size_t>(std::min(text.length, pxf::real_width));
    std::size_t begin = 0;
    while (begin < end && text.chars[begin] == ' ')
        ++begin;
    while (end > begin && text.chars[end - 1] == ' ')
        --end;
    const std::string number(text.chars + begin, end - begin);
    if (std::isinf(line.exact))
        return escaped(number) + " overflows double precision";
    const std::size_t comma = number.find(',');
    return nonzero_digits(number.substr(0, comma)) ? escaped(number) + " underflows double precision to 0" : "";
}

} // namespace pxf_command
