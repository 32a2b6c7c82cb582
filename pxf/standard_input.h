// PXF from standard input: the reader seeks and opens files by name, so a
// pipe is first copied into a file that has no name in any folder (made
// with O_TMPFILE, or named and removed at once where a file system lacks
// it), in $TMPDIR or else /tmp.  Its limit is the free space there; it is
// gone when the run ends, however it ends.
#pragma once

#include <string>

namespace pxf_command {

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
