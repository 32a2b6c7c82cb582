/*
 * Builds a JSON document by appending to one string. Keys, values and opening brackets first go
 * through before_value, which writes the comma and line break that the innermost open object or
 * array calls for; two stacks hold the state of each open level. key sets a flag that lets the
 * next value follow on its line. The order of calls is not checked: each begin needs its end, and
 * each value in an object its key.
 */
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "header_view.h"

namespace pxf_command {

void JsonWriter::new_line(bool after_comma)
{
    if (indent_ < 0)
        return;
    // On one line a blank follows a comma but no bracket, as in {"a": 1, "b": 2}.
    if (one_line_depth_ > 0) {
        if (after_comma)
            out_ += ' ';
        return;
    }
    out_ += '\n';
    // The number of open levels gives the depth: two levels at an indent of 2 make four blanks.
    out_.append(empty_.size() * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::before_value()
{
    // The key has already written the comma and the line break for this member.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // The outermost value has nothing before it to be set apart from.
    if (empty_.empty())
        return;
    const bool comma = !empty_.back();
    if (comma)
        out_ += ',';
    empty_.back() = false;
    new_line(comma);
}

JsonWriter &JsonWriter::begin_object(bool one_line)
{
    before_value();
    out_ += '{';
    empty_.push_back(true);
    one_line_.push_back(one_line);
    one_line_depth_ += one_line ? 1 : 0;
    return *this;
}

JsonWriter &JsonWriter::begin_array()
{
    before_value();
    out_ += '[';
    empty_.push_back(true);
    one_line_.push_back(false);
    return *this;
}

void JsonWriter::close(char bracket)
{
    // The order here matters. The level is popped before new_line, so that the bracket lines up
    // with the line that opened it, but one_line_depth_ drops only afterwards, so that the bracket
    // of a one-line object stays on its line. An empty object or array closes at once, as {} or
    // [].
    const bool empty = empty_.back(), one_line = one_line_.back();
    empty_.pop_back();
    one_line_.pop_back();
    if (!empty)
        new_line(false);
    if (one_line)
        --one_line_depth_;
    out_ += bracket;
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
    out_ += '"';
    out_ += name;
    out_ += indent_ < 0 ? "\":" : "\": ";
    after_key_ = true;
    return *this;
}

JsonWriter &JsonWriter::string(std::string_view text)
{
    before_value();
    quoted(text);
    return *this;
}

void JsonWriter::quoted(std::string_view text)
{
    out_ += '"';
    // Runs of plain bytes are copied in one piece whenever an escape interrupts them, and the last
    // run after the loop.
    std::size_t plain = 0; // the start of the bytes that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that the bytes of UTF-8 from 0x80 up are not negative and taken for control
        // characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= ' ' && c != '"' && c != '\\')
            continue;
        out_.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default: {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out_ += escape;
        }
        }
    }
    out_.append(text, plain, text.size() - plain);
    out_ += '"';
}

JsonWriter &JsonWriter::number(std::int64_t value)
{
    before_value();
    // The longest value, the smallest std::int64_t, takes 20 characters with its sign.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
    return *this;
}

JsonWriter &JsonWriter::number(double value)
{
    // JSON has no NaN or infinity. null calls before_value itself, so this must come before the
    // call below or the comma would be written twice.
    if (!std::isfinite(value))
        return null();
    before_value();
    // The shortest text that reads back as the same double.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const std::string_view text(digits, static_cast<std::size_t>(end - digits));
    out_ += text;
    // 3.0 comes out of to_chars as "3" and is written as "3.0"; "0.5" and "1e+30" stay as they
    // are.
    if (text.find_first_of(".e") == std::string_view::npos)
        out_ += ".0"; // still a real to a reader that tells them apart
    return *this;
}

JsonWriter &JsonWriter::null()
{
    before_value();
    out_ += "null";
    return *this;
}

JsonWriter &JsonWriter::boolean(bool value)
{
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::text_members(std::string_view name, std::string_view hex_name, const std::string &bytes)
{
    const JsonText text = json_text(bytes);
    key(name).string(text.value);
    key(hex_name);
    // json_text leaves hex empty unless some byte was not valid UTF-8.
    return text.hex.empty() ? null() : string(text.hex);
}

void write_finding(JsonWriter &json, const Finding &finding)
{
    // Every member is written for each finding, with null for an empty field or a libf2c_error of
    // 0, so that readers can count on the same keys.
    json.begin_object();
    json.key("line").number(std::int64_t{finding.line});
    json.key("lines").begin_array();
    for (const Place &place : finding.places)
        json.number(std::int64_t{place.line});
    json.end_array();
    json.key("severity").string(finding.error() ? "error" : "warning");
    json.key("code").string(finding.code);
    json.key("text").string(json_text(finding.text).value);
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
