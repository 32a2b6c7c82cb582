/*
 * Appends a JSON document to one oversized string, of which only the first used_ bytes count. Each
 * value first goes through before_value, which either uses up a pending key or has separate write
 * the comma and line break due in the innermost open level. A table of byte classes lets plain
 * ASCII text skip json_text's UTF-8 check. Begin and end calls must pair up, and each key needs
 * one value after it.
 */
#include "outputs/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "subcommands/header_view.h"

namespace pxf_command {

namespace {

// What a byte asks of a JSON string: nothing, an escape, or (past ASCII)
// the check of its UTF-8.
enum ByteNeed : unsigned char { plain_byte, escaped_byte, utf8_byte };

struct ByteNeeds {
    unsigned char of[256];
    constexpr ByteNeeds() : of()
    {
        // The blank itself and 0x7F count as plain: JSON demands escapes only below 0x20, for the
        // quote and for the backslash.
        for (int c = 0; c < 256; ++c)
            of[c] = c < ' ' || c == '"' || c == '\\' ? escaped_byte : c >= 0x80 ? utf8_byte : plain_byte;
    }
};
constexpr ByteNeeds byte_needs;

// The escape of a byte that needs one, at most six characters.
std::size_t escape(unsigned char c, char *out)
{
    const char *named = nullptr;
    switch (c) {
    case '"': named = "\\\""; break;
    case '\\': named = "\\\\"; break;
    case '\b': named = "\\b"; break;
    case '\f': named = "\\f"; break;
    case '\n': named = "\\n"; break;
    case '\r': named = "\\r"; break;
    case '\t': named = "\\t"; break;
    default: break;
    }
    if (named != nullptr) {
        out[0] = named[0];
        out[1] = named[1];
        return 2;
    }
    static const char digits[] = "0123456789abcdef";
    std::memcpy(out, "\\u00", 4);
    out[4] = digits[c >> 4];
    out[5] = digits[c & 0xF];
    return 6;
}

} // namespace

JsonWriter::JsonWriter(int indent) : indent_(indent), out_(initial_capacity, '\0')
{
    levels_.reserve(8);
}

void JsonWriter::grow(std::size_t n)
{
    // Doubling keeps many small appends cheap; the second bound serves a request that doubling
    // would not hold. Pointers from an earlier room call are invalid afterwards.
    out_.resize(std::max(2 * out_.size(), used_ + n));
}

const std::string &JsonWriter::text()
{
    out_.resize(used_);
    return out_;
}

void JsonWriter::clear()
{
    // The old bytes stay in out_ and are overwritten, so the next document starts with the room
    // already there.
    used_ = 0;
    levels_.clear();
    one_line_depth_ = 0;
    after_key_ = false;
}

void JsonWriter::new_line(bool after_comma)
{
    if (indent_ < 0)
        return;
    if (one_line_depth_ > 0) {
        if (after_comma)
            put(' ');
        return;
    }
    // With an indent of 2 and two open levels, this is a line break and 4 blanks.
    const std::size_t blanks = levels_.size() * static_cast<std::size_t>(indent_);
    char *at = room(blanks + 1);
    *at = '\n';
    std::memset(at + 1, ' ', blanks);
    used_ += blanks + 1;
}

void JsonWriter::separate()
{
    // Needs an open level, which before_value makes sure of. The first item finds empty_level set
    // and gets no comma.
    const bool comma = (levels_.back() & empty_level) == 0;
    if (comma)
        put(',');
    levels_.back() &= static_cast<unsigned char>(~empty_level);
    new_line(comma);
}

JsonWriter &JsonWriter::begin_object(bool one_line)
{
    // Must come before the push, since the comma and line break belong to the level around the
    // object.
    before_value();
    put('{');
    levels_.push_back(static_cast<unsigned char>(empty_level | (one_line ? one_line_level : 0)));
    one_line_depth_ += one_line ? 1 : 0;
    return *this;
}

JsonWriter &JsonWriter::begin_array()
{
    before_value();
    put('[');
    levels_.push_back(empty_level);
    return *this;
}

void JsonWriter::close(char bracket)
{
    const unsigned char level = levels_.back();
    // Popped before new_line, so that the bracket lines up with the line that opened it; an empty
    // level closes at once, as {} or [].
    levels_.pop_back();
    if ((level & empty_level) == 0)
        new_line(false);
    // Lowered only after new_line, or the bracket of a one-line object would land on a line of its
    // own.
    if ((level & one_line_level) != 0)
        --one_line_depth_;
    put(bracket);
}

JsonWriter &JsonWriter::end_object()
{
    close('}');
    return *this;
}

JsonWriter &JsonWriter::end_array()
{
    close(']');
    return *this;
}

JsonWriter &JsonWriter::key(std::string_view name)
{
    before_value();
    // Member names are pxf's own, with nothing to escape.
    char *at = room(name.size() + 4);
    *at++ = '"';
    std::memcpy(at, name.data(), name.size());
    at += name.size();
    *at++ = '"';
    *at++ = ':';
    if (indent_ >= 0)
        *at++ = ' ';
    used_ = static_cast<std::size_t>(at - out_.data());
    after_key_ = true;
    return *this;
}

JsonWriter &JsonWriter::string(std::string_view text)
{
    before_value();
    quoted(text);
    return *this;
}

// One pass over the text: runs of bytes that need nothing are copied whole.
void JsonWriter::quoted(std::string_view text)
{
    // An escape is at most six characters.
    char *const start = room(6 * text.size() + 2);
    char *at = start;
    *at++ = '"';
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t plain = 0; // the start of the bytes that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes past ASCII are copied unchecked, so the text must already be valid UTF-8.
        if (byte_needs.of[p[i]] != escaped_byte)
            continue;
        // For a"b the quote at 1 copies a, writes \" and sets plain to 2; the copy after the loop
        // adds b.
        std::memcpy(at, text.data() + plain, i - plain);
        at += i - plain;
        at += escape(p[i], at);
        plain = i + 1;
    }
    std::memcpy(at, text.data() + plain, text.size() - plain);
    at += text.size() - plain;
    *at++ = '"';
    used_ += static_cast<std::size_t>(at - start);
}

bool JsonWriter::quoted_ascii(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    bool escapes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char need = byte_needs.of[p[i]];
        if (need == utf8_byte)
            return false;
        escapes = escapes || need == escaped_byte;
    }
    if (!escapes) {
        char *at = room(text.size() + 2);
        *at = '"';
        std::memcpy(at + 1, text.data(), text.size());
        at[text.size() + 1] = '"';
        used_ += text.size() + 2;
    } else {
        quoted(text);
    }
    return true;
}

JsonWriter &JsonWriter::text(std::string_view bytes)
{
    // The separator is written once here, as neither quoted_ascii nor quoted writes one.
    before_value();
    if (!quoted_ascii(bytes))
        quoted(json_text(std::string(bytes)).value);
    return *this;
}

JsonWriter &JsonWriter::number(std::int64_t value)
{
    before_value();
    // The longest value, the lowest 64-bit integer, takes 20 characters.
    char *at = room(24);
    used_ = static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - out_.data());
    return *this;
}

JsonWriter &JsonWriter::number(double value)
{
    // Tested before before_value, because null calls it too and a second call would add a stray
    // comma.
    if (!std::isfinite(value))
        return null();
    before_value();
    // The shortest text that reads back as the same double.
    char *at = room(32 + 2);
    char *end = std::to_chars(at, at + 32, value).ptr;
    // 3.0 comes out as 3 and is made 3.0, while 0.5 and 1e+30 stay as they are.
    if (std::find_if(at, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        // still a real to a reader that tells them apart
        *end++ = '.';
        *end++ = '0';
    }
    used_ = static_cast<std::size_t>(end - out_.data());
    return *this;
}

JsonWriter &JsonWriter::null()
{
    before_value();
    put("null");
    return *this;
}

JsonWriter &JsonWriter::boolean(bool value)
{
    before_value();
    put(value ? std::string_view("true") : std::string_view("false"));
    return *this;
}

JsonWriter &JsonWriter::text_members(std::string_view name, std::string_view hex_name, std::string_view bytes)
{
    key(name);
    // Uses up the key just written, so that key(hex_name) below gets its comma.
    before_value();
    if (quoted_ascii(bytes))
        return key(hex_name).null();
    const JsonText text = json_text(std::string(bytes));
    quoted(text.value);
    key(hex_name);
    return text.hex.empty() ? null() : string(text.hex);
}

JsonWriter &JsonWriter::written(std::string_view value)
{
    // The bytes go in unchanged, so line breaks inside the value keep the blanks of the depth it
    // was written at.
    before_value();
    put(value);
    return *this;
}

// Every finding gets the same members in the same order: an empty field or a libf2c_error of 0
// becomes null instead of being left out.
void write_finding(JsonWriter &json, const Finding &finding)
{
    json.begin_object();
    // A plain int would match both overloads of number equally well, so the conversion picks the
    // integer one.
    json.key("line").number(std::int64_t{finding.line});
    json.key("lines").begin_array();
    for (const Place &place : finding.places)
        json.number(std::int64_t{place.line});
    json.end_array();
    json.key("severity").string(finding.error() ? "error" : "warning");
    json.key("code").string(finding.code);
    json.key("text").text(finding.text);
    json.key("field");
    if (finding.field.empty())
        json.null();
    else
        json.string(finding.field);
    json.key("libf2c_error");
    if (finding.libf2c_error == 0)
        json.null();
    else
        json.number(std::int64_t{finding.libf2c_error});
    json.end_object();
}

} // namespace pxf_command
