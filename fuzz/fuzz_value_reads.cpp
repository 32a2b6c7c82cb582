// libFuzzer target: each input is the value text of one header line, read
// by pxf::File's own value reads (format/field_reads.h) and by libf2c's
// formatted read (the checked reads of <pxf/format.h>), the integer
// "(I6)" and the real "(F20.6)" in single and in double precision.  Any
// difference aborts: the error number, the integer, the bits of the float
// and of the double (the sign of a zero included).
#include <pxf/format.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/field_reads.h"

namespace {

void expect(bool condition)
{
    if (!condition)
        std::abort();
}

template <class Number> bool same_bits(Number a, Number b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A line holds at most line_window_length characters; "x= " puts the
    // value text right after the line's first '=' and its separator.
    if (size > pxf::line_window_length - 3)
        return 0;
    std::string line = "x= ";
    line.append(reinterpret_cast<const char *>(data), size);
    const std::int32_t length = static_cast<std::int32_t>(line.size());
    const pxf::ValueText text = pxf::value_text(line.data(), length);

    std::int32_t f2c_integer = 0, own_integer = 0;
    const std::int32_t f2c_integer_error = pxf::parse_pxf_int(line.data(), length, f2c_integer);
    expect(pxf::format::read_integer_text(text.chars, text.length, own_integer) == f2c_integer_error);
    expect(f2c_integer_error != 0 || own_integer == f2c_integer);

    float f2c_real = 0;
    double f2c_double = 0, own_double = 0;
    const std::int32_t f2c_real_error = pxf::parse_pxf_real(line.data(), length, f2c_real);
    expect(pxf::parse_pxf_double(line.data(), length, f2c_double) == f2c_real_error);
    expect(pxf::format::read_real_text(text.chars, text.length, own_double) == f2c_real_error);
    if (f2c_real_error == 0) {
        expect(same_bits(own_double, f2c_double));
        expect(same_bits(static_cast<float>(own_double), f2c_real));
    }
    return 0;
}
