// An output file that appears under its name only when it is complete: it
// is written under a temporary name in the same folder and renamed into
// place, so a failed export leaves whatever stood there before.  Without
// replace, the rename fails on a file that appeared there meanwhile.  A
// SIGINT, SIGTERM or SIGHUP while the file is open removes the temporary
// file and ends the run by that signal.
#pragma once

#include <string>

namespace pxf_command {

class OutputFile {
public:
    // Reserves an unused temporary name beside target (not created); an
    // existing target is an error unless replace is true.  One at a time.
    OutputFile(const std::string &target, bool replace);
    // Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const std::string &temporary() const { return temporary_; }
    // Renames the temporary file to the target.
    void commit();

private:
    std::string target_;
    bool replace_;
    std::string temporary_;
    bool committed_ = false;
};

} // namespace pxf_command
