// How a process's reports wait to be settled: in groups that begin at one
// report and double up to the pace's, each group in order.
#include "runner/held_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pxf_command::Held;
using pxf_command::Pace;
using pxf_command::Report;

struct Settled {
    std::vector<std::size_t> groups;       // the size of each settle
    std::vector<std::size_t> out_indices;  // the indices in the order they went out
};

Settled held_run(std::size_t group, std::size_t reports, bool settles = true)
{
    Settled seen;
    Pace pace;
    pace.group = group;
    if (settles)
        pace.settle = [&seen](std::vector<Report> &held) { seen.groups.push_back(held.size()); };
    const auto out = [&seen](std::size_t index, const Report &, bool) { seen.out_indices.push_back(index); };
    Held held(pace);
    for (std::size_t i = 0; i < reports; ++i)
        held.add(i, Report{std::to_string(i)}, true, out);
    held.release(out);
    return seen;
}

TEST(HeldReports, GroupsBeginAtOneAndDoubleUpToThePaces)
{
    struct Case {
        std::size_t group, reports;
        std::vector<std::size_t> groups;
    };
    const Case cases[] = {
        {128, 1, {1}},
        {128, 3, {1, 2}},
        {8, 20, {1, 2, 4, 8, 5}},
        {8, 31, {1, 2, 4, 8, 8, 8}},
        {5, 14, {1, 2, 4, 5, 2}},
        {1, 3, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        const Settled seen = held_run(c.group, c.reports);
        EXPECT_EQ(seen.groups, c.groups) << c.group << " " << c.reports;
        ASSERT_EQ(seen.out_indices.size(), c.reports);
        for (std::size_t i = 0; i < c.reports; ++i)
            EXPECT_EQ(seen.out_indices[i], i);
    }
}

TEST(HeldReports, WithoutASettleEachReportGoesOutAtOnce)
{
    const Settled seen = held_run(128, 4, false);
    EXPECT_TRUE(seen.groups.empty());
    EXPECT_EQ(seen.out_indices, (std::vector<std::size_t>{0, 1, 2, 3}));
}

} // namespace
