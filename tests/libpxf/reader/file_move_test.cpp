// A File that has been moved from: every member either throws "no file is
// open" or gives the value of a File without a file, and the descriptor
// stays with the File it went to.
#include <pxf/file.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pxf_fixture.h"

namespace {

// Two u16 images of 4 x 3, pixels first, first + 1, ...
std::string sample_bytes(int first = 7)
{
    std::string pixels;
    for (int i = 0; i < 2 * 12; ++i)
        pixels += fixture::u16({static_cast<std::uint32_t>(i + first)});
    return fixture::header(fixture::default_lines()) + pixels;
}

// Each member, called on a File.
struct Call {
    const char *member;
    std::function<void(const pxf::File &)> call;
};

const std::vector<Call> &throwing_members()
{
    static const std::vector<Call> calls = {
        {"check()", [](const pxf::File &f) { f.check(); }},
        {"check(cache)", [](const pxf::File &f) { pxf::ValueCache cache; f.check(cache); }},
        {"read_image u8", [](const pxf::File &f) { std::uint8_t p[12]; f.read_image(1, p, 12); }},
        {"read_image u16", [](const pxf::File &f) { std::uint16_t p[12]; f.read_image(1, p, 12); }},
        {"read_image i32", [](const pxf::File &f) { std::int32_t p[12]; f.read_image(1, p, 12); }},
        {"read_rows u8", [](const pxf::File &f) { std::uint8_t p[4]; f.read_rows(1, 0, 1, p, 4); }},
        {"read_rows u16", [](const pxf::File &f) { std::uint16_t p[4]; f.read_rows(1, 0, 1, p, 4); }},
        {"read_rows i32", [](const pxf::File &f) { std::int32_t p[4]; f.read_rows(1, 0, 1, p, 4); }},
        {"read_rows empty", [](const pxf::File &f) { std::uint16_t p[1]; f.read_rows(1, 0, 0, p, 0); }},
        {"read_minimum u8", [](const pxf::File &f) { std::uint8_t p[12]; f.read_minimum(p, 12); }},
        {"read_minimum u16", [](const pxf::File &f) { std::uint16_t p[12]; f.read_minimum(p, 12); }},
        {"read_minimum i32", [](const pxf::File &f) { std::int32_t p[12]; f.read_minimum(p, 12); }},
        {"read_pixels u8", [](const pxf::File &f) { std::uint8_t p[1]; f.read_pixels(1, 0, p, 1); }},
        {"read_pixels u16", [](const pxf::File &f) { std::uint16_t p[1]; f.read_pixels(1, 0, p, 1); }},
        {"read_pixels i32", [](const pxf::File &f) { std::int32_t p[1]; f.read_pixels(1, 0, p, 1); }},
        {"read_pixels none", [](const pxf::File &f) { std::uint16_t p[1]; f.read_pixels(1, 0, p, 0); }},
        {"image", [](const pxf::File &f) { f.image<std::uint16_t>(1); }},
        {"rows", [](const pxf::File &f) { f.rows<std::uint16_t>(1, 0, 1); }},
        {"minimum", [](const pxf::File &f) { f.minimum<std::uint16_t>(); }},
        {"header().line(1)", [](const pxf::File &f) { f.header().line(1); }},
        {"header().line(37)", [](const pxf::File &f) { f.header().line(37); }},
        {"header().field(width)", [](const pxf::File &f) { f.header().field("width"); }},
    };
    return calls;
}

// The values that a File without a file gives, all in one text.
std::string values_of(const pxf::File &f)
{
    const pxf::Header &h = f.header();
    return "path \"" + f.path() + "\" lines " + std::to_string(h.lines().size()) + " find "
        + std::to_string(h.find("width") != nullptr) + " stop " + std::to_string(h.stop_line()) + " cut "
        + std::to_string(h.cut_line()) + " whole " + std::to_string(h.whole()) + " holds "
        + std::to_string(h.holds_header_lines()) + " sizes_read " + std::to_string(h.sizes_read())
        + " size " + std::to_string(h.width()) + "x" + std::to_string(h.height()) + "="
        + std::to_string(h.pixels()) + " type \"" + h.pixel_type() + "\" bits " + std::to_string(h.pixel_bits())
        + " image_size " + std::to_string(h.image_size()) + " images " + std::to_string(h.images())
        + " after " + std::to_string(h.bytes_after_images()) + " file_size " + std::to_string(h.file_size())
        + " end_byte " + std::to_string(h.end_byte());
}

const char *const no_file_values = "path \"\" lines 0 find 0 stop 1 cut 1 whole 0 holds 0 sizes_read 0 "
                                   "size 0x0=0 type \"\" bits 0 image_size 0 images 0 after 0 file_size 0 "
                                   "end_byte 0";

void expect_no_file(const pxf::File &file, const char *how)
{
    SCOPED_TRACE(how);
    EXPECT_EQ(values_of(file), no_file_values);
    for (const Call &call : throwing_members()) {
        SCOPED_TRACE(call.member);
        try {
            call.call(file);
            ADD_FAILURE() << "no error";
        } catch (const pxf::Error &error) {
            EXPECT_EQ(error.text(), "no file is open");
            EXPECT_EQ(error.line(), 0);
            EXPECT_STREQ(error.what(), "no file is open");
        }
    }
}

class MovedFile : public testing::Test {
protected:
    std::string write(const std::string &name, int first = 7)
    {
        const std::string path = dir_.file(name);
        fixture::write_file(path, sample_bytes(first));
        return path;
    }
    fixture::TempDir dir_;
};

TEST_F(MovedFile, EveryMemberOfAMovedFromFileSaysNoFileIsOpenOrGivesTheValueOfNone)
{
    pxf::File constructed_from = pxf::File::open(write("a.pxf"));
    const pxf::File to(std::move(constructed_from));
    expect_no_file(constructed_from, "move-constructed from");

    pxf::File assigned_from = pxf::File::open(write("b.pxf"));
    pxf::File target = pxf::File::open(write("c.pxf"));
    target = std::move(assigned_from);
    expect_no_file(assigned_from, "move-assigned from");

    // A moved-from File takes a file again and gives it up again.
    assigned_from = std::move(target);
    EXPECT_EQ(assigned_from.image<std::uint16_t>(2)[11], 30);
    expect_no_file(target, "moved from twice");
    pxf::File none = std::move(target);
    expect_no_file(none, "moved from a moved-from File");
    // The File it went to is the whole file.
    EXPECT_EQ(to.header().width(), 4);
    EXPECT_EQ(to.check().size(), 0u);
}

// Each File that held a descriptor once is gone before the one that now
// holds it reads, and a file of other pixels is opened after each, which
// a descriptor closed by mistake would give to that file.
TEST_F(MovedFile, TheDescriptorStaysWithTheFileItWentTo)
{
    const std::string path = write("a.pxf");
    // The source is opened first, so that the descriptor the target gives
    // up is not the lowest free one.
    std::optional<pxf::File> source = pxf::File::open(path);
    pxf::File target = pxf::File::open(write("target.pxf", 1000));
    target = std::move(*source);
    source.reset();
    const pxf::File after_assignment = pxf::File::open(write("b.pxf", 2000));
    pxf::File built = [&] {
        pxf::File from = pxf::File::open(path);
        return pxf::File(std::move(from));
    }();
    const pxf::File after_construction = pxf::File::open(write("c.pxf", 3000));
    std::vector<std::uint16_t> expected(12);
    for (int i = 0; i < 12; ++i)
        expected[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i + 19);
    for (const pxf::File *file : {&target, &built}) {
        EXPECT_EQ(file->image<std::uint16_t>(2), expected);
        EXPECT_EQ(file->path(), path);
    }
    EXPECT_EQ(after_assignment.image<std::uint16_t>(1)[0], 2000);
    EXPECT_EQ(after_construction.image<std::uint16_t>(1)[0], 3000);
}

} // namespace
