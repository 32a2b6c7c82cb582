#include "outputs/output_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "subcommands/header_view.h"
#include "runner/signal_policy.h"

namespace pxf_command {

namespace {

std::string system_error(const std::string &doing)
{
    return doing + ": " + std::strerror(errno);
}

// ---- The folder ----

std::string user_name(uid_t uid)
{
    char buffer[4096];
    struct passwd entry;
    struct passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return shown_text(found->pw_name) + ", uid " + std::to_string(uid);
    return "uid " + std::to_string(uid);
}

// Why a folder is not written into, or "" when it may be.  Its owner can
// write in it whatever its mode says (and can change the mode), so a folder
// of another user than this one or root is refused however it is set.
std::string unsafe_owner(const struct stat &folder)
{
    if (folder.st_uid == geteuid() || folder.st_uid == 0)
        return "";
    return "belongs to another user (" + user_name(folder.st_uid) +
           "), who could swap or read what an export writes into it; export into a folder of your own, "
           "then move the files";
}

const char link_refused[] =
    "is a symbolic link, which an export does not follow, since another user may have made it to send the "
    "files elsewhere; if the link is yours, give the folder it leads to by its own name";

// What stands at name in parent, when it cannot be opened as a folder.
ExportError not_a_folder(int parent, const std::string &name, int error, bool make)
{
    struct stat status;
    if (fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode))
            return ExportError(link_refused, unsafe_folder_code);
        if (!S_ISDIR(status.st_mode))
            return ExportError(make ? "cannot make the folder: a file has that name; give another name, or "
                                      "remove the file"
                                    : "is a file, not a folder");
    }
    errno = error;
    return ExportError(system_error("cannot open the folder"));
}

// The name without the slashes at its end ("/" stays).
std::string without_end_slashes(const std::string &path)
{
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    return path.substr(0, end);
}

int open_folder(const char *path)
{
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opens the last part of path (already without end slashes) in its parent,
// which is opened as it is named.
int open_last_part(const std::string &path, bool make)
{
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (path == "/" || last == "." || last == "..") {
        const int fd = open_folder(path.c_str());
        if (fd < 0)
            throw ExportError(system_error("cannot open the folder"));
        return fd;
    }
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int up = open_folder(parent.c_str());
    if (up < 0)
        throw ExportError(system_error(make ? "cannot make the folder" : "cannot open the folder"));
    if (make && mkdirat(up, last.c_str(), 0777) != 0 && errno != EEXIST) {
        const ExportError error(system_error("cannot make the folder"));
        close(up);
        throw error;
    }
    const int fd = openat(up, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const ExportError error = not_a_folder(up, last, errno, make);
        close(up);
        throw error;
    }
    close(up);
    return fd;
}

// ---- The files deferred ----

// The handlers of the signals hold the names of as many.
static_assert(OutputFile::most_deferred == most_deferred_temporaries);

// The files written but not yet synced and put in place, in the order they
// were deferred.
struct Deferred {
    std::shared_ptr<const OutputFolder> folder;
    int fd;                // the file without a name, or -1
    std::string temporary; // the named file, or ""
    std::string name;
    bool replace;
};
std::vector<Deferred> deferred;

// ---- Names ----

const char exists[] = "exists; --force replaces it";

// What stops an export from taking the name: an existing folder, which
// not even --force replaces, or another file.
std::string taken(int folder, const std::string &name)
{
    struct stat status;
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
        return "is an existing directory, which an export never replaces, even with --force; to export into it, "
               "end the name with \"/\"";
    return exists;
}

bool name_taken(int folder, const std::string &name)
{
    struct stat status;
    return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Why putting the file in place failed.
std::string not_put_in_place(int folder, const std::string &name)
{
    if (errno == EEXIST || errno == EISDIR)
        return taken(folder, name);
    return system_error("cannot put it in place");
}

// A hidden name of fixed length that nothing in the folder has: ".pxf-"
// and 12 random letters and digits.
std::string random_temporary()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[temporary_length];
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Without getrandom, the time and the process still vary the name; an
    // existing name is only tried again.
    static unsigned counter = 0;
    unsigned mix = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u +
                   static_cast<unsigned>(std::time(nullptr));
    std::string name = ".pxf-";
    for (std::size_t i = 0; name.size() < temporary_length; ++i) {
        mix = mix * 1103515245u + 12345u;
        const unsigned pick = i < got ? random[i] : (mix >> 16);
        name += letters[pick % (sizeof letters - 1)];
    }
    return name;
}

// Tries made at a free hidden name before giving up.
constexpr int name_tries = 100;

// Puts from in the place of to unless to exists, in one step, so a file
// that appears there during the export is never replaced.  A file system
// without that kind of rename gets a hard link, which also fails on an
// existing name; one without hard links either, a look and a rename.
bool rename_unless_taken(int folder, const std::string &from, const std::string &to)
{
    if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
        unlinkat(folder, from.c_str(), 0);
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    if (name_taken(folder, to)) {
        errno = EEXIST;
        return false;
    }
    return renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

// Gives the file without a name that fd holds the name to in folder; fails
// with EEXIST on a name that exists.  The link by descriptor needs
// CAP_DAC_READ_SEARCH; the one through /proc does not.
bool link_unnamed(int fd, int folder, const std::string &to)
{
    if (linkat(fd, "", folder, to.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno != ENOENT && errno != EPERM)
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), folder, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Links the file without a name to a free hidden name; "" when it cannot.
std::string link_to_temporary(int fd, int folder)
{
    for (int i = 0; i < name_tries; ++i) {
        const std::string name = random_temporary();
        if (link_unnamed(fd, folder, name))
            return name;
        if (errno != EEXIST)
            return "";
    }
    errno = EEXIST;
    return "";
}

// Puts a complete, synced file in place under name: the file without a
// name (fd, which this closes) or the named temporary.  Signals that end
// the run are held meanwhile, so that no temporary name is left between
// the steps.  Gives the failure, "" for none.
std::string put_in_place(int folder, int fd, const std::string &temporary, const std::string &name, bool replace)
{
    SignalsHeld held;
    // A worker's file is for its run: once the run is gone, it fails and
    // is removed.
    if (parent_gone()) {
        if (fd >= 0)
            close(fd);
        return "not put in place: the run it was made for has ended";
    }
    if (fd < 0) {
        const bool done = replace ? renameat(folder, temporary.c_str(), folder, name.c_str()) == 0
                                  : rename_unless_taken(folder, temporary, name);
        return done ? "" : not_put_in_place(folder, name);
    }
    bool done = false;
    if (!replace) {
        done = link_unnamed(fd, folder, name);
    } else {
        const std::string linked = link_to_temporary(fd, folder);
        done = !linked.empty() && renameat(folder, linked.c_str(), folder, name.c_str()) == 0;
        if (!linked.empty() && !done) {
            const int error = errno;
            unlinkat(folder, linked.c_str(), 0);
            errno = error;
        }
    }
    const std::string failure = done ? "" : not_put_in_place(folder, name);
    // Some file systems (NFS) report a failed write only at the close; the
    // file then leaves its place again.
    if (close(fd) != 0 && done) {
        const std::string error = system_error("cannot write it");
        unlinkat(folder, name.c_str(), 0);
        return error;
    }
    return failure;
}

// The rename lasts only once the folder is written; a folder that cannot
// be synced at all (EINVAL) has nothing to wait for.
void sync_folder(int folder)
{
    if (fsync(folder) != 0 && errno != EINVAL)
        throw ExportError(system_error("written, but its folder cannot be synced"));
}

// A file without a name in folder, or -1 where the file system or the
// system has none (no O_TMPFILE, or no /proc to link it through).
int unnamed_file(int folder)
{
    if (access("/proc/self/fd", X_OK) != 0 && geteuid() != 0)
        return -1;
    return openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

bool lacks_unnamed_files(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Most writes of a writer are small (PNG's chunk headers); they are
// gathered into writes of this size.
constexpr std::size_t buffer_size = 1 << 16;

} // namespace

// ---- OutputFolder ----

std::shared_ptr<const OutputFolder> OutputFolder::open(const std::string &path, bool make)
{
    return owned_folder(open_last_part(without_end_slashes(path), make), path);
}

std::shared_ptr<const OutputFolder> OutputFolder::owned_folder(int fd, const std::string &path)
{
    struct stat status;
    if (fstat(fd, &status) != 0) {
        const ExportError error(system_error("cannot open the folder"));
        close(fd);
        throw error;
    }
    if (const std::string why = unsafe_owner(status); !why.empty()) {
        close(fd);
        throw ExportError(why, unsafe_folder_code);
    }
    return std::shared_ptr<const OutputFolder>(new OutputFolder(fd, path));
}

std::shared_ptr<const OutputFolder> OutputFolder::open_within(const OutputFolder &parent, const std::string &name,
                                                              bool make)
{
    const std::string path = parent.path() + (parent.path().empty() || parent.path().back() == '/' ? "" : "/") + name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw ExportError("is no folder's name");
    if (make && mkdirat(parent.fd(), name.c_str(), 0777) != 0 && errno != EEXIST)
        throw ExportError(system_error("cannot make the folder"));
    const int fd = openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw not_a_folder(parent.fd(), name, errno, make);
    return owned_folder(fd, path);
}

OutputFolder::~OutputFolder()
{
    close(fd_);
}

std::string OutputFolder::folder_of(const std::string &file)
{
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

std::string OutputFolder::name_of(const std::string &file)
{
    return file.substr(file.rfind('/') + 1);
}

// ---- OutputFile ----

OutputFile::OutputFile(std::shared_ptr<const OutputFolder> folder, std::string name, bool replace)
    : folder_(std::move(folder)), name_(std::move(name)), replace_(replace)
{
    buffer_.reserve(buffer_size);
    const int at = folder_->fd();
    if (!replace_ && name_taken(at, name_))
        throw ExportError(taken(at, name_));
    fd_ = unnamed_file(at);
    if (fd_ >= 0 || !lacks_unnamed_files(errno)) {
        if (fd_ < 0)
            throw ExportError(system_error("cannot create a file beside it"));
        return;
    }
    SignalsHeld held;
    remove_on_signals();
    std::string temporary;
    for (int i = 0; i < name_tries && fd_ < 0; ++i) {
        temporary = random_temporary();
        fd_ = openat(at, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        const int error = errno;
        keep_on_signals();
        errno = error;
        throw ExportError(system_error("cannot create a file beside it"));
    }
    remove_at_signal(at, temporary);
    temporary_ = temporary;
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
    if (!committed_ && !temporary_.empty() && removed_at_signal()) {
        SignalsHeld held;
        unlinkat(folder_->fd(), temporary_.c_str(), 0);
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
    const int folder = folder_->fd();
    if (temporary_.empty()) {
        if (const std::string failure = put_in_place(folder, fd, "", name_, replace_); !failure.empty())
            throw ExportError(failure);
        committed_ = true;
    } else {
        // Some file systems (NFS) report a failed write only here.
        if (close(fd) != 0)
            throw ExportError(system_error("cannot write it"));
        SignalsHeld held;
        if (const std::string failure = put_in_place(folder, -1, temporary_, name_, replace_); !failure.empty())
            throw ExportError(failure);
        committed_ = true;
        keep_on_signals();
    }
    sync_folder(folder);
}

void OutputFile::defer()
{
    if (deferred_removed_at_signal() == most_deferred)
        throw ExportError("cannot defer more than " + std::to_string(most_deferred) + " files");
    write_through(buffer_.data(), buffer_.size());
    buffer_.clear();
    // The disk starts on the file now, while the next ones are made; the
    // sync of the group then waits for less.  Its failures show there.
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    int fd = fd_;
    fd_ = -1;
    if (!temporary_.empty()) {
        if (close(fd) != 0)
            throw ExportError(system_error("cannot write it"));
        fd = -1;
    }
    SignalsHeld held;
    remove_deferred_at_signal(folder_->fd(), temporary_);
    deferred.push_back({folder_, fd, temporary_, name_, replace_});
    committed_ = true;
    if (!temporary_.empty())
        keep_on_signals();
}

std::vector<std::string> OutputFile::settle_deferred()
{
    std::vector<std::string> errors(deferred.size());
    if (deferred.empty())
        return errors;
    // One sync of the file system makes every deferred file durable before
    // any is put in place, as each export's own sync would.
    const auto fail_all = [&](const std::string &error) {
        SignalsHeld held;
        for (std::size_t i = 0; i < deferred.size(); ++i) {
            if (deferred[i].fd >= 0)
                close(deferred[i].fd);
            else
                unlinkat(deferred[i].folder->fd(), deferred[i].temporary.c_str(), 0);
            errors[i] = error;
        }
    };
    if (syncfs(deferred.front().folder->fd()) != 0) {
        fail_all(system_error("cannot write it"));
    } else {
        // A file in place leaves the handlers' list as it is put there.
        for (std::size_t i = 0; i < deferred.size(); ++i) {
            SignalsHeld held;
            const Deferred &file = deferred[i];
            const int folder = file.folder->fd();
            errors[i] = put_in_place(folder, file.fd, file.temporary, file.name, file.replace);
            if (!errors[i].empty() && file.fd < 0)
                unlinkat(folder, file.temporary.c_str(), 0);
            keep_deferred_at_signal(i);
        }
    }
    {
        SignalsHeld held;
        forget_deferred_at_signal();
        keep_on_signals();
    }
    std::vector<int> folders;
    for (const Deferred &file : deferred)
        if (std::find(folders.begin(), folders.end(), file.folder->fd()) == folders.end())
            folders.push_back(file.folder->fd());
    for (const int folder : folders) {
        try {
            sync_folder(folder);
        } catch (const ExportError &error) {
            for (std::size_t i = 0; i < deferred.size(); ++i)
                if (errors[i].empty() && deferred[i].folder->fd() == folder)
                    errors[i] = error.what();
        }
    }
    deferred.clear();
    return errors;
}

std::string output_refusal(const OutputFolder &folder, const std::string &name, bool replace)
{
    struct stat status;
    if (fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return "";
    if (!replace || S_ISDIR(status.st_mode))
        return taken(folder.fd(), name);
    return "";
}

bool is_file_at(const OutputFolder &folder, const std::string &name, const struct stat &file)
{
    struct stat output {};
    return fstatat(folder.fd(), name.c_str(), &output, 0) == 0 && same_inode(output, file);
}

bool same_folder(const OutputFolder &a, const OutputFolder &b)
{
    struct stat one {}, other {};
    return fstat(a.fd(), &one) == 0 && fstat(b.fd(), &other) == 0 && same_inode(one, other);
}

} // namespace pxf_command
