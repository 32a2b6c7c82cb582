// How the library shows bytes to people: the UTF-8 check that decides
// what stays as it is, and pxf::Error's message, which escapes what the
// error keeps exactly.
#include <pxf/file.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pxf_fixture.h"
#include "format/shown_text.h"

namespace {

struct Shown {
    const char *why;
    std::string bytes;
    std::string shown;
};

// Each a byte sequence at the edge of UTF-8, between two letters so that a
// sequence that swallows or drops a neighbour shows.
TEST(ShownText, ValidUtf8StaysAndEveryOtherByteAndEveryControlIsEscaped)
{
    const std::vector<Shown> cases = {
        {"overlong NUL", "a\xC0\x80z", "a\\xC0\\x80z"},
        {"overlong DEL", "a\xC1\xBFz", "a\\xC1\\xBFz"},
        {"surrogate U+D800", "a\xED\xA0\x80z", "a\\xED\\xA0\\x80z"},
        {"last C1 control U+009F", "a\xC2\x9Fz", "a\\xC2\\x9Fz"},
        {"first after C1, U+00A0", "a\xC2\xA0z", "a\xC2\xA0z"},
        {"bad third byte", "a\xE2\x82\x41z", "a\\xE2\\x82Az"},
        {"bad fourth byte", "a\xF0\x9F\x98\x41z", "a\\xF0\\x9F\\x98Az"},
        {"beyond U+10FFFF", "a\xF4\x90\x80\x80z", "a\\xF4\\x90\\x80\\x80z"},
        {"euro sign", "a\xE2\x82\xACz", "a\xE2\x82\xACz"},
        {"emoji", "a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80z"},
        {"cut at the end", "a\xE2\x82", "a\\xE2\\x82"},
        {"C0 controls and DEL", std::string("\x1B[2J\n\t\r\x7F", 8) + std::string(1, '\0'),
         "\\x1B[2J\\n\\t\\r\\x7F\\0"},
    };
    for (const Shown &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(pxf::format::shown_utf8(c.bytes, false), c.shown);
    }
    // A backslash only when asked, so that an escape cannot be forged.
    EXPECT_EQ(pxf::format::shown_utf8("a\\x1B", false), "a\\x1B");
    EXPECT_EQ(pxf::format::shown_utf8("a\\x1B", true), "a\\\\x1B");
}

struct Message {
    const char *why;
    std::string file;
    int line;
    std::string text;
    std::string what;
};

TEST(ErrorText, WhatEscapesControlBytesAndTheMembersKeepTheBytes)
{
    const std::vector<Message> cases = {
        {"ESC sequence in the name", "night/\x1B]0;owned\x07.pxf", 0, "cannot open: No such file or directory",
         "night/\\x1B]0;owned\\x07.pxf: cannot open: No such file or directory"},
        {"a line forged by a newline", "a.pxf\nb.pxf:3: error: fake", 9, "text",
         "a.pxf\\nb.pxf:3: error: fake:9: text"},
        {"header bytes in the text", "f.pxf", 37, "pixel_type \"u16\r\x1B[2J\xC2\x9B\" gives pixel_bits 0",
         "f.pxf:37: pixel_type \"u16\\r\\x1B[2J\\xC2\\x9B\" gives pixel_bits 0"},
        {"UTF-8 as it is", "n\xC3\xA4tter/\xE2\x82\xAC.pxf", 0, "\xC3\xA9t\xC3\xA9",
         "n\xC3\xA4tter/\xE2\x82\xAC.pxf: \xC3\xA9t\xC3\xA9"},
        {"a byte of no character", "f\xFF.pxf", 0, "x\xC0", "f\\xFF.pxf: x\\xC0"},
        {"no file", "", 0, "no \x1B file", "no \\x1B file"},
    };
    for (const Message &c : cases) {
        SCOPED_TRACE(c.why);
        const pxf::Error error(c.file, c.line, c.text, 2, "cannot-open");
        EXPECT_EQ(error.what(), c.what);
        EXPECT_EQ(error.file(), c.file);
        EXPECT_EQ(error.text(), c.text);
        EXPECT_EQ(error.line(), c.line);
    }
}

// The same from a File: a pixel type of control bytes read from the file,
// in a file whose name holds an ESC.
TEST(ErrorText, AReadOfAFileWithControlBytesInItsHeaderAndNameEscapesThemInWhatAlone)
{
    const fixture::TempDir dir;
    const std::string path = dir.file("frame\x1B[2J.pxf");
    const std::string type = "u\x1B[31m";
    fixture::write_file(path, fixture::header(fixture::with_value(fixture::default_lines(), 37, type))
                                  + std::string(48, '\1'));
    const pxf::File file = pxf::File::open(path);
    try {
        file.image<std::uint16_t>(1);
        ADD_FAILURE() << "no error";
    } catch (const pxf::Error &error) {
        EXPECT_EQ(error.file(), path);
        EXPECT_EQ(error.text(), "pixel_type \"" + type + "\" gives pixel_bits 0: no image can be read");
        EXPECT_EQ(std::string(error.what()), pxf::format::shown_utf8(path, false)
                  + ":37: pixel_type \"u\\x1B[31m\" gives pixel_bits 0: no image can be read");
        EXPECT_EQ(std::string(error.what()).find('\x1B'), std::string::npos);
    }
}

} // namespace
