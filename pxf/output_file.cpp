#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pxf_command {

namespace {

std::string system_error(const std::string &doing)
{
    return doing + ": " + std::strerror(errno);
}

// Whether something (a file, a folder, a dangling link) has that name.
bool name_taken(const std::string &name)
{
    struct stat status;
    return lstat(name.c_str(), &status) == 0;
}

const char exists[] = "exists; --force replaces it";

// What stops an export from taking the name: an existing folder, which
// not even --force replaces, or another file.
std::string taken(const std::string &name)
{
    struct stat status;
    if (lstat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return "is an existing directory, which an export never replaces, even with --force; to export into it, "
               "end the name with \"/\"";
    return exists;
}

// Why a rename into place failed.
std::string not_put_in_place(const std::string &target)
{
    if (errno == EEXIST || errno == EISDIR)
        return taken(target);
    return system_error("cannot put it in place");
}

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

std::string folder_of(const std::string &target)
{
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

// The temporary file of the export under way, for the handlers of the
// signals that end a run: an interrupted export removes it, as a failed
// one does.  Handlers only read what is set while they are blocked.
char pending_temporary[PATH_MAX];
volatile std::sig_atomic_t pending = 0;
struct sigaction earlier_actions[NSIG];
bool handled[NSIG];
// Whether the handlers are in place: from the first temporary file until
// the last one, written or deferred, is in place or removed.
bool installed = false;

// The files written but not yet synced and renamed, in the order they were
// deferred; the handlers read the names.
struct Deferred {
    std::string temporary;
    std::string target;
    bool replace;
};
std::vector<Deferred> deferred;
char deferred_temporaries[OutputFile::most_deferred][PATH_MAX];
volatile std::sig_atomic_t deferred_count = 0;

// Whether a signal's default action ends the process (with or without a
// core): all but those that stop, continue or are ignored by default, and
// SIGKILL and SIGSTOP, which no handler can catch.  The real-time signals
// are among them.
bool ends_run(int signal)
{
    switch (signal) {
    case SIGKILL: case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:
    case SIGCONT: case SIGCHLD: case SIGURG: case SIGWINCH:
        return false;
    default:
        return true;
    }
}

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal = 1; signal < NSIG; ++signal)
        if (ends_run(signal))
            sigaddset(&set, signal);
    return set;
}

// Holds back the signals that end a run while the temporary file's name
// and the record of it change together.
class SignalsHeld {
public:
    SignalsHeld()
    {
        const sigset_t set = ending_signals();
        pthread_sigmask(SIG_BLOCK, &set, &earlier_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &earlier_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t earlier_;
};

// Only calls that are safe in a handler: the signal is blocked while it
// runs, so raising it again takes effect, by the default action, as the
// handler returns; a fault signal recurs as the instruction runs again.
extern "C" void remove_temporary_and_end(int signal)
{
    if (pending)
        unlink(pending_temporary);
    for (std::sig_atomic_t i = 0; i < deferred_count; ++i)
        unlink(deferred_temporaries[i]);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal, &default_action, nullptr);
    raise(signal);
}

// A signal that is ignored (a background job's SIGINT) stays ignored, and
// one that has a handler already (a sanitizer's) keeps it.
void remove_on_signals()
{
    if (installed)
        return;
    installed = true;
    struct sigaction action = {};
    action.sa_handler = remove_temporary_and_end;
    action.sa_mask = ending_signals();
    for (int signal = 1; signal < NSIG; ++signal) {
        handled[signal] = false;
        if (!ends_run(signal) || sigaction(signal, nullptr, &earlier_actions[signal]) != 0)
            continue;
        if ((earlier_actions[signal].sa_flags & SA_SIGINFO) == 0 && earlier_actions[signal].sa_handler == SIG_DFL)
            handled[signal] = sigaction(signal, &action, nullptr) == 0;
    }
}

void keep_on_signals()
{
    pending = 0;
    if (deferred_count > 0)
        return;
    installed = false;
    for (int signal = 1; signal < NSIG; ++signal)
        if (handled[signal])
            sigaction(signal, &earlier_actions[signal], nullptr);
}

// The rename lasts only once the folder is written; a folder that cannot
// be synced at all (EINVAL) has nothing to wait for.
void sync_folder(const std::string &name)
{
    const int folder = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || (fsync(folder) != 0 && errno != EINVAL)) {
        const int error = errno;
        if (folder >= 0)
            close(folder);
        errno = error;
        throw ExportError(system_error("written, but its folder cannot be synced"));
    }
    close(folder);
}

// The permissions a new file gets from open(): mkstemp gives only the owner's.
mode_t created_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Most writes of a writer are small (PNG's chunk headers); they are
// gathered into writes of this size.
constexpr std::size_t buffer_size = 1 << 16;

} // namespace

OutputFile::OutputFile(const std::string &target, bool replace) : target_(target), replace_(replace)
{
    buffer_.reserve(buffer_size);
    if (!replace_ && name_taken(target_))
        throw ExportError(taken(target_));
    const std::size_t slash = target_.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::string pattern = target_.substr(0, base) + "." + target_.substr(base) + ".XXXXXX";
    if (pattern.size() >= sizeof pending_temporary)
        throw ExportError("cannot create a file beside it: " + std::string(std::strerror(ENAMETOOLONG)));
    {
        SignalsHeld held;
        std::memcpy(pending_temporary, pattern.c_str(), pattern.size() + 1);
        remove_on_signals();
        fd_ = mkostemp(pending_temporary, O_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            keep_on_signals();
            errno = error;
            throw ExportError(system_error("cannot create a file beside it"));
        }
        pending = 1;
        temporary_ = pending_temporary;
    }
    if (fchmod(fd_, created_mode()) != 0) {
        // No destructor runs for a constructor that throws.
        const std::string error = system_error("cannot create a file beside it");
        discard();
        throw ExportError(error);
    }
}

OutputFile::~OutputFile()
{
    discard();
}

void OutputFile::discard()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (!committed_ && pending) {
        SignalsHeld held;
        unlink(temporary_.c_str());
        keep_on_signals();
    }
}

void OutputFile::write_through(const char *bytes, std::size_t size)
{
    write_at(end_, bytes, size);
    end_ += size;
}

void OutputFile::write_at(std::uint64_t offset, const void *bytes, std::size_t size)
{
    const char *from = static_cast<const char *>(bytes);
    while (size > 0) {
        const ssize_t written = pwrite(fd_, from, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            throw ExportError(system_error("cannot write it"));
        }
        from += written;
        offset += static_cast<std::uint64_t>(written);
        size -= static_cast<std::size_t>(written);
    }
}

std::size_t OutputFile::read_at(std::uint64_t offset, void *bytes, std::size_t size)
{
    char *to = static_cast<char *>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd_, to + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ExportError(system_error("cannot read it back"));
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void OutputFile::resize(std::uint64_t size)
{
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0)
        throw ExportError(system_error("cannot write it"));
}

void OutputFile::write(const void *bytes, std::size_t size)
{
    const char *from = static_cast<const char *>(bytes);
    if (buffer_.size() + size > buffer_size) {
        write_through(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    if (size >= buffer_size)
        write_through(from, size);
    else
        buffer_.insert(buffer_.end(), from, from + size);
}

void OutputFile::commit()
{
    write_through(buffer_.data(), buffer_.size());
    buffer_.clear();
    if (fsync(fd_) != 0)
        throw ExportError(system_error("cannot write it"));
    const int fd = fd_;
    fd_ = -1;
    // Some file systems (NFS) report a failed write only here.
    if (close(fd) != 0)
        throw ExportError(system_error("cannot write it"));
    {
        SignalsHeld held;
        const bool renamed = replace_ ? std::rename(temporary_.c_str(), target_.c_str()) == 0
                                      : rename_unless_taken(temporary_, target_);
        if (!renamed)
            throw ExportError(not_put_in_place(target_));
        committed_ = true;
        keep_on_signals();
    }
    sync_folder(folder_of(target_));
}

void OutputFile::defer()
{
    if (static_cast<std::size_t>(deferred_count) == most_deferred)
        throw ExportError("cannot defer more than " + std::to_string(most_deferred) + " files");
    write_through(buffer_.data(), buffer_.size());
    buffer_.clear();
    // The disk starts on the file now, while the next ones are made; the
    // sync of the group then waits for less.  Its failures show there.
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0)
        throw ExportError(system_error("cannot write it"));
    SignalsHeld held;
    std::memcpy(deferred_temporaries[deferred_count], temporary_.c_str(), temporary_.size() + 1);
    deferred_count = deferred_count + 1;
    deferred.push_back({temporary_, target_, replace_});
    committed_ = true;
    keep_on_signals();
}

std::vector<std::string> OutputFile::settle_deferred()
{
    std::vector<std::string> errors(deferred.size());
    if (deferred.empty())
        return errors;
    // One sync of the file system makes every deferred file durable before
    // any is renamed, as each export's own sync would.
    const auto fail_all = [&](const std::string &error) {
        SignalsHeld held;
        for (std::size_t i = 0; i < deferred.size(); ++i) {
            unlink(deferred[i].temporary.c_str());
            errors[i] = error;
        }
    };
    const int folder = open(folder_of(deferred.front().target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || syncfs(folder) != 0) {
        fail_all(system_error("cannot write it"));
    } else {
        // A file in place leaves the handlers' list as it is renamed.
        for (std::size_t i = 0; i < deferred.size(); ++i) {
            SignalsHeld held;
            const Deferred &file = deferred[i];
            const bool renamed = file.replace ? std::rename(file.temporary.c_str(), file.target.c_str()) == 0
                                              : rename_unless_taken(file.temporary, file.target);
            if (!renamed) {
                errors[i] = not_put_in_place(file.target);
                unlink(file.temporary.c_str());
            }
            deferred_temporaries[i][0] = '\0';
        }
    }
    if (folder >= 0)
        close(folder);
    {
        SignalsHeld held;
        deferred_count = 0;
        keep_on_signals();
    }
    std::vector<std::string> folders;
    for (const Deferred &file : deferred)
        if (std::find(folders.begin(), folders.end(), folder_of(file.target)) == folders.end())
            folders.push_back(folder_of(file.target));
    for (const std::string &name : folders) {
        try {
            sync_folder(name);
        } catch (const ExportError &error) {
            for (std::size_t i = 0; i < deferred.size(); ++i)
                if (errors[i].empty() && folder_of(deferred[i].target) == name)
                    errors[i] = error.what();
        }
    }
    deferred.clear();
    return errors;
}

} // namespace pxf_command
