// The library says nothing and lives: every stored input, the fuzz corpus
// and damaged copies of them, read through pxf::File with standard output
// and error sent to files.
#include "file_support.h"

#include <pxf/file.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pxf_fixture.h"

namespace {

// Reads each stored input through pxf::File, with copies cut short or changed in one byte, a
// directory and a path without a file, and checks that nothing reached standard output or error.
// inputs gathers the stored files, the test adds the damaged copies, and read_everything makes the
// calls on each path and counts the pxf::Errors. Two Redirect objects hold descriptors 1 and 2
// meanwhile, so stdio has to be flushed before they are made and again before they end.
std::vector<std::string> inputs()
{
    std::vector<std::string> paths;
    for (const char *dir : {EXAMPLES_DIR, TESTS_DATA_DIR, TESTS_CHECK_DIR, FUZZ_CORPUS_DIR}) {
        if (!std::filesystem::is_directory(dir))
            continue;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file())
                paths.push_back(entry.path().string());
    }
    return paths;
}

// Sends descriptor fd to path until the object ends.
class Redirect {
public:
    Redirect(int fd, const std::string &path) : fd_(fd), saved_(dup(fd))
    {
        const int to = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(to, fd);
        close(to);
    }
    ~Redirect()
    {
        // saved_ is a duplicate of what fd_ stood for, so this puts the stream back where it
        // pointed before the object was made.
        dup2(saved_, fd_);
        close(saved_);
    }

private:
    int fd_, saved_;
};

// Everything a program may ask of a File; any pxf::Error is a fine answer.
int read_everything(const std::string &path)
{
    int errors = 0;
    try {
        const pxf::File file = pxf::File::open(path);
        const pxf::Header &header = file.header();
        // Both ends lie outside the lines, which count from 1: each file that opens adds at least
        // two errors here.
        for (int n = 0; n <= pxf::header_lines + 1; ++n)
            try {
                header.line(n);
            } catch (const pxf::Error &) {
                ++errors;
            }
        for (std::int64_t image = 0; image <= header.images() + 1; ++image)
            try {
                file_support::image_of(file, image);
                file_support::rows_of(file, image, 0, 1);
            } catch (const pxf::Error &) {
                ++errors;
            }
        try {
            file_support::minimum_of(file);
        } catch (const pxf::Error &) {
            ++errors;
        }
    } catch (const pxf::Error &) {
        ++errors;
    }
    return errors;
}

TEST(FileSilence, NothingIsWrittenAndTheProcessLives)
{
    fixture::TempDir dir;
    std::vector<std::string> paths = inputs();
    ASSERT_GE(paths.size(), 40u);
    // Each input cut at a few places and with bytes of its header flipped.
    const std::size_t stored = paths.size();
    // Goes by index up to the old size, because the body appends to paths: an iterator could
    // dangle, and the copies would be damaged in turn.
    for (std::size_t i = 0; i < stored; ++i) {
        const std::string bytes = fixture::read_file(paths[i]);
        // For an empty input bytes.size() - 1 wraps to the largest size_t, which the check below
        // skips.
        for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{99}, std::size_t{2048},
                                      std::size_t{4100}, bytes.size() / 2, bytes.size() - 1}) {
            if (cut > bytes.size())
                continue;
            paths.push_back(dir.file(std::to_string(i) + "_cut_" + std::to_string(cut)));
            fixture::write_file(paths.back(), bytes.substr(0, cut));
        }
        for (std::size_t at = 3; at < std::min<std::size_t>(bytes.size(), 3700); at += 97) {
            std::string flipped = bytes;
            flipped[at] = static_cast<char>(flipped[at] ^ (at % 2 == 0 ? 0x0A : 0x3D));
            paths.push_back(dir.file(std::to_string(i) + "_flip_" + std::to_string(at)));
            fixture::write_file(paths.back(), flipped);
        }
    }
    paths.push_back(dir.path());
    paths.push_back(dir.file("missing"));

    int errors = 0;
    std::fflush(stdout);
    std::fflush(stderr);
    {
        const Redirect out(1, dir.file("stdout")), err(2, dir.file("stderr"));
        for (const std::string &path : paths)
            errors += read_everything(path);
        // Text still in the stdio buffers has to go out while the descriptors point at the files,
        // or it would be missed.
        std::fflush(stdout);
        std::fflush(stderr);
    }
    EXPECT_EQ(fixture::read_file(dir.file("stdout")), "");
    EXPECT_EQ(fixture::read_file(dir.file("stderr")), "");
    EXPECT_GT(errors, 0);
    std::printf("%zu inputs, %d errors\n", paths.size(), errors);
}

} // namespace
