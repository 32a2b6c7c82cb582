// A real line's two values: the number its characters write (exact) and
// the reader's single-precision value (real), both by the same rules of
// the 20-character window, blanks, sign, implied decimals and exponents.
#include <pxf/file.h>
#include <pxf/pxf.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "pxf_fixture.h"

namespace {

// Line 9 feeds real09.
constexpr int real_line = 9;

struct Case {
    const char *text;
    double exact;
};

const Case cases[] = {
    {"2461011.33750", 2461011.3375},   // single precision: 2461011.25
    {"1.85", 1.85},                    // 1.85000002 in single precision
    {"83.8221", 83.8221},
    {"1500", 0.0015},                  // no point: six implied decimals
    {"15", 0.000015},
    {"15.", 15.0},
    {"-2.5E3", -2500.0},
    {"2.5e2", 250.0},
    {"1.0D-3", 0.001},
    {"3.0d-2", 0.03},
    {"1.5+3", 1500.0},                 // an exponent sign right after the digits
    {"1.5-3", 0.0015},
    {"15E2", 0.0015},                  // implied decimals, then the exponent
    {"3 . 2 5", 3.25},                 // blanks are ignored
    {"0.1,7", 0.1},                    // a comma ends the number
    {"", 0.0},
    {"     ", 0.0},
    {"0.5                 7", 0.5},    // the 7 is the 21st character
    {"1234567.1234567891234", 1234567.123456789123},  // the window ends after 20
    {"1.e39", 1e39},                   // beyond single precision, not double
    {"1.e-40", 1e-40},
    {"1.e400", std::numeric_limits<double>::infinity()},
};

double read_exact(const std::string &text, float &real, std::int32_t &error)
{
    fixture::TempDir dir;
    const std::string path = dir.file("real.pxf");
    fixture::write_file(path, fixture::header(fixture::with_value(fixture::default_lines(), real_line, text)));
    const pxf::File file = pxf::File::open(path);
    const pxf::HeaderLine &line = file.header().line(real_line);
    real = line.real;
    error = line.error;
    return line.exact;
}

TEST(ExactValue, ARealLineHasTheNumberItWritesAndTheReadersFloat)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("value text \"") + c.text + "\"");
        float real = 0;
        std::int32_t error = -1;
        const double exact = read_exact(c.text, real, error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(exact, c.exact);
        // The float is the reader's own, read by the routines of <pxf/pxf.h>,
        // and the number rounded once.
        const std::string line = "name = " + std::string(c.text);
        float routine = 0;
        ASSERT_EQ(pxf::parse_pxf_real(line.data(), static_cast<std::int32_t>(line.size()), routine), 0);
        EXPECT_EQ(real, routine);
        EXPECT_EQ(real, static_cast<float>(c.exact));
    }
}

TEST(ExactValue, AMalformedRealHasNeitherValue)
{
    for (const char *text : {"1.5E", "1.5x", "1.2.3"}) {
        SCOPED_TRACE(text);
        float real = 1;
        std::int32_t error = 0;
        EXPECT_EQ(read_exact(text, real, error), 0.0);
        EXPECT_EQ(real, 0.0f);
        EXPECT_NE(error, 0);
    }
}

// Through a cache, which keeps the answers of one file for the next.
TEST(ExactValue, ACacheGivesTheSameTwoValues)
{
    fixture::TempDir dir;
    pxf::ValueCache cache;
    for (const char *text : {"2461011.33750", "2461011.33751", "2461011.33750"}) {
        const std::string path = dir.file("night.pxf");
        fixture::write_file(path, fixture::header(fixture::with_value(fixture::default_lines(), real_line, text)));
        const pxf::File file = pxf::File::open(path, cache);
        const std::string line = "name = " + std::string(text);
        double routine = 0;
        pxf::parse_pxf_double(line.data(), static_cast<std::int32_t>(line.size()), routine);
        EXPECT_EQ(file.header().line(real_line).exact, routine) << text;
        EXPECT_EQ(file.header().line(real_line).real, static_cast<float>(routine)) << text;
    }
}

} // namespace
