// What the single-file and the batch form of pxf export share: the options
// of the command line and the export of one file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pxf/calibrate.h>
#include <pxf/fits_cards.h>
#include <pxf/keywords.h>

#include "subcommands/export_image.h"
#include "subcommands/keyword_options.h"
#include "runner/path_options.h"

namespace pxf_command {

class OutputFolder;

enum class Format { fits, png };

struct ExportOptions {
    std::vector<std::string> inputs; // as given: files, folders, "-"
    FileList list;                   // --files-from
    bool quiet = false;              // a batch's warnings only counted
    std::string report = "text";     // a batch's report: text or jsonl
    std::string input;               // the file of this export
    std::string output;              // OUT, OUTDIR/ or "-"
    std::int32_t image = 0;
    bool all = false;
    bool minimum = false;
    std::string stretch;
    int depth = 0; // 0 when not given
    bool force = false;
    std::string format;   // --format: "", "fits" or "png"
    std::string compress; // --compress: "", "none", "gzip" or "rice"
    // --keywords FILE, --no-keywords and --keyword KEY=VALUE, as given and
    // as read; the map in force for this export's file (export_file sets it).
    KeywordArgs keyword_args;
    std::shared_ptr<RunKeywords> keywords;
    std::shared_ptr<const pxf::KeywordMap> keyword_map;
    std::vector<pxf::FitsCard> user_cards;
    bool wcs = false; // --wcs
    // --bias, --dark and --flat, as given and as read.
    std::string bias, dark, flat;
    bool strict = false; // --strict: a master's warning of how it suits a frame refuses the frame
    std::shared_ptr<const pxf::Calibration> calibration;
    std::string masters_recipe; // the digest of the masters' pixels (export_recipe.h)
    int jobs = 1;
    // A batch's --tree (each file below the folder of its input, as it
    // lies below the input) and --update (an output is left as it is when
    // it is not older than its input and holds the recipe that this export
    // would give it).
    bool tree = false;
    bool update = false;
    // --plain-names: a batch's outputs named after their files alone, with
    // no ".image1" or ".min" (one image of each file, under one name).
    bool plain_names = false;
    // Leave the file neither synced nor in place, for the batch to settle
    // with others (OutputFile::defer).
    bool defer = false;
    // The batch's folder, opened once, and the name of this export's file
    // in it; the single-file form opens the folder of output itself.
    std::shared_ptr<const OutputFolder> folder;
    std::string output_name;
};

// The name that stands for "-" in messages.
inline std::string shown_path(const std::string &path, const char *stream)
{
    return path == "-" ? stream : path;
}

// Whether name ends in suffix (lower case), in any case; whether it is a
// plain FITS file's name (.fits, .fit or .fts).
bool ends_with(const std::string &name, const char *suffix);
bool fits_name(const std::string &name);

// The status of a frame of another size than the masters: the run's fault,
// and the single-file form's exit status.
inline constexpr int unfit_masters_status = 2;
// The status of an export that --update found up to date (a batch's only,
// never a process's).
inline constexpr int up_to_date_status = 3;

// Exports options.input to options.output, a file or "-", and gives its
// status (0, 1, unfit_masters_status or up_to_date_status); the lines that
// the single-file form writes on standard error (its failure, or what it
// passed over) go to messages.
int export_file(const ExportOptions &options, Format format, Compression compression, std::string &messages);

// Loads the writer of the format now, so that the workers of a batch share
// the loaded module; throws ExportError.
void load_writer(Format format);

// The batch form: every file of options.inputs into the folder
// options.output; its status.
int run_batch(const ExportOptions &options, Format format, Compression compression);

// Whether an export to name is the batch form: OUT names a folder, by a
// slash at its end (a name without one is a file, even that of a folder,
// which then fails as any OUT that cannot be put in place).
bool names_folder(const std::string &name);

} // namespace pxf_command
