// An output file that appears under its name only when it is complete: it
// is written under a temporary name in the same folder and renamed into
// place, so a failed export leaves whatever stood there before.  The
// temporary name is created once, exclusively, and written only through the
// descriptor that created it, so nobody who can write the folder can make
// the export write elsewhere.  Without replace, the rename fails on a file
// that appeared there meanwhile.  A signal that would end the run while the
// file is open, or deferred, removes the temporary file (every deferred
// one) and then ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "writers.h"

namespace pxf_command {

class OutputFile final : public ByteSink {
public:
    // Creates the temporary file beside target; an existing target is an
    // error unless replace is true.  One at a time.
    OutputFile(const std::string &target, bool replace);
    // Removes the temporary file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const void *bytes, std::size_t size) override;
    void write_at(std::uint64_t offset, const void *bytes, std::size_t size) override;
    std::size_t read_at(std::uint64_t offset, void *bytes, std::size_t size) override;
    void resize(std::uint64_t size) override;
    // Writes what is buffered, syncs the file, closes it, renames it to the
    // target and syncs the folder, so that a crash leaves either the old
    // target or the whole new one.
    void commit();
    // The batch's commit: writes what is buffered and closes the file, which
    // then waits, neither synced nor renamed, until settle_deferred().  At
    // most most_deferred files wait at a time.
    void defer();
    // Syncs the file system of the deferred files once, renames each into
    // place and syncs its folder, so that each is durable before its
    // rename, as with commit(); gives each file's failure ("" for none), in
    // the order they were deferred.  A file that fails is removed.
    static std::vector<std::string> settle_deferred();
    static constexpr std::size_t most_deferred = 128;

private:
    // Closes and removes the temporary file unless it was committed.
    void discard();
    void write_through(const char *bytes, std::size_t size);

    std::string target_;
    bool replace_;
    std::string temporary_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::uint64_t end_ = 0; // where write goes on
    bool committed_ = false;
};

} // namespace pxf_command
