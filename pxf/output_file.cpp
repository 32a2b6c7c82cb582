#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "export_image.h"

namespace pxf_command {

namespace {

std::string system_error(const std::string &doing)
{
    return doing + ": " + std::strerror(errno);
}

// A hidden name in target's folder, made unique by mkstemp, which creates
// the file; it is removed again so the writer creates it with the usual
// permissions, and only the writer's exclusive creation can take it.
std::string temporary_name(const std::string &target)
{
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        throw ExportError(system_error("cannot create a file beside it"));
    close(fd);
    unlink(name.data());
    return name.data();
}

// Whether something (a file, a folder, a dangling link) has that name.
bool name_taken(const std::string &name)
{
    struct stat status;
    return lstat(name.c_str(), &status) == 0;
}

// Tested before the export and again before the rename, for a file that
// appeared meanwhile.
void check_free(const std::string &target, bool replace)
{
    if (!replace && name_taken(target))
        throw ExportError("exists; --force replaces it");
}

} // namespace

OutputFile::OutputFile(const std::string &target, bool replace) : target_(target), replace_(replace)
{
    check_free(target_, replace_);
    temporary_ = temporary_name(target_);
}

OutputFile::~OutputFile()
{
    if (!committed_)
        unlink(temporary_.c_str());
}

void OutputFile::commit()
{
    check_free(target_, replace_);
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw ExportError(system_error("cannot put it in place"));
    committed_ = true;
}

} // namespace pxf_command
