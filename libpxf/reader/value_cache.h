// The answers that a caller's ValueCache keeps, and the value reads that
// go through one.  Private to the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pxf/file.h>

namespace pxf {

struct ValueCache::Answers {
    // What a checked read of a numeric value text gave: its error number,
    // and the value (0 when malformed).
    struct Answer {
        std::int32_t error = 0;
        std::int32_t integer = 0;
        float real = 0;
        double exact = 0; // a real's number in double precision; real is it rounded once
    };

    // The answer kept for a value text, or nullptr.  number is the header
    // line (from 0) whose text it is, or -1 for a text of no line.
    const Answer *find(ValueKind kind, std::int32_t number, std::string_view seen);
    void keep(ValueKind kind, std::int32_t number, std::string_view seen, const Answer &answer);

    // The lines of the last header a check has finished with.
    std::vector<HeaderLine> spare_lines;

private:
    using Map = std::unordered_map<std::string, Answer>;
    Map &map_of(ValueKind kind) { return kind == ValueKind::integer ? integers_ : reals_; }
    Map integers_, reals_;
    // Most lines hold the same value in file after file: each line's last
    // text and answer spare the look-up.
    struct Last {
        std::string text;
        Answer answer;
        bool valid = false;
    };
    Last last_[header_lines];
    std::string key_; // kept, so that a look-up allocates nothing
};

namespace format {

// The part of a line that a value read sees: its value text, and no more
// of it than a line holds.
std::string_view seen_text(const char *line_buffer, std::int32_t line_length);

// The checked read of a numeric value (kind integer or real) of header
// line number (from 0, or -1), through cache when one is given.
ValueCache::Answers::Answer read_number(ValueKind kind, std::int32_t number, const char *line_buffer,
                                        std::int32_t line_length, ValueCache *cache);

} // namespace format
} // namespace pxf
