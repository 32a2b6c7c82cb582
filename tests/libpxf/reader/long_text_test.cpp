// Where pxf check starts to say that a text value is longer than the
// reader keeps: past text_length bytes, counted in bytes.
#include <pxf/file.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pxf_fixture.h"

namespace {

struct Length {
    const char *why;
    std::string value;
    std::size_t findings;
};

TEST(LongText, AValueOfMoreThan32BytesIsFoundAndOneOf32IsNot)
{
    // One character in two bytes of UTF-8, which makes the two counts differ: 30 letters and this
    // one are 32 bytes but 31 characters, 31 letters and this one are 33 bytes but 32 characters.
    // If characters were counted, the last case would give no finding.
    const std::string e_acute = "\xC3\xA9";
    const std::vector<Length> cases = {
        {"32 bytes", std::string(32, 'A'), 0},
        {"33 bytes", std::string(33, 'A'), 1},
        {"32 bytes, 31 characters", std::string(30, 'A') + e_acute, 0},
        {"33 bytes, 32 characters", std::string(31, 'A') + e_acute, 1},
    };
    const fixture::TempDir dir;
    for (const Length &c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir.file("f.pxf");
        fixture::write_file(path, fixture::header(fixture::with_value(fixture::default_lines(), 2, c.value))
                                      + std::string(48, '\1'));
        const std::vector<pxf::Finding> findings = pxf::File::open(path).check();
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(findings.begin(), findings.end(),
                                                         [](const pxf::Finding &f) { return f.code == "long-text"; })),
                  c.findings);
        // The count above looks at one code only. This loop rejects findings of another code, so a
        // case that expects 0 demands an empty list.
        for (const pxf::Finding &f : findings)
            EXPECT_EQ(f.code, "long-text") << f.text;
    }
}

} // namespace
