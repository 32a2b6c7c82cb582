#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

const char exists[] = "exists; --force replaces it";

// Puts from in the place of to unless to exists, in one step, so a file
// that appears there during the export is never replaced.  A file system
// without that kind of rename gets a hard link, which also fails on an
// existing name; one without hard links either, a look and a rename.
bool rename_unless_taken(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    if (name_taken(to)) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// The temporary file of the export under way, for the handlers of the
// signals that end a run: an interrupted export removes it, as a failed
// one does.  Handlers may only read what is set before they are installed.
char pending_temporary[PATH_MAX];
volatile std::sig_atomic_t pending = 0;
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction earlier_actions[std::size(ending_signals)];

extern "C" void remove_temporary_and_end(int signal)
{
    if (pending)
        unlink(pending_temporary);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void remove_on_signals(const std::string &temporary)
{
    if (temporary.size() >= sizeof pending_temporary)
        return;
    std::memcpy(pending_temporary, temporary.c_str(), temporary.size() + 1);
    pending = 1;
    struct sigaction action = {};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        sigaction(ending_signals[i], nullptr, &earlier_actions[i]);
        // A signal ignored from the start (a background job) stays ignored.
        if (earlier_actions[i].sa_handler != SIG_IGN)
            sigaction(ending_signals[i], &action, nullptr);
    }
}

void keep_on_signals()
{
    if (!pending)
        return;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i)
        sigaction(ending_signals[i], &earlier_actions[i], nullptr);
    pending = 0;
}

} // namespace

OutputFile::OutputFile(const std::string &target, bool replace) : target_(target), replace_(replace)
{
    if (!replace_ && name_taken(target_))
        throw ExportError(exists);
    temporary_ = temporary_name(target_);
    remove_on_signals(temporary_);
}

OutputFile::~OutputFile()
{
    if (!committed_)
        unlink(temporary_.c_str());
    keep_on_signals();
}

void OutputFile::commit()
{
    if (replace_ ? std::rename(temporary_.c_str(), target_.c_str()) == 0
                 : rename_unless_taken(temporary_, target_)) {
        committed_ = true;
        keep_on_signals();
        return;
    }
    if (errno == EEXIST)
        throw ExportError(exists);
    throw ExportError(system_error("cannot put it in place"));
}

} // namespace pxf_command
