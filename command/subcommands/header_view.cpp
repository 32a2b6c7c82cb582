/*
 * Converts raw header bytes into text for people, for UTF-8 formats and for JSON. The shared
 * format functions do the escaping and the UTF-8 decoding; the JSON form is put together here.
 */
#include "subcommands/header_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "reader/real_fit.h"
#include "format/format_rules.h"

namespace pxf_command {

using pxf::format::shown_utf8;
using pxf::format::utf8_sequence;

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
    // Pure ASCII is valid UTF-8 and needs no decoding.
    if (std::all_of(p, p + bytes.size(), [](unsigned char c) { return c < 0x80; }))
        return {bytes, ""};
    bool valid = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence(p + i, bytes.size() - i);
        if (length == 0) {
            text.value += "\xEF\xBF\xBD"; // U+FFFD
            valid = false;
            // Only one byte is skipped, since a valid character may start at the next.
            ++i;
        } else {
            text.value.append(bytes, i, length);
            i += length;
        }
    }
    if (!valid) {
        static const char digits[] = "0123456789abcdef";
        // The hex covers all the bytes, valid ones included: "a" followed by FF gives "61ff".
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            text.hex += digits[p[i] >> 4];
            text.hex += digits[p[i] & 0xF];
        }
    }
    return text;
}

std::string text_value(const char (&field)[pxf::text_length])
{
    // A pointer argument selects the overload below, not this one again.
    return text_value(&field[0]);
}

std::string text_value(const char *field)
{
    return std::string(field, pxf::format::text_field_length(field));
}

} // namespace pxf_command
