// The small files of rules that pxf reads (keyword maps, the rules of
// frame types): read whole, and cut into their lines without comments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pxf::science {

// The text of the file open at fd, read to its end with read(2), so that a
// folder fails as it does (EISDIR); fd is closed.  Throws Error (path,
// "cannot read: ...", errno, code).
std::string rule_file_text(int fd, const std::string &path, const std::string &code = {});
// The text of the file at path; throws Error ("cannot open: ...") too.
std::string rule_file_text(const std::string &path, const std::string &code = {});

// take(number, row) for each line of text that holds more than blanks
// before a '#', row being that part; number counts every line, from 1.
template <class Take> void each_rule_line(std::string_view text, Take take)
{
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view row = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (const std::size_t hash = row.find('#'); hash != std::string_view::npos)
            row = row.substr(0, hash);
        if (row.find_first_not_of(" \t\r") != std::string_view::npos)
            take(number, row);
    }
}

} // namespace pxf::science
