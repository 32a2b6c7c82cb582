// Shared set-up for the reader's unit tests: every test starts with no file
// open and the three blocks as they are at program start.
#pragma once

#include "capture.h"
#include <pxf/pxf.h>
#include "pxf_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

class ReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        pxf::close_pxf_file();
        std::memset(&pxf::pxf_chars, 0, sizeof pxf::pxf_chars);
        std::memset(&pxf::pxf_ints, 0, sizeof pxf::pxf_ints);
        std::memset(&pxf::pxf_file, 0, sizeof pxf::pxf_file);
    }
    void TearDown() override { pxf::close_pxf_file(); }

    // Writes bytes as a file and opens it with the reader.
    std::int32_t open_bytes(const std::string &bytes, const std::string &name = "i01f0005.pxf")
    {
        path_ = dir_.file(name);
        fixture::write_file(path_, bytes);
        return pxf::open_pxf_file(path_.c_str(), static_cast<std::int32_t>(path_.size()));
    }

    // A file of `size` bytes: a valid header, then bytes that differ from
    // record to record.
    static std::string patterned(std::size_t size)
    {
        std::string bytes = fixture::header(fixture::default_lines(), false);
        for (std::size_t p = bytes.size(); p < size; ++p)
            bytes += static_cast<char>((p * 7 + p / 2048 * 13 + 1) & 0xFF);
        bytes.resize(size);
        return bytes;
    }

    fixture::TempDir dir_;
    std::string path_;
};
