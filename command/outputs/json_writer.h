// JSON written straight into one buffer, a member or element a line: pxf
// writes one object per file, thousands of them a run, and a tree of
// values built for each would cost more than the file's read.  A writer
// that clear() empties keeps its buffer for the next document.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "subcommands/finding_lines.h"

namespace pxf_command {

class JsonWriter {
public:
    // indent: the blanks of each level; negative for one line.
    explicit JsonWriter(int indent);

    // one_line: the object and all in it on one line, its members apart by
    // ", " (with a negative indent every object is on one line).
    JsonWriter &begin_object(bool one_line = false);
    JsonWriter &end_object();
    JsonWriter &begin_array();
    JsonWriter &end_array();
    JsonWriter &key(std::string_view name); // of the next member; nothing to escape
    // A string of valid UTF-8, its control characters as JSON escapes.
    JsonWriter &string(std::string_view text);
    // A text of any bytes as a string: its valid UTF-8 as it is, U+FFFD for
    // each byte of no valid UTF-8 sequence (json_text's value).
    JsonWriter &text(std::string_view bytes);
    JsonWriter &number(std::int64_t value);
    JsonWriter &number(double value); // null when not finite
    JsonWriter &null();
    JsonWriter &boolean(bool value);
    // A text of any bytes as member name, and its bytes as member
    // hex_name (null for valid UTF-8).
    JsonWriter &text_members(std::string_view name, std::string_view hex_name, std::string_view bytes);
    // A value that a writer of the same indent wrote whole before.
    JsonWriter &written(std::string_view value);

    // What is written so far.
    std::string_view view() const { return {out_.data(), used_}; }
    // The same as a string (the writer's room past it let go of).
    const std::string &text();
    // Empties the writer for a new document; its buffer stays.
    void clear();

private:
    // Enough for the object of a file with its 37 header lines.
    static constexpr std::size_t initial_capacity = 8192;

    // Room for at least n more bytes at the end of what is written.
    char *room(std::size_t n)
    {
        if (out_.size() - used_ < n)
            grow(n);
        return &out_[used_];
    }
    void put(char c)
    {
        *room(1) = c;
        ++used_;
    }
    void put(std::string_view bytes)
    {
        std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
        used_ += bytes.size();
    }
    void grow(std::size_t n);

    void before_value()
    {
        if (after_key_)
            after_key_ = false;
        else if (!levels_.empty())
            separate();
    }
    void separate();
    // false, with nothing written, when text holds a byte past ASCII.
    bool quoted_ascii(std::string_view text);
    void quoted(std::string_view text);
    void close(char bracket);
    void new_line(bool after_comma);

    int indent_;
    std::string out_;      // its first used_ bytes are the document, the rest room
    std::size_t used_ = 0;
    // Of each open object or array: whether it is still empty, whether it
    // is on one line.
    enum Level : unsigned char { empty_level = 1, one_line_level = 2 };
    std::vector<unsigned char> levels_;
    int one_line_depth_ = 0; // how many of them are one_line
    bool after_key_ = false;
};

// A finding as every JSON document of pxf holds it.
void write_finding(JsonWriter &json, const Finding &finding);

} // namespace pxf_command
