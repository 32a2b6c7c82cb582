// The value reads of pxf::File, as libf2c's formatted read does them.  The
// rules below are what black-box runs of libf2c's read show (the table of
// tests/libpxf/format/field_reads_test.cpp, and the differential fuzz
// target, which feeds the same text to both):
//
// - a read sees the first 6 ("(I6)") or 20 ("(F20.6)") characters of the
//   value text, fewer when the text is shorter, and a comma or a line feed
//   ends it early;
// - a blank is no character at all, wherever it stands (Fortran's BN,
//   libf2c's default for a format without BZ); a field of blanks is 0;
// - a sign may lead, before any digit;
// - an integer is digits only; a real is digits with at most one point
//   (none: the last 6 digits are decimals), then an exponent: E, e, D or
//   d with an optional sign, or a sign alone, then at least one digit;
//   a mantissa without digits is 0, and so is one of zeros, unsigned;
// - any other character, an exponent without digits, or an exponent of
//   10^8 or more on a mantissa with digits (see read_real_text for which
//   zeros count) is error 115;
// - the double is the number the text writes, rounded once (to infinity
//   or zero beyond the double's range); the float is that double rounded.
#include "format/field_reads.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <pxf/format.h>

namespace pxf {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_sign(char c)
{
    return c == '+' || c == '-';
}

bool is_exponent_letter(char c)
{
    return c == 'E' || c == 'e' || c == 'D' || c == 'd';
}

// A comma ends a field early; so does a line feed, which libf2c takes as
// the record's end (pxf::File's lines have none, a caller's line may).
bool ends_field(char c)
{
    return c == ',' || c == '\n';
}

std::int32_t skip_blanks(const char *chars, std::int32_t at, std::int32_t end)
{
    while (at < end && chars[at] == ' ')
        ++at;
    return at;
}

// libf2c refuses an exponent from this size on, unless the mantissa is 0.
constexpr std::int64_t exponent_limit = 100000000;

// The digits of an exponent, from at to the field's end: 0
// with exponent set (no larger than exponent_limit), or error 115.
std::int32_t read_exponent_digits(const char *chars, std::int32_t at, std::int32_t end, std::int64_t &exponent)
{
    bool any = false;
    exponent = 0;
    for (; at < end && !ends_field(chars[at]); ++at) {
        const char c = chars[at];
        if (c == ' ')
            continue;
        if (!is_digit(c))
            return format::read_unexpected_character;
        any = true;
        exponent = std::min(exponent * 10 + (c - '0'), exponent_limit);
    }
    return any ? 0 : format::read_unexpected_character;
}

// The double nearest to digits x 10^scale, for count digits not all 0:
// infinity or 0 where the nearest lies beyond the double's range.
double nearest_double(const char *digits, std::int32_t count, std::int64_t scale)
{
    for (; *digits == '0'; ++digits)
        --count;
    char text[real_width + 32];
    std::copy(digits, digits + count, text);
    char *end = text + count;
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, scale).ptr;
    double value = 0;
    if (std::from_chars(text, end, value).ec == std::errc::result_out_of_range) {
        // The number is 0.d1d2... x 10^(count + scale): 1 or more overflows.
        value = count + scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return value;
}

} // namespace

std::int32_t format::read_integer_text(const char *chars, std::int32_t length, std::int32_t &value)
{
    value = 0;
    const std::int32_t end = std::min(length, integer_width);
    std::int32_t at = skip_blanks(chars, 0, end);
    const bool negative = at < end && chars[at] == '-';
    if (at < end && is_sign(chars[at]))
        ++at;
    std::int32_t magnitude = 0; // six digits at most: no overflow
    for (; at < end && !ends_field(chars[at]); ++at) {
        const char c = chars[at];
        if (c == ' ')
            continue;
        if (!is_digit(c))
            return read_unexpected_character;
        magnitude = magnitude * 10 + (c - '0');
    }
    value = negative ? -magnitude : magnitude;
    return 0;
}

std::int32_t format::read_real_text(const char *chars, std::int32_t length, double &value)
{
    value = 0;
    const std::int32_t end = std::min(length, real_width);
    std::int32_t at = skip_blanks(chars, 0, end);
    const bool negative = at < end && chars[at] == '-';
    if (at < end && is_sign(chars[at]))
        at = skip_blanks(chars, at + 1, end);
    // The mantissa's digits, and how many digits of any kind stand after
    // its point.  Zeros are no digits of it while none is: before the
    // point only those that lead, up to the first other character (a blank
    // included); after it, all.  A mantissa of digits that are all zeros
    // is 0, but libf2c still judges its exponent's size.
    char digits[real_width];
    std::int32_t count = 0;
    std::int32_t after_point = 0;
    bool point = false, leading = true, nonzero = false;
    for (; at < end; ++at) {
        const char c = chars[at];
        if (c == ' ') {
            leading = false;
            continue;
        }
        if (c == '.') {
            if (point)
                return read_unexpected_character;
            point = true;
            continue;
        }
        if (!is_digit(c))
            break;
        if (point)
            ++after_point;
        if (c == '0' && count == 0 && (leading || point))
            continue;
        leading = false;
        nonzero = nonzero || c != '0';
        digits[count++] = c;
    }
    std::int64_t exponent = 0;
    if (at < end && !ends_field(chars[at])) {
        const char c = chars[at++];
        bool exponent_negative = c == '-';
        if (is_exponent_letter(c)) {
            at = skip_blanks(chars, at, end);
            exponent_negative = at < end && chars[at] == '-';
            if (at < end && is_sign(chars[at]))
                ++at;
        } else if (!is_sign(c)) {
            return read_unexpected_character;
        }
        if (const std::int32_t error = read_exponent_digits(chars, at, end, exponent); error != 0)
            return error;
        if (exponent_negative)
            exponent = -exponent;
    }
    if (count == 0)
        return 0;
    if (exponent >= exponent_limit || exponent <= -exponent_limit)
        return read_unexpected_character;
    if (!nonzero)
        return 0;
    const double magnitude = nearest_double(digits, count, exponent - (point ? after_point : real_decimals));
    value = negative ? -magnitude : magnitude;
    return 0;
}

} // namespace pxf
