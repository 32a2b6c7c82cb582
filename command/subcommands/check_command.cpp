// pxf check: one line per finding in each file, then a summary.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <pxf/keywords.h>
#include <pxf/report_rules.h>

#include "subcommands/subcommands.h"
#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "subcommands/keyword_options.h"
#include "outputs/json_writer.h"
#include "subcommands/option_checks.h"
#include "runner/path_options.h"
#include "runner/run_summary.h"
#include "runner/signal_policy.h"
#include "outputs/json_array.h"
#include "runner/ordered_run.h"
#include "outputs/standard_output.h"

namespace pxf_command {

namespace {

// What a file's findings add up to, the kind of its report.
using Verdict = ReportKind;
// verdict_of gives one of these three. VerdictCounts uses their numeric values as indexes into an
// array of three, so each has to lie between 0 and 2.
constexpr Verdict sound = ReportKind::sound, warnings_only = ReportKind::warnings, has_errors = ReportKind::errors;

// Text lines of a file beyond which one line says how many more there are.
constexpr std::size_t findings_shown = 20;

// The file's findings, those about its keywords with the map in force
// for it (maps warns of maps refused on the way).
std::vector<Finding> checked(const std::string &path, pxf::ValueCache &cache, const pxf::CheckOptions &shown,
                             RunKeywords &keywords, std::string &warnings)
{
    // Declared outside the try block, which covers the map lookup alone: an error thrown by the
    // check itself is not taken for a fault of the map.
    std::shared_ptr<const pxf::KeywordMap> map;
    try {
        map = keywords.map_for(path, warnings);
    } catch (const pxf::Error &error) {
        // A night's map that does not parse: its files' values are not
        // judged, an error of each.
        std::vector<Finding> findings = pxf::check(path, cache, shown);
        // This finding is added after the library's check has applied --select and --ignore, so it
        // has to be put to the same filter by hand.
        const Finding fault = file_error(shown_name(error.what()), "keyword-map");
        if (shown.shows(fault))
            findings.push_back(fault);
        return findings;
    }
    // The check borrows a bare pointer; the shared pointer above keeps the map alive until it
    // returns.
    return pxf::check_with_keywords(path, cache, shown, map.get());
}

// directory: the item is a directory to walk, with no findings of its own.
std::vector<Finding> file_findings(const Item &item, pxf::ValueCache &cache, const pxf::CheckOptions &shown,
                                   RunKeywords &keywords, std::string &warnings, bool &directory)
{
    // An item that already carries an error is not opened. That error is its one finding, or the
    // list is empty when the options leave the error's code out.
    if (!item.error.empty()) {
        const Finding error = file_error(item.error, item.error_code());
        return shown.shows(error) ? std::vector<Finding>{error} : std::vector<Finding>{};
    }
    // The check comes before the folder test, because its result narrows the question:
    // is_folder_given is asked only when there is no finding, or the single one that says the path
    // is no regular file.
    std::vector<Finding> findings = checked(item.path, cache, shown, keywords, warnings);
    // A folder given is no regular file, a finding that --ignore or
    // --select may leave out.
    directory = (findings.empty() || (findings.size() == 1 && findings.front().is(pxf::FindingCode::not_regular_file)))
        && pxf::is_folder_given(item);
    // The finding about the folder itself is dropped here; run_check passes the directory flag on
    // in the report instead.
    if (directory)
        return {};
    return findings;
}

// One error outweighs the warnings beside it: an error and two warnings give has_errors, two
// warnings alone give warnings_only. Findings left out by --select or --ignore are not in the
// list, so they do not weigh on the verdict.
Verdict verdict_of(const std::vector<Finding> &findings)
{
    if (std::any_of(findings.begin(), findings.end(), [](const Finding &f) { return f.error(); }))
        return has_errors;
    return findings.empty() ? sound : warnings_only;
}

// quiet: the errors alone, the warnings only counted.
Report text_report(const Item &item, const std::vector<Finding> &findings, bool all, bool quiet)
{
    Report report;
    // Taken from the full list before --quiet thins it, so a file with warnings only prints
    // nothing under --quiet and is still counted as such in the summary.
    report.kind = verdict_of(findings);
    report.file = item.path;
    // Pointers into the caller's findings, which outlive this list; nothing is copied to filter
    // them.
    std::vector<const Finding *> listed;
    for (const Finding &finding : findings)
        if (!quiet || finding.error())
            listed.push_back(&finding);
    // The limit applies to what is left after --quiet. With 25 findings listed, 20 are written and
    // the note below speaks of 5 more findings; with 21 it says 1 more finding; with 20 there is
    // no note.
    const std::size_t shown = all ? listed.size() : std::min(listed.size(), findings_shown);
    for (std::size_t i = 0; i < shown; ++i)
        report.out += finding_line(item.path, *listed[i]) + '\n';
    if (shown < listed.size())
        report.out += shown_name(item.path) + ": note: " + std::to_string(listed.size() - shown)
            + (listed.size() - shown == 1 ? " more finding" : " more findings")
            + "; --all-findings shows them\n";
    return report;
}

// Under --quiet a file without errors gives a report with empty text but its true verdict.
// run_check relies on that emptiness to write neither a separator nor a line for it, while still
// counting it.
Report json_report(const Item &item, const std::vector<Finding> &findings, bool quiet)
{
    const Verdict verdict = verdict_of(findings);
    Report report{"", "", verdict, false, item.path};
    if (quiet && verdict != has_errors)
        return report;
    JsonWriter json(-1);
    json.begin_object();
    json.key("file").string(json_text(item.path).value);
    json.key("status").string(verdict == has_errors ? "error" : verdict == warnings_only ? "warning" : "ok");
    json.key("findings").begin_array();
    // Here --quiet picks files, not findings: a file that has an error is written with its
    // warnings too, unlike in text_report.
    for (const Finding &finding : findings)
        write_finding(json, finding);
    json.end_array();
    json.end_object();
    report.out = json.text();
    return report;
}

struct Options {
    std::vector<std::string> paths;
    FileList list;
    // May be given together with --format; form_of settles which one counts.
    bool json = false;
    std::string format = "text";
    bool quiet = false;
    int jobs = core_count();
    // Changes the exit status alone: the verdicts, the lines and the summary stay as they are
    // without it.
    bool werror = false;
    bool all_findings = false;
    bool vorne_pxf = false;
    std::vector<std::string> select, ignore;
    KeywordArgs keywords;
};

// A code of the library's findings, or of the command's own that a check gives.
bool selectable(const std::string &code)
{
    // The command's own codes are accepted only where their entry is marked selectable; the same
    // mark decides which of them codes_of names in its message.
    return pxf::finding_code(code)
        || std::any_of(std::begin(command_codes), std::end(command_codes),
                       [&](const CommandFinding &own) { return own.selectable && own.code == code; });
}

// The codes of --select and --ignore, which may be given as CODE,CODE;
// an unknown one is a fault of the command line, as a typo would pass in
// silence.
std::vector<std::string> codes_of(const std::vector<std::string> &given, const char *option)
{
    std::vector<std::string> codes;
    for (const std::string &list : given) {
        std::size_t start = 0;
        // The bound includes the list's size, so the empty text after a trailing comma is looked
        // up like any other code. For "a,b" start goes 0, 2, 4 and the loop ends, as 4 is beyond
        // the size of 3.
        while (start <= list.size()) {
            // find gives npos when no comma is left; min turns that into the list's end, so that
            // the last code takes the rest of the text.
            const std::size_t comma = std::min(list.find(',', start), list.size());
            const std::string code = list.substr(start, comma - start);
            if (!selectable(code)) {
                std::string all;
                for (const pxf::FindingKind &kind : pxf::finding_kinds)
                    all += (all.empty() ? "" : ", ") + std::string(kind.code);
                // The library's codes come first, then the command's own, so the message names the
                // codes that selectable accepts.
                for (const CommandFinding &own : command_codes)
                    if (own.selectable)
                        all += ", " + std::string(own.code);
                throw CLI::ValidationError(option, "no finding has the code \"" + shown_text(code) + "\"; the codes: "
                                                       + all);
            }
            codes.push_back(code);
            start = comma + 1;
        }
    }
    return codes;
}

// --json wins over --format, so --json with --format jsonl still gives the one document. The
// option's own check admits only three names, so what is neither json nor jsonl here is text.
OutputForm form_of(const Options &options)
{
    if (options.json || options.format == "json")
        return OutputForm::json;
    return options.format == "jsonl" ? OutputForm::jsonl : OutputForm::text;
}

std::string count(std::size_t n, const char *what)
{
    return std::to_string(n) + " " + what;
}

// Files by verdict.  A report of check has no other kind: one that had
// would throw here rather than count somewhere else.
struct VerdictCounts {
    std::array<std::size_t, 3> files = {0, 0, 0};
    std::size_t &operator[](Verdict verdict) { return files.at(static_cast<std::size_t>(verdict)); }
    std::size_t operator[](Verdict verdict) const { return files.at(static_cast<std::size_t>(verdict)); }
};

struct Counts {
    VerdictCounts of;
    // Filled from the reports as run_check receives them, so the summary names the files in that
    // order.
    NamedFiles with_errors;

    // Added up from the verdicts rather than counted apart, so the total in the summary cannot
    // differ from its parts.
    std::size_t files() const { return of[sound] + of[warnings_only] + of[has_errors]; }
};

// Text gets a sentence such as "3 files: 1 with errors, 1 with warnings only", where the remaining
// file is sound and not mentioned; jsonl gets one more object as its last line.
void write_summary(OutputForm form, const Counts &counts, const RunEnd &end)
{
    const std::size_t files = counts.files();
    if (form == OutputForm::text) {
        write_out(count(files, files == 1 ? "file" : "files") + ": " + count(counts.of[has_errors], "with errors")
                  + ", " + count(counts.of[warnings_only], "with warnings only") + "\n"
                  // One file's lines are the summary's own.
                  + (files > 1 ? counts.with_errors.lines("with errors") : "")
                  + (end.signal != 0 ? interrupted_line(end, files) : ""));
        return;
    }
    // The json form has no summary: its document is already closed by now, and anything after it
    // would make the output more than one document.
    if (form != OutputForm::jsonl)
        return;
    const auto numbers = [&](JsonWriter &json) {
        json.key("files").number(static_cast<std::int64_t>(files));
        json.key("with_errors").number(static_cast<std::int64_t>(counts.of[has_errors]));
        json.key("with_warnings_only").number(static_cast<std::int64_t>(counts.of[warnings_only]));
    };
    write_out(summary_line(numbers, counts.with_errors, "files_with_errors", "more_files_with_errors", end, files));
}

int run_check(const Options &options)
{
    const OutputForm form = form_of(options);
    const bool as_json = form != OutputForm::text;
    pxf::ValueCache cache; // each worker has its own copy
    pxf::CheckOptions shown;
    shown.program = &pxf::vorne_pxf_rules;
    shown.program_group = options.vorne_pxf;
    // An unknown code throws from here, before a file is read or a line written.
    shown.select = codes_of(options.select, "--select");
    shown.ignore = codes_of(options.ignore, "--ignore");
    RunKeywords keywords(options.keywords);
    // This may run in a worker process, so whatever it learns has to travel back in the Report. A
    // change made here to the counts would stay in that process; counting and writing belong to
    // the callback of run_in_order.
    const auto report = [&](const Item &item) {
        bool directory = false;
        std::string warnings;
        const std::vector<Finding> findings = file_findings(item, cache, shown, keywords, warnings, directory);
        Report r = as_json ? json_report(item, findings, options.quiet)
                           : text_report(item, findings, options.all_findings, options.quiet);
        r.directory = directory;
        r.err = warnings;
        return r;
    };
    // Stands in for the report of a file whose worker ended. It does not pass through the code
    // filters and is built with quiet off, so neither --select, --ignore nor --quiet can hide that
    // the file was not judged.
    const auto lost = [&](const Item &item) {
        const std::vector<Finding> findings{
            file_error("the check of this file did not finish: its worker process ended",
                       CommandCode::check_not_finished)};
        return as_json ? json_report(item, findings, false) : text_report(item, findings, true, false);
    };
    Counts counts;
    // Told the form at the start, because next and close are called below for text and jsonl as
    // well.
    JsonArray array(form == OutputForm::json);
    const std::unique_ptr<Items> items = items_of(options.paths, options.list);
    const RunEnd end = run_in_order(*items, options.jobs, report, lost, [&](const Report &r) {
        if (!r.err.empty()) {
            // What is already written for standard output goes out first, so that on a shared
            // terminal the warnings stand in their place among the lines.
            flush_out();
            std::fputs(r.err.c_str(), stderr);
        }
        // A separator goes only before a report that has text; a file silenced by --quiet would
        // otherwise leave a gap in the array.
        if (!r.out.empty())
            array.next();
        write_out(r.out);
        if (form == OutputForm::jsonl && !r.out.empty())
            write_out("\n");
        // Counted whether or not the report wrote something.
        ++counts.of[r.kind];
        if (r.kind == has_errors)
            counts.with_errors.add(r.file);
    });
    // Closed before the process may end by a signal below, so that an interrupted run also leaves
    // a finished document.
    array.close();
    write_summary(form, counts, end);
    // Comes after the summary, so that an interrupted run still says how far it came.
    if (end.signal != 0)
        end_by(end.signal);
    // With no errors and two files with warnings only, this is false without --werror and true
    // with it.
    const bool failed = counts.of[has_errors] > 0 || (options.werror && counts.of[warnings_only] > 0);
    return listing_status(failed);
}

} // namespace

void add_check_command(CLI::App &app, int &status)
{
    // The callback runs during parsing, after this function has returned, so it shares ownership
    // of the options. status is held by reference and has to outlive the parse.
    auto options = std::make_shared<Options>();
    CLI::App *command = app.add_subcommand(
        "check", "Check PXF files and directories of them; one line per finding, then a summary.");
    add_path_options(*command, options->paths, options->list, "PATH", "A PXF file, or a directory searched for *.pxf");
    command->add_flag("--json", options->json, "Write one JSON document instead of lines (--format json)");
    command->add_option("--format", options->format,
                        "text (the default), json (one JSON document) or jsonl (a JSON object a line, "
                        "the last one a summary)")
        ->check(CLI::IsMember({"text", "json", "jsonl"}));
    command->add_flag("-q,--quiet", options->quiet, "Write the errors only; the warnings are counted in the summary");
    command->add_option("-j,--jobs", options->jobs, "Check N files at a time (default: the cores)")
        ->check(whole_number_from_one())
        ->option_text("N");
    command->add_flag("--werror", options->werror, "Fail on warnings too");
    command->add_flag("--vorne-pxf", options->vorne_pxf,
                      "Also the findings about vorne_pxf, the report program (inexact-real, report-capacity, "
                      "missing-images, ...): the verdicts of checks for it");
    // Without allow_extra_args(false) a list option would go on taking the words after its first
    // value, and a PATH that follows would be read as a code. Giving the option again adds to the
    // list.
    command->add_option("--select", options->select, "Only findings of these codes (CODE[,CODE...])")
        ->option_text("CODES")
        ->allow_extra_args(false);
    command->add_option("--ignore", options->ignore, "No findings of these codes (CODE[,CODE...])")
        ->option_text("CODES")
        ->allow_extra_args(false);
    command->add_flag("--all-findings", options->all_findings,
                      "List every finding of a file, not only its first " + std::to_string(findings_shown));
    // No --keyword: a check judges the files' own values.
    add_keyword_options(*command, options->keywords, "");
    command->callback([options, &status] {
        check_path_options(options->paths, options->list, "PATH");
        status = run_check(*options);
    });
}

} // namespace pxf_command
