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
#include <stdexcept>
#include <map>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "subcommands/export_run.h"
#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "outputs/json_writer.h"
#include "outputs/output_file.h"
#include "runner/ordered_run.h"
#include "runner/path_options.h"
#include "runner/progress.h"
#include "runner/run_summary.h"
#include "runner/signal_policy.h"
#include "outputs/standard_output.h"

namespace pxf_command {

namespace {

// What an export takes of its file: nothing for --all, which takes all
// there is, so that frame5.pxf becomes frame5.fits, nor for --plain-names,
// whose user gives up the rest; the image or the minimum otherwise, so
// that exports of one file never share a name.
std::string part_of(const ExportOptions &options)
{
    if (options.all || options.plain_names)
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
    while (noted_signal() == 0) {
        const std::optional<Item> item = items.next();
        if (!item)
            break;
        if (item->error.empty() && pxf::is_folder_given(*item))
            for (const Item &inner : expand_paths({item->path + "/"}))
                take(inner);
        else
            take(*item);
    }
}

// How the batch names its outputs, below OUTDIR: the file's stem and what
// the export takes of it; with --tree below the folders that lie between the
// file and the input it was found in.
struct Naming {
    const std::vector<std::string> &inputs;
    bool tree;
    std::string end;

    std::string operator()(const std::string &path) const
    {
        if (!tree)
            return pxf::stem_of(path) + end;
        const std::string below = pxf::below_input(inputs, path);
        const std::size_t slash = below.rfind('/');
        return (slash == std::string::npos ? "" : below.substr(0, slash + 1)) + pxf::stem_of(below) + end;
    }
};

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

Plan plan_of(const std::vector<std::string> &inputs, const Naming &name_of)
{
    Plan plan;
    std::vector<std::uint64_t> names;
    each_file(inputs, [&](const Item &item) {
        if (!item.error.empty())
            return;
        plan.inputs.push_back(hash_of(item.path));
        names.push_back(hash_of(name_of(item.path)));
    });
    std::sort(plan.inputs.begin(), plan.inputs.end());
    std::sort(names.begin(), names.end());
    for (std::size_t i = 1; i < names.size(); ++i)
        if (names[i] == names[i - 1] && (plan.clashing.empty() || plan.clashing.back() != names[i]))
            plan.clashing.push_back(names[i]);
    return plan;
}

// Whether two paths name the same file (the same path, another path to
// it, or a hard link).
bool same_file(const std::string &a, const std::string &b)
{
    struct stat one, other;
    return a == b || (stat(a.c_str(), &one) == 0 && stat(b.c_str(), &other) == 0 && same_inode(one, other));
}

// One line for each name that two or more inputs would take, with two of
// them and the count of the rest, and one that says how to keep them
// apart; true when there is none.  A file given more than once (which
// --tree cannot keep apart) is said to be so.  Only the names whose hash
// clashes are looked at again, in the order of the run.
bool no_clash(const std::vector<std::string> &inputs, const std::string &folder, const Naming &name_of,
              const Plan &plan)
{
    if (plan.clashing.empty())
        return true;
    struct Takers {
        std::vector<std::string> first_two;
        std::size_t count = 0;
        std::string first;     // the path of the first
        bool one_file = true;  // all are the first's file
    };
    std::vector<std::string> order;
    std::unordered_map<std::string, Takers> takers;
    each_file(inputs, [&](const Item &item) {
        const std::string name = name_of(item.path);
        if (!item.error.empty() || !holds(plan.clashing, hash_of(name)))
            return;
        Takers &t = takers[name];
        if (t.count++ == 0) {
            order.push_back(name);
            t.first = item.path;
        } else if (t.one_file) {
            t.one_file = same_file(t.first, item.path);
        }
        if (t.first_two.size() < 2)
            t.first_two.push_back(shown_name(item.path));
    });
    std::size_t clashes = 0, repeated = 0;
    for (const std::string &name : order) {
        const Takers &t = takers[name];
        if (t.count < 2)
            continue;
        const std::size_t rest = t.count - 2;
        const std::string more = rest == 1 ? " more name" : " more names";
        std::string who = rest == 0 ? t.first_two[0] + " and " + t.first_two[1]
                                    : t.first_two[0] + ", " + t.first_two[1] + " and " + std::to_string(rest) +
                                          (t.one_file ? more : rest == 1 ? " more file" : " more files");
        if (t.one_file) {
            ++repeated;
            who += (rest == 0 ? " are the same file, given twice" : " are the same file, given " +
                                                                         std::to_string(t.count) + " times") +
                   std::string("; give it once");
        } else {
            ++clashes;
            who += rest == 0 ? " would both be exported to it" : " would all be exported to it";
        }
        std::fprintf(stderr, "%s\n", finding_line(folder + name, file_error(who)).c_str());
    }
    if (repeated != 0)
        std::fprintf(stderr, "%s\n",
                     finding_line(folder, file_error(std::to_string(repeated) +
                                                     (repeated == 1 ? " file is" : " files are") +
                                                     " given more than once; nothing is exported"))
                         .c_str());
    if (clashes != 0)
        std::fprintf(stderr, "%s\n",
                     finding_line(folder, file_error(std::to_string(clashes) +
                                                     (clashes == 1 ? " name would be taken"
                                                                   : " names would each be taken") +
                                                     " by more than one input; nothing is exported" +
                                                     (name_of.tree ? std::string()
                                                                   : "; --tree keeps the inputs' folders below " +
                                                                         shown_name(folder) +
                                                                         ", where the names do not clash")))
                         .c_str());
    return clashes == 0 && repeated == 0;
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

namespace {

// Whether an output is there and not older than its input; one that is
// may still have been made another way (its recipe says).
enum class Freshness { missing, older, not_older };

Freshness freshness(const std::string &input, const OutputFolder &folder, const std::string &name)
{
    struct stat output, source;
    if (fstatat(folder.fd(), name.c_str(), &output, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(output.st_mode))
        return Freshness::missing;
    if (stat(input.c_str(), &source) != 0)
        return Freshness::older; // the export says why it cannot read the input
    const timespec &made = output.st_mtim, &changed = source.st_mtim;
    const bool older = made.tv_sec < changed.tv_sec || (made.tv_sec == changed.tv_sec && made.tv_nsec < changed.tv_nsec);
    return older ? Freshness::older : Freshness::not_older;
}

} // namespace

bool names_folder(const std::string &name)
{
    return !name.empty() && name.back() == '/';
}

namespace {

// What a file's report says of it.
constexpr ReportKind exported_kind = ReportKind::done;
constexpr ReportKind up_to_date_kind = ReportKind::up_to_date;
constexpr ReportKind unfit_masters_kind = ReportKind::unfit_masters;  // failed, and the run ends with status 2

// What export_file's status says of the file.  export_file has no other
// status: one that it had would end the file's worker here (its file then
// is reported as not finished) rather than be counted as something else.
ReportKind kind_of_export(int status)
{
    switch (status) {
    case 0:
        return exported_kind;
    case 1:
        return ReportKind::failed;
    case unfit_masters_status:
        return unfit_masters_kind;
    case up_to_date_status:
        return up_to_date_kind;
    }
    throw std::logic_error("export_file gave the status " + std::to_string(status));
}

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
    json.key("status").string(report.kind == exported_kind ? "exported"
                              : report.kind == up_to_date_kind ? "up to date" : "failed");
    json.key("messages").begin_array();
    for (std::size_t at = 0, end; at < report.err.size(); at = end + 1) {
        end = report.err.find('\n', at);
        json.string(json_text(report.err.substr(at, end - at)).value);
    }
    json.end_array();
    json.end_object();
    return json.text() + "\n";
}

void write_summary(const ExportOptions &options, std::size_t exported, std::size_t up_to_date, const NamedFiles &failed,
                   const RunEnd &end)
{
    const std::size_t done = exported + up_to_date + failed.count();
    if (options.report == "jsonl") {
        const auto counts = [&](JsonWriter &json) {
            json.key("exported").number(static_cast<std::int64_t>(exported));
            if (options.update)
                json.key("up_to_date").number(static_cast<std::int64_t>(up_to_date));
            json.key("failed").number(static_cast<std::int64_t>(failed.count()));
        };
        write_out(summary_line(counts, failed, "files_failed", "more_files_failed", end, done));
        return;
    }
    write_out(std::to_string(exported) + " exported, " +
              (options.update ? std::to_string(up_to_date) + " up to date, " : "") + std::to_string(failed.count()) +
              " failed\n" +
              (done > 1 ? failed.lines("failed") : "") + (end.signal != 0 ? interrupted_line(end, done) : ""));
}

// A run that a signal ended before any file was given out: the list's
// errors, the summary, and the signal's end.
[[noreturn]] void interrupted_before(const ExportOptions &options, const std::vector<Item> &list_errors)
{
    NamedFiles failed;
    for (const Item &item : list_errors) {
        const Report report{"", finding_line(item.path, file_error(item.error)) + '\n', ReportKind::failed, false,
                            item.path};
        std::fputs(report.err.c_str(), stderr);
        if (options.report == "jsonl")
            write_out(json_line(report, ""));
        failed.add(item.path);
    }
    RunEnd end;
    end.signal = noted_signal();
    end.all_found = false;
    write_summary(options, 0, 0, failed, end);
    end_by(end.signal);
}

// A file's report of a failure to export it.
Report failure(const Item &item, const std::string &text)
{
    return Report{"", finding_line(item.path, file_error(text)) + '\n', ReportKind::failed, false, item.path};
}

// A file that no worker reported on.
Report lost(const Item &item)
{
    return failure(item, "the export of this file did not finish: its worker process ended");
}

// What runs in a worker process: the export of each file it is given and
// the settle of its group.  Each worker has a copy of its own, made at the
// worker's start, so that the folders it opened below OUTDIR and the
// outputs that wait for its settle are its own.
class BatchWorker {
public:
    BatchWorker(const ExportOptions &options, Format format, Compression compression, const Naming &name_of,
                const Plan &plan, std::shared_ptr<const OutputFolder> folder)
        : options_(options), format_(format), compression_(compression), name_of_(name_of), plan_(plan),
          folder_(std::move(folder))
    {
    }

    // The walk of the run finds what the plan found, in the same order,
    // but for a folder that changed meanwhile: a file that the plan did
    // not see has no name chosen for it.
    Report work(const Item &item)
    {
        if (!item.error.empty())
            return failure(item, item.error);
        if (item.may_be_folder && pxf::is_folder_given(item)) {
            Report folder_given;
            folder_given.directory = true;
            return folder_given;
        }
        if (!holds(plan_.inputs, hash_of(item.path)))
            return failure(item, "appeared after the names were chosen; not exported");
        const std::string name = name_of_(item.path);
        const std::size_t slash = name.rfind('/');
        ExportOptions one = options_;
        one.input = item.path;
        one.output = options_.output + name;
        one.output_name = name.substr(slash + 1);
        one.defer = true;
        try {
            one.folder = folder_below(name.substr(0, slash + 1));
        } catch (const ExportError &error) {
            const std::string path = options_.output + name.substr(0, slash);
            return Report{"", finding_line(path, file_error(error.what(), error.code)) + '\n', ReportKind::failed,
                          false, item.path};
        }
        if (options_.update) {
            const Freshness output = freshness(item.path, *one.folder, one.output_name);
            one.update = output == Freshness::not_older;
            one.force = one.force || output != Freshness::missing;
        }
        std::string messages;
        const int status = export_file(one, format_, compression_, messages);
        const ReportKind kind = kind_of_export(status);
        if (kind == exported_kind)
            waiting_.push_back(one.output);
        return Report{"", messages, kind, false, item.path};
    }

    // The files of a group become durable with one sync and are then put
    // in place; a file that fails there fails as its export would have.
    void settle(std::vector<Report> &reports)
    {
        const std::vector<std::string> errors = OutputFile::settle_deferred();
        std::size_t next = 0;
        for (Report &report : reports) {
            if (report.kind != exported_kind || next == errors.size())
                continue;
            if (!errors[next].empty()) {
                report.kind = ReportKind::failed;
                report.err += finding_line(waiting_[next], file_error(errors[next])) + '\n';
            }
            ++next;
        }
        waiting_.clear();
    }

private:
    // The folders below OUTDIR that --tree writes into ("calib/", "a/b/"),
    // each opened once a process, relative to the one above it.
    std::shared_ptr<const OutputFolder> folder_below(const std::string &path)
    {
        std::shared_ptr<const OutputFolder> at = folder_;
        for (std::size_t start = 0, slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
            auto found = below_.find(path.substr(0, slash));
            if (found == below_.end())
                found = below_.emplace(path.substr(0, slash),
                                       OutputFolder::open_within(*at, path.substr(start, slash - start), true)).first;
            at = found->second;
        }
        return at;
    }

    const ExportOptions &options_;
    Format format_;
    Compression compression_;
    const Naming &name_of_;
    const Plan &plan_;
    std::shared_ptr<const OutputFolder> folder_;
    std::map<std::string, std::shared_ptr<const OutputFolder>> below_;
    // The outputs of this process's exports that wait to be settled.
    std::vector<std::string> waiting_;
};

// What runs in the parent: the reports in the order of the files, their
// lines, the counts and the line that says how far the batch is.
class BatchTally {
public:
    BatchTally(const ExportOptions &options, const Naming &name_of, const Plan &plan)
        : options_(options), name_of_(name_of), plan_(plan), progress_(plan.inputs.size(), [this] { return counts(); })
    {
    }
    BatchTally(const BatchTally &) = delete;
    BatchTally &operator=(const BatchTally &) = delete;

    void emit(const Report &report)
    {
        progress_.clear();
        // Quiet: a file exported says nothing of what it passed over.
        if (!options_.quiet || report.kind != exported_kind)
            std::fputs(report.err.c_str(), stderr);
        if (options_.report == "jsonl")
            write_out(json_line(report, report.kind == exported_kind || holds(plan_.inputs, hash_of(report.file))
                                            ? options_.output + name_of_(report.file) : ""));
        if (report.kind == exported_kind)
            ++exported_;
        else if (report.kind == up_to_date_kind)
            ++up_to_date_;
        else
            failed_.add(report.file);
        unfit_ = unfit_ || report.kind == unfit_masters_kind;
        progress_.step();
    }

    // The summary, the signal's end if one ended the run, and the status.
    int finish(const RunEnd &end)
    {
        progress_.clear();
        write_summary(options_, exported_, up_to_date_, failed_, end);
        if (end.signal != 0)
            end_by(end.signal);
        return unfit_ ? 2 : listing_status(failed_.count() > 0);
    }

private:
    // What the progress line says after its count of files.
    std::string counts() const
    {
        return ": " + std::to_string(exported_) + " exported, "
            + (options_.update ? std::to_string(up_to_date_) + " up to date, " : "") + std::to_string(failed_.count())
            + " failed";
    }

    const ExportOptions &options_;
    const Naming &name_of_;
    const Plan &plan_;
    std::size_t exported_ = 0, up_to_date_ = 0;
    bool unfit_ = false;
    NamedFiles failed_;
    // A line that says how far the batch is, on a terminal only, wiped
    // before every other line and at the end.
    Progress progress_;
};

} // namespace

int run_batch(const ExportOptions &options, Format format, Compression compression)
{
    // A signal while the list is read and the names are chosen ends the
    // run as one during the exports does, with the summary.
    note_signals();
    std::vector<Item> list_errors;
    // Read whole, since the plan and the run each walk the inputs.
    const std::vector<std::string> inputs = all_paths(options.inputs, options.list, list_errors);
    const Naming name_of{inputs, options.tree, part_of(options) + extension_of(format, compression)};
    const Plan plan = plan_of(inputs, name_of);
    if (noted_signal() != 0)
        interrupted_before(options, list_errors);
    if (!no_clash(inputs, options.output, name_of, plan)) {
        keep_signals();
        return 2;
    }
    const std::shared_ptr<const OutputFolder> folder = make_folder(options.output);
    if (!folder) {
        keep_signals();
        return 1;
    }
    try {
        load_writer(format);
    } catch (const ExportError &error) {
        std::fprintf(stderr, "%s\n", finding_line(options.output, file_error(error.what())).c_str());
        keep_signals();
        return 1;
    }
    BatchWorker worker(options, format, compression, name_of, plan, folder);
    BatchTally tally(options, name_of, plan);
    for (const Item &item : list_errors)
        tally.emit(failure(item, item.error));
    // One file at a time to each worker: an export costs far more than
    // its passage through the pipe, and the workers stay evenly busy.
    Pace pace;
    pace.files_per_record = 1;
    pace.settle = [&worker](std::vector<Report> &reports) { worker.settle(reports); };
    pace.group = OutputFile::most_deferred;
    const RunEnd end = run_in_order(inputs, options.jobs, [&worker](const Item &item) { return worker.work(item); },
                                    lost, [&tally](const Report &report) { tally.emit(report); }, pace);
    return tally.finish(end);
}

} // namespace pxf_command
