// A night reduced: which frames make which masters, and which masters
// calibrate each science frame.  Installed, this header is <pxf/reduce.h>,
// in libpxf; `pxf reduce` and Python's pxf.reduce() carry the plan out
// with the library's combine (<pxf/combine.h>) and Calibration.
//
//     #include <pxf/reduce.h>
//
//     pxf::ReducePlan plan = pxf::plan_reduction({"i01f0005.pxf"}, pxf::ReduceOptions{});
//     for (const pxf::PlannedFrame &frame : plan.frames)
//         std::cout << frame.path << ": " << (frame.left_out ? frame.left_out->text : frame.output) << '\n';
//
// The plan:
// - every frame opened and checked as a combine opens its frames
//   (open_frames): one with an error, without the image, or given twice
//   is left out with its finding;
// - its kind from its IMAGETYP, else the rules (frame_type); one of no
//   kind is left out;
// - one master bias of every bias frame; a master dark per exposure, of
//   bias-calibrated darks; a master flat per filter (FILTER, in any case,
//   blanks at its ends aside), of flats calibrated with the bias and the
//   dark nearest their exposure, scaled by their medians;
// - every light calibrated with the bias, the dark of its exposure if
//   there is one, else the nearest (by the ratio of the exposures) scaled
//   to it, and the flat of its filter; a light left out when there is no
//   flat of its filter, or darks but no exposure of its own to scale one by.
// A master is none where its kind has no frame: the lights are then
// calibrated without it (no bias, no dark), but never without a flat.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <pxf/calibrate.h>
#include <pxf/combine.h>
#include <pxf/frame_types.h>
#include <pxf/keywords.h>

namespace pxf {

struct ReduceOptions {
    const FrameTypeRules *types = nullptr;  // for frames that write no IMAGETYP
    // The map in force for a frame (its night's pxf-keywords, ...); none
    // when not given.  May throw, and the plan with it.
    std::function<const KeywordMap *(const File &)> keywords_of;
    const std::vector<FitsCard> *user_cards = nullptr;  // a user's FILTER or EXPTIME wins over each frame's
    int threads = 1;                        // of the frames' open and check
};

// A master to combine: its kind, its name below the output folder
// ("masters/bias.fits", "masters/dark_300s.fits", "masters/flat_V.fits"),
// the frames it is made of (indices of ReducePlan::frames), and the
// masters (indices of ReducePlan::masters, or none) its frames are
// calibrated with first.
struct PlannedMaster {
    FrameType type = FrameType::unknown;
    std::string name;
    std::optional<double> exposure;  // a dark's
    std::string filter;              // a flat's, as its first frame writes it
    std::vector<std::size_t> frames;
    std::optional<std::size_t> bias, dark;
};

// A frame of the night and what becomes of it.
struct PlannedFrame {
    std::string path;
    FrameType type = FrameType::unknown;
    std::optional<double> exposure;
    std::string filter;
    std::optional<std::size_t> file;  // of ReducePlan::files, when it opened
    // A light's calibrated frame, below the output folder ("m42/001.fits":
    // the tree below the input it was found in), and its masters.
    std::string output;
    std::optional<std::size_t> bias, dark, flat;
    // Why it is left out, as pxf check's findings say it (the text
    // without "; left out"), when it is.
    std::optional<Finding> left_out;
};

struct ReducePlan {
    std::vector<File> files;             // the frames that opened, open
    // Every frame: those that did not open or were refused at the open
    // first, then those that opened, each in the walk's order.
    std::vector<PlannedFrame> frames;
    std::vector<PlannedMaster> masters;  // the bias, the darks, the flats: in the order they are made
    // Frames kept with a line left without value (open_frames' noted):
    // a warning each.
    std::vector<LeftOut> noted;
};

// The codes of the frames left out beyond those of open_frames.
inline constexpr const char no_frame_type_code[] = "no-frame-type";
inline constexpr const char no_flat_code[] = "no-flat";
inline constexpr const char no_exposure_code[] = "no-exposure";
inline constexpr const char same_output_code[] = "same-output";

ReducePlan plan_reduction(const std::vector<std::string> &paths, const ReduceOptions &options);

// How a master of the plan is combined: the median with 3-sigma rejection
// and, for a flat, each frame scaled by its median (ccdproc's recipe);
// its type set; threads, memory and calibration the caller's.
CombineOptions master_combine_options(const PlannedMaster &master);

// A master as a calibration takes it: the combined pixels, its name, the
// exposure of a dark, and its cards' values as keyword and text.
Master master_of(const PlannedMaster &planned, const Combined &combined, const std::vector<FitsCard> &cards);

// The cards of a light calibrated with calibration: its own (card_options,
// with IMAGETYP "light" among the user's, as ccdproc's collections and
// IRAF's ccdred name a science frame), those of the masters
// (calibration_cards) and CALMATCH; matched gets the match's findings.
std::vector<FitsCard> light_cards(const Header &header, const Calibration &calibration, FitsCardOptions card_options,
                                  std::vector<Finding> &matched);

// A safe name of a file for a value (an exposure, a filter): letters,
// digits, '.', '+' and '-' kept, every other byte '_' ("R Bessell" ->
// "R_Bessell"); "" stays "".
std::string safe_name(const std::string &text);

} // namespace pxf
