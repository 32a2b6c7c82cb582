// Standard FITS keywords of a PXF header: which keyword that astronomy
// software reads (EXPTIME, DATE-OBS, FILTER, ...) a header line's value
// has, and that value as the line writes it.  Installed, this header is
// <pxf/keywords.h>, in libpxf.
//
//     #include <pxf/keywords.h>
//
//     pxf::File file = pxf::File::open("i01f0005.pxf");
//     if (std::optional<pxf::KeywordValue> exposure = pxf::keyword_value(file.header(), "EXPTIME"))
//         std::cout << exposure->number << " s, from line " << exposure->line << '\n';  // 12.5 s, line 9
//     for (const pxf::KeywordValue &value : pxf::keyword_values(file.header()))
//         std::cout << value.keyword << " = " << value.shown() << '\n';
//
// The format fixes a line's place, not its name: a camera names its lines
// as it likes.  A line is known by its name as cameras write it, compared
// without case or punctuation, with the usual abbreviations written out
// and its unit apart ("exposure time (s)", "Exp. time [s]", "EXPTIME",
// "ExposureTime in sec", "CCD-TEMP"), against the spellings of one table,
// standard_keywords().  A unit, when the name gives one, must be one the
// keyword is measured in (a right ascension in hours is not taken for
// degrees); a date's or time's unit is its time scale ("JD (UTC)", "Date-obs
// UT"), and a scale other than UTC is no match.  A camera that names its
// lines otherwise gives a KeywordMap: line number or name to keyword.
//
// Values are the numbers the lines write (HeaderLine::exact), never the
// reader's single-precision ones.  Each keyword comes from one line, the
// first that has it; a line whose value cannot be one of its keyword (a
// text for EXPTIME, a date that is no date) has none.  Derived values follow
// the line they come from: MJD-OBS after JD, from the same number.  A
// DATE-OBS of a date alone takes the time of a TIME-OBS line ("Date" and
// "Time (UT)").  A date or time that no rule reads, and a JD, MJD-OBS and
// DATE-OBS that disagree, are warnings (keyword_findings).
//
// Everything here is a function of its arguments: no state, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pxf/file.h>

namespace pxf {

// What value a keyword takes.
enum class KeywordType {
    number, // an integer or real line's number
    text,   // a text line's text
    date,   // a text line's date and time, as FITS writes it ("2026-11-30T21:14:05")
    time,   // a text line's time of day, as FITS writes it ("21:14:05")
};

// One row of the table.
struct StandardKeyword {
    const char *keyword;           // "EXPTIME"
    KeywordType type;
    const char *meaning;           // "exposure time", for people
    std::vector<std::string> names;  // spellings, as names are compared ("exposure time", "exptime")
    std::vector<std::string> units;  // the units a name may give, as compared ("s", "sec"); none: any
};

// The table, in the order of the manual.
const std::vector<StandardKeyword> &standard_keywords();
// The abbreviations of words that names are compared with written out,
// each with its word: ("exp", "exposure"), ("temp", "temperature"), ...
const std::vector<std::pair<std::string, std::string>> &name_abbreviations();

// A line's name as the table compares names, and the unit it gives.  The
// name: lower case, words run together split ("CCDTemperature"), every
// ASCII character but letters and digits as a blank ('.', ':', '#', '_',
// '-'), blanks single and none at either end, the abbreviations of
// name_abbreviations() written out.  The unit: the last one in parentheses or
// brackets, else one written "in s", "/s" or "e-/s" at the end, else a
// time scale as the first or last word ("Date-obs UT", "UTC date"); lower
// case without blanks or points, each part in one spelling ("sec" "s",
// "e-" "e", "pixel" "px", "°C" "c", "UT" "utc"), the parts after the
// first '/' in order.  ("Exp._Time [Sec]" -> "exposure time", "s";
// "dark current [e-/px/s]" and "dark current (e/s/pixel)" -> "dark
// current", "e/px/s".)
std::pair<std::string, std::string> compared_name(std::string_view name);

// The keywords that no header line and no user gets a card of, because a
// FITS reader takes them for more than a value: those that give a FITS
// file its structure (SIMPLE, BITPIX, NAXISn, BZERO, ...), those of the
// binary-table convention (TFIELDS, TTYPEn, TZEROn, ...), those of the
// tiled image compression (ZIMAGE, ZBITPIX, ZTILEn, ZZERO, ...) and of
// fpack's directives (FZALGOR, FZTILE, ...), under which CFITSIO and
// astropy write and read a .fits.fz image, and those that pxf writes
// itself (ORIGIN, CREATOR, and PXFn for a line without a keyword of its
// own).  A line named so gets PXFnn.
struct ReservedKeyword {
    const char *keyword;     // "NAXIS", "TTYPE"
    bool numbered;           // the keyword followed by digits: NAXISn, TTYPEn
    const char *convention;  // what reserves it, as the manual groups them
};
const std::vector<ReservedKeyword> &reserved_keywords();
// Whether keyword (in capitals) is one of them.
bool reserved_keyword(std::string_view keyword);

// Whether a keyword can be written as a card of its own: 1 to 8 of the
// characters A-Z, 0-9, '-' and '_', and not reserved (above).  why, when
// given, says what is wrong.
bool usable_keyword(std::string_view keyword, std::string *why = nullptr);

// A map from lines to keywords, for a camera whose names the table does
// not know: a line by its number or by its name (compared as above).
class KeywordMap {
public:
    // Text of lines "LINE = KEYWORD", LINE a number 1 ... 37 or a line's
    // name; blank lines and lines from '#' on are comments.  Throws Error
    // (origin, its line number, why) for a line that is no such line, or
    // whose keyword is not usable.
    static KeywordMap parse(std::string_view text, const std::string &origin);
    // The file read and parsed; throws Error also when it cannot be read.
    static KeywordMap read(const std::string &path);

    // Throw Error (origin "", line 0) for a keyword that is not usable or
    // a line number outside 1 ... 37.
    void add(int line, const std::string &keyword);
    void add(const std::string &name, const std::string &keyword);

    // The keyword the map gives a line, "" when none.
    std::string keyword_of(const HeaderLine &line) const;
    bool empty() const noexcept { return by_line_.empty() && by_name_.empty(); }

    // Where the map comes from: parse's origin, read's path.
    const std::string &origin() const noexcept { return origin_; }
    // A warning (FindingCode::unmatched_map_line) for each line of the map whose
    // name no line of header has, so that a typo in the map does not pass
    // unseen; its line is the map's line (0 for one added), its text names
    // the name and file, the header's file as it is to be shown.
    std::vector<Finding> unmatched(const Header &header, const std::string &file) const;

private:
    struct Named {
        std::string name;     // as compared
        std::string keyword;
        int row = 0;          // the map's line, 0 for one added
        std::string written;  // as the map writes it
    };
    std::vector<std::pair<int, std::string>> by_line_;
    std::vector<Named> by_name_;
    std::string origin_;
};

// Why a real line has no value in double precision, the one rule for
// every value that pxf gives of a line (a card, a cell of the table):
// "TEXT overflows double precision" when it read as an infinity, "TEXT
// underflows double precision to 0" when it read as 0 though a digit of
// its number is not 0; "" for any other line.  TEXT is the part of the
// line's value text that the read looks at, without blanks around it.
std::string unheld_real(const HeaderLine &line);

// A line's keyword: the map's, else the table's; "" for none.  Says
// nothing of whether the line's value suits it (keyword_values does).
std::string standard_keyword(const HeaderLine &line, const KeywordMap *map = nullptr);

// The line a key names, the one rule of the table's -k and Python's
// header[...]: a field ("real09", "width"); a FITS keyword in any case, the
// line that the map (before the table) gives it, of those the first whose
// value reads; a line's name as written, else in any case.  nullptr for
// none.  line_keywords, when given, is standard_keyword(line, map) of each
// line (KeywordMemo's), so that the names are not matched again.
// (Defined beside the maps in force, keyword_maps.cpp.)
const HeaderLine *line_of_key(const Header &header, std::string_view key, const KeywordMap *map = nullptr,
                              const std::vector<std::string> *line_keywords = nullptr);

// A keyword's value from a header.
struct KeywordValue {
    std::string keyword;    // "EXPTIME"
    int line = 0;           // the line it comes from
    std::string name;       // that line's name
    enum class Kind { integer, real, text } kind = Kind::text;
    std::int64_t integer = 0;
    double number = 0;      // the number the line writes (also for an integer)
    std::string text;       // a text as the line holds it; a date as FITS writes it
    std::string comment;    // "line 9: exposure time (s)", or what it is made from

    // The value as text: the number as the shortest text that reads back
    // as it, or the text.
    std::string shown() const;
};

// Every keyword the header's lines give, in line order, each once; a
// line's derived keywords right after it (MJD-OBS after JD; TIMESYS, the
// time scale, after the first of DATE-OBS and TIME-OBS).  Lines that did
// not read (malformed, cut) give none.  skip: keywords that are not to be
// taken (a user's own).
std::vector<KeywordValue> keyword_values(const Header &header, const KeywordMap *map = nullptr,
                                         const std::vector<std::string> &skip = {});
// Whether a line of DATE-OBS, TIME-OBS, JD or MJD-OBS (the map's keyword,
// else the table's) has a value that no rule reads as one: a text line of
// a date or time that is none ("01.13.2026", "yesterday"; a blank text is
// no value to read), and a line the map gives the keyword whose kind
// cannot hold it (a number for a date, a text for a JD; by its name alone
// such a line is one of another meaning).  Such a line gives no card at
// all: its warning says why.
bool unread_date(const HeaderLine &line, const KeywordMap *map = nullptr);

// What the header's lines mean that a user should hear of, as warnings of
// the codes of <pxf/findings.h>, in line order, each led by its lines as
// pxf check writes them:
//   unread-date     a line as unread_date() says (finding.line that line);
//   dates-disagree  JD, MJD-OBS and DATE-OBS (the first line of each) more
//                   than a second apart, naming both lines; a DATE-OBS of a
//                   date alone holds every time of that day.
// Lines that did not read give none (their reading's findings tell).
std::vector<Finding> keyword_findings(const Header &header, const KeywordMap *map = nullptr);

// pxf check's findings of a file: its reading's (File::check, pxf::check
// of <pxf/file.h>) and its keywords' (keyword_findings with the map), each
// of these among the header's at its line; those that options show.  The
// path form gives the failure to open as pxf::check does, and leaves the
// header's lines to the cache.
std::vector<Finding> check_with_keywords(const File &file, ValueCache &cache, const CheckOptions &options,
                                         const KeywordMap *map = nullptr);
std::vector<Finding> check_with_keywords(const std::string &path, ValueCache &cache, const CheckOptions &options,
                                         const KeywordMap *map = nullptr);

// The seconds from 1970-01-01T00:00:00 UTC of a date and time as FITS
// writes it ("2026-11-30T21:14:05", "2026-11-30 21:14:05.25", a trailing
// "Z", a date alone at midnight), on the calendar of keyword_values'
// dates; nothing for any other text.
std::optional<double> utc_seconds(std::string_view date);

// One keyword's value, or nothing.
std::optional<KeywordValue> keyword_value(const Header &header, std::string_view keyword,
                                          const KeywordMap *map = nullptr);

} // namespace pxf
