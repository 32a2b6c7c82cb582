// The runner's output in the order of the files, whatever their reports'
// sizes and whichever worker finishes first.
#include "runner/ordered_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

namespace {

using pxf_command::Item;
using pxf_command::Report;

// A report of its own size and bytes for each file: most of a few hundred
// bytes, some of many kilobytes, and every 40th longer than what a worker
// hands over at a time; its kind and count of deferred outputs vary too.
Report report_of(const Item &item)
{
    const std::size_t n = std::stoul(item.path.substr(1));
    std::size_t size = 100 + n % 7 * 50;
    if (n % 10 == 3)
        size = 20000 + n;
    if (n % 40 == 17)
        size = 700000 + n;
    std::string out(size, static_cast<char>('a' + n % 26));
    out += item.path + "\n";
    return {out, "e" + std::to_string(n) + "\n", static_cast<pxf_command::ReportKind>(n % 7), false, item.path,
            static_cast<std::int32_t>(n % 5)};
}

std::vector<std::string> file_names(std::size_t files)
{
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files; ++i)
        paths.push_back("f" + std::to_string(i) + ".pxf");
    return paths;
}

// What the runner gives a file that no worker reported on.
const pxf_command::Work lost = [](const Item &item) { return Report{"lost " + item.path + "\n"}; };

std::string run(int jobs, std::size_t files, std::size_t files_per_record = 0)
{
    std::string seen;
    const pxf_command::Work work = report_of;
    const pxf_command::Emit emit = [&seen](const Report &report) {
        seen += report.out + report.err + std::to_string(static_cast<int>(report.kind)) + report.file + " "
            + std::to_string(report.deferred) + "\n";
    };
    pxf_command::Pace pace;
    pace.files_per_record = files_per_record;
    pxf_command::run_in_order(file_names(files), jobs, work, lost, emit, pace);
    return seen;
}

TEST(OrderedRun, ReportsOfAnySizeComeOutAsASerialRunWritesThem)
{
    const std::string serial = run(1, 200);
    ASSERT_EQ(serial.find("lost"), std::string::npos);
    // Files handed out one or a few at a time, so that the workers' reports
    // come in out of order.
    for (int jobs : {2, 8})
        for (std::size_t per_record : {1, 3})
            EXPECT_TRUE(run(jobs, 200, per_record) == serial) << jobs << " jobs, " << per_record << " a record";
}

// The first file slow and the rest quick, with reports of kilobytes: the
// window fills with the later files' reports while the first is under way,
// and once it is in, the run must go on to the files it had not yet
// handed out.
TEST(OrderedRun, AWindowFullOfReportsGoesOnOnceTheFirstIsIn)
{
    const pxf_command::Work work = [](const Item &item) {
        const std::size_t n = std::stoul(item.path.substr(1));
        if (n == 0)
            usleep(300000);
        return Report{std::string(3000, 'r') + item.path + "\n"};
    };
    const std::vector<std::string> paths = file_names(20000);
    for (int jobs : {2, 8}) {
        std::size_t reports = 0;
        bool in_order = true;
        const pxf_command::Emit emit = [&](const Report &report) {
            in_order = in_order && reports < paths.size() && report.out.substr(3000) == paths[reports] + "\n";
            ++reports;
        };
        pxf_command::run_in_order(paths, jobs, work, lost, emit);
        EXPECT_EQ(reports, paths.size()) << jobs << " jobs";
        EXPECT_TRUE(in_order) << jobs << " jobs";
    }
}

// A folder given by a name that ends in ".pxf" is one item whose files
// each have a report: the item is done at its last report, not its first.
// The parent sees the folder half reported only when its reports are more
// than a worker's ring holds (256 KiB: 7 of 40,000 bytes), so that the
// worker waits for the parent midway, and while the parent still hands out
// files, which the files after it keep it doing when their reports are
// more than the window holds (8 MiB: 250 of 40,000 bytes).  A file a
// record, as an export hands them out.
TEST(OrderedRun, AFolderGivenAsAFileIsDoneAtItsLastReport)
{
    char made[] = "/tmp/pxf-ordered-run-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string folder = std::string(made) + "/night.pxf";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    constexpr std::size_t in_folder = 7, after = 250, report_bytes = 40000;
    for (std::size_t i = 0; i < in_folder; ++i)
        std::fclose(std::fopen((folder + "/f" + std::to_string(i) + ".pxf").c_str(), "w"));
    std::vector<std::string> paths = {"first.pxf", folder};
    for (std::size_t i = 0; i < after; ++i)
        paths.push_back("g" + std::to_string(i) + ".pxf");
    const pxf_command::Work work = [&folder](const Item &item) {
        Report report{std::string(report_bytes, 'r') + item.path + "\n"};
        report.directory = item.path == folder;
        return report;
    };
    for (int jobs : {1, 2}) {
        std::vector<std::string> reported;
        const pxf_command::Emit emit = [&](const Report &report) { reported.push_back(report.out.substr(report_bytes)); };
        pxf_command::Pace pace;
        pace.files_per_record = 1;
        pxf_command::run_in_order(paths, jobs, work, lost, emit, pace);
        ASSERT_EQ(reported.size(), 1 + in_folder + after) << jobs << " jobs";
        EXPECT_EQ(reported[1], folder + "/f0.pxf\n");
        EXPECT_EQ(reported[in_folder + 1], "g0.pxf\n");
    }
    for (std::size_t i = 0; i < in_folder; ++i)
        std::remove((folder + "/f" + std::to_string(i) + ".pxf").c_str());
    rmdir(folder.c_str());
    rmdir(made);
}

} // namespace
