// The table of finding codes is the one list: the manual names each code
// under its severity and group, and the checker gives each finding with the
// severity and group of its row.
#include "file_support.h"
#include "pxf_fixture.h"

#include <pxf/file.h>
#include <pxf/findings.h>
#include <pxf/report_rules.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using file_support::stored_inputs;

// Where the manual lists a code: under "Errors:" or "Warnings:", and
// whether its entry is marked "(vorne_pxf)".
struct Listed {
    bool error;
    bool program;
};

// The codes of the manual's lists of pxf check, from the .TP entries that
// follow "Errors:" and "Warnings:" up to the paragraph after them.
std::map<std::string, Listed> manual_codes()
{
    std::istringstream manual(fixture::read_file(PXF_MANUAL));
    const std::regex code(R"(([a-z]+(\\-[a-z]+)+))");
    std::map<std::string, Listed> listed;
    std::string line;
    int list = -1;  // 1 errors, 0 warnings, -1 outside them
    bool entry = false;
    while (std::getline(manual, line)) {
        if (line == "Errors:" || line == "Warnings:") {
            list = line == "Errors:";
            continue;
        }
        if (list == 0 && line == ".PP")
            break;
        if (list < 0)
            continue;
        if (line == ".TP") {
            entry = true;
            continue;
        }
        if (!entry)
            continue;
        entry = false;
        const bool program = line.find("(vorne_pxf)") != std::string::npos;
        for (std::sregex_iterator m(line.begin(), line.end(), code), end; m != end; ++m) {
            std::string name = (*m)[1];
            for (std::size_t at = name.find("\\-"); at != std::string::npos; at = name.find("\\-", at))
                name.erase(at, 1);
            EXPECT_TRUE(listed.emplace(name, Listed{list == 1, program}).second) << name << " listed twice";
        }
    }
    return listed;
}

TEST(FindingCodes, TheManualListsTheTable)
{
    const std::map<std::string, Listed> listed = manual_codes();
    std::set<std::string> in_table;
    for (const pxf::FindingKind &kind : pxf::finding_kinds) {
        const std::string code(kind.code);
        in_table.insert(code);
        const auto found = listed.find(code);
        if (found == listed.end()) {
            ADD_FAILURE() << code << " is not in the manual's lists";
            continue;
        }
        // A code that may be either is listed among the errors, with a note
        // of when it is a warning.
        EXPECT_EQ(found->second.error, kind.severity != pxf::SeverityRule::warning) << code;
        EXPECT_EQ(found->second.program, kind.group == pxf::FindingGroup::program) << code;
    }
    for (const auto &[code, where] : listed)
        EXPECT_EQ(in_table.count(code), 1u) << code << " is in the manual, not in the table";
}

// finding_codes() is the table, in its order, for the command and Python.
TEST(FindingCodes, FindingCodesIsTheTable)
{
    const auto &codes = pxf::finding_codes(&pxf::vorne_pxf_rules);
    ASSERT_EQ(codes.size(), pxf::finding_code_count);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const pxf::FindingKind &kind = pxf::finding_kinds[i];
        EXPECT_EQ(codes[i].first, kind.code);
        EXPECT_EQ(codes[i].second, pxf::group_name(kind.group, pxf::vorne_pxf_rules.name));
        EXPECT_EQ(pxf::finding_code(codes[i].first), kind.id);
    }
    EXPECT_FALSE(pxf::finding_code("check-not-finished"));
    EXPECT_FALSE(pxf::finding_code(""));
}

// Every finding of every stored input, with and without the program's
// group, has the group and a severity its row allows.
TEST(FindingCodes, FindingsKeepTheirRow)
{
    pxf::CheckOptions everything;
    everything.program = &pxf::vorne_pxf_rules;
    for (const auto &[code, group] : pxf::finding_codes(&pxf::vorne_pxf_rules))
        everything.select.push_back(code);
    std::set<std::string> seen;
    for (const std::string &path : stored_inputs()) {
        SCOPED_TRACE(path);
        pxf::ValueCache cache;
        for (const pxf::Finding &finding : pxf::check(path, cache, everything)) {
            const std::optional<pxf::FindingCode> code = pxf::finding_code(finding.code);
            ASSERT_TRUE(code) << finding.code;
            const pxf::FindingKind &kind = pxf::kind_of(*code);
            seen.insert(finding.code);
            EXPECT_EQ(finding.group, pxf::group_name(kind.group, pxf::vorne_pxf_rules.name)) << finding.code;
            if (kind.severity != pxf::SeverityRule::either) {
                EXPECT_EQ(finding.error(), kind.severity == pxf::SeverityRule::error) << finding.code;
            }
        }
    }
    // The stored inputs reach most rows of the check's own; the keywords'
    // rows are given by <pxf/keywords.h>, not by pxf::check.
    const std::size_t keyword_rows = 3;  // unread-date, dates-disagree, unmatched-map-line
    for (const char *code : {"unread-date", "dates-disagree", "unmatched-map-line"})
        EXPECT_EQ(seen.count(code), 0u) << code << " from pxf::check";
    EXPECT_GT(seen.size(), pxf::finding_code_count - keyword_rows - 6);
}

} // namespace
