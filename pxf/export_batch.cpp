// The batch form of pxf export: the files of many inputs into one folder,
// each under a name made from its own, in worker processes as pxf check
// runs them, with one line per failure and a summary.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "export_run.h"
#include "findings.h"
#include "header_view.h"
#include "json_writer.h"
#include "output_file.h"
#include "ordered_run.h"
#include "path_options.h"
#include "run_summary.h"
#include "signal_passing.h"
#include "standard_output.h"

namespace pxf_command {

namespace {

// A PXF name loses its ".pxf" (in either case of letters); any other name
// keeps all of itself, so that a name never becomes empty.
std::string stem_of(const std::string &path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    constexpr std::size_t suffix = 4;
    if (name.size() <= suffix)
        return name;
    const std::string end = name.substr(name.size() - suffix);
    std::string lower;
    for (const char c : end)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == ".pxf" ? name.substr(0, name.size() - suffix) : name;
}

// What an export takes of its file: nothing for --all, which takes all
// there is, so that frame5.pxf becomes frame5.fits; the image or the
// minimum otherwise, so that exports of one file never share a name.
std::string part_of(const ExportOptions &options)
{
    if (options.all)
        return "";
    return options.minimum ? ".min" : ".image" + std::to_string(options.image);
}

std::string extension_of(Format format, Compression compression)
{
    if (format == Format::png)
        return ".png";
    return compression == Compression::gzip ? ".fits.gz" : compression == Compression::rice ? ".fits.fz" : ".fits";
}

// Gives take() each file of the batch in the order of the run: the items
// of the inputs, with the files of a folder given by a name that ends in
// ".pxf" in its place.
template <typename Take>
void each_file(const std::vector<std::string> &inputs, Take take)
{
    Items items(inputs);
    while (std::optional<Item> item = items.next()) {
        if (item->error.empty() && pxf::is_folder_given(*item))
            for (const Item &inner : expand_paths({item->path + "/"}))
                take(inner);
        else
            take(*item);
    }
}

std::uint64_t hash_of(const std::string &text)
{
    return std::hash<std::string>{}(text);
}

bool holds(const std::vector<std::uint64_t> &sorted, std::uint64_t value)
{
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

// What the batch knows of its files before it begins: the inputs whose
// names it chose, and the names that two or more of them would take, kept
// as hashes, so that a batch of millions of files holds a few bytes a file.
struct Plan {
    std::vector<std::uint64_t> inputs;
    std::vector<std::uint64_t> clashing; // names that more than one input takes, or two names share a hash
};

Plan plan_of(const std::vector<std::string> &inputs, const std::string &name_end)
{
    Plan plan;
    std::vector<std::uint64_t> names;
    each_file(inputs, [&](const Item &item) {
        if (!item.error.empty())
            return;
        plan.inputs.push_back(hash_of(item.path));
        names.push_back(hash_of(stem_of(item.path) + name_end));
    });
    std::sort(plan.inputs.begin(), plan.inputs.end());
    std::sort(names.begin(), names.end());
    for (std::size_t i = 1; i < names.size(); ++i)
        if (names[i] == names[i - 1] && (plan.clashing.empty() || plan.clashing.back() != names[i]))
            plan.clashing.push_back(names[i]);
    return plan;
}

// One line for each name that two or more inputs would take, with two of
// them and the count of the rest, and one that says how to keep them
// apart; true when there is none.  Only the names whose hash clashes are
// looked at again, in the order of the run.
bool no_clash(const std::vector<std::string> &inputs, const std::string &folder, const std::string &name_end,
              const Plan &plan)
{
    if (plan.clashing.empty())
        return true;
    struct Takers {
        std::vector<std::string> first_two;
        std::size_t count = 0;
    };
    std::vector<std::string> order;
    std::unordered_map<std::string, Takers> takers;
    each_file(inputs, [&](const Item &item) {
        const std::string name = stem_of(item.path) + name_end;
        if (!item.error.empty() || !holds(plan.clashing, hash_of(name)))
            return;
        Takers &t = takers[name];
        if (t.count++ == 0)
            order.push_back(name);
        if (t.first_two.size() < 2)
            t.first_two.push_back(shown_name(item.path));
    });
    std::size_t clashes = 0;
    for (const std::string &name : order) {
        const Takers &t = takers[name];
        if (t.count < 2)
            continue;
        ++clashes;
        const std::size_t rest = t.count - 2;
        const std::string who = rest == 0 ? t.first_two[0] + " and " + t.first_two[1]
                                          : t.first_two[0] + ", " + t.first_two[1] + " and " + std::to_string(rest) +
                                                (rest == 1 ? " more file" : " more files");
        std::fprintf(stderr, "%s\n",
                     finding_line(folder + name,
                                  file_error(who + (rest == 0 ? " would both" : " would all") + " be exported to it"))
                         .c_str());
    }
    if (clashes == 0)
        return true;
    std::fprintf(stderr, "%s\n",
                 finding_line(folder, file_error(std::to_string(clashes) +
                                                 (clashes == 1 ? " name would be taken" : " names would each be taken") +
                                                 " by more than one input; nothing is exported; --tree keeps the "
                                                 "inputs' folders below " + shown_name(folder) +
                                                 ", where the names do not clash"))
                     .c_str());
    return false;
}

// The folder, opened once (and made when missing); null when it cannot be
// opened or is not safe to write into.
std::shared_ptr<const OutputFolder> make_folder(const std::string &output)
{
    try {
        return OutputFolder::open(output, true);
    } catch (const ExportError &error) {
        std::fprintf(stderr, "%s\n", finding_line(output, file_error(error.what(), error.code)).c_str());
        return nullptr;
    }
}

} // namespace

bool names_folder(const std::string &name)
{
    return !name.empty() && name.back() == '/';
}

namespace {

// A file's report in JSON Lines: its input, its output (null when it has
// none), whether it was exported, and its lines of standard error.
std::string json_line(const Report &report, const std::string &output)
{
    JsonWriter json(-1);
    json.begin_object();
    json.key("file").string(json_text(report.file).value);
    json.key("output");
    if (output.empty())
        json.null();
    else
        json.string(json_text(output).value);
    json.key("status").string(report.kind == 0 ? "exported" : "failed");
    json.key("messages").begin_array();
    for (std::size_t at = 0, end; at < report.err.size(); at = end + 1) {
        end = report.err.find('\n', at);
        json.string(json_text(report.err.substr(at, end - at)).value);
    }
    json.end_array();
    json.end_object();
    return json.text() + "\n";
}

void write_summary(const ExportOptions &options, std::size_t exported, const NamedFiles &failed, const RunEnd &end)
{
    const std::size_t done = exported + failed.count();
    if (options.report == "jsonl") {
        JsonWriter json(-1);
        json.begin_object();
        json.key("summary").boolean(true);
        json.key("exported").number(static_cast<std::int64_t>(exported));
        json.key("failed").number(static_cast<std::int64_t>(failed.count()));
        failed.write_json(json, "files_failed", "more_files_failed");
        write_interrupted(json, end, done);
        json.end_object();
        write_out(json.text() + "\n");
        return;
    }
    write_out(std::to_string(exported) + " exported, " + std::to_string(failed.count()) + " failed\n" +
              (done > 1 ? failed.lines("failed") : "") + (end.signal != 0 ? interrupted_line(end, done) : ""));
}

} // namespace

int run_batch(const ExportOptions &options, Format format, Compression compression)
{
    std::vector<Item> list_errors;
    // Read whole, since the plan and the run each walk the inputs.
    const std::vector<std::string> inputs = all_paths(options.inputs, options.list, list_errors);
    const std::string name_end = part_of(options) + extension_of(format, compression);
    const Plan plan = plan_of(inputs, name_end);
    if (!no_clash(inputs, options.output, name_end, plan))
        return 2;
    const std::shared_ptr<const OutputFolder> folder = make_folder(options.output);
    if (!folder)
        return 1;
    try {
        load_writer(format);
    } catch (const ExportError &error) {
        std::fprintf(stderr, "%s\n", finding_line(options.output, file_error(error.what())).c_str());
        return 1;
    }
    // The outputs of this process's exports that wait to be settled.
    std::vector<std::string> waiting;
    const auto failure = [](const Item &item, const std::string &text) {
        return Report{"", finding_line(item.path, file_error(text)) + '\n', 1, false, item.path};
    };
    const auto output_of = [&](const std::string &input) { return options.output + stem_of(input) + name_end; };
    // The walk of the run finds what the plan found, in the same order,
    // but for a folder that changed meanwhile: a file that the plan did
    // not see has no name chosen for it.
    const auto work = [&](const Item &item) {
        if (!item.error.empty())
            return failure(item, item.error);
        if (item.may_be_folder && pxf::is_folder_given(item)) {
            Report folder_given;
            folder_given.directory = true;
            return folder_given;
        }
        if (!holds(plan.inputs, hash_of(item.path)))
            return failure(item, "appeared after the names were chosen; not exported");
        ExportOptions one = options;
        one.input = item.path;
        one.output = output_of(item.path);
        one.folder = folder;
        one.output_name = stem_of(item.path) + name_end;
        one.defer = true;
        std::string messages;
        const int status = export_file(one, format, compression, messages);
        if (status == 0)
            waiting.push_back(one.output);
        return Report{"", messages, status, false, item.path};
    };
    // The files of a group become durable with one sync and are then put
    // in place; a file that fails there fails as its export would have.
    const auto settle = [&waiting](std::vector<Report> &reports) {
        const std::vector<std::string> errors = OutputFile::settle_deferred();
        std::size_t next = 0;
        for (Report &report : reports) {
            if (report.kind != 0 || next == errors.size())
                continue;
            if (!errors[next].empty()) {
                report.kind = 1;
                report.err += finding_line(waiting[next], file_error(errors[next])) + '\n';
            }
            ++next;
        }
        waiting.clear();
    };
    const auto lost = [&](const Item &item) {
        return failure(item, "the export of this file did not finish: its worker process ended");
    };
    std::size_t exported = 0;
    NamedFiles failed;
    const auto emit = [&](const Report &report) {
        // Quiet: a file exported says nothing of what it passed over.
        if (!options.quiet || report.kind != 0)
            std::fputs(report.err.c_str(), stderr);
        if (options.report == "jsonl")
            write_out(json_line(report, report.kind == 0 || holds(plan.inputs, hash_of(report.file))
                                            ? output_of(report.file) : ""));
        if (report.kind == 0)
            ++exported;
        else
            failed.add(report.file);
    };
    for (const Item &item : list_errors)
        emit(failure(item, item.error));
    // One file at a time to each worker: an export costs far more than
    // its passage through the pipe, and the workers stay evenly busy.
    Pace pace;
    pace.files_per_record = 1;
    pace.settle = settle;
    pace.group = OutputFile::most_deferred;
    const RunEnd end = run_in_order(inputs, options.jobs, work, lost, emit, pace);
    write_summary(options, exported, failed, end);
    if (end.signal != 0)
        end_by(end.signal);
    return listing_status(failed.count() > 0);
}

} // namespace pxf_command
