// Reals in pxf's JSON stay reals to a reader that tells them from
// integers, as Python's json does.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outputs/json_writer.h"

namespace {

TEST(JsonNumber, AWholeNumberRealIsWrittenAsARealAndAnIntegerAsAnInteger)
{
    const std::vector<std::pair<double, std::string>> reals = {
        {3.0, "3.0"},  // a mean of 3
        {-2.0, "-2.0"},
        {0.0, "0.0"},
        {65535.0, "65535.0"},
        {2.5, "2.5"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto &[value, text] : reals) {
        pxf_command::JsonWriter json(-1);
        json.begin_array().number(value).end_array();
        EXPECT_EQ(json.text(), "[" + text + "]") << value;
    }
    pxf_command::JsonWriter json(-1);
    json.begin_array().number(std::int64_t{3}).end_array();
    EXPECT_EQ(json.text(), "[3]");
}

} // namespace
