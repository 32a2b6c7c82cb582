/*
 * Turns a list of input paths into a plan of calibration masters and calibrated lights, and
 * supplies the options, cards and keywords used when the plan is carried out. plan_reduction sorts
 * the opened frames by type, groups them into masters, then ties the lights to those masters. The
 * groups and the links between frames and masters are indices into the plan's own vectors, so the
 * order of those vectors must not change afterwards. A frame that can't be used stays in the plan
 * with a finding saying why.
 */
#include <pxf/reduce.h>

#include <pxf/calibrate.h>
#include <pxf/table.h>
#include <pxf/walk.h>

#include <cmath>
#include <map>
#include <set>

#include "format/shown_text.h"

namespace pxf {

namespace {

std::string trimmed(const std::string &text)
{
    // Text of blanks alone gives an empty string. Past that test a last non-blank is certain to
    // exist, so the length below can't wrap. Tabs are kept.
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Filters as the plan compares them: in any case, blanks at the ends aside.
std::string filter_key(const std::string &filter)
{
    std::string key = trimmed(filter);
    // Only the ASCII letters are folded, whatever the locale: " Ha " and "HA" both give "ha",
    // while bytes of other letters must match exactly.
    for (char &c : key)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return key;
}

// The master of masters (by their indices) whose exposure is nearest
// seconds, by the ratio of the two: the same exposure first.
std::optional<std::size_t> nearest_dark(const std::vector<PlannedMaster> &masters,
                                        const std::vector<std::size_t> &darks, double seconds)
{
    // Stays empty when there are no dark masters, which leaves the frame without a dark.
    std::optional<std::size_t> best;
    double best_distance = 0;
    for (const std::size_t d : darks) {
        // The logarithm makes twice as long and half as long equally far. For 100 s, a dark of 180
        // s (0.59) beats one of 50 s (0.69), though 50 s is closer in seconds. The exposure is
        // read unchecked, so darks may list only masters that have one.
        const double distance = std::fabs(std::log(*masters[d].exposure / seconds));
        // Strictly less, so a tie keeps the earlier master; plan_reduction lists darks by rising
        // exposure, which makes that the shorter one.
        if (!best || distance < best_distance) {
            best = d;
            best_distance = distance;
        }
    }
    return best;
}

void leave_out(PlannedFrame &frame, std::string why, const char *code, bool error)
{
    Finding finding;
    finding.severity = error ? Severity::error : Severity::warning;
    finding.code = code;
    finding.text = std::move(why);
    frame.left_out = std::move(finding);
}

// "300" for 300 s, "0.5" for half a second: the shortest text of the number.
std::string seconds_text(double seconds)
{
    return format::exact_text(seconds);
}

} // namespace

// Works byte by byte, so a letter of several UTF-8 bytes becomes as many underscores. A slash is
// replaced too, which keeps the result a single path component: "../x" gives "_._x". Different
// texts can give the same name, so callers must settle clashes themselves.
std::string safe_name(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '+' || c == '-';
        out += kept ? c : '_';
    }
    // No hidden file and no "." or "..".
    if (!out.empty() && out.front() == '.')
        out.front() = '_';
    return out;
}

ReducePlan plan_reduction(const std::vector<std::string> &paths, const ReduceOptions &options)
{
    ReducePlan plan;
    Frames opened = open_frames(paths, 1, options.threads);
    // Files that could not be opened come first in plan.frames and have no file index. From here
    // on a frame's index and its file's index may differ: after two such files, file 0 is frame 2.
    for (LeftOut &left : opened.left_out) {
        PlannedFrame frame;
        frame.path = left.path;
        frame.left_out = std::move(left.finding);
        plan.frames.push_back(std::move(frame));
    }
    plan.files = std::move(opened.files);
    plan.noted = std::move(opened.noted);

    std::vector<std::size_t> biases, lights;
    // Keyed by the exact exposure, so darks of 300 s and 300.5 s make two masters.
    std::map<double, std::vector<std::size_t>> darks;  // by exposure
    std::map<std::string, std::vector<std::size_t>> flats;  // by filter_key
    for (std::size_t f = 0; f < plan.files.size(); ++f) {
        const File &file = plan.files[f];
        PlannedFrame frame;
        frame.path = file.path();
        frame.file = f;
        TableSources sources{file.path(), &file};
        sources.type_rules = options.types;
        sources.map = options.keywords_of ? options.keywords_of(file) : nullptr;
        sources.cards = options.user_cards;
        frame.type = frame_type(sources);
        frame.exposure = exposure(file.header(), sources.map, options.user_cards);
        if (const TableValue filter = table_value("FILTER", sources); filter.kind == TableValue::Kind::text)
            frame.filter = trimmed(filter.text);
        // The index this frame will have once it is pushed below; the groups hold these, not file
        // indices.
        const std::size_t at = plan.frames.size();
        switch (frame.type) {
        case FrameType::unknown:
            // Unsorted frames and darks without an exposure are warnings, since the rest can go
            // on; a light that can't be calibrated is an error, as its output would be missing.
            leave_out(frame,
                      "is of no kind of frame: its IMAGETYP names none" +
                          std::string(options.types ? ", nor does a rule of " + options.types->origin() : ""),
                      no_frame_type_code, false);
            break;
        case FrameType::bias: biases.push_back(at); break;
        case FrameType::dark:
            if (frame.exposure)
                darks[*frame.exposure].push_back(at);
            else
                leave_out(frame, "is a dark without an exposure (EXPTIME)", no_exposure_code, false);
            break;
        case FrameType::flat: flats[filter_key(frame.filter)].push_back(at); break;
        case FrameType::light: lights.push_back(at); break;
        }
        plan.frames.push_back(std::move(frame));
    }

    std::optional<std::size_t> bias;
    if (!biases.empty()) {
        // Taken before the push, so it is the index of the master about to be added. Masters are
        // added as bias, darks, flats, so one that refers to another comes after it.
        bias = plan.masters.size();
        PlannedMaster master;
        master.type = FrameType::bias;
        master.name = "masters/bias.fits";
        master.frames = biases;
        plan.masters.push_back(std::move(master));
    }
    std::vector<std::size_t> dark_masters;
    for (const auto &[seconds, frames] : darks) {
        dark_masters.push_back(plan.masters.size());
        PlannedMaster master;
        master.type = FrameType::dark;
        master.name = "masters/dark_" + safe_name(seconds_text(seconds)) + "s.fits";
        master.exposure = seconds;
        master.frames = frames;
        master.bias = bias;
        plan.masters.push_back(std::move(master));
    }
    std::map<std::string, std::size_t> flat_masters;  // by filter_key
    std::set<std::string> names;
    for (const auto &[key, frames] : flats) {
        PlannedMaster master;
        master.type = FrameType::flat;
        // The group is keyed by the folded filter, but its first frame's spelling is what the
        // master shows and is named by.
        master.filter = plan.frames[frames.front()].filter;
        // Two filters of one safe name ("B V", "B_V") each get a name of their own.
        const std::string base = master.filter.empty() ? "masters/flat" : "masters/flat_" + safe_name(master.filter);
        master.name = base + ".fits";
        // Insertion fails while the name is taken: "B V" gets masters/flat_B_V.fits, then "B_V"
        // gets masters/flat_B_V_2.fits.
        for (int n = 2; !names.insert(master.name).second; ++n)
            master.name = base + "_" + std::to_string(n) + ".fits";
        master.frames = frames;
        master.bias = bias;
        // The first flat's exposure stands for the whole group when its dark is chosen; without
        // one, the master has no dark.
        if (const std::optional<double> seconds = plan.frames[frames.front()].exposure)
            master.dark = nearest_dark(plan.masters, dark_masters, *seconds);
        flat_masters[key] = plan.masters.size();
        plan.masters.push_back(std::move(master));
    }

    // Seeded with the masters' names, so that a light can't be planned over a master.
    std::set<std::string> outputs;
    for (const PlannedMaster &master : plan.masters)
        outputs.insert(master.name);
    for (const std::size_t l : lights) {
        PlannedFrame &frame = plan.frames[l];
        // A light without a filter has the empty key and so matches only flats without one.
        const auto flat = flat_masters.find(filter_key(frame.filter));
        if (flat == flat_masters.end()) {
            leave_out(frame,
                      "has no master flat of its filter " +
                          (frame.filter.empty() ? std::string("(none)") : "\"" + frame.filter + "\""),
                      no_flat_code, true);
            continue;
        }
        // The exposure matters only when there is a dark to choose; with no dark masters, a light
        // without one goes on.
        if (!dark_masters.empty() && !frame.exposure) {
            leave_out(frame, "has no exposure (EXPTIME) to scale a dark by", no_exposure_code, true);
            continue;
        }
        frame.bias = bias;
        frame.flat = flat->second;
        if (frame.exposure)
            frame.dark = nearest_dark(plan.masters, dark_masters, *frame.exposure);
        const std::string below = below_input(paths, frame.path);
        const std::size_t slash = below.rfind('/');
        // The folder part keeps its slash and the extension is replaced: "night1/a.x" becomes
        // "night1/a.fits".
        frame.output = (slash == std::string::npos ? "" : below.substr(0, slash + 1)) + stem_of(below) + ".fits";
        // The first light to claim a name keeps it. A later one is left out but still has its
        // output and masters set, so left_out has to be looked at first.
        if (!outputs.insert(frame.output).second)
            leave_out(frame, "would be written as " + frame.output + ", as another output is",
                      same_output_code, true);
    }
    return plan;
}

std::vector<FitsCard> light_cards(const Header &header, const Calibration &calibration, FitsCardOptions card_options,
                                  std::vector<Finding> &matched)
{
    // card_options is a copy, so the caller's cards are untouched. Added before both uses below,
    // this card reaches the written header and the matching alike.
    card_options.user_cards.push_back(user_card("IMAGETYP=light"));
    std::vector<FitsCard> cards = fits_cards(header, card_options);
    const std::vector<FitsCard> masters = calibration_cards(calibration);
    cards.insert(cards.end(), masters.begin(), masters.end());
    matched = calibration.match(header, card_options.keywords, &card_options.user_cards);
    cards.push_back(match_card(matched));
    return cards;
}

CombineOptions master_combine_options(const PlannedMaster &master)
{
    CombineOptions options;
    options.method = CombineMethod::median;
    options.rejection = Rejection::sigma;
    // Flats can differ in brightness from one to the next, so they are brought to a common median
    // before outliers are rejected. In biases and darks the level itself is the signal, and
    // scaling would distort it.
    options.scaling = master.type == FrameType::flat ? Scaling::median : Scaling::none;
    options.type = master.type;
    return options;
}

Master master_of(const PlannedMaster &planned, const Combined &combined, const std::vector<FitsCard> &cards)
{
    Master master;
    master.name = planned.name;
    master.width = combined.width;
    master.height = combined.height;
    master.pixels.assign(combined.pixels.begin(), combined.pixels.end());
    master.exposure = planned.exposure;
    // Values are carried over as text, numbers included; cards of other kinds are dropped.
    for (const FitsCard &card : cards)
        switch (card.kind) {
        case FitsCard::Kind::integer: master.keywords.emplace_back(card.keyword, std::to_string(card.integer)); break;
        case FitsCard::Kind::real: master.keywords.emplace_back(card.keyword, format::exact_text(card.real)); break;
        case FitsCard::Kind::text: master.keywords.emplace_back(card.keyword, card.text); break;
        default: break;
        }
    return master;
}

} // namespace pxf
