/*
 * Checks the console output that builds lines from integers, reals and texts, down to the single
 * blank. One part calls the formatter of a real directly and compares the item it makes. The rest
 * chains items on a Line, closes it with end() and compares what reached standard output, so the
 * spacing between items and the break before column 80 both show in the captured text.
 */
#include "capture.h"
#include "report/console.h"
#include "format/shown_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

std::string real_item(float value)
{
    // The string is built from the returned length, so no terminating zero is relied on. The
    // longest items below take 16 of the 32 characters.
    char item[32];
    return std::string(item, pxf::format::real_item(value, item));
}

TEST(ConsoleLine, RealItemsShowAPointAndTheSingleValueDigits)
{
    // Items show up to nine significant digits without trailing zeros, so 12.3f appears as
    // 12.3000002. A second blank stands where a minus would go, and negative zero loses its sign.
    struct Case {
        float value;
        const char *item;
    } cases[] = {
        {0.5f, "  0.5"},
        {12.3f, "  12.3000002"},
        {-1.5f, " -1.5"},
        {100.0f, "  100."},
        {0.0f, "  0."},
        {-0.0f, "  0."},
        {1.0e10f, "  1.E+10"},
        {2.0e-5f, "  1.99999995E-05"},
        {-273.15f, " -273.149994"},
        {0.000015f, "  1.49999996E-05"},
        {123456789.0f, "  123456792."},
        {1.0e-3f, "  0.00100000005"},
        {std::numeric_limits<float>::infinity(), "  INF"},
        {-std::numeric_limits<float>::infinity(), " -INF"},
        {std::numeric_limits<float>::quiet_NaN(), "  NAN"},
        {std::numeric_limits<float>::max(), "  3.40282347E+38"},
        {std::numeric_limits<float>::denorm_min(), "  1.40129846E-45"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(real_item(c.value), c.item) << c.value;
}

TEST(ConsoleLine, IntegersTextsAndRealsMakeOneLine)
{
    EXPECT_EQ(captured_stdout([] { pxf::console::Line().integer(640).integer(480).end(); }), " 640 480\n");
    EXPECT_EQ(captured_stdout([] { pxf::console::Line().integer(-5).integer(0).end(); }), " -5 0\n");
    EXPECT_EQ(captured_stdout([] { pxf::console::Line().integer(INT64_MIN).end(); }), " -9223372036854775808\n");
    EXPECT_EQ(captured_stdout([] { pxf::console::Line().real(1.5f).integer(7).real(2.5f).end(); }),
              "  1.5 7  2.5\n");
    // The text ends in a blank and the integer brings its own, hence the two blanks before 360000.
    EXPECT_EQ(captured_stdout([] { pxf::console::Line().text("** MAXIMSIZE = ").integer(360000).end(); }),
              " ** MAXIMSIZE =  360000\n");
    // A text gets a leading blank only where it opens a line.
    EXPECT_EQ(captured_stdout([] { pxf::console::Line().integer(3).text("ab").end(); }), " 3ab\n");
    EXPECT_EQ(captured_stdout([] { pxf::console::Line().end(); }), "\n");
    // Zero bytes of a text are written as they are.
    EXPECT_EQ(captured_stdout([] { pxf::console::Line().text("u\0\0", 3).end(); }), std::string(" u\0\0\n", 5));
}

TEST(ConsoleLine, AnItemThatWouldReachColumn80StartsANewLine)
{
    const std::string text79(78, 'x'); // 79 columns with its leading blank
    EXPECT_EQ(captured_stdout([&] { pxf::console::Line().text(text79.c_str()).integer(5).end(); }),
              " " + text79 + "\n 5\n");
    // 77 columns, then an integer of 2 digits: 77 + 2 reaches 79, which fits.
    const std::string text77(76, 'x');
    // The blank before the 12 is not part of that sum, so the finished line is 80 characters long.
    EXPECT_EQ(captured_stdout([&] { pxf::console::Line().text(text77.c_str()).integer(12).end(); }),
              " " + text77 + " 12\n");
    // ... 3 digits reach 80 and move.
    EXPECT_EQ(captured_stdout([&] { pxf::console::Line().text(text77.c_str()).integer(123).end(); }),
              " " + text77 + "\n 123\n");
    // A text that opens the new line gets its leading blank there.
    EXPECT_EQ(captured_stdout([&] { pxf::console::Line().text(text77.c_str()).text("abc").end(); }),
              " " + text77 + "\n abc\n");
    // A real counts its whole length: 77 + 5 columns for "  0.5".
    EXPECT_EQ(captured_stdout([&] { pxf::console::Line().text(text77.c_str()).real(0.5f).end(); }),
              " " + text77 + "\n  0.5\n");
    // An item longer than a line is written whole on a line of its own.
    const std::string text100(100, 'y');
    EXPECT_EQ(captured_stdout([&] { pxf::console::Line().text(text100.c_str()).end(); }), " " + text100 + "\n");
}

} // namespace
