// What a piece of code writes to standard output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

template <typename Write>
std::string captured_stdout(Write write)
{
    testing::internal::CaptureStdout();
    write();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
