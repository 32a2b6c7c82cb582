// pxf::combine: one master frame from many PXF frames, pixel by pixel, in
// memory bounded by the caller's budget whatever the number of frames.
// Installed, this header is <pxf/combine.h>.
//
//     #include <pxf/combine.h>
//
//     pxf::Frames night = pxf::open_frames({"night"});  // its frames, checked
//     for (const pxf::LeftOut &left : night.left_out)
//         std::cerr << left.path << ": " << left.finding.text << '\n';
//     pxf::CombineOptions options;
//     options.method = pxf::CombineMethod::median;
//     options.rejection = pxf::Rejection::sigma;   // 3 and 3 sigma
//     options.memory = 256 << 20;
//     options.threads = 8;
//     pxf::Combined master = pxf::combine(night.files, options);  // master.pixels: height x width
//
// How.  Each frame is opened once by its caller; the combine reads the
// frames' rows in bands through File::read_rows, every frame's band of the
// same rows at once.  Frames unscaled (the usual bias and dark) are
// combined many columns at a time in their own integer type, with vector
// instructions chosen for the processor at run time (up to 1024 frames);
// scaled ones pixel by pixel in double precision.  Both give the same
// bits.  Threads take bands in turn.  What it holds is the output (and the
// count map) plus one band of every frame per thread: the bands are as
// tall as the memory left allows, up to 1 MiB or 64 KiB of each frame
// (whichever is more), and fewer threads run when even one row each does
// not fit.
//
// The definitions, for the n values of one pixel (each frame's value times
// its scale):
// - median: the middle value of the values kept, the mean of the two middle
//   ones for an even count; mean: their sum over their count; sum: their
//   sum.  A pixel that keeps no value is NaN (count 0).
// - Rejection::sigma: one pass.  The centre is the median of all n values,
//   the spread their standard deviation (over n, not n - 1); a value below
//   centre - sigma_low x spread or above centre + sigma_high x spread is
//   left out, one on either bound is kept.
// - Rejection::minmax: the reject_low lowest and reject_high highest values
//   are left out (of equal values, which ones does not change the result).
// - Scaling::exposure multiplies frame i by e1 / ei, Scaling::median by
//   m1 / mi: ei is the frame's exposure (exposure()), mi the median of all
//   its pixels, 1 the first frame.  So the master keeps the first frame's
//   level and units.  Rejection is applied to the scaled values.
//
// Errors.  Options out of range throw std::invalid_argument, as do a
// budget too small for the output and a row of every frame, and a pixel
// that keeps values but combines to one the output cannot hold (inf, or
// past float's range); a frame of another width, height or pixel type than
// the first, or without the image, or whose scale is no normal number
// (scale-out-of-range), a pxf::Error that names it; a failed read the
// pxf::Error of the read.  Threads that the system refuses leave the work
// to fewer, down to the calling thread alone.
// Nothing is written to the output after a failure is known; nothing is
// printed.  The combine keeps no global state: any number may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <pxf/file.h>
#include <pxf/fits_cards.h>
#include <pxf/frame_types.h>
#include <pxf/keywords.h>
#include <pxf/walk.h>

namespace pxf {

class Calibration;

enum class CombineMethod { median, mean, sum };
enum class Rejection { none, sigma, minmax };
enum class Scaling { none, exposure, median };

struct CombineOptions {
    CombineMethod method = CombineMethod::median;
    Rejection rejection = Rejection::none;
    double sigma_low = 3;   // Rejection::sigma, in standard deviations
    double sigma_high = 3;
    int reject_low = 1;     // Rejection::minmax, values left out of each pixel
    int reject_high = 1;
    Scaling scaling = Scaling::none;
    const KeywordMap *keywords = nullptr;  // for the exposure of a camera the table does not know
    // Masters (a bias, a dark: <pxf/calibrate.h>) that each frame is
    // calibrated with before it is combined, so that a master dark holds
    // no bias and a master flat neither bias nor dark, as ccdproc's recipe
    // makes them; null for none.  Scaling::median then takes the medians
    // of the calibrated frames.
    const Calibration *calibration = nullptr;
    // What the master is, for its IMAGETYP ("master dark"); unknown: what
    // the frames' own IMAGETYP says when they all say one kind.
    FrameType type = FrameType::unknown;
    // The map in force of each frame, when the frames' maps differ (a
    // night's pxf-keywords each); keywords when not given.
    std::function<const KeywordMap *(const File &)> keywords_of;
    const std::vector<FitsCard> *user_cards = nullptr;  // a user's EXPTIME wins over each frame's
    // The map in force for a frame: keywords_of's, else keywords.
    const KeywordMap *map_for(const File &file) const { return keywords_of ? keywords_of(file) : keywords; }
    std::int64_t image = 1; // the image of each frame, from 1
    std::size_t memory = std::size_t{256} << 20;  // the most the combine holds, its output included
    int threads = 1;
    bool count = false;     // also the map of how many values each pixel kept
    // Called on the calling thread now and then with the rows done so far
    // and all rows; may be empty.
    std::function<void(std::int64_t done, std::int64_t rows)> progress;
};

// The master: height rows of width pixels, the first row first.
struct Combined {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<float> pixels;
    std::vector<std::uint16_t> count;  // with CombineOptions::count
    std::vector<double> scales;        // each frame's factor (1 without scaling)
};

// The frames of paths as pxf check walks them (a folder stands for its PXF
// files), each opened once and checked: a path that gives no file, cannot
// be opened or has a finding that is an error is left out, with its first
// such finding (Finding::line and text as pxf check gives them).  That a
// file holds fewer images than vorne_pxf reads is no error here when it
// holds image `image`.  A file met again (the same device and inode, by
// any path) is left out with a warning, code "repeated-frame": "is the
// same file as PATH", the path it came by first.  A malformed value of a
// line that the geometry does not need (pxf::value_error) leaves its frame
// in: the frame is combined, and the error comes back as a warning
// (pxf::value_warning) in `noted`.
struct LeftOut {
    std::string path;
    Finding finding;
};
struct Frames {
    std::vector<File> files;
    std::vector<LeftOut> left_out;  // in the walk's order
    std::vector<LeftOut> noted;     // frames combined with a line left without value, in the walk's order
};
Frames open_frames(const std::vector<std::string> &paths, std::int64_t image = 1, int threads = 1);

// Combines image options.image of every file into float pixels.
Combined combine(const std::vector<File> &files, const CombineOptions &options);

// The same into the caller's buffers, each of width x height elements
// (count may be null unless options.count); the budget counts them too.
// Gives each frame's scale.
std::vector<double> combine_into(const std::vector<const File *> &files, const CombineOptions &options,
                                 float *pixels, std::uint16_t *count, std::size_t elements);
std::vector<double> combine_into(const std::vector<const File *> &files, const CombineOptions &options,
                                 double *pixels, std::uint16_t *count, std::size_t elements);

// What combine_into refuses before it reads a pixel, for a caller to ask
// before it allocates the output: the options, the frames (as the first),
// masters that do not fit a frame or cannot be scaled to it, darks of
// mixed exposures without Scaling::exposure (code "mixed-exposures":
// their master would have no one exposure to be scaled by), and a budget
// that holds the output of pixel_bytes a pixel (4 for float, 8 for
// double; 2 more for the count map) and one row of every frame besides.
// Throws as combine_into does.
void check_combine(const std::vector<const File *> &files, const CombineOptions &options, std::size_t pixel_bytes);

// A frame's exposure: EXPTIME as the user's card (user_cards, a number)
// gives it for every frame, else as the keyword table (or the map) finds
// it; nothing when no line gives it or its number is not positive.
std::optional<double> exposure(const Header &header, const KeywordMap *map = nullptr,
                               const std::vector<FitsCard> *user_cards = nullptr);

// What a master of these frames is: options.type, else the kind that
// every frame's IMAGETYP names, else unknown.
FrameType master_type(const std::vector<const File *> &files, const CombineOptions &options);

// The FITS cards of a master frame made of files: the keyword cards of the
// first frame (with card_options' map and user cards; its image and file
// are set here), IMAGETYP "master bias", "master dark" or "master flat"
// (master_type; a user's IMAGETYP wins), no EXPTIME when the frames'
// exposures differ and are not scaled to the first's, the masters they
// were calibrated with (CALBIAS, CALDARK with CALDEXP and CALDBIAS, as an
// export names them), NCOMBINE, COMBMETH, COMBREJ with the sigma bounds
// (COMBSLO, COMBSHI) or the values left out (COMBNLO, COMBNHI), COMBSCAL,
// COMBIMG, then a HISTORY card per frame: "pxf combine: PATH" and, when
// scaled, " x SCALE".
std::vector<FitsCard> combine_cards(const std::vector<const File *> &files, const CombineOptions &options,
                                    const std::vector<double> &scales, FitsCardOptions card_options = {});

// The median of every pixel of an image, read in bands within memory
// bytes, its histograms (512 KiB, 1 MiB for 32-bit pixels) included, and
// one row at least (the mean of the two middle values for an even count).
double image_median(const File &file, std::int64_t image, std::size_t memory = std::size_t{64} << 20);

// A size in bytes as a user writes it: digits and an optional K, M, G or T
// (powers of 1024, either case); throws std::invalid_argument.
std::size_t memory_size(const std::string &text);

// The names of the options' values as the command line and the FITS cards
// write them ("median", "sigma", "exposure").
const char *name_of(CombineMethod method);
const char *name_of(Rejection rejection);
const char *name_of(Scaling scaling);

} // namespace pxf
