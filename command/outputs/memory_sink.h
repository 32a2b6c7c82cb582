// A file made in memory, for a writer whose file must be whole before it
// goes on (into gzip, or to standard output, where no writer can go back).
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "writers/writers.h"

namespace pxf_command {

class MemorySink final : public ByteSink {
public:
    void write(const void *bytes, std::size_t size) override { write_at(bytes_.size(), bytes, size); }
    void write_at(std::uint64_t offset, const void *bytes, std::size_t size) override
    {
        const std::size_t at = static_cast<std::size_t>(offset);
        if (bytes_.size() < at + size)
            bytes_.resize(at + size);
        std::memcpy(bytes_.data() + at, bytes, size);
    }
    std::size_t read_at(std::uint64_t offset, void *bytes, std::size_t size) override
    {
        const std::size_t at = std::min(static_cast<std::size_t>(offset), bytes_.size());
        const std::size_t count = std::min(size, bytes_.size() - at);
        std::memcpy(bytes, bytes_.data() + at, count);
        return count;
    }
    void resize(std::uint64_t size) override { bytes_.resize(static_cast<std::size_t>(size)); }

    std::vector<char> &bytes() { return bytes_; }

private:
    std::vector<char> bytes_;
};

} // namespace pxf_command
