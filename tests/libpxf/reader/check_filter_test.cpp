// A check with options gives exactly the findings that the options show of
// everything the checker finds, on every stored input: a check skips the
// findings (and their texts and tests) that it would drop, and that must
// never drop or change one that it keeps.  The same through one cache for
// all the files, whose lines and answers pass from file to file.
#include "file_support.h"

#include <pxf/file.h>
#include <pxf/report_rules.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using file_support::stored_inputs;

std::string described(const std::vector<pxf::Finding> &findings)
{
    std::ostringstream text;
    for (const pxf::Finding &f : findings) {
        text << f.line << (f.error() ? " error " : " warning ") << f.code << " [" << f.group << "] " << f.text
             << " field=" << f.field << " libf2c=" << f.libf2c_error << " places=";
        for (const pxf::Place &place : f.places)
            text << place.line << ":" << place.name << ";";
        text << '\n';
    }
    return text.str();
}

std::vector<std::string> every_code()
{
    std::vector<std::string> codes;
    for (const auto &[code, group] : pxf::finding_codes(&pxf::vorne_pxf_rules))
        codes.push_back(code);
    return codes;
}

// The options a user gives: the defaults, the vorne_pxf group, and each
// code selected and ignored with and without it.
std::vector<pxf::CheckOptions> option_table()
{
    pxf::CheckOptions judged;
    judged.program = &pxf::vorne_pxf_rules;
    std::vector<pxf::CheckOptions> table(2, judged);
    table[1].program_group = true;
    for (const std::string &code : every_code())
        for (const bool vorne_pxf : {false, true}) {
            pxf::CheckOptions selected = judged;
            selected.program_group = vorne_pxf;
            selected.select = {code};
            pxf::CheckOptions ignored = judged;
            ignored.program_group = vorne_pxf;
            ignored.ignore = {code};
            table.push_back(selected);
            table.push_back(ignored);
        }
    pxf::CheckOptions two = judged;
    two.select = {"inexact-real", "no-decimal-point"};
    two.ignore = {"no-decimal-point"};
    table.push_back(two);
    return table;
}

std::string options_text(const pxf::CheckOptions &options)
{
    std::string text = options.program_group ? "vorne_pxf" : "format";
    for (const std::string &code : options.select)
        text += " select " + code;
    for (const std::string &code : options.ignore)
        text += " ignore " + code;
    return text;
}

TEST(CheckFilter, GivesWhatTheOptionsShowOfEverything)
{
    const std::vector<pxf::CheckOptions> table = option_table();
    pxf::CheckOptions everything;
    everything.program = &pxf::vorne_pxf_rules;
    everything.select = every_code();
    pxf::ValueCache cache;
    std::size_t shown = 0;
    for (const std::string &path : stored_inputs()) {
        SCOPED_TRACE(path);
        const std::vector<pxf::Finding> all = pxf::File(path).check(everything);
        for (const pxf::CheckOptions &options : table) {
            SCOPED_TRACE(options_text(options));
            std::vector<pxf::Finding> expected;
            for (const pxf::Finding &finding : all)
                if (options.shows(finding))
                    expected.push_back(finding);
            shown += expected.size();
            EXPECT_EQ(described(pxf::File(path).check(options)), described(expected));
            EXPECT_EQ(described(pxf::check(path, cache, options)), described(expected));
        }
    }
    // The table reaches findings of both groups on these files.
    EXPECT_GT(shown, 100u);
}

// A header read through a cache that the lines of a longer or shorter one
// went back to holds its own lines, as a fresh open reads them.
TEST(CheckFilter, LinesPassedOnHoldNothingOfTheFileBefore)
{
    std::vector<std::string> paths = stored_inputs();
    // Each file after every other, both ways.
    std::vector<std::string> order;
    for (const std::string &a : paths)
        for (const std::string &b : {paths.front(), paths.back()}) {
            order.push_back(b);
            order.push_back(a);
        }
    pxf::ValueCache cache;
    for (const std::string &path : order) {
        SCOPED_TRACE(path);
        const pxf::File fresh(path);
        pxf::File passed(path, &cache);
        ASSERT_EQ(fresh.header().lines().size(), passed.header().lines().size());
        for (std::size_t i = 0; i < fresh.header().lines().size(); ++i) {
            const pxf::HeaderLine &a = fresh.header().lines()[i];
            const pxf::HeaderLine &b = passed.header().lines()[i];
            SCOPED_TRACE(a.number);
            EXPECT_EQ(a.raw, b.raw);
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.text, b.text);
            EXPECT_EQ(a.field, b.field);
            EXPECT_EQ(a.length, b.length);
            EXPECT_EQ(a.error, b.error);
            EXPECT_EQ(a.integer, b.integer);
            EXPECT_EQ(a.exact, b.exact);
            EXPECT_EQ(a.cut, b.cut);
        }
        EXPECT_EQ(fresh.header().pixel_bits(), passed.header().pixel_bits());
        std::move(passed).give_lines(cache);
    }
}

} // namespace
