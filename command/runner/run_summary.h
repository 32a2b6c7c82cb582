// What the summary of a run over many files says beyond its counts: the
// files that failed, by name, and how an interrupted run ended.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "outputs/json_writer.h"
#include "runner/ordered_run.h"

namespace pxf_command {

// The output forms of a run's reports: lines, one JSON array (--json), or
// JSON Lines, an object a line and a summary object last.
enum class OutputForm { text, json, jsonl };

// The files a summary names: the first `shown` of them, then a count.
class NamedFiles {
public:
    static constexpr std::size_t shown = 20;

    void add(const std::string &file);
    std::size_t count() const { return count_; }
    // A line "what: FILE" for each file shown, then "what: N more files".
    std::string lines(const std::string &what) const;
    // Members name (an array of the files shown) and more (the count of
    // the rest).
    void write_json(JsonWriter &json, const char *name, const char *more) const;

private:
    std::vector<std::string> names_;
    std::size_t count_ = 0;
};

// The last line of a JSON Lines run: {"summary": true, then the members
// that counts writes, the files named (members name and more), and
// the interrupt (write_interrupted)}, and its line end.
std::string summary_line(const std::function<void(JsonWriter &)> &counts, const NamedFiles &named, const char *name,
                         const char *more, const RunEnd &end, std::size_t done);

// The line of a run that a signal ended: how many files were done, how many
// found were not, and whether there were more to find.
std::string interrupted_line(const RunEnd &end, std::size_t done);
// The same as members of a summary object: "interrupted" (the signal's
// name, or null), and with a signal "done", "not_done", "all_found".
void write_interrupted(JsonWriter &json, const RunEnd &end, std::size_t done);

} // namespace pxf_command
