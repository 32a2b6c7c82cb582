// pxf reduce: a whole night, on the library's plan (<pxf/reduce.h>), its
// combine and its Calibration: the masters, the calibrated lights and the
// log of what became of every frame, written below OUTDIR as export
// writes.
#include <CLI/CLI.hpp>

#include <pxf/calibrate.h>
#include <pxf/combine.h>
#include <pxf/reduce.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "subcommands/subcommands.h"
#include "subcommands/export_image.h"
#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "subcommands/export_recipe.h"
#include "subcommands/keyword_options.h"
#include "subcommands/option_checks.h"
#include "outputs/json_writer.h"
#include "outputs/output_file.h"
#include "runner/ordered_run.h"
#include "runner/path_options.h"
#include "runner/progress.h"
#include "runner/signal_policy.h"
#include "writers/writers.h"

namespace pxf_command {

namespace {

// Reduces a night of frames to master frames, calibrated lights and a log. run_reduce checks the
// options and the output names, has the library plan the night, then drives a Reduction and writes
// reduce.jsonl from what it recorded. The plan stays constant and is addressed by index: Reduction
// keeps one outcome per planned frame and one per planned master, at the same indices. The order
// matters: masters are made in the plan's order, since a later one may be calibrated with an
// earlier one, then the lights, whose step gives up the masters' pixels, then the log. A failure
// is recorded and passed on to what depends on it, and the run goes on.
struct ReduceCommand {
    std::vector<std::string> inputs;
    FileList list;
    std::string output;
    std::string memory = "256M";
    int jobs = 1;
    KeywordArgs keywords;
    std::string types;
    bool force = false;
    bool update = false;  // redo only the outputs whose recipe changed
};

// The name is tested for a refusal before the inputs are listed, and the log itself is written
// last, when every outcome is known.
const char log_name[] = "reduce.jsonl";

void tell(const std::string &file, const pxf::Finding &finding)
{
    std::fprintf(stderr, "%s\n", finding_line(file, finding).c_str());
}

// The folders below OUTDIR, each opened (and made) once, relative to the
// one above it.
class Folders {
public:
    // top is where each walk starts, so a name without a slash lands in OUTDIR itself.
    explicit Folders(std::shared_ptr<const OutputFolder> top) : top_(std::move(top)) {}

    // The folder of name (a path below OUTDIR) and its last part.
    std::pair<std::shared_ptr<const OutputFolder>, std::string> of(const std::string &name)
    {
        std::shared_ptr<const OutputFolder> at = top_;
        std::size_t start = 0;
        // Each slash ends one folder. For "masters/r/m.fits" the first turn takes "masters" (slash
        // at 7), the second "r" (slash at 9) opened within it, and start is left at 10, so
        // "m.fits" is returned as the last part.
        for (std::size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
            // The key is the whole path so far, not the part alone: "a/r" and "b/r" are two
            // folders although both end in "r".
            auto found = below_.find(name.substr(0, slash));
            if (found == below_.end())
                found = below_.emplace(name.substr(0, slash),
                                       OutputFolder::open_within(*at, name.substr(start, slash - start), true)).first;
            // If the opening throws, nothing was put in the map, so a later call for the same
            // folder tries again.
            at = found->second;
        }
        return {at, name.substr(start)};
    }

private:
    std::shared_ptr<const OutputFolder> top_;
    std::map<std::string, std::shared_ptr<const OutputFolder>> below_;
};

// Whether name below OUTDIR is one of the run's inputs: an output there
// would take its place.
bool is_input(Folders &folders, const std::string &name, const pxf::ReducePlan &plan)
{
    struct stat input {};
    const auto [folder, last] = folders.of(name);
    for (const pxf::File &file : plan.files)
        if (fstat(file.descriptor(), &input) == 0 && is_file_at(*folder, last, input))
            return true;
    return false;
}

// cards is taken by value: the recipe card goes into this copy only, and the list that
// combine_master hands to master_of afterwards stays without it. The commit comes after the writer
// has returned, so a writer that throws never reaches it.
void write_fits(Folders &folders, const std::string &name, bool force, const pxf::Header &first,
                const std::vector<float> &pixels, std::vector<pxf::FitsCard> cards, const std::string &recipe)
{
    const auto [folder, last] = folders.of(name);
    cards.push_back(recipe_card(recipe));
    OutputFile output(folder, last, force);
    fits_values_writer()(output, Raster{first.width(), first.height(), -32, 1}, pixels.data(), cards);
    output.commit();
}

// Whether name below OUTDIR holds recipe: made by a run of the same
// inputs, as they are now, and the same masters and program.
bool up_to_date(Folders &folders, const std::string &name, const std::string &recipe)
{
    const auto [folder, last] = folders.of(name);
    return recorded_recipe(folder->fd(), last) == recipe;
}

// What an output is made of, for --update: the program, the output's
// name, the frames as they are now (path, device, inode, size, time of
// change) and the recipes of the masters it takes.
Recipe frames_recipe(const std::string &name, const std::vector<const pxf::File *> &files)
{
    Recipe recipe;
    // With the program's version in the recipe, another version of pxf makes every output again
    // under --update.
    recipe.add("pxf reduce " PXF_VERSION).add(name);
    for (const pxf::File *file : files) {
        struct stat status {};
        // The status is taken from the open descriptor, so it describes the file this run reads,
        // even if the path has come to name another one.
        fstat(file->descriptor(), &status);
        recipe.add(file->path()).add(std::int64_t(status.st_dev)).add(std::int64_t(status.st_ino));
        // The time is counted in nanoseconds, so that a change within the same second still shows:
        // 2 s and 5 ns give 2000000005. The seconds are widened to 64 bits before the
        // multiplication, which would overflow 32.
        recipe.add(std::int64_t(status.st_size)).add(std::int64_t(status.st_mtim.tv_sec) * 1000000000 +
                                                     status.st_mtim.tv_nsec);
    }
    return recipe;
}

// What became of each frame and master, for the log.
struct Outcome {
    std::optional<pxf::Finding> left_out;  // the plan's, or the run's (a failed master, write, ...)
    std::string match;                     // CALMATCH
    // Set for a kept light too, as its file is in place; it stays false for frames that go into
    // masters.
    bool written = false;
    bool kept = false;                     // with --update, up to date
};

// The state of one planned master. When a signal stops the run before its turn, master and failure
// are both empty, which is neither made nor failed.
struct MasterOutcome {
    // Holds a value only once the master's file is in OUTDIR, written now or kept; lights and
    // later masters test this before they use it. calibrate_lights empties its pixels but leaves
    // the value, so the log can still list it.
    std::optional<pxf::Master> master;
    std::string failure;  // why it was not made
    // Set even when the master fails, as the recipes of what takes it include this one.
    std::string recipe;   // what it is made of
    bool kept = false;    // up to date, not made again
};

// Carries out a plan and records what came of it. Call make_master for the masters in the plan's
// order, then calibrate_lights once, then read frames() and masters(). It holds references to the
// command, plan, keywords, map function and folders, all of which must outlive it.
class Reduction {
public:
    Reduction(const ReduceCommand &command, const pxf::ReducePlan &plan, RunKeywords &keywords,
              const std::function<const pxf::KeywordMap *(const pxf::File &)> &map_of, std::size_t memory,
              Folders &folders)
        : command_(command), plan_(plan), keywords_(keywords), map_of_(map_of), memory_(memory), folders_(folders),
          frames_(plan.frames.size()), masters_(plan.masters.size())
    {
        // The plan's own reasons are copied in first, so that the log finds the run's and the
        // plan's reasons in one field.
        for (std::size_t i = 0; i < plan.frames.size(); ++i)
            frames_[i].left_out = plan.frames[i].left_out;
    }

    // Makes master m or takes over the file that is up to date. The bias and dark it names must
    // have had their turn before. On failure every frame that was to go into it is marked as left
    // out, and masters or lights that need it fail in their turn with its name in the reason.
    void make_master(std::size_t m)
    {
        const pxf::PlannedMaster &planned = plan_.masters[m];
        MasterOutcome &outcome = masters_[m];
        std::optional<pxf::Master> bias, dark;
        // One loop for both: each pair joins the index in the plan with the copy to fill. The
        // first one missing ends it, so the message names the bias when both have failed.
        for (const auto &[given, master] : {std::pair{planned.bias, &bias}, std::pair{planned.dark, &dark}})
            if (given) {
                if (!masters_[*given].master) {
                    outcome.failure = "its frames' master " + plan_.masters[*given].name + " was not made";
                    break;
                }
                *master = masters_[*given].master;
            }
        std::vector<const pxf::File *> files;
        // A frame listed in a master is taken to have an open file; its optional is read without a
        // test.
        for (const std::size_t f : planned.frames)
            files.push_back(&plan_.files[*plan_.frames[f].file]);
        Recipe recipe = frames_recipe(planned.name, files);
        // A slot without a master adds an entry of its own, so that the entries for a bias alone
        // differ in order from those for a dark alone. A changed frame of the bias changes the
        // bias's recipe and through it this one.
        for (const std::optional<std::size_t> &given : {planned.bias, planned.dark})
            recipe.add(given ? masters_[*given].recipe : "");
        outcome.recipe = recipe.digest();
        if (outcome.failure.empty() && command_.update && up_to_date(folders_, planned.name, outcome.recipe)) {
            try {
                // The pixels are read back because the lights still have to be calibrated with
                // them. kept is set only after the reading succeeded; if it throws, the master is
                // still empty and the code below combines it anew.
                outcome.master = fits_master_reader()(command_.output + planned.name, pxf::check_master_size);
                outcome.master->name = planned.name;
                outcome.kept = true;
                return;
            } catch (const ExportError &) {
                // made again below
            }
        }
        if (outcome.failure.empty())
            combine_master(planned, outcome, files, bias, dark);
        if (outcome.failure.empty())
            return;
        // Reached only on failure: the reason is told once for the master, and its frames get a
        // line in the log but none on standard error.
        tell(command_.output + planned.name, file_error("not written: " + outcome.failure));
        for (const std::size_t f : planned.frames)
            frames_[f].left_out = file_error("in no master: " + planned.name + " was not made");
    }

    // Combines the frames, writes the file and, only when that has worked, fills outcome.master.
    // What goes wrong ends up as text in outcome.failure, from which make_master decides what to
    // do.
    void combine_master(const pxf::PlannedMaster &planned, MasterOutcome &outcome,
                        const std::vector<const pxf::File *> &files, const std::optional<pxf::Master> &bias,
                        const std::optional<pxf::Master> &dark)
    {
        pxf::CombineOptions options = pxf::master_combine_options(planned);
        options.memory = memory_;
        options.threads = command_.jobs;
        options.keywords_of = map_of_;
        options.user_cards = &keywords_.cards();
        try {
            // Declared outside the if because options keeps a pointer to it, which check_combine,
            // combine_into and combine_cards may follow; inside, it would be gone before they run.
            std::optional<pxf::Calibration> calibration;
            if (bias || dark) {
                calibration.emplace(bias, dark, std::nullopt);
                options.calibration = &*calibration;
            }
            const pxf::Header &first = files.front()->header();
            // Checked before the pixels are allocated, so that frames which cannot be combined
            // cost no memory for the result.
            pxf::check_combine(files, options, sizeof(float));
            pxf::Combined combined;
            combined.width = first.width();
            combined.height = first.height();
            // The result has the size of the first frame, whose header also gives the dimensions
            // and the keyword map for the cards.
            combined.pixels.resize(static_cast<std::size_t>(first.pixels()));
            combined.scales = pxf::combine_into(files, options, combined.pixels.data(), nullptr,
                                                combined.pixels.size());
            pxf::FitsCardOptions card_options;
            card_options.program = "pxf " PXF_VERSION;
            card_options.keywords = map_of_(*files.front());
            card_options.user_cards = keywords_.cards();
            const std::vector<pxf::FitsCard> cards = pxf::combine_cards(files, options, combined.scales, card_options);
            // An --update run must be able to replace the stale file without --force, so either
            // option allows it here.
            write_fits(folders_, planned.name, command_.force || command_.update, first, combined.pixels, cards,
                       outcome.recipe);
            // After the write on purpose: a master that could not be written stays empty, and no
            // light is calibrated with a master that OUTDIR does not hold.
            outcome.master = pxf::master_of(planned, combined, cards);
        } catch (const pxf::Error &error) {
            outcome.failure = (error.file().empty() ? "" : shown_name(error.file()) + ": ") + error.text();
        } catch (const std::invalid_argument &error) {
            outcome.failure = error.what();
        } catch (const ExportError &error) {
            outcome.failure = error.what();
        } catch (const std::bad_alloc &) {
            // The exception's own text would tell the user nothing about the frames, so this one
            // is given instead.
            outcome.failure = "there is not the memory for it";
        }
    }

    // The lights, -j at a time calibrated on threads, then written one
    // after the other, as the signals' record of a pending file asks.
    void calibrate_lights(Progress &progress)
    {
        std::vector<std::size_t> lights;
        // The test is on the plan's left_out, as in run_reduce's count for the progress. A light
        // whose master failed is therefore still taken, so that it is reported and counted as a
        // step.
        for (std::size_t i = 0; i < plan_.frames.size(); ++i)
            if (plan_.frames[i].type == pxf::FrameType::light && !plan_.frames[i].left_out)
                lights.push_back(i);
        // Every calibration made first, so that the masters' own pixels,
        // which each calibration holds a copy of, can go.
        std::string unused;
        // The reason for a failure is dropped here; calibration_of keeps it and gives it again
        // when the light's batch comes.
        for (const std::size_t light : lights)
            calibration_of(light, unused);
        for (MasterOutcome &outcome : masters_)
            if (outcome.master)
                std::vector<double>().swap(outcome.master->pixels);
        const std::size_t batch = static_cast<std::size_t>(command_.jobs);
        // Each slot's pixels kept from batch to batch: a night's lights are
        // of one size, and a fresh frame's pages cost as much as its sums.
        std::vector<std::vector<float>> pixels(std::min(batch, lights.size()));
        // With 4 jobs and 10 lights the batches are 0-3, 4-7 and 8-9. A signal is looked for
        // between batches only, so a batch once begun is calibrated and written to its end.
        for (std::size_t start = 0; start < lights.size() && noted_signal() == 0; start += batch) {
            const std::size_t end = std::min(lights.size(), start + batch);
            std::vector<std::string> failures(end - start);
            std::vector<const pxf::Calibration *> calibrations(end - start);
            std::vector<std::string> recipes(end - start);
            std::vector<char> kept(end - start, 0);
            for (std::size_t i = start; i < end; ++i) {
                // Calibrations, recipes and the test for kept lights are settled on this thread
                // before any other starts, since calibration_of changes the shared map and
                // up_to_date may open folders.
                calibrations[i - start] = calibration_of(lights[i], failures[i - start]);
                recipes[i - start] = light_recipe(lights[i]);
                kept[i - start] = command_.update && calibrations[i - start] &&
                    up_to_date(folders_, plan_.frames[lights[i]].output, recipes[i - start]);
            }
            std::vector<std::thread> threads;
            for (std::size_t i = start; i < end; ++i) {
                // i is captured by value because the loop goes on while the thread runs; the rest
                // is by reference and lives until the join. Each thread writes only to its own
                // slot k of pixels and failures.
                const auto work = [&, i] {
                    const std::size_t k = i - start;
                    // Nothing to compute for a light without calibration or one that is kept. Its
                    // slot may then still hold an earlier batch's pixels, which write_light does
                    // not look at in either case.
                    if (!calibrations[k] || kept[k])
                        return;
                    const pxf::File &file = plan_.files[*plan_.frames[lights[i]].file];
                    try {
                        pixels[k].resize(static_cast<std::size_t>(file.header().pixels()));
                        calibrations[k]->apply(file, 1, pixels[k].data(), pixels[k].size(), map_of_(file),
                                               &keywords_.cards());
                    } catch (const pxf::Error &error) {
                        // An exception that left a thread would end the program, so it is turned
                        // into text here and reported by write_light.
                        failures[k] = error.text();
                    } catch (const std::exception &error) {
                        failures[k] = error.what();
                    }
                };
                try {
                    // The last light of the batch is done on this thread, so 4 jobs start 3
                    // threads and one job starts none.
                    if (i + 1 < end)
                        threads.emplace_back(work);
                    else
                        work();
                } catch (const std::system_error &) {
                    work(); // no thread to be had: the work on this one
                }
            }
            for (std::thread &thread : threads)
                thread.join();
            // In the plan's order and after all threads have been joined, so messages and files do
            // not depend on which light was ready first.
            for (std::size_t i = start; i < end; ++i) {
                write_light(lights[i], calibrations[i - start], pixels[i - start], failures[i - start],
                            recipes[i - start], kept[i - start] != 0);
                progress.step();
            }
        }
    }

    const std::vector<Outcome> &frames() const { return frames_; }
    const std::vector<MasterOutcome> &masters() const { return masters_; }

private:
    // The calibration of a light's masters, made once for every light of
    // the same masters; null, with why, when one of them was not made.
    const pxf::Calibration *calibration_of(std::size_t f, std::string &failure)
    {
        // The three indices are the key. A light with bias 0, dark 2 and no flat has
        // "0,2,4294967295": a missing master is written as the largest unsigned value instead of
        // an index.
        const pxf::PlannedFrame &frame = plan_.frames[f];
        const std::optional<std::size_t> given[3] = {frame.bias, frame.dark, frame.flat};
        const std::string key = std::to_string(given[0].value_or(~0U)) + "," + std::to_string(given[1].value_or(~0U)) +
            "," + std::to_string(given[2].value_or(~0U));
        // Made once for all the lights of its masters, which are copied
        // only then: a copy for each light would cost more than its sums.
        auto found = calibrations_.find(key);
        if (found == calibrations_.end()) {
            std::optional<pxf::Master> masters[3];
            std::string why;
            // Stops at the first master that is missing, so why names one master even if several
            // failed.
            for (int i = 0; i < 3 && why.empty(); ++i)
                if (given[i] && !masters_[*given[i]].master)
                    why = "its master " + plan_.masters[*given[i]].name + " was not made";
                else if (given[i])
                    masters[i] = masters_[*given[i]].master;
            std::unique_ptr<pxf::Calibration> made;
            try {
                if (why.empty())
                    made = std::make_unique<pxf::Calibration>(masters[0], masters[1], masters[2]);
            } catch (const std::invalid_argument &error) {
                // Masters that the library refuses to take together are remembered like a missing
                // one: a null calibration with its reason, given to every light of the set without
                // another try.
                why = error.what();
            }
            found = calibrations_.emplace(key, std::pair{std::move(made), why}).first;
        }
        // Empty when there is a calibration, so callers may go by the text or by the pointer. The
        // pointer belongs to calibrations_ and stays valid as the map grows, for as long as the
        // Reduction lives.
        failure = found->second.second;
        return found->second.first.get();
    }

    // What a light's output is made of: the frame and its masters' recipes.
    std::string light_recipe(std::size_t f)
    {
        const pxf::PlannedFrame &frame = plan_.frames[f];
        Recipe recipe = frames_recipe(frame.output, {&plan_.files[*frame.file]});
        // Through these entries a light is made again when one of its masters changed, even if its
        // own file did not.
        for (const std::optional<std::size_t> &given : {frame.bias, frame.dark, frame.flat})
            recipe.add(given ? masters_[*given].recipe : "");
        return recipe.digest();
    }

    // Finishes one light: its cards, its messages, its file and its outcome. An empty failure
    // means that calibration is not null; pixels count only if the light is not kept as well.
    void write_light(std::size_t f, const pxf::Calibration *calibration, const std::vector<float> &pixels,
                     std::string failure, const std::string &recipe, bool kept)
    {
        const pxf::PlannedFrame &frame = plan_.frames[f];
        Outcome &outcome = frames_[f];
        if (failure.empty()) {
            const pxf::Header &header = plan_.files[*frame.file].header();
            pxf::FitsCardOptions card_options = pxf::export_card_options(frame.path, "image 1");
            card_options.keywords = map_of_(plan_.files[*frame.file]);
            card_options.user_cards = keywords_.cards();
            std::vector<pxf::Finding> matched;
            // Done for kept lights too, before the test for kept, so that the log has their match
            // and their findings are told again on each run.
            const std::vector<pxf::FitsCard> cards = pxf::light_cards(header, *calibration, card_options, matched);
            // Relies on light_cards putting the match card last; a card added after it there would
            // end up in the log instead.
            outcome.match = cards.back().text;
            // Errors are looked for before anything is told: a light that is refused gives the one
            // line for the error and no warnings beside it.
            for (const pxf::Finding &finding : matched)
                if (finding.error()) {
                    // A master of another binning does not fit, as in export.
                    pxf::Finding refused = finding;
                    refused.text = "not calibrated: " + refused.text;
                    tell(frame.path, refused);
                    outcome.left_out = std::move(refused);
                    return;
                }
            for (const pxf::Finding &finding : matched)
                tell(frame.path, finding);
            if (kept) {
                outcome.written = outcome.kept = true;
                return;
            }
            try {
                // Asked for each light just before it is written, as replace may be on and
                // output_refusal would then let an existing file go.
                if (is_input(folders_, frame.output, plan_))
                    throw ExportError("is the frame " + shown_name(frame.output) +
                                      " itself; a reduction never replaces its input, even with --force");
                write_fits(folders_, frame.output, command_.force || command_.update, header, pixels, cards, recipe);
                outcome.written = true;
                return;
            } catch (const ExportError &error) {
                // A failed write joins the failures of the calibration below; the output's path is
                // added since the message is told under the frame's.
                failure = command_.output + frame.output + ": " + error.what();
            }
        }
        pxf::Finding finding = file_error("not calibrated: " + failure);
        tell(frame.path, finding);
        outcome.left_out = std::move(finding);
    }

    const ReduceCommand &command_;
    const pxf::ReducePlan &plan_;
    RunKeywords &keywords_;
    const std::function<const pxf::KeywordMap *(const pxf::File &)> &map_of_;
    std::size_t memory_;
    Folders &folders_;
    // One for each of plan.frames, at the same index.
    std::vector<Outcome> frames_;
    // One for each of plan.masters, at the same index; sized once in the constructor and not
    // resized after.
    std::vector<MasterOutcome> masters_;
    // Each set of masters' calibration, or why there is none.
    std::map<std::string, std::pair<std::unique_ptr<pxf::Calibration>, std::string>> calibrations_;
};

// reduce.jsonl: an object a frame, in the plan's order, then one of the run.
std::string reduce_log(const pxf::ReducePlan &plan, const Reduction &reduction, int signal)
{
    JsonWriter json(-1);
    std::string out;
    std::size_t calibrated = 0, left_out = 0;
    // Writes the value for a key that was just set: the master's name, or null for a slot without
    // one.
    const auto name = [&](const std::optional<std::size_t> &m) -> JsonWriter & {
        return m ? json.text(plan.masters[*m].name) : json.null();
    };
    for (std::size_t i = 0; i < plan.frames.size(); ++i) {
        const pxf::PlannedFrame &frame = plan.frames[i];
        const Outcome &outcome = reduction.frames()[i];
        json.clear();
        json.begin_object();
        json.key("path").text(frame.path);
        json.key("type");
        frame.type == pxf::FrameType::unknown ? json.null() : json.string(pxf::name_of(frame.type));
        // Goes by the plan's left_out, not the run's. A light that failed during the run still
        // shows its masters, with output null and the reason under left_out; one the plan dropped
        // has neither.
        if (frame.type == pxf::FrameType::light && !frame.left_out) {
            json.key("output");
            outcome.written ? json.text(frame.output) : json.null();
            json.key("bias");
            name(frame.bias);
            json.key("dark");
            name(frame.dark);
            json.key("flat");
            name(frame.flat);
            json.key("calmatch");
            outcome.match.empty() ? json.null() : json.string(outcome.match);
            json.key("kept").boolean(outcome.kept);
        } else if (!frame.left_out) {
            // A planned frame does not say which master it goes into, so the masters' lists are
            // searched for its index. A frame in none of them gives null.
            std::optional<std::size_t> made_into;
            for (std::size_t m = 0; m < plan.masters.size(); ++m)
                for (const std::size_t f : plan.masters[m].frames)
                    made_into = f == i ? std::optional<std::size_t>(m) : made_into;
            json.key("master");
            name(made_into);
        }
        json.key("left_out");
        if (outcome.left_out) {
            json.begin_object(true);
            json.key("code").string(outcome.left_out->code);
            json.key("line").number(std::int64_t{outcome.left_out->line});
            json.key("why").text(outcome.left_out->text);
            json.end_object();
            ++left_out;
        } else {
            json.null();
            // Kept lights count as calibrated. The two sums need not add up to the number of
            // frames: bias, dark and flat frames that went into a master are in neither, nor are
            // lights that a signal left undone.
            calibrated += frame.type == pxf::FrameType::light && outcome.written;
        }
        json.end_object();
        out += json.text();
        out += '\n';
    }
    json.clear();
    json.begin_object();
    json.key("summary").boolean(true);
    json.key("frames").number(static_cast<std::int64_t>(plan.frames.size()));
    json.key("calibrated").number(static_cast<std::int64_t>(calibrated));
    json.key("left_out").number(static_cast<std::int64_t>(left_out));
    json.key("masters").begin_array();
    // Both written and kept masters appear here; the kept ones are listed once more under their
    // own key.
    for (std::size_t m = 0; m < plan.masters.size(); ++m)
        if (reduction.masters()[m].master)
            json.text(plan.masters[m].name);
    json.end_array();
    json.key("kept").begin_array(); // with --update, the masters up to date
    for (std::size_t m = 0; m < plan.masters.size(); ++m)
        if (reduction.masters()[m].kept)
            json.text(plan.masters[m].name);
    json.end_array();
    json.key("interrupted");
    signal ? json.string(signal_name(signal)) : json.null();
    json.end_object();
    return out + json.text() + "\n";
}

// Returns 0, or 1 when something failed. Errors of the command line are thrown as CLI11's instead
// and become status 2 in parse_and_run, since this runs within the parse.
int run_reduce(const ReduceCommand &command)
{
    std::size_t memory = 0;
    try {
        memory = pxf::memory_size(command.memory);
    } catch (const std::invalid_argument &error) {
        throw CLI::ValidationError("--memory", error.what());
    }
    RunKeywords keywords(command.keywords);
    const std::optional<pxf::FrameTypeRules> rules = read_type_rules(command.types);
    // The slash is needed further on, where paths are made by plain joining: "out/" and
    // "reduce.jsonl" give "out/reduce.jsonl".
    if (command.output.empty() || command.output.back() != '/')
        throw CLI::ValidationError("--output", "OUTDIR/ is a folder: end it with a slash");
    std::shared_ptr<const OutputFolder> top;
    try {
        top = OutputFolder::open(command.output, true);
    } catch (const ExportError &error) {
        tell(command.output, file_error(error.what(), error.code));
        return 1;
    }
    // Refused now, not after the night is reduced.
    const bool replace = command.force || command.update;
    if (const std::string why = output_refusal(*top, log_name, replace); !why.empty()) {
        tell(command.output + log_name, file_error(why));
        return 1;
    }
    // From here on a signal is noted, and the loops ask for it between their steps, so that the
    // log can still be written for the part that was done.
    note_signals();
    allow_open_files();
    std::vector<Item> list_errors;
    const std::vector<std::string> inputs = all_paths(command.inputs, command.list, list_errors);
    // A path that cannot be listed does not stop the run; the rest is reduced and the status is 1.
    bool errors = !list_errors.empty();
    for (const Item &item : list_errors)
        tell(item.path, file_error(item.error, item.error_code()));
    // Each frame with the map in force for it (its night's), read once.
    std::map<const pxf::File *, std::shared_ptr<const pxf::KeywordMap>> maps;
    // The warnings about a map are printed when a file is first asked for and not again. The key
    // is the File's address, so a File copied elsewhere would be looked up and warned about anew.
    const std::function<const pxf::KeywordMap *(const pxf::File &)> map_of = [&](const pxf::File &file) {
        auto found = maps.find(&file);
        if (found == maps.end()) {
            std::string warnings;
            found = maps.emplace(&file, keywords.map_for(file.path(), warnings)).first;
            std::fputs((warnings + unmatched_map_lines(found->second.get(), file.header(), file.path())).c_str(),
                       stderr);
        }
        return found->second.get();
    };
    // The options point into rules and keywords, which are therefore locals of this function that
    // outlive the planning.
    pxf::ReduceOptions options;
    options.types = rules ? &*rules : nullptr;
    options.keywords_of = map_of;
    options.user_cards = &keywords.cards();
    options.threads = command.jobs;
    // A signal while the list was read leaves a part of the night: none
    // of it is reduced.
    if (noted_signal() != 0)
        end_by(noted_signal());
    std::optional<pxf::ReducePlan> planned;
    try {
        planned = pxf::plan_reduction(inputs, options);
    } catch (const pxf::Error &error) {
        std::fputs(map_error_line(error).c_str(), stderr);
        tell(command.output + log_name, file_error("not written"));
        return 1;
    }
    const pxf::ReducePlan &plan = *planned;
    for (const pxf::LeftOut &noted : plan.noted)
        tell(noted.path, noted.finding);
    for (const pxf::PlannedFrame &frame : plan.frames)
        if (frame.left_out) {
            // The words are added to a copy; the log takes the plan's finding without them, as it
            // has a key that says so.
            pxf::Finding finding = *frame.left_out;
            finding.text += "; left out";
            // A frame left out with less than an error does not change the exit status.
            errors = errors || finding.error();
            tell(frame.path, finding);
        }
    // Every name the run would write, refused before a pixel is read.
    Folders folders(top);
    std::vector<std::string> names;
    for (const pxf::PlannedMaster &master : plan.masters)
        names.push_back(master.name);
    for (const pxf::PlannedFrame &frame : plan.frames)
        if (!frame.output.empty() && !frame.left_out)
            names.push_back(frame.output);
    try {
        // Opening each name's folder here also makes it and keeps it in folders, so the later
        // writes find it there. One refusal ends the run with no output written.
        for (const std::string &name : names) {
            const auto [folder, last] = folders.of(name);
            if (const std::string why = output_refusal(*folder, last, replace); !why.empty()) {
                tell(command.output + name, file_error(why));
                return 1;
            }
        }
    } catch (const ExportError &error) {
        tell(command.output, file_error(error.what(), error.code));
        return 1;
    }

    Reduction reduction(command, plan, keywords, map_of, memory, folders);
    // A signal ends this loop between two masters, and calibrate_lights then starts no batch, so
    // control goes straight on to the log.
    for (std::size_t m = 0; m < plan.masters.size() && noted_signal() == 0; ++m)
        reduction.make_master(m);
    std::size_t lights = 0;
    for (const pxf::PlannedFrame &frame : plan.frames)
        lights += frame.type == pxf::FrameType::light && !frame.left_out;
    {
        Progress progress("reduce", lights);
        reduction.calibrate_lights(progress);
    }
    for (const MasterOutcome &master : reduction.masters())
        errors = errors || !master.failure.empty();
    // This also catches the frames of a failed master and the lights that could not be calibrated
    // or written.
    for (const Outcome &outcome : reduction.frames())
        errors = errors || (outcome.left_out && outcome.left_out->error());
    // Read once, so that the log's "interrupted" and the way the program ends below agree even if
    // another signal comes in between.
    const int signal = noted_signal();
    try {
        // Written after an interrupted run as well: masters and lights finished by then are in
        // OUTDIR, and the log says which.
        OutputFile log(top, log_name, replace);
        const std::string text = reduce_log(plan, reduction, signal);
        log.write(text.data(), text.size());
        log.commit();
    } catch (const ExportError &error) {
        tell(command.output + log_name, file_error(error.what(), error.code));
        errors = true;
    }
    if (signal != 0)
        end_by(signal);
    return errors ? 1 : 0;
}

} // namespace

void add_reduce_command(CLI::App &app, int &status)
{
    // CLI11 writes the parsed values into this object after the function has returned. The
    // callback's copy of the pointer keeps it alive until then.
    auto command = std::make_shared<ReduceCommand>();
    // Set before the parse, so it stands unless -j is given.
    command->jobs = core_count();
    CLI::App *sub = app.add_subcommand(
        "reduce", "Reduce a night: master bias, darks and flats, and every light calibrated with its masters.");
    add_path_options(*sub, command->inputs, command->list, "NIGHT",
                     "PXF files and folders (searched for *.pxf as pxf check searches)");
    sub->add_option("-o,--output", command->output, "OUTDIR/: the masters, the calibrated lights and reduce.jsonl")
        ->required();
    sub->add_option("--memory", command->memory, "the most a combine holds, as 256M (the default), 2G, ...");
    // The check matters to calibrate_lights, which moves on by this many lights a batch: with 0 it
    // would never advance.
    sub->add_option("-j,--jobs", command->jobs, "threads (default: the cores)")->check(whole_number_from_one());
    add_keyword_options(*sub, command->keywords, "a card of every calibrated light and master, over the lines'");
    sub->add_option("--types", command->types,
                    "FILE of rules \"TYPE: KEY = VALUE\" for frames that write no IMAGETYP")
        ->option_text("FILE");
    sub->add_flag("--force", command->force, "replace existing outputs");
    sub->add_flag("--update", command->update,
                  "make again only the outputs whose frames or masters changed since they were made");
    // Runs during the parse, once the options are filled in. status belongs to the caller and is
    // captured by reference, so it must still exist then; if run_reduce throws, it is left as it
    // was.
    sub->callback([command, &status] {
        check_path_options(command->inputs, command->list, "NIGHT");
        status = run_reduce(*command);
    });
}

} // namespace pxf_command
