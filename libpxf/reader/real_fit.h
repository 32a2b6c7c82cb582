// The check's judgement of a real, for the command's FITS cards and for
// tests.  Private to the library.
#pragma once

#include <cstdint>

#include <pxf/file.h>

namespace pxf {

// How a float holds the number that a real value text means to the reader.
enum class RealFit {
    holds,     // the text's digits come back from the float
    rounded,   // they do not: the float is the nearest it holds
    overflows, // beyond the largest float: it reads as INF
    underflows // a number other than 0 that reads as 0
};
// For a header line whose real value reads without error.
RealFit real_fit(const HeaderLine &line);
// The same for a line's bytes, read here.
RealFit real_fit(const char *line_buffer, std::int32_t line_length);

} // namespace pxf
