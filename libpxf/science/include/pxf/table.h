// A night as a table: a row per file, a column per key.  Installed, this
// header is <pxf/table.h>, in libpxf; `pxf info --table` and Python's
// pxf.table() take their values from here.
//
//     #include <pxf/table.h>
//
//     pxf::ValueCache cache;
//     for (const std::string path : {"i01f0005.pxf"}) {
//         pxf::TableRow row = pxf::table_row(path, pxf::default_table_keys(), cache);
//         for (const pxf::TableValue &value : row.values)
//             std::cout << value.text << '\t';
//         std::cout << '\n';
//     }
//
// A key is, tried in this order:
// - one of the table's own: "file", "size" (width x height, "40x30"),
//   "bytes" (the file's size), "images" (whole ones), "verdict" ("ok",
//   "warning" or "error", as pxf check judges the file), and the statistics
//   of image 1: "pixels", "minimum", "maximum", "median", "mean", "std",
//   "mad_std", "clipped_pixels", "clipped_mean", "clipped_median",
//   "clipped_std", "saturated"; "type", the kind of frame (frame_type);
//   and the quality of image 1
//   (<pxf/quality.h>): "fwhm", "fwhm_arcsec", "ellipticity", "stars",
//   "sky", "sky_noise";
// - a field ("real09", "width", "pixel_type");
// - a FITS keyword that a user's card gives (--keyword KEY=VALUE): its
//   value for every file, over the lines';
// - a FITS keyword of the map in force or of the keyword table (EXPTIME,
//   DATE-OBS, FILTER, AIRMASS, CCD-TEMP, SATURATE, ...), in any case;
// - a line's name, as the file writes it, else in any case.
// (The header's part of this rule is line_of_key, <pxf/keywords.h>.)
// A key that a file does not have, or whose line did not read (malformed,
// cut, past the line where the tools' read of the header stops,
// Header::value_stop_line()), has no value there.  A malformed value of
// another line than the width and height leaves its cell alone empty.
// Values are those that the lines write: a real the number its characters
// write (HeaderLine::exact), a text its bytes.  The statistics that
// estimate (mean, std, mad_std, clipped_mean, clipped_std) have the digits
// of single precision, as astropy prints a float32 column; the counts,
// extremes and medians are exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pxf/file.h>
#include <pxf/fits_cards.h>
#include <pxf/keywords.h>
#include <pxf/quality.h>
#include <pxf/frame_types.h>
#include <pxf/statistics.h>

namespace pxf {

struct TableValue {
    enum class Kind { none, integer, real, text };
    Kind kind = Kind::none;
    std::int64_t integer = 0;
    double real = 0;
    // A text's bytes as the header holds them; a number as the shortest
    // text that reads back as it; "" for none.
    std::string text;
    // Why the cell is empty or doubtful: the code of the first finding
    // (errors before warnings) about the line its value comes from, or
    // would come from ("malformed-value", "unread-date"); "" for none.
    // Only when the sources hold findings: table_row's always do.
    std::string mark;
};

// file, DATE-OBS, EXPTIME, FILTER, AIRMASS, CCD-TEMP, size, images, verdict.
const std::vector<std::string> &default_table_keys();

// The columns of a table of these keys (the default keys when none): led
// by "file" when none of them is "file", so that each row says which file
// it is, as fitsheader -t and dfits | fitsort do; with_file false leaves
// out every "file" but one that the keys name.
std::vector<std::string> table_columns(const std::vector<std::string> &keys, bool with_file = true);

// Why keys cannot head a table, "" when they can: an empty key, which
// names nothing (an empty line name is no name), or a key given twice,
// whose two columns would have one heading and a JSON object two members
// of one name.  Keys that differ only in case are two columns, each
// headed as given.
std::string table_keys_error(const std::vector<std::string> &keys);

// Whether a key's value needs the file's findings, or the pixels of its
// image 1.
bool table_key_needs_check(std::string_view key);
bool table_key_needs_pixels(std::string_view key);
// Whether it needs the quality of image 1 (its sources and sky).
bool table_key_needs_quality(std::string_view key);

// What the rows of one thread keep from file to file: the FITS keyword
// of each line name met, since the files of a night repeat their names
// and matching a name against the keyword table costs more than the rest
// of a row.  Its memory is bounded.  One thread at a time.
class KeywordMemo {
public:
    // standard_keyword(line, map) of each line, remembered by the lines'
    // names (and numbers, with a map, which may name a line by its number);
    // another map than the last forgets what was remembered.
    const std::vector<std::string> &keywords_of(const Header &header, const KeywordMap *map = nullptr);

private:
    const KeywordMap *map_ = nullptr;
    std::unordered_map<std::string, std::string> keywords_;
    // Those of the header before, whose names the next one mostly repeats.
    std::vector<std::string> names_, line_keywords_;
};

// What a file's row is made of: file is null when it could not be opened,
// findings when it was not checked, statistics when its pixels were not
// read (or could not be); memo, when given, speeds up the keywords.
struct TableSources {
    std::string path;
    const File *file = nullptr;
    const std::vector<Finding> *findings = nullptr;
    const Statistics *statistics = nullptr;
    KeywordMemo *memo = nullptr;
    int stop_line = -1; // the header's value_stop_line(), when known; -1 asks the header
    const std::vector<std::string> *line_keywords = nullptr; // memo's keywords_of(header, map), when known
    const KeywordMap *map = nullptr;             // the map in force, null for none
    const std::vector<FitsCard> *cards = nullptr;  // the user's own cards, which win
    const Quality *quality = nullptr;  // image 1's, when the keys need it and it was read
    const FrameTypeRules *type_rules = nullptr; // for a camera that writes no IMAGETYP
};

TableValue table_value(std::string_view key, const TableSources &sources);

// Whether a value is the one a user wrote: a number when wanted reads
// whole as the same number (300 is 300.0), a text when wanted is it in
// any case, blanks at either end aside; no value is nothing wanted.
bool value_matches(const TableValue &value, std::string_view wanted);

// A frame's kind: its IMAGETYP (as the keyword table finds it) when that
// names one (frame_type_of), else that of the first of sources.type_rules
// that holds, else unknown.  The table's key "type" is its name.
FrameType frame_type(const TableSources &sources);

// A file's row, opened, checked and read as far as the keys need.
struct TableRow {
    std::vector<TableValue> values;
    std::optional<File> file;          // the file, open
    std::optional<Error> open_error;   // or why it could not be opened
    // Those of the check when the keys needed them or a line of the header
    // does not read (Header::stop_line()), and those of keyword_findings:
    // the findings that mark the cells.
    std::vector<Finding> findings;
    std::optional<Error> pixel_error;  // image 1 could not be read for its statistics or quality
};
TableRow table_row(const std::string &path, const std::vector<std::string> &keys, ValueCache &cache,
                   KeywordMemo *memo = nullptr, const KeywordMap *map = nullptr,
                   const std::vector<FitsCard> *cards = nullptr, const FrameTypeRules *type_rules = nullptr);

} // namespace pxf
