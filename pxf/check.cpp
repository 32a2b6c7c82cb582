// pxf check: one line per finding in each file, then a summary.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "findings.h"
#include "header_view.h"
#include "json_writer.h"
#include "option_checks.h"
#include "json_array.h"
#include "ordered_run.h"
#include "standard_output.h"

namespace pxf_command {

namespace {

// What a file's findings add up to, the kind of its report.
enum Verdict { sound = 0, warnings_only = 1, has_errors = 2 };

// Text lines of a file beyond which one line says how many more there are.
constexpr std::size_t findings_shown = 20;

// directory: the item is a directory to walk, with no findings of its own.
std::vector<Finding> file_findings(const Item &item, pxf::ValueCache &cache, bool &directory)
{
    // An item that already carries an error is not passed to pxf::check: the error becomes its
    // only finding, and directory keeps the false that run_check gave it.
    if (!item.error.empty())
        return {file_error(item.error, item.error_code())};
    std::vector<Finding> findings = pxf::check(item.path, cache);
    // The size is tested first, so front() is not called on an empty list. When is_folder_given
    // says no, the not-regular-file finding stays and is reported like any other.
    directory = findings.size() == 1 && findings.front().code == "not-regular-file"
        && pxf::is_folder_given(item);
    if (directory)
        return {};
    return findings;
}

// One error outweighs any number of warnings, and an empty list is sound. The value also serves as
// the index into the counts of run_check, so the enumerators must stay 0, 1 and 2.
Verdict verdict_of(const std::vector<Finding> &findings)
{
    if (std::any_of(findings.begin(), findings.end(), [](const Finding &f) { return f.error(); }))
        return has_errors;
    return findings.empty() ? sound : warnings_only;
}

Report text_report(const Item &item, const std::vector<Finding> &findings, bool all)
{
    Report report;
    // With 23 findings and no --all-findings, 20 lines are written and the note below counts 3
    // more; with 20 or fewer there is no note.
    const std::size_t shown = all ? findings.size() : std::min(findings.size(), findings_shown);
    for (std::size_t i = 0; i < shown; ++i)
        report.out += finding_line(item.path, findings[i]) + '\n';
    if (shown < findings.size())
        report.out += shown_name(item.path) + ": note: " + std::to_string(findings.size() - shown)
            + (findings.size() - shown == 1 ? " more finding" : " more findings")
            + "; --all-findings shows them\n";
    // The verdict takes the full list, not only the lines shown: an error in place 25 still makes
    // the file one with errors.
    report.kind = verdict_of(findings);
    return report;
}

Report json_report(const Item &item, const std::vector<Finding> &findings)
{
    const Verdict verdict = verdict_of(findings);
    JsonWriter json(-1);
    json.begin_object();
    json.key("file").string(json_text(item.path).value);
    json.key("status").string(verdict == has_errors ? "error" : verdict == warnings_only ? "warning" : "ok");
    json.key("findings").begin_array();
    for (const Finding &finding : findings)
        write_finding(json, finding);
    json.end_array();
    json.end_object();
    return {json.text(), "", verdict};
}

struct Options {
    std::vector<std::string> paths;
    bool json = false;
    int jobs = core_count();
    bool werror = false;
    bool all_findings = false;
};

std::string count(std::size_t n, const char *what)
{
    return std::to_string(n) + " " + what;
}

// The first two callbacks hand back their result only through the Report. The last one alone
// writes output and changes counts, so the summary and the exit status rest on the reports that
// reached it.
int run_check(const Options &options)
{
    pxf::ValueCache cache; // each worker has its own copy
    const auto report = [&options, &cache](const Item &item) {
        bool directory = false;
        const std::vector<Finding> findings = file_findings(item, cache, directory);
        Report r = options.json ? json_report(item, findings) : text_report(item, findings, options.all_findings);
        r.directory = directory;
        return r;
    };
    // A file whose worker ended still gets a report in the chosen form, so it appears in the
    // output and in the counts. Its single finding could not be cut, whatever the last argument.
    const auto lost = [&options](const Item &item) {
        const std::vector<Finding> findings{
            file_error("the check of this file did not finish: its worker process ended", "check-not-finished")};
        return options.json ? json_report(item, findings) : text_report(item, findings, true);
    };
    std::size_t counts[3] = {0, 0, 0};
    JsonArray array(options.json);
    run_in_order(options.paths, options.jobs, report, lost, [&](const Report &r) {
        array.next();
        write_out(r.out);
        ++counts[r.kind];
    });
    array.close();
    const std::size_t files = counts[sound] + counts[warnings_only] + counts[has_errors];
    // The summary is for text only; after the closed array it would spoil the single JSON
    // document. Two bad files of five might read: 5 files: 1 with errors, 1 with warnings only.
    if (!options.json)
        write_out(count(files, files == 1 ? "file" : "files") + ": " + count(counts[has_errors], "with errors")
                  + ", " + count(counts[warnings_only], "with warnings only") + "\n");
    const bool failed = counts[has_errors] > 0 || (options.werror && counts[warnings_only] > 0);
    return listing_status(failed);
}

} // namespace

void add_check_command(CLI::App &app, int &status)
{
    // CLI11 fills the options and runs the callback during the parse, after this function has
    // returned. The callback's copy of the pointer keeps them alive until then; status is held by
    // reference, so the caller's variable must outlive the parse.
    auto options = std::make_shared<Options>();
    CLI::App *command = app.add_subcommand(
        "check", "Check PXF files and directories of them; one line per finding, then a summary.");
    command->add_option("PATH", options->paths, "A PXF file, or a directory searched for *.pxf")
        ->required();
    command->add_flag("--json", options->json, "Write one JSON document instead of lines");
    command->add_option("-j,--jobs", options->jobs, "Check N files at a time (default: the cores)")
        ->check(whole_number_from_one())
        ->option_text("N");
    command->add_flag("--werror", options->werror, "Fail on warnings too");
    command->add_flag("--all-findings", options->all_findings,
                      "List every finding of a file, not only its first " + std::to_string(findings_shown));
    command->callback([options, &status] { status = run_check(*options); });
}

} // namespace pxf_command
