// A progress line on standard error, only when it is a terminal: a pipe or
// a log file gets no carriage returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace pxf_command {

class Progress {
public:
    // what: the subcommand's word for its work ("sheet"); total: the files.
    // The line says "sheet: 3 of 10 files", at most every 100 ms and at the
    // last file; "sheet: 3 files" for a total of 0, not known.
    Progress(std::string what, std::size_t total);
    // The line of a run that writes other lines on standard error between
    // (pxf export's batch): "3 of 10 files" and what counts() adds
    // (": 3 exported, 0 failed"), after every file; the caller wipes it
    // with clear() before its own lines.  The total grows to the files
    // done when more come than it counted.
    Progress(std::size_t total, std::function<std::string()> counts);
    ~Progress(); // clears the line
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void step();  // one more file done
    void clear(); // wipes the line, if one is shown, until the next step

private:
    void show();

    std::string what_;
    std::function<std::string()> counts_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool terminal_;
    bool shown_ = false; // a line is on the terminal
    std::chrono::steady_clock::time_point shown_at_{};
};

} // namespace pxf_command
