// The batch form of pxf export: the files of many inputs into one folder,
// each under a name made from its own, in worker processes as pxf check
// runs them, with one line per failure and a summary.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "export_run.h"
#include "findings.h"
#include "header_view.h"
#include "output_file.h"
#include "ordered_run.h"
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

// One file of the batch and where it goes, or why it is not exported.
struct Planned {
    std::string input;
    std::string output; // the folder as given and the name
    std::string error;
    std::string name = {}; // in the folder
};

// The files of every input, in the order of the inputs and, below a
// folder, of a walk that sorts each folder by name (a folder with no PXF
// file below it is a failure of its own).
std::vector<Planned> plan_of(const ExportOptions &options, const std::string &folder, const std::string &name_end)
{
    std::vector<Planned> plan;
    for (const std::string &input : options.inputs) {
        const std::size_t first = plan.size();
        for (const Item &item : expand_paths({input})) {
            if (!item.error.empty()) {
                plan.push_back({item.path, "", item.error});
            } else if (pxf::is_folder_given(item)) {
                for (const Item &inner : expand_paths({item.path + "/"}))
                    plan.push_back({inner.path, "", inner.error});
            } else {
                plan.push_back({item.path, "", ""});
            }
        }
        for (std::size_t i = first; i < plan.size(); ++i)
            if (plan[i].error.empty()) {
                plan[i].name = stem_of(plan[i].input) + name_end;
                plan[i].output = folder + plan[i].name;
            }
    }
    return plan;
}

std::string listed(const std::vector<std::string> &names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + shown_name(names[i]);
    return text;
}

// One line for each name that two or more inputs would take; true when
// there is none.
bool no_clash(const std::vector<Planned> &plan)
{
    std::map<std::string, std::vector<std::string>> inputs_of;
    for (const Planned &planned : plan)
        if (planned.error.empty())
            inputs_of[planned.output].push_back(planned.input);
    bool none = true;
    for (const Planned &planned : plan) {
        const auto found = inputs_of.find(planned.output);
        if (!planned.error.empty() || found == inputs_of.end() || found->second.size() < 2)
            continue;
        std::fprintf(stderr, "%s\n",
                     finding_line(planned.output, file_error(listed(found->second) +
                                                                    (found->second.size() == 2 ? " would both"
                                                                                               : " would all") +
                                                                    " be exported to it; nothing is exported"))
                         .c_str());
        inputs_of.erase(found);
        none = false;
    }
    return none;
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

int run_batch(const ExportOptions &options, Format format, Compression compression)
{
    const std::vector<Planned> plan = plan_of(options, options.output, part_of(options) + extension_of(format, compression));
    if (!no_clash(plan))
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
    // Every planned path goes to the runner, the failures of the walk too,
    // so that all lines come in the order of the files.  A path that the
    // runner finds anew (a folder that has changed) is not in the plan.
    std::vector<std::string> paths;
    std::unordered_map<std::string, const Planned *> output_of;
    // The outputs of this process's exports that wait to be settled.
    std::vector<std::string> waiting;
    for (const Planned &planned : plan) {
        paths.push_back(planned.input);
        if (planned.error.empty())
            output_of.emplace(planned.input, &planned);
    }
    const auto failure = [](const Item &item, const std::string &text) {
        return Report{"", finding_line(item.path, file_error(text)) + '\n', 1};
    };
    const auto work = [&](const Item &item) {
        if (!item.error.empty())
            return failure(item, item.error);
        const auto found = output_of.find(item.path);
        if (found == output_of.end())
            return failure(item, "appeared after the names were chosen; not exported");
        ExportOptions one = options;
        one.input = item.path;
        one.output = found->second->output;
        one.folder = folder;
        one.output_name = found->second->name;
        one.defer = true;
        std::string messages;
        const int status = export_file(one, format, compression, messages);
        if (status == 0)
            waiting.push_back(one.output);
        return Report{"", messages, status};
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
    std::size_t failed = 0;
    // One file at a time to each worker: an export costs far more than
    // its passage through the pipe, and the workers stay evenly busy.
    Pace pace;
    pace.files_per_record = 1;
    pace.settle = settle;
    pace.group = OutputFile::most_deferred;
    run_in_order(paths, options.jobs, work, lost, [&](const Report &report) {
        std::fputs(report.err.c_str(), stderr);
        ++(report.kind == 0 ? exported : failed);
    }, pace);
    write_out(std::to_string(exported) + " exported, " + std::to_string(failed) + " failed\n");
    return listing_status(failed > 0);
}

} // namespace pxf_command
