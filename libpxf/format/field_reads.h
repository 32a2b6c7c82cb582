// The integer "(I6)" and real "(F20.6)" reads of a value text, as libf2c's
// formatted read does them, written as plain functions without state: any
// number of threads read values at once, with no lock.  pxf::File and its
// check read through these; vorne_pxf and the routines of <pxf/pxf.h>
// keep libf2c's own read (value_reads.cpp), and the differential fuzz
// target fuzz/fuzz_value_reads.cpp holds the two to the same results.
// Private to the library.
#pragma once

#include <cstdint>

namespace pxf {
namespace format {

// libf2c's error number for a character its read does not take ("read
// unexpected character"): the only error either read gives.
constexpr std::int32_t read_unexpected_character = 115;

// The "(I6)" read of a value text of length characters: 0 with value set,
// or libf2c's error number with value 0.
std::int32_t read_integer_text(const char *chars, std::int32_t length, std::int32_t &value);

// The "(F20.6)" read of a value text in double precision: 0 with value
// set, or libf2c's error number with value 0.  The single-precision read
// is this value rounded once to the nearest float, as libf2c rounds it.
std::int32_t read_real_text(const char *chars, std::int32_t length, double &value);

} // namespace format
} // namespace pxf
