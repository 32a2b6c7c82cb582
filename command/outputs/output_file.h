// Files that pxf writes: an output folder opened once, and output files that
// appear in it under their names only when they are complete.
//
// Every output of a run goes through one OutputFolder: the folder is opened
// once, without following a symbolic link at the end of its name, and
// refused when another user (not root) owns it, since its owner can put
// links in it or take what is written.  Every later step (the existence
// check, the temporary file, its link or rename into place, the folder's
// sync) is made relative to that descriptor, so no path is looked up twice
// and a folder swapped for another meanwhile gets nothing.
//
// An OutputFile is written to a file that has no name yet (O_TMPFILE),
// which gets its name in one step when it is complete: a link that fails
// on a name that exists, or, with replace, a link to a hidden name of fixed
// length and a rename over the old file.  A file system without O_TMPFILE
// gets a hidden temporary name of the same fixed length, ".pxf-" and 12
// random letters, created exclusively and written only through the
// descriptor that created it, then renamed into place (without replace, by
// a rename that fails on an existing name).  So a failed export leaves
// whatever stood there before, and an output name may be as long as the
// file system allows.  A signal that ends the run while such a named file
// exists removes it (every deferred one too) and then ends the run.
//
// A writer of many outputs (a batch export, a sheet, a combine) opens the
// folder once and gives each file a name within it:
//
//     const auto folder = OutputFolder::open("night1/", true);
//     OutputFile file(folder, "frame5.fits", replace);
//     ... write, write_at ...
//     file.commit();
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "writers/writers.h"

namespace pxf_command {

// The code of the failure of a folder that an export will not write into.
inline constexpr const char unsafe_folder_code[] = "unsafe-folder";

class OutputFolder {
public:
    // Opens the folder path names (a slash at its end or not); with make,
    // makes it first when it does not exist (the last part only).  Throws
    // ExportError with a text that has the folder as its subject ("is a
    // symbolic link, ..."): a link at its last part, a folder of another
    // user than this one or root (code unsafe_folder_code), a file, or a
    // folder that cannot be opened or made.
    static std::shared_ptr<const OutputFolder> open(const std::string &path, bool make = false);
    // The folder name (one part, no slash, not "." or "..") inside parent,
    // made when missing with make, opened relative to parent's descriptor
    // and refused as open() refuses a folder; its path is parent's and name.
    static std::shared_ptr<const OutputFolder> open_within(const OutputFolder &parent, const std::string &name,
                                                           bool make);
    ~OutputFolder();
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;

    int fd() const { return fd_; }
    // As it was given, for messages.
    const std::string &path() const { return path_; }

    // The folder and the name of a file's path: "." for a name alone.
    static std::string folder_of(const std::string &file);
    static std::string name_of(const std::string &file);

private:
    OutputFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // The folder open at fd, refused (and fd closed) when another user owns it.
    static std::shared_ptr<const OutputFolder> owned_folder(int fd, const std::string &path);
    int fd_;
    std::string path_;
};

// Whether two stats are of one file (or folder): the same device and inode,
// however each was named.
inline bool same_inode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name in folder is the file that status describes (by device and
// inode, through a link at name too): an output there would take the
// place of that file.
bool is_file_at(const OutputFolder &folder, const std::string &name, const struct stat &file);
// Why an output could not take name in folder, "" when it can: an existing
// folder, which nothing replaces, or, without replace (--force), any file.
// Asked before a run's work, so that a run that cannot write its output
// does not first do all of it; the write itself still refuses a name
// taken meanwhile.
std::string output_refusal(const OutputFolder &folder, const std::string &name, bool replace);
// Whether two folders opened apart are one, however their paths differ.
bool same_folder(const OutputFolder &a, const OutputFolder &b);

class OutputFile final : public ByteSink {
public:
    // Creates the file without a name (or under a temporary one) in folder,
    // to become name there (one part, no slash); an existing name is an
    // error unless replace is true.  One at a time.
    OutputFile(std::shared_ptr<const OutputFolder> folder, std::string name, bool replace);
    // Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const void *bytes, std::size_t size) override;
    void write_at(std::uint64_t offset, const void *bytes, std::size_t size) override;
    std::size_t read_at(std::uint64_t offset, void *bytes, std::size_t size) override;
    void resize(std::uint64_t size) override;
    // Writes what is buffered, syncs the file, puts it in place under its
    // name and syncs the folder, so that a crash leaves either the old file
    // or the whole new one.
    void commit();
    // The batch's commit: writes what is buffered; the file then waits,
    // neither synced nor in place, until settle_deferred().  At most
    // most_deferred files wait at a time (each keeps its descriptor when it
    // has no name).
    void defer();
    // Syncs the file system of the deferred files once, puts each in place
    // and syncs its folder, so that each is durable before it has its name,
    // as with commit(); gives each file's failure ("" for none), in the
    // order they were deferred.  A file that fails is removed.
    static std::vector<std::string> settle_deferred();
    static constexpr std::size_t most_deferred = 128;

private:
    // Closes and removes the temporary file unless it was committed.
    void discard();
    void write_through(const char *bytes, std::size_t size);

    std::shared_ptr<const OutputFolder> folder_;
    std::string name_;
    bool replace_;
    std::string temporary_; // empty for a file without a name
    int fd_ = -1;
    std::vector<char> buffer_;
    std::uint64_t end_ = 0; // where write goes on
    bool committed_ = false;
};

} // namespace pxf_command
