// JSON written straight into a string, a member or element a line: pxf
// writes one object per file, thousands of them a run, and a tree of
// values built for each would cost more than the file's read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "findings.h"

namespace pxf_command {

class JsonWriter {
public:
    // indent: the blanks of each level; negative for one line.
    explicit JsonWriter(int indent) : indent_(indent) { out_.reserve(initial_capacity); }

    // one_line: the object and all in it on one line, its members apart by
    // ", " (with a negative indent every object is on one line).
    JsonWriter &begin_object(bool one_line = false);
    JsonWriter &end_object();
    JsonWriter &begin_array();
    JsonWriter &end_array();
    JsonWriter &key(std::string_view name); // of the next member; nothing to escape
    // A string of valid UTF-8, its control characters as JSON escapes.
    JsonWriter &string(std::string_view text);
    JsonWriter &number(std::int64_t value);
    JsonWriter &number(double value); // null when not finite
    JsonWriter &null();
    JsonWriter &boolean(bool value);
    // A text of any bytes as member name, and its bytes as member
    // hex_name (null for valid UTF-8).
    JsonWriter &text_members(std::string_view name, std::string_view hex_name, const std::string &bytes);

    const std::string &text() const { return out_; }

private:
    // Enough for the object of a file with its 37 header lines.
    static constexpr std::size_t initial_capacity = 8192;

    void before_value();
    void quoted(std::string_view text);
    void close(char bracket);
    void new_line(bool after_comma);

    int indent_;
    std::string out_;
    std::vector<bool> empty_;    // of each open object or array
    std::vector<bool> one_line_; // of each open object or array
    int one_line_depth_ = 0;     // how many of them are one_line
    bool after_key_ = false;
};

// A finding as every JSON document of pxf holds it.
void write_finding(JsonWriter &json, const Finding &finding);

} // namespace pxf_command
