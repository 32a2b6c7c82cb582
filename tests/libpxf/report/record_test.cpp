#include "reader_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using pxf::pxf_file;
using pxf::read_pxf_file;

class RecordTest : public ReaderTest {
protected:
    // Reads [start, end] and returns the bytes delivered.
    std::string range(std::int32_t start, std::int32_t end, std::int32_t expected_status = 0)
    {
        std::string out(static_cast<std::size_t>(end - start + 1), '\x5A');
        EXPECT_EQ(read_pxf_file(reinterpret_cast<unsigned char *>(out.data()), start, end),
                  expected_status);
        return out;
    }

    // Changes the file behind the reader's back: a read of the file would
    // now see 0xEE bytes, a range served from the cache would not.
    void overwrite_file()
    {
        const std::string junk(fixture::read_file(path_).size(), '\xEE');
        int fd = open(path_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
        close(fd);
    }

    std::string cached() const
    {
        return std::string(reinterpret_cast<const char *>(pxf_file.record_buffer), pxf::record_length);
    }
};

TEST_F(RecordTest, RangesAreDeliveredAndTheLastRecordIsCached)
{
    const std::string file = patterned(8000);
    const std::string padded = file + std::string(4 * 2048 - 8000, '\0');
    ASSERT_EQ(open_bytes(file), 0);
    struct Case {
        std::int32_t start, end, current_record;
    } cases[] = {
        {3000, 3000, 2},   // one byte
        {2048, 4095, 2},   // exactly record 2
        {2047, 2048, 2},   // one byte of each of two records
        {0, 6143, 3},      // record 2 goes straight into the destination
        {100, 7999, 4},    // two middle records in one read
        {4100, 4100, 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(range(c.start, c.end), file.substr(c.start, c.end - c.start + 1)) << c.start;
        EXPECT_EQ(pxf_file.current_record, c.current_record) << c.start;
        const std::size_t record_start = static_cast<std::size_t>(c.current_record - 1) * 2048;
        EXPECT_TRUE(cached() == padded.substr(record_start, 2048)) << c.start;
    }
}

TEST_F(RecordTest, ARangeInsideTheCachedRecordIsNotReadAgain)
{
    const std::string file = patterned(6000);
    ASSERT_EQ(open_bytes(file), 0);
    range(2100, 2200);
    overwrite_file();
    EXPECT_EQ(range(2050, 4000), file.substr(2050, 4000 - 2050 + 1));
    EXPECT_EQ(pxf_file.current_record, 2);
    // The next record is not cached, so it comes from the changed file.
    EXPECT_EQ(range(4096, 4099), std::string(4, '\xEE'));
}

TEST_F(RecordTest, BadRangesAreReportedAndLeaveTheDestinationAlone)
{
    ASSERT_EQ(open_bytes(patterned(3000)), 0);
    struct Case {
        std::int32_t start, end;
        const char *second_line;
    } cases[] = {
        {11, 10, " ** START =  11, END =  10\n"},
        {-1, 5, " ** START =  -1, END =  5\n"},
        {-5000, -6000, " ** START =  -5000, END =  -6000\n"},
        {INT32_MIN, INT32_MAX, " ** START =  -2147483648, END =  2147483647\n"},
    };
    for (const Case &c : cases) {
        range(0, 10);
        unsigned char dest[4] = {1, 2, 3, 4};
        std::int32_t status = -7;
        const std::string out = captured_stdout([&] { status = read_pxf_file(dest, c.start, c.end); });
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, std::string(" ** READ_PXF_FILE Error: Bad START_BYTE or                  END_BYTE\n")
                           + c.second_line);
        EXPECT_EQ(pxf_file.current_record, 0);
        EXPECT_EQ(dest[0], 1);
        EXPECT_EQ(dest[3], 4);
    }
}

TEST_F(RecordTest, AShortLastRecordIsPaddedWithZeros)
{
    const std::string file = patterned(5000);
    ASSERT_EQ(open_bytes(file), 0);
    EXPECT_EQ(range(4096, 6143), file.substr(4096) + std::string(1144, '\0'));
    EXPECT_EQ(pxf_file.current_record, 3);
    EXPECT_EQ(range(0, 6143), file + std::string(6144 - 5000, '\0'));
}

TEST_F(RecordTest, TheFileMayEndInTheRecordBeforeTheLast)
{
    const std::string file = patterned(3000);
    ASSERT_EQ(open_bytes(file), 0);
    // Record 2 is short and padded; record 3 lies wholly past the end.
    EXPECT_EQ(range(0, 6143), file + std::string(6144 - 3000, '\0'));
    EXPECT_EQ(pxf_file.current_record, 3);
    EXPECT_TRUE(cached() == std::string(2048, '\0'));
}

TEST_F(RecordTest, BytesPastTheEndOfTheFileReadAsZeros)
{
    const std::string file = patterned(4096);
    ASSERT_EQ(open_bytes(file), 0);
    // The last record (3) lies wholly past the end: zeros, not record 2's bytes.
    EXPECT_EQ(range(4000, 4199), file.substr(4000, 96) + std::string(104, '\0'));
    EXPECT_EQ(pxf_file.current_record, 3);
    EXPECT_TRUE(cached() == std::string(2048, '\0'));

    range(2048, 2100); // record 2 cached again
    EXPECT_EQ(range(4096, 4199), std::string(104, '\0'));
    EXPECT_EQ(pxf_file.current_record, 3);
}

TEST_F(RecordTest, ARangeFailsWhenAnEarlierRecordLiesPastTheEnd)
{
    ASSERT_EQ(open_bytes(patterned(2048)), 0);
    range(0, 6143, 1); // middle record 2 begins at the end of the file
    EXPECT_EQ(pxf_file.current_record, 0);

    ASSERT_EQ(open_bytes(patterned(4096), "second.pxf"), 1); // still open
    pxf::close_pxf_file();
    ASSERT_EQ(open_bytes(patterned(4096), "second.pxf"), 0);
    // The first record, 4, is past the end.  The range's first bytes are
    // still copied from the cache as it was; the rest stays as it was.
    const std::string before = cached();
    EXPECT_EQ(range(3 * 2048 + 100, 5 * 2048 - 1, 1), before.substr(100) + std::string(2048, '\x5A'));
    EXPECT_EQ(pxf_file.current_record, 0);
}

TEST_F(RecordTest, RecordReadStatuses)
{
    const std::string file = patterned(3000);
    ASSERT_EQ(open_bytes(file), 0);
    const std::int32_t cached_record = pxf_file.current_record;
    std::vector<unsigned char> dest(2048, 0x77);
    EXPECT_EQ(pxf::read_pxf_record(dest.data(), 2), 0);
    EXPECT_EQ(std::string(dest.begin(), dest.end()), file.substr(2048) + std::string(2048 - 952, '\0'));

    std::fill(dest.begin(), dest.end(), 0x77);
    EXPECT_EQ(pxf::read_pxf_record(dest.data(), 3), -1);
    EXPECT_GT(pxf::read_pxf_record(dest.data(), 0), 0);
    EXPECT_GT(pxf::read_pxf_record(dest.data(), -4), 0);
    EXPECT_EQ(dest, std::vector<unsigned char>(2048, 0x77));

    pxf::close_pxf_file();
    EXPECT_GT(pxf::read_pxf_record(dest.data(), 1), 0);
    EXPECT_EQ(pxf_file.current_record, cached_record) << "the record read leaves the cache alone";
}

} // namespace
