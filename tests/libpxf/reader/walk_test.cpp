// pxf::Walk: which files a run takes, in which order, found as it goes.
#include <pxf/walk.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pxf_fixture.h"

namespace {

// Makes the files and folders of a tree (a name that ends in "/" is an
// empty folder).
void make_tree(const fixture::TempDir &dir, const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        if (name.back() != '/')
            fixture::write_file(dir.file(name), "");
    }
}

// The entries of a walk: each path, with its error after " ! ".
std::vector<std::string> walked(pxf::Walk walk)
{
    std::vector<std::string> entries;
    while (std::optional<pxf::WalkEntry> entry = walk.next())
        entries.push_back(entry->path + (entry->error.empty() ? "" : " ! " + std::string(entry->error_code())));
    return entries;
}

TEST(Walk, GivesTheFilesOfAFolderInTheOrderOfTheirPathsWithTheSlashFirst)
{
    fixture::TempDir dir;
    // Each pair of neighbours differs where a "/" meets another byte: "-"
    // (45) and "." (46) sort below "/" (47) as bytes, 0 below both, and
    // "~" and the bytes of UTF-8 above.
    make_tree(dir, {"n/a.pxf", "n/a-b.pxf", "n/a/1.pxf", "n/a/b/2.pxf", "n/a.b/3.pxf", "n/a0.pxf", "n/a~.pxf",
                    "n/\xc3\xa9.pxf", "n/B.PXF", "n/b.Pxf", "n/a/.hidden.pxf", "n/.git/x.pxf", "n/notes.txt",
                    "n/empty/", "n/c.pxf.bak"});
    const std::string n = dir.file("n");
    EXPECT_EQ(walked(pxf::Walk(n)),
              (std::vector<std::string>{n + "/B.PXF", n + "/a/1.pxf", n + "/a/b/2.pxf", n + "/a-b.pxf",
                                        n + "/a.b/3.pxf", n + "/a.pxf", n + "/a0.pxf", n + "/a~.pxf",
                                        n + "/b.Pxf", n + "/\xc3\xa9.pxf"}));
    // A folder given with a "/" at its end gives its files under that name.
    EXPECT_EQ(walked(pxf::Walk(n + "/a/")), (std::vector<std::string>{n + "/a/1.pxf", n + "/a/b/2.pxf"}));
    // The walk knows that it is over as it gives its last file.
    pxf::Walk a(n + "/a");
    EXPECT_FALSE(a.over());
    ASSERT_TRUE(a.next());
    EXPECT_FALSE(a.over());
    ASSERT_TRUE(a.next());
    EXPECT_TRUE(a.over());
    EXPECT_FALSE(a.next());
}

TEST(Walk, GivesAPathThatIsNoFolderAsItIsAndSaysWhatAFolderLacks)
{
    fixture::TempDir dir;
    make_tree(dir, {"night.pxf/a.pxf", "empty/", "other/notes.txt", "x/.hidden/y.pxf"});
    ASSERT_EQ(symlink("night.pxf", dir.file("link").c_str()), 0);
    const struct {
        std::string given;
        std::vector<std::string> entries;
    } cases[] = {
        {"missing", {"missing"}},
        {"missing.PXF", {"missing.PXF"}},
        // Not looked up: the name says that it is a file.
        {"night.pxf", {"night.pxf"}},
        {"empty", {"empty ! no-pxf-file"}},
        {"other", {"other ! no-pxf-file"}},
        {"x", {"x ! no-pxf-file"}},
        {"x/.hidden", {"x/.hidden/y.pxf"}},
        {"link", {"link/a.pxf"}},
        {"", {""}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> expected;
        for (const std::string &entry : c.entries)
            expected.push_back(dir.file(entry));
        if (c.given.empty())
            expected = {""};
        EXPECT_EQ(walked(pxf::Walk(c.given.empty() ? "" : dir.file(c.given))), expected) << c.given;
    }
    pxf::Walk given(dir.file("night.pxf"));
    const std::optional<pxf::WalkEntry> entry = given.next();
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->may_be_folder);
    EXPECT_TRUE(pxf::is_folder_given(*entry));
    EXPECT_EQ(walked(pxf::Walk::folder(entry->path)), (std::vector<std::string>{dir.file("night.pxf/a.pxf")}));
    EXPECT_FALSE(pxf::is_folder_given(*pxf::Walk(dir.file("missing.pxf")).next()));
}

// The walk lists a folder when it comes to it: a file made in a later
// folder after the first entry is found, and a folder removed before the
// walk reaches it is not missed as an error.
TEST(Walk, ListsEachFolderWhenItComesToIt)
{
    fixture::TempDir dir;
    make_tree(dir, {"n/a/1.pxf", "n/b/2.pxf", "n/c/3.pxf"});
    pxf::Walk walk(dir.file("n"));
    ASSERT_EQ(walk.next()->path, dir.file("n/a/1.pxf"));
    fixture::write_file(dir.file("n/b/1.pxf"), "");
    std::filesystem::remove_all(dir.file("n/c"));
    std::vector<std::string> rest = walked(std::move(walk));
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0], dir.file("n/b/1.pxf"));
    EXPECT_EQ(rest[1], dir.file("n/b/2.pxf"));
    EXPECT_EQ(rest[2], dir.file("n/c") + " ! cannot-open");
}

} // namespace
