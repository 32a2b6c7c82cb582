// The answers of the reader's checked reads for the value texts met so far.
//
// pxf check gives one memo to the traced open of each file it checks: the
// headers of one night repeat most of their values, and libf2c's read is
// the costliest step of the open.  Each answer is the read's own, kept.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <pxf/pxf.h>

namespace pxf_command {

class ValueMemo {
public:
    // number: the header line (0-based) the value comes from.
    std::int32_t read_int(std::int32_t number, const char *line_buffer, std::int32_t line_length,
                          std::int32_t &value);
    std::int32_t read_real(std::int32_t number, const char *line_buffer, std::int32_t line_length,
                           float &value);

    // The memo as the traced open's way of reading values.
    pxf::ValueReads reads();

private:
    struct Answer {
        std::int32_t error;
        std::int32_t integer;
        float real;
    };
    template <typename Value>
    std::int32_t read(std::int32_t number, std::unordered_map<std::string, Answer> &answers,
                      const char *line_buffer, std::int32_t line_length, Value &value);
    std::unordered_map<std::string, Answer> integers_, reals_;
    // Most lines hold the same value in file after file: each line's last
    // text and answer spare the look-up.
    struct Last {
        std::string text;
        Answer answer;
        bool valid;
    };
    Last last_[pxf::header_lines] = {};
    std::string key_; // kept, so that a look-up allocates nothing
};

} // namespace pxf_command
