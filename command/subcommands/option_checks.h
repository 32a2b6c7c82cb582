// Checks of option values that more than one subcommand uses.
#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace pxf_command {

// A whole number from 1 on that fits an int, with a message that says so
// (CLI11's own positive-number check names a range of doubles).
inline CLI::Validator whole_number_from_one()
{
    return CLI::Validator(
        [](std::string &text) -> std::string {
            std::int64_t n = 0;
            const char *end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, n);
            if (error == std::errc() && stop == end && n >= 1 && n <= std::numeric_limits<int>::max())
                return {};
            return "\"" + text + "\" is not a whole number from 1 to " +
                   std::to_string(std::numeric_limits<int>::max());
        },
        "N >= 1");
}

} // namespace pxf_command
