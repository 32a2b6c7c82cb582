// An output file that appears under its name only when it is complete: it
// is written under a temporary name in the same folder and renamed into
// place, so a failed export leaves whatever stood there before.
#pragma once

#include <string>

namespace pxf_command {

class OutputFile {
public:
    // Reserves an unused temporary name beside target (not created).
    explicit OutputFile(const std::string &target);
    // Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const std::string &temporary() const { return temporary_; }
    // Renames the temporary file to the target; replaces an existing target
    // only when replace is true.
    void commit(bool replace);

private:
    std::string target_;
    std::string temporary_;
    bool committed_ = false;
};

// Whether something (a file, a folder, a dangling link) has that name.
bool name_taken(const std::string &name);

} // namespace pxf_command
