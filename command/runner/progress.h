// A progress line on standard error, only when it is a terminal: a pipe or
// a log file gets no carriage returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace pxf_command {

class Progress {
public:
    // what: the subcommand's word for its work ("sheet"); total: the files.
    Progress(std::string what, std::size_t total);
    ~Progress(); // clears the line
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void step(); // one more file done

private:
    void show();

    std::string what_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool terminal_;
    std::chrono::steady_clock::time_point shown_{};
};

} // namespace pxf_command
