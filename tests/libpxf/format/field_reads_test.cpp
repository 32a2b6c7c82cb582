// pxf::File's own value reads on the hard cases of libf2c's "(I6)" and
// "(F20.6)": each case holds the answer libf2c gives, and both readers must
// give it, so that the table stands for libf2c's behaviour as well as for
// ours.  (fuzz/fuzz_value_reads.cpp compares the two on any text.)
#include <pxf/format.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "format/field_reads.h"

namespace {

constexpr std::int32_t bad = pxf::format::read_unexpected_character;
constexpr double inf = std::numeric_limits<double>::infinity();

// The line whose value text is text.
std::string line_of(const std::string &text)
{
    return "x= " + text;
}

template <class Number> bool same_bits(Number a, Number b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct IntegerCase {
    const char *text;
    std::int32_t error;
    std::int32_t value; // 0 where error is not
};

const IntegerCase integer_cases[] = {
    {"640", 0, 640},
    {"  -42", 0, -42},
    {"+7", 0, 7},
    {"", 0, 0},           // nothing to read: 0
    {"      ", 0, 0},
    {"+", 0, 0},          // a lone sign
    {"-", 0, 0},
    {"1 0 0", 0, 100},    // blanks inside are no characters
    {"- 5", 0, -5},
    {"999999", 0, 999999}, // the longest field
    {"-99999", 0, -99999},
    {"1234567", 0, 123456}, // a 7th character is not read
    {"12345x", bad, 0},
    {"123456x", 0, 123456},
    {"     640", 0, 6},     // the field ends after 6 characters
    {"7,5", 0, 7},          // a comma ends the field
    {",5", 0, 0},
    {"7\n5", 0, 7},       // so does a line feed
    {"-,", 0, 0},
    {"12.5", bad, 0},       // a point, an exponent, a second sign
    {".", bad, 0},
    {"1e3", bad, 0},
    {"--1", bad, 0},
    {"+-1", bad, 0},
    {"1-", bad, 0},
    {"5 -", bad, 0},
    {"640\r", bad, 0},
    {"\t1", bad, 0},
};

struct RealCase {
    const char *text;
    std::int32_t error;
    double exact; // 0 where error is not
    float real;   // exact rounded once, as libf2c rounds it
};

const RealCase real_cases[] = {
    // Implied decimals, signs, exponents and their letters.
    {"1.5", 0, 1.5, 1.5f},
    {"15", 0, 0.000015, 0.000015f},
    {"15.", 0, 15.0, 15.0f},
    {"-2.5E3", 0, -2500.0, -2500.0f},
    {"2.5e2", 0, 250.0, 250.0f},
    {"1.0D-3", 0, 0.001, 0.001f},
    {"3.0d-2", 0, 0.03, 0.03f},
    {"1.5+3", 0, 1500.0, 1500.0f},
    {"1.5-3", 0, 0.0015, 0.0015f},
    {"15E2", 0, 0.0015, 0.0015f},
    {"1.5Q3", bad, 0, 0},
    {"1.5DE3", bad, 0, 0},
    // Blanks inside, a comma that ends the field.
    {"3 . 2 5", 0, 3.25, 3.25f},
    {"1 . 5 E 3", 0, 1500.0, 1500.0f},
    {"1.5E3 4", 0, 1.5e34, 1.5e34f},
    {"- 5", 0, -0.000005, -0.000005f},
    {"0.1,7", 0, 0.1, 0.1f},
    {"1.5E3 ,", 0, 1500.0, 1500.0f},
    {"1.5E,", bad, 0, 0},
    {"1.5\n7", 0, 1.5, 1.5f}, // so does a line feed
    {"1.5E\n3", bad, 0, 0},
    // Lone signs, lone points, mantissas without digits, zeros unsigned.
    {"", 0, 0.0, 0.0f},
    {"+", 0, 0.0, 0.0f},
    {"-", 0, 0.0, 0.0f},
    {".", 0, 0.0, 0.0f},
    {"-.", 0, 0.0, 0.0f},
    {"-0.", 0, 0.0, 0.0f},
    {"E5", 0, 0.0, 0.0f},
    {"--1", 0, 0.0, 0.0f}, // a mantissa "-" and an exponent "-1"
    {"+-5", 0, 0.0, 0.0f},
    {"..", bad, 0, 0},
    {"1.2.3", bad, 0, 0},
    // Exponents without digits.
    {"1.5E", bad, 0, 0},
    {"1.5E+", bad, 0, 0},
    {"1.5D-", bad, 0, 0},
    {"1.5+", bad, 0, 0},
    {"E", bad, 0, 0},
    {"-E", bad, 0, 0},
    {"1.5E--3", bad, 0, 0},
    {"1.5E3.", bad, 0, 0},
    // Huge and tiny exponents: below 10^8 a number rounds to infinity or
    // zero (signed), from 10^8 on it is refused unless it is 0.
    {"1.E400", 0, inf, static_cast<float>(inf)},
    {"1.E39", 0, 1e39, static_cast<float>(inf)},
    {"1.E99999999", 0, inf, static_cast<float>(inf)},
    {"-1.E99999999", 0, -inf, -static_cast<float>(inf)},
    {"1.E-99999999", 0, 0.0, 0.0f},
    {"-1.E-400", 0, -0.0, -0.0f},
    {"1.E0099999999", 0, inf, static_cast<float>(inf)},
    {"1.E100000000", bad, 0, 0},
    {"1.E-100000000", bad, 0, 0},
    {"1+100000000", bad, 0, 0},
    {"0.E100000000", 0, 0.0, 0.0f},
    {"00.00 0E100000000", 0, 0.0, 0.0f}, // zeros that lead, and all after the point, are none
    {"- 00E100000000", 0, 0.0, 0.0f},
    {"0 0E100000000", bad, 0, 0},        // a zero after a blank before the point is one
    {"0 0E99999999", 0, 0.0, 0.0f},
    {"-0 0E5", 0, 0.0, 0.0f},            // still 0, unsigned
    {"0 01E-400", 0, 0.0, 0.0f},
    {"-0 01E-7", 0, -1e-13, -1e-13f},
    {"E99999999999999", 0, 0.0, 0.0f},
    {"1.E-310", 0, 1e-310, 0.0f},  // a double's subnormal
    {"1.E-45", 0, 1e-45, 1e-45f},  // a float's subnormal
    // Single precision's halfway values: ties go to the even float; the
    // double is rounded first, so a text just past a halfway value whose
    // double is that halfway value is a tie too.
    {"16777217.", 0, 16777217.0, 16777216.0f},
    {"16777219.", 0, 16777219.0, 16777220.0f},
    {"16777217.000001", 0, 16777217.000001, 16777218.0f},
    {"16777216.999999", 0, 16777216.999999, 16777216.0f},
    {"1.0000000596046448", 0, 1.0000000596046448, 1.0f},
    {"1.00000006", 0, 1.00000006, 1.00000012f},
    // Nine significant digits at the ends of single precision.
    {"3.40282346E38", 0, 3.40282346e38, std::numeric_limits<float>::max()},
    {"3.40282356E38", 0, 3.40282356e38, std::numeric_limits<float>::max()},
    {"3.40282357E38", 0, 3.40282357e38, static_cast<float>(inf)},
    {"1.17549435E-38", 0, 1.17549435e-38, std::numeric_limits<float>::min()},
    {"1.40129846E-45", 0, 1.40129846e-45, std::numeric_limits<float>::denorm_min()},
    {"7.0064923E-46", 0, 7.0064923e-46, 0.0f},
    {"7.0064924E-46", 0, 7.0064924e-46, std::numeric_limits<float>::denorm_min()},
    {"0.123456789", 0, 0.123456789, 0.123456789f},
    {"2461011.33750", 0, 2461011.3375, 2461011.25f},
    // The longest fields: 20 characters are read, the 21st is not.
    {"12345678901234567890", 0, 12345678901234.56789, 12345678901234.56789f},
    {"123456789012345678901", 0, 12345678901234.56789, 12345678901234.56789f},
    {"9007199254740993.001", 0, 9007199254740993.001, 9007199254740993.001f},
    {"1234567.1234567891234", 0, 1234567.123456789123, 1234567.123456789123f},
    {"0.5                 7", 0, 0.5, 0.5f},
    {"                1.5E3", bad, 0, 0}, // the field ends after its E
    {"                 1.5E3", 0, 1.5, 1.5f},
    {"-0.0000000000000001E", bad, 0, 0},
    {"00000000000000000001", 0, 0.000001, 0.000001f},
};

TEST(FieldReads, IntegersAreLibf2csOnTheHardCases)
{
    for (const IntegerCase &c : integer_cases) {
        SCOPED_TRACE(std::string("value text \"") + c.text + "\"");
        std::int32_t own = -1;
        EXPECT_EQ(pxf::format::read_integer_text(c.text, static_cast<std::int32_t>(std::strlen(c.text)), own), c.error);
        EXPECT_EQ(own, c.value);
        const std::string line = line_of(c.text);
        std::int32_t f2c = -1;
        EXPECT_EQ(pxf::parse_pxf_int(line.data(), static_cast<std::int32_t>(line.size()), f2c), c.error);
        if (c.error == 0) {
            EXPECT_EQ(f2c, c.value);
        }
    }
}

TEST(FieldReads, RealsAreLibf2csOnTheHardCases)
{
    for (const RealCase &c : real_cases) {
        SCOPED_TRACE(std::string("value text \"") + c.text + "\"");
        double own = -1;
        EXPECT_EQ(pxf::format::read_real_text(c.text, static_cast<std::int32_t>(std::strlen(c.text)), own), c.error);
        EXPECT_TRUE(same_bits(own, c.exact)) << own << " against " << c.exact;
        EXPECT_TRUE(same_bits(static_cast<float>(own), c.real)) << static_cast<float>(own) << " against " << c.real;
        const std::string line = line_of(c.text);
        const std::int32_t length = static_cast<std::int32_t>(line.size());
        double f2c_double = -1;
        float f2c_real = -1;
        EXPECT_EQ(pxf::parse_pxf_double(line.data(), length, f2c_double), c.error);
        EXPECT_EQ(pxf::parse_pxf_real(line.data(), length, f2c_real), c.error);
        if (c.error == 0) {
            EXPECT_TRUE(same_bits(f2c_double, c.exact)) << f2c_double << " against " << c.exact;
            EXPECT_TRUE(same_bits(f2c_real, c.real)) << f2c_real << " against " << c.real;
        }
    }
}

// Every byte after a digit: the few that a read takes, and error 115 for
// all the others, in both readers.
TEST(FieldReads, EveryOtherCharacterIsRefused)
{
    const std::string integer_takes = "0123456789 ,\n";
    const std::string real_takes = "0123456789 ,\n.EeDd+-";
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        SCOPED_TRACE("byte " + std::to_string(byte));
        // "1" and the byte, then a digit, so that an exponent has one.
        const std::string text = std::string("1") + c + "2";
        const std::string line = line_of(text);
        const std::int32_t length = static_cast<std::int32_t>(line.size());
        std::int32_t integer = 0;
        const std::int32_t integer_error = integer_takes.find(c) == std::string::npos ? bad : 0;
        EXPECT_EQ(pxf::format::read_integer_text(text.data(), 3, integer), integer_error);
        EXPECT_EQ(pxf::parse_pxf_int(line.data(), length, integer), integer_error);
        double real = 0;
        const std::int32_t real_error = real_takes.find(c) == std::string::npos ? bad : 0;
        EXPECT_EQ(pxf::format::read_real_text(text.data(), 3, real), real_error);
        EXPECT_EQ(pxf::parse_pxf_double(line.data(), length, real), real_error);
    }
}

} // namespace
