// PXF from standard input: the reader seeks and opens files by name, so a
// pipe is first copied into a file that has no name in any folder (made
// with O_TMPFILE, or named and removed at once where a file system lacks
// it), in $TMPDIR or else /tmp.  Its limit is the free space there; it is
// gone when the run ends, however it ends.
#pragma once

#include <string>

namespace pxf_command {

// Gives each of descriptors 0, 1 and 2 that is closed /dev/null, opened the
// other way (standard input for writing, the others for reading), so that
// no file the run opens takes a standard stream's place and every read or
// write of it still fails as on a closed descriptor.  First thing in main.
void guard_standard_descriptors();

// Whether standard input was closed when guard_standard_descriptors ran.
bool standard_input_closed();

class StandardInputCopy {
public:
    StandardInputCopy() = default;
    ~StandardInputCopy();
    StandardInputCopy(const StandardInputCopy &) = delete;
    StandardInputCopy &operator=(const StandardInputCopy &) = delete;

    // Copies standard input to its end; gives a name that opens the copy.
    // Throws std::runtime_error with the reason.
    std::string make();

private:
    int fd_ = -1;
};

} // namespace pxf_command
