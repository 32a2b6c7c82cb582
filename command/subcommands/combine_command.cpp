// pxf combine: a master bias, dark or flat frame from many frames, written
// as FITS the way pxf export writes, on the library's combine.
#include <CLI/CLI.hpp>

#include <pxf/calibrate.h>
#include <pxf/combine.h>

#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "subcommands/subcommands.h"
#include "subcommands/export_image.h"
#include "subcommands/export_run.h"
#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "subcommands/keyword_options.h"
#include "subcommands/master_options.h"
#include "subcommands/option_checks.h"
#include "runner/ordered_run.h"
#include "runner/path_options.h"
#include "outputs/output_file.h"
#include "writers/writers.h"

namespace pxf_command {

namespace {

// Combines many PXF frames pixel by pixel into one master FITS file and, if asked, a map of how
// many frames each pixel kept. The command line lands in this struct, and combine_options turns it
// into the library's options, refusing bad values before a frame is opened. run_combine then goes
// from cheap to costly: output folders and names, frames, keyword maps, outputs against inputs,
// and only then the pixels. The output folders stay open from the first check to the write. The
// options hold bare pointers to the cards, masters and maps, so those must live until the combine
// is done.
struct CombineCommand {
    std::vector<std::string> inputs;
    FileList list;  // --files-from
    std::string output;
    std::string method = "median";
    std::string reject = "none";
    // Kept as text and parsed whatever --reject says, so a malformed pair is refused even where
    // its bounds would not be used. The same goes for minmax.
    std::string sigma = "3,3";
    std::string minmax = "1,1";
    std::string scale = "none";
    std::int64_t image = 1;
    std::string memory = "256M";
    // add_combine_command puts the number of cores here before parsing, so that is the default a
    // user gets.
    int jobs = 1;
    std::string dtype = "float32";
    KeywordArgs keywords;
    std::string count_map;
    std::string bias, dark;  // masters each frame is calibrated with
    std::string type;        // --type: what the master is
    bool strict = false;
    // Lets an existing output be replaced, but not one that is a frame of the run: input_at is
    // asked regardless.
    bool force = false;
};

// Tries the values 0, 1 and 2, so each enumeration used here needs those three. A fourth value
// would be neither accepted nor named in the message until it is added to both places.
template <class Choice> Choice choice_of(const std::string &name, const char *option)
{
    for (Choice choice : {Choice(0), Choice(1), Choice(2)})
        if (name == pxf::name_of(choice))
            return choice;
    throw CLI::ValidationError(option, "\"" + shown_name(name) + "\" is none of " + pxf::name_of(Choice(0)) +
                                           ", " + pxf::name_of(Choice(1)) + " and " + pxf::name_of(Choice(2)));
}

// "A,B" as two numbers of the kind that parse gives.
template <class Number, class Parse>
std::pair<Number, Number> pair_of(const std::string &text, const char *option, Parse parse)
{
    // Splits at the first comma only. In "1,2,3" the second part is "2,3", of which the parser
    // reads one character out of three, so the text is refused.
    const std::size_t comma = text.find(',');
    try {
        if (comma == std::string::npos)
            throw std::invalid_argument("no comma");
        std::size_t used = 0;
        const std::string first = text.substr(0, comma), second = text.substr(comma + 1);
        const Number a = parse(first, &used);
        // The standard parsers stop quietly at the first character they cannot use: for "3x" they
        // give 3 with used at 1, and only this comparison with the length of 2 refuses it.
        if (used != first.size())
            throw std::invalid_argument("trailing text");
        const Number b = parse(second, &used);
        if (used != second.size())
            throw std::invalid_argument("trailing text");
        return {a, b};
    } catch (const std::logic_error &) {
        // std::invalid_argument and std::out_of_range both derive from std::logic_error, so text
        // that is no number, a number too large for its type and the two throws above all end in
        // this one message.
        throw CLI::ValidationError(option, "\"" + shown_name(text) + "\" is not two numbers A,B");
    }
}

pxf::CombineOptions combine_options(const CombineCommand &command)
{
    pxf::CombineOptions options;
    options.method = choice_of<pxf::CombineMethod>(command.method, "--method");
    options.rejection = choice_of<pxf::Rejection>(command.reject, "--reject");
    options.scaling = choice_of<pxf::Scaling>(command.scale, "--scale");
    const auto sigma = pair_of<double>(command.sigma, "--sigma",
                                       [](const std::string &t, std::size_t *used) { return std::stod(t, used); });
    // Written as a negation because std::stod accepts "nan", and a comparison with NaN is false: a
    // test for less than 0 would let it through, this one refuses it.
    if (!(sigma.first >= 0 && sigma.second >= 0))
        throw CLI::ValidationError("--sigma", "the bounds are 0 or more standard deviations");
    options.sigma_low = sigma.first;
    options.sigma_high = sigma.second;
    const auto minmax = pair_of<int>(command.minmax, "--minmax",
                                     [](const std::string &t, std::size_t *used) { return std::stoi(t, used); });
    if (minmax.first < 0 || minmax.second < 0)
        throw CLI::ValidationError("--minmax", "the values left out are 0 or more");
    options.reject_low = minmax.first;
    options.reject_high = minmax.second;
    options.image = command.image;
    try {
        // The library's plain exception becomes a fault of the command line here, under the
        // option's name.
        options.memory = pxf::memory_size(command.memory);
    } catch (const std::invalid_argument &error) {
        throw CLI::ValidationError("--memory", error.what());
    }
    options.threads = command.jobs;
    // Frames are counted per pixel only when there is a file to put the counts in.
    options.count = !command.count_map.empty();
    if (!command.type.empty()) {
        // The loop leaves out FrameType::unknown, so its own name typed as --type matches nothing.
        // The test after the loop relies on the type starting out as unknown: still unknown means
        // that no name fitted.
        for (const pxf::FrameType type : {pxf::FrameType::bias, pxf::FrameType::dark, pxf::FrameType::flat})
            if (command.type == pxf::name_of(type))
                options.type = type;
        if (options.type == pxf::FrameType::unknown)
            throw CLI::ValidationError("--type", "\"" + shown_name(command.type) + "\" is none of bias, dark and flat");
    }
    return options;
}

// The folder of an output, opened once, and the output's name in it.
struct Destination {
    std::shared_ptr<const OutputFolder> folder;
    std::string name;
};

// On failure the reason is already written to standard error, so a caller that gets nothing has
// only to return its status.
std::optional<Destination> destination_of(const std::string &output)
{
    const std::string folder = OutputFolder::folder_of(output);
    try {
        return Destination{OutputFolder::open(folder), OutputFolder::name_of(output)};
    } catch (const ExportError &error) {
        std::fprintf(stderr, "%s\n",
                     finding_line(output, file_error("its folder " + shown_name(folder) + " " + error.what())).c_str());
        return std::nullopt;
    }
}

// "combining: rows 1200 of 4096", on a terminal only, over itself.
void show_progress(std::int64_t done, std::int64_t rows)
{
    // The carriage return goes back to the start of the line and no newline follows, so whoever
    // writes next has to end the line first. run_combine does that wherever options.progress is
    // set.
    std::fprintf(stderr, "\rpxf combine: rows %lld of %lld", static_cast<long long>(done),
                 static_cast<long long>(rows));
    std::fflush(stderr);
}

// values has no type of its own; the raster's bits per pixel tell the writer how to read it, so
// the two must agree: -64 with doubles, -32 with floats, 16 with the counts. commit comes last, so
// an exception from the writer passes it by.
void write_master(const Destination &to, bool force, const Raster &raster, const void *values,
                  const std::vector<pxf::FitsCard> &cards)
{
    OutputFile output(to.folder, to.name, force);
    fits_values_writer()(output, raster, values, cards);
    output.commit();
}

} // namespace

// Raises the soft limit on open files to the hard one, which needs no privilege. A combine holds
// its frames open together and can need more than the usual limit allows. If the call fails, the
// old limit simply stays.
void allow_open_files()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

namespace {

// The master and the count map are plain FITS, under names that say so.
void check_output_name(const std::string &name, const char *option)
{
    if (!fits_name(name))
        throw CLI::ValidationError(option, shown_name(name) + ": the name must end in .fits, .fit or .fts: "
                                                              "it is written as FITS");
}

// The output that would take the place of one of the run's frames (by any
// path, a link at the output too), or of one left out of it: "" for none.
std::string input_at(const Destination &to, const pxf::Frames &frames)
{
    struct stat input {};
    // Files are compared by identity, not by the spelling of their paths. An open frame is asked
    // through its descriptor, so the answer concerns the very file that is read, even if its path
    // has since come to name another.
    for (const pxf::File &file : frames.files)
        if (fstat(file.descriptor(), &input) == 0 && is_file_at(*to.folder, to.name, input))
            return file.path();
    // A frame left out has no open file here, so its path is asked; one that cannot be found is
    // passed over.
    for (const pxf::LeftOut &left : frames.left_out)
        if (stat(left.path.c_str(), &input) == 0 && is_file_at(*to.folder, to.name, input))
            return left.path;
    return "";
}

void tell(const std::string &file, const pxf::Finding &finding)
{
    std::fprintf(stderr, "%s\n", finding_line(file, finding).c_str());
}

int run_combine(const CombineCommand &command)
{
    // Faults in the option values throw from here, before masters are read, folders opened or
    // frames touched.
    pxf::CombineOptions options = combine_options(command);
    RunKeywords keywords(command.keywords);
    // A pointer into keywords, which therefore has to live as long as options is used.
    options.user_cards = &keywords.cards();
    // read_calibration takes three masters, but a combine has no --flat option, so the third name
    // stays empty.
    const std::string no_flat;
    // Held here for the whole run because options gets only the bare pointer. It can be null,
    // which is why the matching further down tests it first.
    const std::shared_ptr<const pxf::Calibration> calibration =
        read_calibration({{{&command.bias, "--bias"}, {&command.dark, "--dark"}, {&no_flat, "--flat"}}});
    options.calibration = calibration.get();
    const bool doubles = command.dtype == "float64";
    if (!doubles && command.dtype != "float32")
        throw CLI::ValidationError("--dtype", "\"" + shown_name(command.dtype) + "\" is neither float32 nor float64");
    check_output_name(command.output, "--output");
    if (!command.count_map.empty())
        check_output_name(command.count_map, "--count-map");

    const std::optional<Destination> to = destination_of(command.output);
    if (!to)
        return 1;
    std::optional<Destination> count_to;
    // The folder is opened inside the condition, and only when a count map is wanted; without one
    // count_to stays empty, which the later steps read as no second output.
    if (!command.count_map.empty() && !(count_to = destination_of(command.count_map)))
        return 1;
    // One name in one folder, however written ("m.fits", "./m.fits", a
    // link to the folder): the count map would replace the master.
    if (count_to && count_to->name == to->name && same_folder(*count_to->folder, *to->folder))
        throw CLI::ValidationError("--count-map", "the count map needs a name of its own, not OUT's");

    // Pointers to the optionals, so the list has two entries even without a count map and each
    // loop tests for a value. It serves twice: for the refusal just below, and for the comparison
    // with the frames once these are open.
    const std::pair<const std::optional<Destination> *, const std::string *> outputs[] = {
        {&to, &command.output}, {&count_to, &command.count_map}};
    // Refused now, not after every frame is read and combined.
    for (const auto &[output, name] : outputs)
        if (*output)
            if (const std::string why = output_refusal(*(*output)->folder, (*output)->name, command.force);
                !why.empty()) {
                tell(*name, file_error(why));
                return 1;
            }
    // Has to come before open_frames, which leaves its frames open for the combine.
    allow_open_files();
    std::vector<Item> list_errors;
    const std::vector<std::string> inputs = all_paths(command.inputs, command.list, list_errors);
    const pxf::Frames frames = pxf::open_frames(inputs, options.image, command.jobs);
    // Remembers that something given could not be used. Without --strict the master is still
    // written, but the exit status is then 1.
    bool errors = !list_errors.empty();
    for (const Item &item : list_errors)
        tell(item.path, file_error(item.error, item.error_code()));
    for (const pxf::LeftOut &left : frames.left_out) {
        // A copy, because the frames are constant and the text is extended before it is shown.
        pxf::Finding finding = left.finding;
        errors = errors || finding.error();
        // With --strict an error does not say that the frame was left out, because the run will
        // stop and combine nothing; a finding that is no error still says so.
        finding.text += command.strict && finding.error() ? "" : "; left out";
        tell(left.path, finding);
    }
    // These are shown but leave errors alone, so they neither stop a --strict run nor change the
    // exit status.
    for (const pxf::LeftOut &noted : frames.noted)
        tell(noted.path, noted.finding);
    // Each frame with the map in force for it (its night's), each read
    // once.  A map line that names no line of a frame gives nothing: say
    // so, as export does, so that a typo in the map is not silent.
    std::map<const pxf::File *, std::shared_ptr<const pxf::KeywordMap>> maps;
    // The maps are keyed by the address of each File, so frames.files must not be moved or resized
    // from here on.
    for (const pxf::File &file : frames.files) {
        std::string warnings;
        try {
            maps[&file] = keywords.map_for(file.path(), warnings);
        } catch (const pxf::Error &error) {
            // Unlike in pxf check, a map that does not parse stops the whole run, since the frame
            // would go into the master with the wrong values or none. The warnings gathered before
            // the throw are still shown.
            std::fputs((warnings + map_error_line(error)).c_str(), stderr);
            tell(command.output, file_error("not written"));
            return 1;
        }
        std::fputs((warnings + unmatched_map_lines(maps[&file].get(), file.header(), file.path())).c_str(), stderr);
    }
    // Looks up by address, so it answers only for the File objects in frames.files, not for a copy
    // of one: at would throw. The list of files handed to the library below points at those same
    // objects.
    options.keywords_of = [&maps](const pxf::File &file) { return maps.at(&file).get(); };
    // How the masters suit each frame (those that do not fit stop the
    // combine, below).
    if (calibration)
        for (const pxf::File &file : frames.files)
            for (const pxf::Finding &finding : calibration->match(file.header(), maps[&file].get(), options.user_cards))
                if (!finding.error())
                    tell(file.path(), finding);
    // This could not be asked along with the first refusal, as it needs the frames opened to
    // compare with.
    for (const auto &[output, name] : outputs) {
        const std::string input = *output ? input_at(**output, frames) : "";
        if (!input.empty()) {
            tell(*name, file_error("is the frame " + shown_name(input) +
                                   "; a combine never replaces its input, even with --force"));
            return 1;
        }
    }
    // Checked only after the findings are told, so a strict run that stops shows each fault it met
    // and not just the first.
    if (command.strict && errors) {
        tell(command.output, file_error("not written: --strict combines no frame set with a frame that has errors"));
        return 1;
    }
    // The code below takes the first frame's size, map and header, so there has to be one.
    if (frames.files.empty()) {
        tell(command.output, file_error("not written: no frame to combine"));
        return 1;
    }
    std::vector<const pxf::File *> files;
    for (const pxf::File &file : frames.files)
        files.push_back(&file);
    const pxf::Header &first = files.front()->header();
    // A count of zero or less gives 0; cast directly, -1 would become the largest size_t and ask
    // for an impossible buffer.
    const std::size_t pixels = first.pixels() > 0 ? std::size_t(first.pixels()) : 0;
    // Set only for a terminal. Later code also reads options.progress as the sign that a progress
    // line may need ending.
    if (isatty(STDERR_FILENO))
        options.progress = show_progress;
    std::vector<float> floats;
    std::vector<double> values;
    std::vector<std::uint16_t> counts;
    std::vector<double> scales;
    const auto not_written = [&](const std::string &why) {
        // Ends the progress line, which has no newline of its own, so that the message does not
        // run on from it.
        if (options.progress)
            std::fputs("\n", stderr);
        tell(command.output, file_error("not written: " + why));
    };
    try {
        // Nothing is held for an output that the budget refuses.
        pxf::check_combine(files, options, doubles ? sizeof(double) : sizeof(float));
        // Only the buffer of the chosen type is sized; the other stays empty.
        if (doubles)
            values.resize(pixels);
        else
            floats.resize(pixels);
        // Goes together with options.count: without a count map the vector is empty and its
        // pointer must not be written through.
        counts.resize(options.count ? pixels : 0);
        scales = doubles ? pxf::combine_into(files, options, values.data(), counts.data(), pixels)
                         : pxf::combine_into(files, options, floats.data(), counts.data(), pixels);
    } catch (const pxf::Error &error) {
        if (options.progress)
            std::fputs("\n", stderr);
        // Two messages for one failure: the first names the file and line the library blames, the
        // second says what became of the output.
        pxf::Finding finding = file_error(error.text(), error.code());
        finding.line = error.line();
        tell(error.file(), finding);
        tell(command.output, file_error("not written"));
        return 1;
    } catch (const std::invalid_argument &error) {
        // A request that cannot be carried out ends with status 2, as does a lack of memory below;
        // a fault in a file ends with 1.
        not_written(error.what());
        return 2;
    } catch (const std::bad_alloc &) {
        not_written("there is not the memory for a master of " + std::to_string(first.width()) + " x " +
                    std::to_string(first.height()) + " pixels and the bands of its frames");
        return 2;
    }
    // The progress line is ended on success too, before a message of the write can follow.
    if (options.progress)
        std::fputs("\n", stderr);

    pxf::FitsCardOptions card_options;
    card_options.program = "pxf " PXF_VERSION;
    // The master has one header but the frames may have different maps, so the first frame's map
    // is the one used for the cards.
    card_options.keywords = maps.at(files.front()).get();
    card_options.user_cards = keywords.cards();
    const std::vector<pxf::FitsCard> cards = pxf::combine_cards(files, options, scales, card_options);
    // In FITS, negative bits per pixel mean floating point: -64 for doubles, -32 for floats.
    const Raster raster{first.width(), first.height(), doubles ? -64 : -32, 1};
    try {
        // The cast gives both branches a common type; a pointer to double and one to float have
        // none.
        write_master(*to, command.force, raster, doubles ? static_cast<const void *>(values.data()) : floats.data(),
                     cards);
    } catch (const ExportError &error) {
        tell(command.output, file_error(error.what(), error.code));
        return 1;
    }
    // The master is committed by now and stays if the count map fails, so the message says that it
    // is written and the status is still 1.
    try {
        if (count_to)
            write_master(*count_to, command.force, Raster{first.width(), first.height(), 16, 1}, counts.data(), cards);
    } catch (const ExportError &error) {
        tell(command.count_map,
             file_error(std::string(error.what()) + " (the master " + shown_name(command.output) + " is written)",
                        error.code));
        return 1;
    }
    // With ten frames of which one has an error, the nine others make the master and the status is
    // 1, so that a script notices the frame that is missing.
    return errors ? 1 : 0;
}

} // namespace

void add_combine_command(CLI::App &app, int &status)
{
    // Shared with the callback, which runs during parsing when this function has already returned;
    // status is only referred to and has to outlive the parse.
    auto command = std::make_shared<CombineCommand>();
    command->jobs = core_count();
    CLI::App *sub = app.add_subcommand(
        "combine", "Combine frames pixel by pixel into a master bias, dark or flat frame, written as FITS.");
    add_path_options(*sub, command->inputs, command->list, "PATH",
                     "PXF files and folders (searched for *.pxf as pxf check searches)");
    sub->add_option("-o,--output", command->output, "the master, a FITS file")->required();
    sub->add_option("--method", command->method, "median (the default), mean or sum");
    sub->add_option("--reject", command->reject, "none (the default), sigma or minmax");
    sub->add_option("--sigma", command->sigma, "LOW,HIGH: --reject sigma's bounds in standard deviations (3,3)");
    sub->add_option("--minmax", command->minmax, "NLOW,NHIGH: --reject minmax's values left out of each pixel (1,1)");
    sub->add_option("--scale", command->scale, "none (the default), exposure or median: each frame to the first");
    // Counts from one, and the check refuses 0 at the command line; the number applies to each
    // frame alike.
    sub->add_option("--image", command->image, "image N of each frame (1 for the first)")
        ->check(whole_number_from_one());
    sub->add_option("--memory", command->memory, "the most it holds, as 256M (the default), 2G, ...");
    sub->add_option("-j,--jobs", command->jobs, "threads (default: the cores)")->check(whole_number_from_one());
    sub->add_option("--dtype", command->dtype, "float32 (the default) or float64");
    add_keyword_options(*sub, command->keywords,
                        "a card of your own, its value for every frame (EXPTIME=30 scales each by 30 s)");
    sub->add_option("--bias", command->bias, "calibrate each frame with this master bias (FITS) first")
        ->option_text("FILE");
    sub->add_option("--dark", command->dark,
                    "calibrate each frame with this master dark (FITS), scaled by exposure, first")
        ->option_text("FILE");
    sub->add_option("--type", command->type,
                    "bias, dark or flat: the master's IMAGETYP (default: the frames' own, when they agree)");
    sub->add_option("--count-map", command->count_map, "also FILE, a FITS map of how many frames each pixel kept");
    sub->add_flag("--strict", command->strict, "write nothing when a frame has errors, instead of leaving it out");
    sub->add_flag("--force", command->force, "replace an existing OUT (and count map)");
    sub->callback([command, &status] {
        check_path_options(command->inputs, command->list, "PATH");
        status = run_combine(*command);
    });
}

} // namespace pxf_command
