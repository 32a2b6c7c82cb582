// The map in force (<pxf/keyword_maps.h>): each map read once for its
// folder, what a map found must be to be taken, and the one rule of a
// key's line (pxf::line_of_key) with the map's lines before the table's.
#include <pxf/file.h>
#include <pxf/keyword_maps.h>
#include <pxf/keywords.h>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "pxf_fixture.h"

namespace {

// Places with no map of the machine's: only those the test makes.
pxf::KeywordMapPlaces places_of(const fixture::TempDir &dir)
{
    pxf::KeywordMapPlaces places;
    places.config = dir.file("config-keywords");
    places.user = static_cast<unsigned>(::getuid());
    return places;
}

void write_map(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    fixture::write_file(path, text);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The keyword the map in force for path gives line 9, "" for none.
std::string keyword_of_line_9(pxf::KeywordMaps &maps, const std::string &path)
{
    const pxf::MapInForce &in_force = maps.for_file(path);
    pxf::HeaderLine line;
    line.number = 9;
    line.name = "shutter";
    return in_force.map ? in_force.map->keyword_of(line) : "";
}

TEST(KeywordMaps, ANightsMapIsReadOnceForItsFolder)
{
    fixture::TempDir dir;
    write_map(dir.file("pxf-keywords"), "9 = EXPA\n");
    pxf::KeywordMaps maps(places_of(dir));
    EXPECT_EQ(keyword_of_line_9(maps, dir.file("a.pxf")), "EXPA");
    const pxf::MapInForce *first = &maps.for_file(dir.file("a.pxf"));
    write_map(dir.file("pxf-keywords"), "9 = EXPB\n");
    // Another file of the same night: the map read before, not again.
    EXPECT_EQ(keyword_of_line_9(maps, dir.file("b.pxf")), "EXPA");
    EXPECT_EQ(&maps.for_file(dir.file("b.pxf")), first);
    pxf::KeywordMaps next_run(places_of(dir));
    EXPECT_EQ(keyword_of_line_9(next_run, dir.file("b.pxf")), "EXPB");
}

TEST(KeywordMaps, AMapFoundIsJudgedByWhatItsOpenReads)
{
    fixture::TempDir dir;
    write_map(dir.file("own"), "9 = EXPA\n");
    write_map(dir.file("shared"), "9 = EXPB\n", 0666);
    ASSERT_EQ(::mkdir(dir.file("linked").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("linked-shared").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("fifo").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.file("own").c_str(), dir.file("linked/pxf-keywords").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("shared").c_str(), dir.file("linked-shared/pxf-keywords").c_str()), 0);
    // A FIFO there is refused, not waited on for a writer.
    ASSERT_EQ(::mkfifo(dir.file("fifo/pxf-keywords").c_str(), 0644), 0);
    pxf::KeywordMaps maps(places_of(dir));
    EXPECT_EQ(keyword_of_line_9(maps, dir.file("linked/a.pxf")), "EXPA");
    const struct {
        const char *folder;
        const char *why;
    } refused[] = {{"linked-shared", "it is writable by others"}, {"fifo", "it is no regular file"}};
    for (const auto &[folder, why] : refused) {
        const pxf::MapInForce &in_force = maps.for_file(dir.file(folder) + "/a.pxf");
        EXPECT_EQ(in_force.map, nullptr) << folder;
        ASSERT_EQ(in_force.warnings.size(), 1u) << folder;
        EXPECT_EQ(in_force.warnings[0].first, dir.file(folder) + "/pxf-keywords");
        EXPECT_EQ(in_force.warnings[0].second.code, pxf::refused_map_code);
        EXPECT_EQ(in_force.warnings[0].second.text.rfind(std::string("not taken as a map of keywords: ") + why, 0), 0u)
            << in_force.warnings[0].second.text;
    }
}

TEST(KeywordMaps, AMapThatDoesNotParseIsTheErrorOfEachFileOfItsNight)
{
    fixture::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("bad").c_str(), 0755), 0);
    write_map(dir.file("bad/pxf-keywords"), "# the camera\n9 EXPA\n");
    write_map(dir.file("config-keywords"), "9 = EXPD\n");
    pxf::KeywordMaps maps(places_of(dir));
    for (const char *name : {"bad/a.pxf", "bad/b.pxf"}) {
        try {
            maps.for_file(dir.file(name));
            ADD_FAILURE() << name << " has a map";
        } catch (const pxf::Error &error) {
            EXPECT_EQ(error.file(), dir.file("bad/pxf-keywords"));
            EXPECT_EQ(error.line(), 2);
        }
    }
    // Another night, without a map of its own, has the user's.
    EXPECT_EQ(keyword_of_line_9(maps, dir.file("a.pxf")), "EXPD");
}

TEST(KeywordMaps, TheLineOfAKeyIsTheMapsBeforeTheTables)
{
    fixture::TempDir dir;
    std::vector<std::string> lines = fixture::default_lines();
    lines[8] = fixture::line("exposure time (s)", "12.5");
    lines[19] = fixture::line("Shutter [s]", "30.0");
    fixture::write_file(dir.file("a.pxf"), fixture::header(lines) + fixture::u16(std::vector<std::uint32_t>(24, 1)));
    const pxf::File file = pxf::File::open(dir.file("a.pxf"));
    const pxf::Header &header = file.header();
    const pxf::KeywordMap map = pxf::KeywordMap::parse("shutter [S] = EXPTIME\n", "map");
    const struct {
        const char *key;
        const pxf::KeywordMap *map;
        int line;  // 0: none
    } cases[] = {
        {"EXPTIME", nullptr, 9}, {"exptime", nullptr, 9}, {"EXPTIME", &map, 20}, {"Exptime", &map, 20},
        {"real09", &map, 9}, {"Shutter [s]", nullptr, 20}, {"SHUTTER [S]", nullptr, 20}, {"EXPOSURE", &map, 0},
    };
    for (const auto &[key, with, number] : cases) {
        const pxf::HeaderLine *line = pxf::line_of_key(header, key, with);
        EXPECT_EQ(line == nullptr ? 0 : line->number, number) << key << (with ? " with the map" : "");
    }
}

} // namespace
