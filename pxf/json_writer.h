// JSON written straight into a string, laid out as nlohmann's dump lays
// it out: pxf writes one object per file, thousands of them a run, and a
// tree of values built for each would cost more than the file's read.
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
    explicit JsonWriter(int indent) : indent_(indent) {}

    JsonWriter &begin_object();
    JsonWriter &end_object();
    JsonWriter &begin_array();
    JsonWriter &end_array();
    JsonWriter &key(std::string_view name); // of the next member
    // A string of valid UTF-8, its control characters as JSON escapes.
    JsonWriter &string(std::string_view text);
    JsonWriter &number(std::int64_t value);
    JsonWriter &number(double value); // null when not finite
    JsonWriter &null();
    // A text of any bytes as member name, and its bytes as member
    // hex_name (null for valid UTF-8).
    JsonWriter &text_members(std::string_view name, std::string_view hex_name, const std::string &bytes);

    const std::string &text() const { return out_; }

private:
    void before_value();
    void quoted(std::string_view text);
    void close(char bracket);
    void new_line();

    int indent_;
    std::string out_;
    std::vector<bool> empty_; // of each open object or array
    bool after_key_ = false;
};

// A finding as every JSON document of pxf holds it.
void write_finding(JsonWriter &json, const Finding &finding);

} // namespace pxf_command
