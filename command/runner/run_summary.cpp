/*
 * Builds the closing words of a run, as text lines or as JSON members, from the named files and
 * how the run ended. Names are kept only up to a limit while the count goes on, so memory stays
 * bounded however many files are added.
 */
#include "runner/run_summary.h"

#include "subcommands/header_view.h"
#include "runner/signal_policy.h"

namespace pxf_command {

void NamedFiles::add(const std::string &file)
{
    // count_ rises with every add, so it is never below names_.size() and the subtractions cannot
    // wrap. After 23 adds there are 20 names, and lines() ends with "3 more files".
    if (names_.size() < shown)
        names_.push_back(file);
    ++count_;
}

std::string NamedFiles::lines(const std::string &what) const
{
    std::string text;
    for (const std::string &name : names_)
        text += what + ": " + shown_name(name) + "\n";
    if (count_ > names_.size())
        text += what + ": " + std::to_string(count_ - names_.size()) +
                (count_ - names_.size() == 1 ? " more file\n" : " more files\n");
    return text;
}

void NamedFiles::write_json(JsonWriter &json, const char *name, const char *more) const
{
    json.key(name).begin_array();
    for (const std::string &file : names_)
        json.string(json_text(file).value);
    json.end_array();
    // Written even when it is 0, whereas lines() leaves its last line out.
    json.key(more).number(static_cast<std::int64_t>(count_ - names_.size()));
}

std::string interrupted_line(const RunEnd &end, std::size_t done)
{
    return std::string("interrupted by ") + signal_name(end.signal) + ": " + std::to_string(done) +
           (done == 1 ? " file" : " files") + " done, " + std::to_string(end.not_done) + " not done" +
           (end.all_found ? "\n" : ", the rest not reached\n");
}

std::string summary_line(const std::function<void(JsonWriter &)> &counts, const NamedFiles &named, const char *name,
                         const char *more, const RunEnd &end, std::size_t done)
{
    JsonWriter json(-1);
    json.begin_object();
    json.key("summary").boolean(true);
    counts(json);
    named.write_json(json, name, more);
    write_interrupted(json, end, done);
    json.end_object();
    return json.text() + "\n";
}

void write_interrupted(JsonWriter &json, const RunEnd &end, std::size_t done)
{
    // The caller must have an object open. The key is always written, but done, not_done and
    // all_found follow only when a signal ended the run.
    json.key("interrupted");
    if (end.signal == 0) {
        json.null();
        return;
    }
    json.string(signal_name(end.signal));
    json.key("done").number(static_cast<std::int64_t>(done));
    json.key("not_done").number(static_cast<std::int64_t>(end.not_done));
    json.key("all_found").boolean(end.all_found);
}

} // namespace pxf_command
