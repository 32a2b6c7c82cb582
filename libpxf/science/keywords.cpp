/*
 * Turns the lines of a header into FITS keywords with values, and reports the dates among them
 * that do not read or disagree. A line's name is brought to one form by compared_name and looked
 * up in the map, when there is one, and then in the table. keyword_values goes through the lines
 * in order and gives a keyword to the first line whose value fits it, deriving TIMESYS and MJD-OBS
 * on the way. KeywordMap::parse builds the maps and refuses the reserved keywords. The tables are
 * constant; the one state that changes is a memo of names that each thread keeps in table_keyword.
 */
#include <pxf/keywords.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "format/shown_text.h"
#include "science/rule_files.h"

namespace pxf {

namespace {

using Type = KeywordType;

// Units as compared (compared_unit): each part of a unit in one spelling,
// those after the first '/' in order, so that "e-/pixel/sec" and "e/s/px"
// are one unit.
const std::vector<std::string> seconds = {"s"};
const std::vector<std::string> celsius = {"c"};
const std::vector<std::string> millimetres = {"mm"};
const std::vector<std::string> micrometres = {"um"};
const std::vector<std::string> degrees = {"deg"};
const std::vector<std::string> electrons = {"e"};
// Units are compared as whole texts with what compared_unit returns, so they must be written here
// in that form, with the parts after the first in alphabetical order. "e/px/s" below matches
// "e-/s/pixel", while an entry "e/s/px" would match nothing.
const std::vector<std::string> per_adu = {"e/adu"};
const std::vector<std::string> per_second = {"e/s", "e/px/s"};
const std::vector<std::string> counts = {"adu"};
const std::vector<std::string> arcsec_per_pixel = {"arcsec/px"};
const std::vector<std::string> metres = {"m"};
// A date or a time is "measured" in its time scale: the cameras' clocks
// keep UTC, which DATE-OBS's TIMESYS says, so another scale is no match.
const std::vector<std::string> utc = {"utc"};
// Two entries, because "JD (d)" carries a unit and "JD UTC" a scale, and compared_name returns
// either one as the unit.
const std::vector<std::string> days_utc = {"d", "utc"};

// The spellings of a unit's parts that cameras write, and the one the
// table compares.
const std::pair<const char *, const char *> unit_spellings[] = {
    {"sec", "s"}, {"secs", "s"}, {"second", "s"}, {"seconds", "s"},
    {"e-", "e"}, {"electron", "e"}, {"electrons", "e"},
    {"pixel", "px"}, {"pixels", "px"}, {"pix", "px"},
    {"°c", "c"}, {"ºc", "c"}, {"degc", "c"}, {"celsius", "c"},
    {"°", "deg"}, {"º", "deg"}, {"degree", "deg"}, {"degrees", "deg"},
    {"µm", "um"}, {"μm", "um"}, {"micron", "um"}, {"microns", "um"}, {"micrometre", "um"}, {"micrometres", "um"},
    {"micrometer", "um"}, {"micrometers", "um"},
    {"millimetre", "mm"}, {"millimetres", "mm"}, {"millimeter", "mm"}, {"millimeters", "mm"},
    {"counts", "adu"}, {"count", "adu"}, {"dn", "adu"},
    {"\"", "arcsec"}, {"as", "arcsec"}, {"asec", "arcsec"}, {"arcsecond", "arcsec"}, {"arcseconds", "arcsec"},
    {"metre", "m"}, {"metres", "m"}, {"meter", "m"}, {"meters", "m"},
    {"day", "d"}, {"days", "d"},
    {"ut", "utc"}, {"gmt", "utc"}, {"z", "utc"},
};

// Words that stand where a unit goes for a date or a time: its scale.
const char *const time_scales[] = {"ut", "utc", "gmt", "tt", "tai", "tdb", "tcb", "tcg", "ut1", "gps", "local", "lt"};

// The usual abbreviations of the words of line names, and the word the
// table compares.
const std::vector<std::pair<std::string, std::string>> abbreviations = {
    {"exp", "exposure"}, {"expo", "exposure"}, {"temp", "temperature"}, {"obj", "object"},
    {"no", "number"}, {"nr", "number"}, {"num", "number"}, {"det", "detector"}, {"sens", "sensor"},
    {"amb", "ambient"}, {"img", "image"}, {"dur", "duration"}, {"len", "length"}, {"pos", "position"},
    {"foc", "focus"}, {"sat", "saturation"}, {"bin", "binning"}, {"pix", "pixel"}, {"px", "pixel"},
    {"lat", "latitude"}, {"lon", "longitude"}, {"long", "longitude"}, {"elev", "elevation"},
    {"dec", "declination"}, {"decl", "declination"}, {"dia", "diameter"}, {"diam", "diameter"},
    {"hor", "horizontal"}, {"horiz", "horizontal"}, {"vert", "vertical"}, {"int", "integration"},
    {"rd", "read"}, {"instr", "instrument"}, {"inst", "instrument"}, {"tel", "telescope"},
    {"filt", "filter"}, {"typ", "type"}, {"apert", "aperture"}, {"ver", "vertical"}, {"abs", "absolute"},
};

// Names are kept as compared_name returns them: lower case, blanks between words, abbreviations
// written out. A line "Exp. Time" is looked up as "exposure time", so a name spelled "exp time"
// here would not be found. An empty list of units accepts a line with whatever unit it has. The
// unit lists must stand above this table, because objects of a file are initialised in the order
// of their definition.
const std::vector<StandardKeyword> table = {
    {"INSTRUME", Type::text, "instrument (camera)",
     {"instrument", "instrume", "camera", "camera name", "imager", "ccd"}, {}},
    {"TELESCOP", Type::text, "telescope", {"telescope", "telescop", "telescope name", "scope"}, {}},
    {"OBSERVER", Type::text, "observer", {"observer", "observers"}, {}},
    {"OBJECT", Type::text, "object observed", {"object", "object name", "target", "target name"}, {}},
    {"IMAGETYP", Type::text, "image type (light, bias, dark, flat)",
     {"image type", "imagetyp", "imagetype", "frame type", "frametype", "obstype"}, {}},
    {"EXPTIME", Type::number, "exposure time [s]",
     {"exposure time", "exposure", "exptime", "exposure length", "exposure duration", "integration time",
      "integration", "last exposure duration", "ccd exposure", "ccd exposure value"}, seconds},
    {"CCD-TEMP", Type::number, "detector temperature [C]",
     {"detector temperature", "ccd temperature", "ccdtemp", "ccd temperature value", "sensor temperature",
      "chip temperature", "camera temperature", "temperature"}, celsius},
    {"XBINNING", Type::number, "binning along the rows",
     {"binning x", "xbinning", "x binning", "xbin", "binx", "horizontal binning"}, {}},
    {"YBINNING", Type::number, "binning along the columns",
     {"binning y", "ybinning", "y binning", "ybin", "biny", "vertical binning"}, {}},
    {"FOCALLEN", Type::number, "focal length [mm]", {"focal length", "focallen"}, millimetres},
    {"APTDIA", Type::number, "aperture diameter [mm]", {"aperture", "aperture diameter", "aptdia"}, millimetres},
    {"XPIXSZ", Type::number, "pixel size along the rows [um]",
     {"pixel pitch x", "pixel size x", "xpixsz", "x pixel size", "pixel width", "ccd pixel size x"}, micrometres},
    {"YPIXSZ", Type::number, "pixel size along the columns [um]",
     {"pixel pitch y", "pixel size y", "ypixsz", "y pixel size", "pixel height", "ccd pixel size y"}, micrometres},
    {"GAIN", Type::number, "gain [e/ADU]", {"gain", "egain", "ccd gain", "electrons per adu"}, per_adu},
    {"RDNOISE", Type::number, "read noise [e]", {"read noise", "readout noise", "read out noise", "rdnoise"}, electrons},
    {"DARKCUR", Type::number, "dark current [e/s]", {"dark current", "darkcur"}, per_second},
    {"SATURATE", Type::number, "saturation level [ADU]",
     {"saturation", "saturate", "saturation level", "satlevel", "full well"}, counts},
    {"PIXSCALE", Type::number, "plate scale [arcsec/pixel]",
     {"plate scale", "pixscale", "pixel scale", "image scale"}, arcsec_per_pixel},
    {"AIRMASS", Type::number, "air mass", {"airmass", "air mass"}, {}},
    {"FILTER", Type::text, "filter", {"filter", "filter name", "band"}, {}},
    {"RA", Type::number, "right ascension of the image centre [deg]",
     {"right ascension", "ra", "ra deg", "pointing ra", "telescope ra"}, degrees},
    {"DEC", Type::number, "declination of the image centre [deg]",
     {"declination", "declination deg", "pointing declination", "telescope declination"}, degrees},
    {"POSANGLE", Type::number, "position angle [deg]",
     {"position angle", "posangle", "pa", "rotator angle", "sky angle"}, degrees},
    {"RADESYS", Type::text, "frame of RA and DEC", {"radesys", "radecsys", "coordinate frame", "reference frame"}, {}},
    {"EQUINOX", Type::number, "equinox of RA and DEC [yr]", {"equinox"}, {}},
    {"DATE-OBS", Type::date, "start of the exposure",
     {"date", "date obs", "dateobs", "observation date", "date time", "datetime", "start time", "date and time",
      "exposure start", "obs date", "timestamp"}, utc},
    {"TIME-OBS", Type::time, "start of the exposure, its time of day",
     {"time", "time obs", "obs time", "observation time", "ut", "utc"}, utc},
    {"JD", Type::number, "Julian date of DATE-OBS [d]", {"julian date", "jd", "julian day", "jd obs"}, days_utc},
    {"MJD-OBS", Type::number, "modified Julian date of DATE-OBS [d]",
     {"modified julian date", "mjd", "mjd obs"}, days_utc},
    {"OBSERVAT", Type::text, "observatory (site)", {"site", "observatory", "site name", "observat", "location"}, {}},
    {"SITELAT", Type::number, "latitude of the site [deg]", {"latitude", "site latitude", "sitelat"}, degrees},
    {"SITELONG", Type::number, "longitude of the site [deg, east]",
     {"longitude", "site longitude", "sitelong"}, degrees},
    {"SITEELEV", Type::number, "elevation of the site [m]",
     {"altitude", "elevation", "site elevation", "siteelev", "site altitude"}, metres},
    {"AMBTEMP", Type::number, "ambient temperature [C]",
     {"ambient temperature", "air temperature", "outside temperature", "ambtemp"}, celsius},
    {"FOCUSPOS", Type::number, "focuser position", {"focus position", "focuspos", "focuser position", "absolute focus position"}, {}},
};

// The time scale written beside DATE-OBS: the cameras' clocks keep UTC.
constexpr const char *time_scale = "UTC";
// The same as the table compares it.
constexpr const char *time_scale_unit = "utc";
// Taken off a JD to make an MJD-OBS in keyword_values and added to an MJD-OBS in
// dates_disagreeing, which compares both as Julian dates.
constexpr double mjd_zero = 2400000.5;

// Changes ASCII letters alone, whatever the locale, and leaves bytes of UTF-8 as they are. "°C"
// thus becomes "°c", which is how unit_spellings writes it.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string trimmed(std::string_view text)
{
    // The carriage return is cut as well, so that a row of a map that ends in CR LF gives the same
    // keyword as one that ends in LF. Text of blanks alone gives "".
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return "";
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The keyword must be in capitals as in the table. Null means that the table does not know it, as
// may be with a keyword from a map; value_of then accepts a number or a text.
const StandardKeyword *entry_of(std::string_view keyword)
{
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const StandardKeyword &k) { return keyword == k.keyword; });
    return found == table.end() ? nullptr : &*found;
}

// These complete the sentence "it is one of ..." that usable_keyword returns as its reason, so a
// new one has to fit there.
const char *const structure = "the keywords that give a FITS file its structure";
const char *const binary_table = "the keywords of the binary-table convention";
const char *const compression = "the keywords of the tiled image compression";
const char *const fpack = "fpack's directives";
const char *const own = "the cards that pxf writes itself";

// In the order of the manual.
const std::vector<ReservedKeyword> reserved = {
    {"SIMPLE", false, structure}, {"BITPIX", false, structure}, {"NAXIS", false, structure},
    {"NAXIS", true, structure}, {"EXTEND", false, structure}, {"BZERO", false, structure},
    {"BSCALE", false, structure}, {"BLANK", false, structure}, {"END", false, structure},
    {"COMMENT", false, structure}, {"HISTORY", false, structure}, {"CONTINUE", false, structure},
    {"HIERARCH", false, structure}, {"XTENSION", false, structure}, {"PCOUNT", false, structure},
    {"GCOUNT", false, structure}, {"GROUPS", false, structure}, {"CHECKSUM", false, structure},
    {"DATASUM", false, structure}, {"EXTNAME", false, structure}, {"EXTVER", false, structure},
    {"EXTLEVEL", false, structure}, {"INHERIT", false, structure}, {"LONGSTRN", false, structure},

    {"TFIELDS", false, binary_table}, {"THEAP", false, binary_table}, {"TTYPE", true, binary_table},
    {"TFORM", true, binary_table}, {"TUNIT", true, binary_table}, {"TSCAL", true, binary_table},
    {"TZERO", true, binary_table}, {"TNULL", true, binary_table}, {"TDISP", true, binary_table},
    {"TDIM", true, binary_table}, {"TBCOL", true, binary_table}, {"TDMIN", true, binary_table},
    {"TDMAX", true, binary_table}, {"TLMIN", true, binary_table}, {"TLMAX", true, binary_table},

    {"ZIMAGE", false, compression}, {"ZCMPTYPE", false, compression}, {"ZBITPIX", false, compression},
    {"ZNAXIS", false, compression}, {"ZNAXIS", true, compression}, {"ZTILE", true, compression},
    {"ZNAME", true, compression}, {"ZVAL", true, compression}, {"ZMASKCMP", false, compression},
    {"ZQUANTIZ", false, compression}, {"ZDITHER0", false, compression}, {"ZSIMPLE", false, compression},
    {"ZTENSION", false, compression}, {"ZEXTEND", false, compression}, {"ZBLOCKED", false, compression},
    {"ZPCOUNT", false, compression}, {"ZGCOUNT", false, compression}, {"ZHECKSUM", false, compression},
    {"ZDATASUM", false, compression}, {"ZTHEAP", false, compression}, {"ZZERO", false, compression},
    {"ZSCALE", false, compression}, {"ZBLANK", false, compression}, {"ZTABLE", false, compression},
    {"ZTILELEN", false, compression}, {"ZFORM", true, compression}, {"ZCTYP", true, compression},

    {"FZALGOR", false, fpack}, {"FZTILE", false, fpack}, {"FZQVALUE", false, fpack}, {"FZQMETHD", false, fpack},
    {"FZDTHRSD", false, fpack}, {"FZINT2F", false, fpack}, {"FZHSCALE", false, fpack},

    // PXFn: the card of a line that can have none of its own (PXF14); a
    // user's or a map's PXF14 would be a second card of that keyword.
    {"ORIGIN", false, own}, {"CREATOR", false, own}, {"PXF", true, own},
};

// True for the stem followed by one or more digits and nothing else: with the stem NAXIS, "NAXIS2"
// passes while "NAXIS" and "NAXISX" do not. That is why reserved lists NAXIS twice, once plain and
// once numbered.
bool numbered(std::string_view keyword, std::string_view stem)
{
    if (keyword.size() <= stem.size() || keyword.substr(0, stem.size()) != stem)
        return false;
    return std::all_of(keyword.begin() + static_cast<std::ptrdiff_t>(stem.size()), keyword.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The convention that reserves keyword, nullptr for none.
const char *reserved_by(std::string_view keyword)
{
    // A numbered entry matches its stem with digits and a plain entry the whole keyword: "PXF14"
    // is reserved through PXF, but "PXF" by itself is not.
    for (const ReservedKeyword &entry : reserved)
        if (entry.numbered ? numbered(keyword, entry.keyword) : keyword == entry.keyword)
            return entry.convention;
    return nullptr;
}

// The days of a month of the Gregorian calendar.
int days_in(int year, int month)
{
    // 2024 and 2000 have 29 days in February, 2026 and 1900 have 28. A month outside 1 to 12 would
    // fall through to 31, so fits_day tests the month before it calls this.
    if (month == 2)
        return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 29 : 28;
    return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

// The digits of text at [at, at + count) as a number, -1 when they are
// not all digits.
int digits_at(const std::string &text, std::size_t at, std::size_t count)
{
    // Text that ends too early gives -1 like text with other characters, which lets the callers
    // ask for a field before they have checked the length. In "2026-11" the two digits at 5 give
    // 11, and those at 8 give -1.
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The zones of UTC that cameras write after a time, longest first.
const char *const utc_zones[] = {" +00:00", "+00:00", " -00:00", "-00:00", " +0000", "+0000", " UTC", "UTC",
                                 " GMT", "GMT", " UT", "UT", " Z", "Z"};

// "21:14:05", "21:14:05.25", "21:14" (21:14:00) as FITS writes a time;
// "" for anything else, such as 24:00 or a leap second at another time
// than 23:59.
std::string fits_time(const std::string &time)
{
    const int hour = digits_at(time, 0, 2), minute = digits_at(time, 3, 2);
    // The length is tested before the colon at index 2 is read. Digits that are missing have come
    // back as -1 and fail the range tests.
    if (hour < 0 || hour > 23 || time.size() < 5 || time[2] != ':' || minute < 0 || minute > 59)
        return "";
    if (time.size() == 5)
        return time + ":00";
    const int second = digits_at(time, 6, 2);
    // At least six characters are left here, so index 5 exists. Second 60 passes at 23:59 alone,
    // where UTC puts its leap seconds: "23:59:60" is a time, "21:14:60" is none.
    if (time[5] != ':' || second < 0 || second > 60 || (second == 60 && (hour != 23 || minute != 59)))
        return "";
    if (time.size() == 8)
        return time;
    // The two digits of the seconds were found and the length is not 8, so index 8 exists.
    // "21:14:05." is refused, as a point needs a digit behind it.
    if (time[8] != '.' || time.size() == 9)
        return "";
    for (std::size_t i = 9; i < time.size(); ++i)
        if (time[i] < '0' || time[i] > '9')
            return "";
    return time;
}

// "2026-11-30" from "2026-11-30", "2026/11/30" or "30.11.2026", the
// first 10 characters of date; "" for anything else, such as February 30.
std::string fits_day(const std::string &date)
{
    int year, month, day;
    // Both separators must be the same, so "2026-11/30" is no day. What follows the tenth
    // character is not looked at here; date_parts judges it.
    if (date.size() >= 10 && (date[4] == '-' || date[4] == '/') && date[7] == date[4]) {
        year = digits_at(date, 0, 4), month = digits_at(date, 5, 2), day = digits_at(date, 8, 2);
    } else if (date.size() >= 10 && date[2] == '.' && date[5] == '.') {
        day = digits_at(date, 0, 2), month = digits_at(date, 3, 2), year = digits_at(date, 6, 4);
    } else {
        return "";
    }
    // A field that is not all digits arrives as -1 and fails here too. The month is checked before
    // days_in uses it.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > days_in(year, month))
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

// A date line's parts as FITS writes them, each "" where the text has
// none: a date alone, a time alone, or a date and a time after 'T' or a
// blank, in UTC (a Z, UT, UTC, GMT or +00:00 at the end, or no zone).
struct DateParts {
    std::string date;  // "2026-11-30"
    std::string time;  // "21:14:05.25"
};

// The parts of text, or none when no rule reads it.
std::optional<DateParts> date_parts(std::string_view text)
{
    // Cuts one zone off the end, then reads a day, a time, or both. "2026-11-30 21:14:05 UTC"
    // loses " UTC" and gives "2026-11-30" and "21:14:05". A zone other than UTC, as in
    // "21:14:05+01:00", is not cut, and fits_time then refuses the text, so that local time is not
    // taken for UTC.
    std::string date = trimmed(text);
    for (const char *zone : utc_zones) {
        const std::size_t length = std::strlen(zone);
        // The text must be longer than the zone, so that a value which is just "UT" is not
        // emptied. At most one zone is cut.
        if (date.size() > length && date.compare(date.size() - length, length, zone) == 0) {
            date.resize(date.size() - length);
            break;
        }
    }
    DateParts parts;
    parts.date = fits_day(date);
    if (parts.date.empty()) {
        // A time alone.
        if ((parts.time = fits_time(date)).empty())
            return std::nullopt;
        return parts;
    }
    // A day without a time: parts.time stays empty, which tells the callers that the whole day is
    // meant.
    if (date.size() == 10)
        return parts;
    // fits_day needed ten characters and a length of ten has returned, so index 10 exists. If it
    // is the last character, substr(11) is empty and fits_time refuses it.
    if ((date[10] != 'T' && date[10] != ' ') || (parts.time = fits_time(date.substr(11))).empty())
        return std::nullopt;
    return parts;
}

bool dated(const StandardKeyword *entry)
{
    // A null entry, for a keyword outside the table, counts as not dated.
    return entry != nullptr && (entry->type == Type::date || entry->type == Type::time);
}

// The keyword of a text line of DATE-OBS or TIME-OBS by what its value
// holds: a date, with or without its time, is DATE-OBS, a time alone
// TIME-OBS; "" when no rule reads it.  Other keywords stay.
std::string dated_keyword(const HeaderLine &line, const std::string &keyword)
{
    // A number keeps its keyword here, and value_of refuses it afterwards because the types
    // differ.
    if (!dated(entry_of(keyword)) || line.kind != ValueKind::text)
        return keyword;
    const std::optional<DateParts> parts = date_parts(line.text);
    // keyword_values passes over a line with an empty keyword, so a later line can still give the
    // date.
    if (!parts)
        return "";
    return parts->date.empty() ? "TIME-OBS" : "DATE-OBS";
}

// number rounded to `decimals` places after the point, as a decimal text
// of so many places reads.
double with_decimals(double number, int decimals)
{
    // Goes through decimal text so that the result is the very double which that decimal reads as,
    // without the tail that a subtraction in binary leaves behind.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, decimals).ptr;
    double back = number;
    std::from_chars(text, end, back);
    return back;
}

// The places after the point that the shortest text of number shows.
int decimals_of(double number)
{
    // "2461011.3375" has 4 places and "2461011" has 0. A number shown with an exponent gives -1,
    // and keyword_values then leaves its result unrounded.
    const std::string text = format::exact_text(number);
    if (text.find_first_of("eE") != std::string::npos)
        return -1;
    const std::size_t point = text.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

// Whether a number's text has a digit other than 0 (before any other
// character than digits, a point, blanks and a leading sign).
bool nonzero_digits(const std::string &number)
{
    // Stops at the exponent, whose digits say nothing about zero: "1e-400" is true at its first
    // character, "0.0e-400" is false on reaching the e. unheld_real uses this to tell a true 0
    // from an underflow.
    for (std::size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        if (c >= '1' && c <= '9')
            return true;
        const bool part = (c >= '0' && c <= '9') || c == '.' || c == ' ' || ((c == '+' || c == '-') && i == 0);
        if (!part)
            return false;
    }
    return false;
}

// stop: the header's value_stop_line().
bool line_read(const HeaderLine &line, int stop)
{
    return line.has_value() && (stop == 0 || line.number < stop);
}

std::string comment_of(const HeaderLine &line)
{
    return "line " + std::to_string(line.number) + ": " + format::escaped(line.name);
}

// The value of a line under keyword, if it can have it.
std::optional<KeywordValue> value_of(const HeaderLine &line, const std::string &keyword)
{
    // Nothing comes back when the line's kind does not suit the keyword, when a double cannot hold
    // the real, when a date does not read or when a text is blank. keyword_values does not mark
    // the keyword as taken in these cases, so a later line may still provide it.
    const StandardKeyword *entry = entry_of(keyword);
    KeywordValue value;
    value.keyword = keyword;
    value.line = line.number;
    value.name = line.name;
    value.comment = comment_of(line);
    const bool number = line.kind == ValueKind::integer || line.kind == ValueKind::real;
    // A keyword of type number takes integers and reals, the other types take texts. A gain line
    // that says "high" gives no GAIN. For a keyword outside the table there is no type to compare.
    if (entry != nullptr && (entry->type == Type::number) != number)
        return std::nullopt;
    if (line.kind == ValueKind::integer) {
        value.kind = KeywordValue::Kind::integer;
        value.integer = line.integer;
        // Filled beside integer, so that code such as the MJD-OBS derivation can read number
        // without asking for the kind.
        value.number = line.integer;
    } else if (line.kind == ValueKind::real) {
        // An infinity, or a 0 that stands for an underflow, would look like a measured value, so
        // such a line gives none.
        if (!std::isfinite(line.exact) || !unheld_real(line).empty())
            return std::nullopt;
        value.kind = KeywordValue::Kind::real;
        value.number = line.exact;
    } else {
        value.text = line.text;
        if (dated(entry)) {
            const std::optional<DateParts> parts = date_parts(line.text);
            // TIME-OBS needs a time alone and a date keyword needs a date. A text that holds the
            // other thing gives no value here.
            if (!parts || parts->date.empty() != (entry->type == Type::time))
                return std::nullopt;
            value.text = parts->date.empty() ? parts->time : parts->date + (parts->time.empty() ? "" : "T" + parts->time);
        }
        // Blank text is no value; otherwise an empty field would take the keyword from a later
        // line that is filled in.
        if (value.text.find_first_not_of(' ') == std::string::npos)
            return std::nullopt;
    }
    return value;
}

bool is_upper(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool is_lower(char c)
{
    return c >= 'a' && c <= 'z';
}

// The words of text, split at blanks.
std::vector<std::string> words_of(std::string_view text)
{
    // Several blanks in a row give no empty words: "a  b" gives "a" and "b". Tabs do not split, so
    // a caller turns them into blanks first, as compared_name does.
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// '.', ':', '#', '/' and every other ASCII character but letters and
// digits as blanks; bytes of UTF-8 ('°', 'µ') stay.
std::string punctuation_as_blanks(std::string_view text)
{
    // The text must be in lower case already, since a capital letter is neither a lower-case
    // letter nor a digit and would become a blank.
    std::string out(text);
    for (char &c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && !is_lower(c) && !(c >= '0' && c <= '9'))
            c = ' ';
    }
    return out;
}

std::string expanded(const std::string &word)
{
    // Compares whole words and replaces once, without looking the result up again: "expo" becomes
    // "exposure", while "exposed" stays as it is.
    for (const auto &[short_form, full] : abbreviations)
        if (word == short_form)
            return full;
    return word;
}

// A part of a unit in the table's spelling.
std::string unit_part_compared(const std::string &part)
{
    // A part that is not listed comes back unchanged. "k" stays "k", so a temperature in that unit
    // does not match the table's "c".
    for (const auto &[spelling, compared] : unit_spellings)
        if (part == spelling)
            return compared;
    return part;
}

// Whether text (lower case) is a unit's part that cameras write.
bool unit_part(const std::string &text)
{
    // Knows the spellings of unit_spellings and the first parts of the table's own units, such as
    // "arcsec" of "arcsec/px". compared_name asks this to decide whether the word before a slash
    // is still part of the unit.
    if (text.empty())
        return false;
    for (const auto &[spelling, compared] : unit_spellings)
        if (text == spelling || text == compared)
            return true;
    for (const StandardKeyword &entry : table)
        for (const std::string &unit : entry.units)
            if (unit.substr(0, unit.find('/')) == text)
                return true;
    return false;
}

bool time_scale_word(const std::string &word)
{
    return std::any_of(std::begin(time_scales), std::end(time_scales),
                       [&](const char *scale) { return word == scale; });
}

// A unit as the table writes it: lower case, no blanks, each part in one
// spelling, the parts after the first in order ("e-/s/px" -> "e/px/s").
std::string compared_unit(std::string_view text)
{
    // "e- / Pixel / sec" becomes "e-/pixel/sec" and then "e/px/s". An empty text stays empty,
    // which means no unit to the callers, and "/s" gives "s" because an empty first part adds no
    // slash.
    std::string unit;
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '.')
            unit += lower(c);
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = std::min(unit.find('/', start), unit.size());
        parts.push_back(unit_part_compared(unit.substr(start, slash - start)));
        if (slash == unit.size())
            break;
        start = slash + 1;
    }
    // The first part is what the rest divides and keeps its place; the order of the others does
    // not change the unit. With two parts or fewer there is nothing to sort.
    if (parts.size() > 2)
        std::sort(parts.begin() + 1, parts.end());
    std::string joined;
    for (const std::string &part : parts)
        joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

// Whether a unit is the form a date or time is written in
// ("yyyy-mm-dd", "hh:mm:ss", "ISO 8601"): no unit for a date.
bool date_form(const std::string &unit)
{
    // The text has been through compared_unit, so "ISO 8601" arrives as "iso8601".
    if (unit == "iso" || unit == "iso8601")
        return true;
    // A doubled y, d or h must occur, so that the plain "mm" of millimetres is no date form. The
    // order of the parts does not matter, which is needed because compared_unit sorts them:
    // "yyyy/mm/dd" arrives as "yyyy/dd/mm".
    if (unit.find("yy") == std::string::npos && unit.find("dd") == std::string::npos
        && unit.find("hh") == std::string::npos)
        return false;
    return unit.find_first_not_of("ymdhsutz:-./t") == std::string::npos;
}

// The keyword the table gives a name, "" for none.
std::string keyword_in_table(const std::string &name)
{
    // The first entry that lists the name decides. "Exposure (sec)" compares as "exposure" with
    // unit "s" and gives EXPTIME. "Exposure (ms)" gives nothing, because its number read as
    // seconds would be wrong by a factor of 1000.
    const auto [compared, unit] = compared_name(name);
    for (const StandardKeyword &entry : table) {
        if (std::find(entry.names.begin(), entry.names.end(), compared) == entry.names.end())
            continue;
        // A unit counts against a line only when the line has one and the entry lists some. For a
        // date, a text that describes its form, such as "yyyy-mm-dd", is not held against it.
        if (!unit.empty() && !entry.units.empty() && !(dated(&entry) && date_form(unit))
            && std::find(entry.units.begin(), entry.units.end(), unit) == entry.units.end())
            return "";
        return entry.keyword;
    }
    return "";
}

// An archive's files name their lines alike: each name is looked up in the
// table once per thread, not once per line of every file.
std::string table_keyword(const std::string &name)
{
    constexpr std::size_t most_names = 4096;
    // One memo per thread needs no lock. A result depends on the name and the constant table
    // alone, so what is remembered does not go out of date. Names without a keyword are remembered
    // too, as "".
    thread_local std::unordered_map<std::string, std::string> known;
    if (const auto found = known.find(name); found != known.end())
        return found->second;
    // Emptied as a whole at 4096 names, which bounds the memory. The function returns copies, so
    // clearing the memo does not disturb an earlier result.
    if (known.size() >= most_names)
        known.clear();
    return known.emplace(name, keyword_in_table(name)).first->second;
}

// Days are counted as 86400 s throughout; leap seconds are not added up.
constexpr double seconds_per_day = 86400;
// The Julian date of 1970-01-01T00:00:00 UTC.
constexpr double jd_of_1970 = 2440587.5;

// Days from 1970-01-01 to a day of the Gregorian calendar, and back.
std::int64_t days_from_civil(std::int64_t year, int month, int day)
{
    // The year is counted from March, so January and February belong to the year before and the
    // leap day comes last. 1970-01-01 is thus a day of year 1969, in era 4 with of_era 369. It has
    // of_year 306 and of_cycle 135080, and 4 * 146097 + 135080 - 719468 is 0.
    year -= month <= 2;
    // An era is 400 years or 146097 days, after which the calendar repeats. The 399 makes the
    // division round down for negative years, where C++ would round toward zero.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t of_era = year - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m counted from March as 0: for April, m
    // = 1, it is 155 / 5 = 31.
    const std::int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return era * 146097 + of_cycle - 719468;
}

void civil_from_days(std::int64_t days, std::int64_t &year, int &month, int &day)
{
    // Undoes days_from_civil step by step. For day 0 it finds era 4, of_era 135080, year 369 of
    // the era, of_year 306 and moon 10, which is January 1 of 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t of_era = days - era * 146097;
    // The divisions take out the leap days passed so far, so that the last day of a leap year does
    // not spill into the next. For 135080 this is (135080 - 92 + 3 - 0) / 365 = 369.
    const std::int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const std::int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t moon = (5 * of_year + 2) / 153;
    day = static_cast<int>(of_year - (153 * moon + 2) / 5 + 1);
    month = static_cast<int>(moon < 10 ? moon + 3 : moon - 9);
    // January and February were counted with the year before, so they get it back here.
    year = year_of_era + era * 400 + (month <= 2);
}

// The Julian date of a DATE-OBS as keyword_values writes it
// ("2026-11-30" or "2026-11-30T21:14:05.25").
double julian_date_of(const std::string &date)
{
    // Expects the form that fits_day and fits_time produce and does not test for the -1 of
    // digits_at. 2026-11-30 is day 20787, and 21:14:05 is 76445 s or 0.88478 of a day, which gives
    // 2461375.38478. A date alone is taken at 0 h.
    const std::int64_t days = days_from_civil(digits_at(date, 0, 4), digits_at(date, 5, 2), digits_at(date, 8, 2));
    double seconds = 0;
    if (date.size() > 10) {
        seconds = digits_at(date, 11, 2) * 3600.0 + digits_at(date, 14, 2) * 60.0;
        double within = 0;
        // Reads the seconds with their fraction, from index 17 to the end. std::from_chars takes a
        // point whatever the locale.
        std::from_chars(date.data() + 17, date.data() + date.size(), within);
        seconds += within;
    }
    return jd_of_1970 + static_cast<double>(days) + seconds / seconds_per_day;
}

// A Julian date as a date and time to the second, for people.
std::string date_of_julian(double jd)
{
    // Rounded to a whole second before it is split, so that 59.7 s carries over into the minute
    // instead of showing as 60. JD 2461375.38478 has 76444.992 s in its day and shows as 21:14:05.
    const double seconds = std::floor((jd - jd_of_1970) * seconds_per_day + 0.5);
    // Rounded down, not toward zero, so that the time of day is not negative for dates before
    // 1970.
    const auto days = static_cast<std::int64_t>(std::floor(seconds / seconds_per_day));
    const auto of_day = static_cast<int>(seconds - static_cast<double>(days) * seconds_per_day);
    std::int64_t year;
    int month, day;
    civil_from_days(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(year), month, day,
                  of_day / 3600, of_day / 60 % 60, of_day % 60);
    return text;
}

// A time apart in the unit that shows it: "0.5 s", "12.3 min", "364.9 days".
std::string duration_text(double seconds)
{
    struct Unit {
        double seconds;
        const char *name;
    };
    // Largest first: the first unit of which the time holds at least two is used, and seconds when
    // there is none. 120 s is "2.0 min", 119 s is "119.0 s" and 7200 s is "2.0 h".
    static const Unit units[] = {{seconds_per_day, "days"}, {3600, "h"}, {60, "min"}, {1, "s"}};
    const Unit *unit = &units[3];
    for (const Unit &u : units)
        if (seconds >= 2 * u.seconds) {
            unit = &u;
            break;
        }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", seconds / unit->seconds, unit->name);
    return text;
}

std::string place_of(const HeaderLine &line)
{
    // The name goes through format::quoted because it comes from the file and may hold bytes that
    // do not show.
    return "line " + std::to_string(line.number) + " " + format::quoted(line.name);
}

Finding unread_date_finding(const HeaderLine &line, const KeywordMap *map)
{
    // A line that holds a number has no text of its own to quote, so the characters of its value
    // are taken from the raw line. A negative length counts as none; converted to std::size_t it
    // would be huge.
    const ValueText text = value_text(line.raw.data(), line.length);
    std::string value = line.kind == ValueKind::text ? line.text : std::string(text.chars, static_cast<std::size_t>(
                                                                                                std::max(text.length, 0)));
    const std::string keyword = standard_keyword(line, map);
    Finding finding;
    finding.line = line.number;
    finding.severity = Severity::warning;
    finding.code = code_of(FindingCode::unread_date);
    finding.places = {{line.number, line.name}};
    std::string why;
    // JD and MJD-OBS come first because they want a number and a text is the fault, the reverse of
    // the date keywords below.
    if (line.kind == ValueKind::text && (keyword == "JD" || keyword == "MJD-OBS"))
        why = " is a text, not a number";
    else if (line.kind != ValueKind::text)
        why = " is a number, not a date or time";
    else
        why = " reads as no date or time (pxf reads 2026-11-30, 2026/11/30 and 30.11.2026, with a time such as "
              "21:14:05 after a blank or T, in UTC)";
    finding.text = place_of(line) + ": " + format::quoted(trimmed(value)) + why + ", so the line gives no " + keyword;
    return finding;
}

// A Julian date that a line gives, as a JD.
struct Dated {
    const HeaderLine *line = nullptr;
    // A Julian date for all three sources, so that they can be subtracted; an MJD-OBS has had
    // 2400000.5 added. shown keeps the number as the line gives it.
    double jd = 0;
    std::string shown;  // "JD 2461375.38478", "DATE-OBS 2026-11-30T21:14:05"
};

// The first line of JD and of MJD-OBS that reads as a number, and the
// header's DATE-OBS, and the first two of them that differ by more than a
// second: a DATE-OBS of a day alone holds every time of that day.
std::optional<Finding> dates_disagreeing(const Header &header, const KeywordMap *map, int stop)
{
    Dated jd, mjd, date;
    // Takes JD and MJD-OBS from the lines themselves. keyword_values may give an MJD-OBS derived
    // from the JD, and comparing that with the JD would hide a line that disagrees.
    for (const HeaderLine &line : header.lines()) {
        const bool number = line.kind == ValueKind::integer || line.kind == ValueKind::real;
        if (!line_read(line, stop) || !number || !std::isfinite(line.exact) || !unheld_real(line).empty())
            continue;
        const std::string keyword = standard_keyword(line, map);
        const double value = line.kind == ValueKind::integer ? static_cast<double>(line.integer) : line.exact;
        if (keyword == "JD" && jd.line == nullptr)
            jd = {&line, value, "JD " + format::exact_text(value)};
        else if (keyword == "MJD-OBS" && mjd.line == nullptr)
            mjd = {&line, value + mjd_zero, "MJD-OBS " + format::exact_text(value)};
    }
    double day = 0;
    for (const KeywordValue &value : keyword_values(header, map))
        if (value.keyword == "DATE-OBS") {
            // Relies on lines() holding line n at index n - 1.
            date = {&header.lines()[static_cast<std::size_t>(value.line - 1)], julian_date_of(value.text),
                    "DATE-OBS " + value.text};
            // Ten characters are a day without a time. A date that got its time from a TIME-OBS
            // line is longer and is compared to the second.
            day = value.text.size() == 10 ? 1 : 0;
        }
    const double second = 1 / seconds_per_day;
    const auto apart = [&](const Dated &a, const Dated &b) -> std::optional<Finding> {
        if (a.line == nullptr || b.line == nullptr)
            return std::nullopt;
        // b is the DATE-OBS, when it is one of them: a.jd - b.jd within [0, day]
        const double off = a.jd - b.jd;
        // Before the date the distance is counted from its start, after it from the end of the day
        // it covers. For DATE-OBS 2026-11-30 alone, JD 2461375.38478 is 0.88478 after its start
        // and agrees, while JD 2461376.5 is 2 after it and so 1 day apart. Without a DATE-OBS day
        // is 0, and this is the plain difference.
        const double distance = off < 0 ? -off : std::max(0.0, off - day);
        if (!(distance > second))
            return std::nullopt;
        // The finding stands at the earlier of the two lines, which keyword_findings and
        // check_with_keywords sort by. The text keeps a before b whatever their lines.
        const HeaderLine &first = a.line->number < b.line->number ? *a.line : *b.line;
        const HeaderLine &second_line = a.line->number < b.line->number ? *b.line : *a.line;
        Finding finding;
        finding.line = first.number;
        finding.severity = Severity::warning;
        finding.code = code_of(FindingCode::dates_disagree);
        finding.places = {{first.number, first.name}, {second_line.number, second_line.name}};
        finding.text = "lines " + std::to_string(first.number) + ", " + std::to_string(second_line.number) + ": "
            + a.shown + " (" + place_of(*a.line) + ") is " + date_of_julian(a.jd) + ", "
            + duration_text(distance * seconds_per_day) + " from " + b.shown + " (" + place_of(*b.line) + ")";
        return finding;
    };
    // At most one finding comes out: the JD against the date, then the MJD-OBS against the date,
    // and the two against each other only when there is no DATE-OBS.
    if (date.line != nullptr) {
        if (std::optional<Finding> finding = apart(jd, date))
            return finding;
        return apart(mjd, date);
    }
    return apart(mjd, jd);
}

// A DATE-OBS of a date alone takes the time of day of the TIME-OBS line
// ("Date" and "Time (UT)"), which keeps its card.
void with_time_of_day(std::vector<KeywordValue> &values)
{
    const auto of = [&values](const char *keyword) {
        return std::find_if(values.begin(), values.end(), [&](const KeywordValue &v) { return v.keyword == keyword; });
    };
    const auto date = of("DATE-OBS"), time = of("TIME-OBS");
    // A date that already has its time keeps it. keyword_values calls this once its loop is done,
    // so it does not matter which of the two lines comes first in the header.
    if (date == values.end() || time == values.end() || date->text.size() != 10)
        return;
    // value_of has put both texts in FITS form, so joining "2026-11-30" and "21:14:05" gives
    // "2026-11-30T21:14:05".
    date->text += "T" + time->text;
    date->comment += ", with " + time->comment;
}

} // namespace

// Seconds since 1970-01-01T00:00:00 UTC: "1970-01-02T00:00:01.5Z" gives 86401.5, and a date alone
// its midnight. It reads one form, unlike date_parts, and a text with anything else in it gives
// nothing.
std::optional<double> utc_seconds(std::string_view text)
{
    // YYYY-MM-DD, then T or a blank and hh:mm:ss, then a fraction, then Z.
    const std::string date(text);
    const int year = digits_at(date, 0, 4), month = digits_at(date, 5, 2), day = digits_at(date, 8, 2);
    // Each number is tested before the separator behind it. A number that was found proves the
    // text long enough, so the index is at most size(), where a std::string reads as a null
    // character.
    if (year < 0 || date[4] != '-' || month < 0 || date[7] != '-' || day < 0 || month < 1 || month > 12 || day < 1
        || day > 31)
        return std::nullopt;
    double seconds = static_cast<double>(days_from_civil(year, month, day)) * seconds_per_day;
    std::size_t at = 10;
    if (at < date.size()) {
        // The separator, two colons and six digits need nine characters from here. The length is
        // tested before the colons are read.
        if ((date[at] != 'T' && date[at] != ' ') || date.size() < at + 9 || date[at + 3] != ':'
            || date[at + 6] != ':')
            return std::nullopt;
        const int hour = digits_at(date, at + 1, 2), minute = digits_at(date, at + 4, 2),
                  second = digits_at(date, at + 7, 2);
        if (hour < 0 || minute < 0 || second < 0 || hour > 23 || minute > 59 || second > 60)
            return std::nullopt;
        seconds += hour * 3600.0 + minute * 60.0 + second;
        at += 9;
        if (at < date.size() && date[at] == '.') {
            // A point must have a digit behind it. The text handed to strtod starts at the point,
            // so ".25" adds 0.25 s.
            std::size_t end = at + 1;
            while (end < date.size() && date[end] >= '0' && date[end] <= '9')
                ++end;
            if (end == at + 1)
                return std::nullopt;
            seconds += std::strtod(date.substr(at, end - at).c_str(), nullptr);
            at = end;
        }
        if (at < date.size() && date[at] == 'Z')
            ++at;
    }
    // Whatever is left over, such as another zone or a blank at the end, makes the whole text
    // unreadable.
    if (at != date.size())
        return std::nullopt;
    return seconds;
}

const std::vector<StandardKeyword> &standard_keywords()
{
    return table;
}

const std::vector<std::pair<std::string, std::string>> &name_abbreviations()
{
    return abbreviations;
}

// Returns the name and the unit as the table compares them: "CCDTemperature [°C]" gives "ccd
// temperature" and "c". The unit is found first, by brackets, by "in" or by a slash, because the
// later step that turns punctuation into blanks would destroy those signs.
std::pair<std::string, std::string> compared_name(std::string_view name)
{
    std::string rest, unit;
    bool in_unit = false, bracketed = false;
    char closing = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!in_unit && (c == '(' || c == '[')) {
            // Text in brackets goes to the unit and not to the name. A second pair replaces the
            // first, and a bracket that is not closed takes the rest of the name.
            in_unit = bracketed = true;
            closing = c == '(' ? ')' : ']';
            unit.clear();
            continue;
        }
        if (in_unit) {
            if (c == closing)
                in_unit = false;
            else
                unit += c;
            continue;
        }
        // Words run together as a program's names do ("CCDTemperature",
        // "BinX") are words apart.
        if (i > 0 && is_upper(c) && (is_lower(name[i - 1]) || (is_upper(name[i - 1]) && i + 1 < name.size()
                                                                && is_lower(name[i + 1]))))
            rest += ' ';
        rest += c == '_' || c == '\t' ? ' ' : lower(c);
    }
    std::vector<std::string> words = words_of(rest);
    // A name with brackets has stated its unit, so a slash in the rest of it is left to be
    // punctuation.
    if (!bracketed && !words.empty()) {
        // "exposure time in s", "exposure /s", "exptime/s", "dark current e-/s"
        std::string &last = words.back();
        const std::size_t slash = last.find('/');
        // At least three words are needed, so that a name remains once "in" and the unit are gone.
        if (words.size() > 2 && words[words.size() - 2] == "in") {
            unit = last;
            words.resize(words.size() - 2);
        } else if (slash == 0 && words.size() > 1) {
            unit = last.substr(1);
            words.pop_back();
        } else if (slash != std::string::npos && slash > 0) {
            // "dark current e-/s" ends in a unit of two parts, as "e-" is a known part, so the
            // whole word is the unit. In "exptime/s" the part before the slash is the name and "s"
            // alone the unit.
            if (words.size() > 1 && unit_part(last.substr(0, slash))) {
                // Copied before pop_back, which destroys the word that last refers to.
                unit = last;
                words.pop_back();
            } else {
                unit = last.substr(slash + 1);
                last.resize(slash);
            }
        }
    }
    std::vector<std::string> compared;
    // Words may split further here: "date-obs" becomes "date obs" and "exp.time" becomes "exposure
    // time", each piece expanded by itself.
    for (const std::string &word : words)
        for (std::string &part : words_of(punctuation_as_blanks(word)))
            compared.push_back(expanded(part));
    unit = compared_unit(unit);
    // A time scale where a unit goes ("Date-obs UT", "UTC date"), and
    // beside a unit the scale the keyword is in ("JD UTC (d)").
    for (const bool at_end : {true, false}) {
        // A name that is nothing but a scale stays a name: "UT" is listed in the table under
        // TIME-OBS.
        if (compared.size() < 2)
            break;
        std::string &word = at_end ? compared.back() : compared.front();
        if (!time_scale_word(word))
            continue;
        const std::string scale = compared_unit(word);
        // Without a unit the scale becomes the unit, so "Date-obs UT" gives "date obs" and "utc",
        // and "Date TT" gets "tt", which the table does not accept for a date. Beside a unit only
        // UTC may be dropped: "JD UTC (d)" gives "jd" and "d", while "JD TT (d)" keeps its "tt" in
        // the name and matches nothing.
        if (unit.empty())
            unit = scale;
        else if (scale != time_scale_unit)
            continue;
        compared.erase(at_end ? compared.end() - 1 : compared.begin());
        // One scale word is taken off at most, the one at the end before the one at the front.
        break;
    }
    std::string joined;
    for (const std::string &word : compared)
        joined += (joined.empty() ? "" : " ") + word;
    return {joined, unit};
}

std::string unheld_real(const HeaderLine &line)
{
    // Only 0 and infinity can come from a number that a double does not hold, so other values, and
    // lines that did not read, need no look at their characters.
    if (line.kind != ValueKind::real || line.error != 0 || (line.exact != 0 && !std::isinf(line.exact)))
        return "";
    const ValueText text = value_text(line.raw.data(), line.length);
    // Looks at no more characters than real_width, and cuts the blanks on both sides for the
    // message.
    std::size_t end = static_cast<std::size_t>(std::min(text.length, real_width));
    std::size_t begin = 0;
    while (begin < end && text.chars[begin] == ' ')
        ++begin;
    while (end > begin && text.chars[end - 1] == ' ')
        --end;
    const std::string number(text.chars + begin, end - begin);
    if (std::isinf(line.exact))
        return format::escaped(number) + " overflows double precision";
    // The digits before a comma decide. "1e-400" has a digit other than 0 and yet reads as 0, so
    // it has underflowed; "0.0" is a true zero and gives "".
    const std::string before_comma = number.substr(0, number.find(','));
    return nonzero_digits(before_comma) ? format::escaped(number) + " underflows double precision to 0" : "";
}

const std::vector<ReservedKeyword> &reserved_keywords()
{
    return reserved;
}

bool reserved_keyword(std::string_view keyword)
{
    return reserved_by(keyword) != nullptr;
}

// Tells whether a user or a map may give a line this keyword. why may be null and stays untouched
// when the keyword is usable. Lower case is refused, so parse puts the keyword in capitals before
// it asks. "GAIN" passes, "NAXIS3" does not.
bool usable_keyword(std::string_view keyword, std::string *why)
{
    const auto refuse = [why](std::string text) {
        if (why != nullptr)
            *why = std::move(text);
        return false;
    };
    if (keyword.empty() || keyword.size() > 8)
        return refuse("a keyword has 1 to 8 characters");
    for (const char c : keyword)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return refuse("a keyword holds only A-Z, 0-9, '-' and '_'");
    if (reserved_keyword(keyword))
        return refuse(std::string("it is one of ") + reserved_by(keyword));
    return true;
}

// The first wrong row throws Error with its number, so a map is either read whole or not at all.
// Rows stay in their order, and keyword_of takes the first that fits a line.
KeywordMap KeywordMap::parse(std::string_view text, const std::string &origin)
{
    KeywordMap map;
    map.origin_ = origin;
    science::each_rule_line(text, [&](int number, std::string_view row) {
        // Split at the last "=", since a keyword cannot hold one but a line's name may: "a = b =
        // GAIN" gives GAIN to the line named "a = b".
        const std::size_t equals = row.rfind('=');
        if (equals == std::string_view::npos)
            throw Error(origin, number, "no \"=\": a line of the map is \"LINE = KEYWORD\", LINE a number or a name");
        const std::string left = trimmed(row.substr(0, equals));
        std::string keyword = trimmed(row.substr(equals + 1));
        std::transform(keyword.begin(), keyword.end(), keyword.begin(), upper);
        if (left.empty())
            throw Error(origin, number, "no line number or name before \"=\"");
        std::string why;
        if (!usable_keyword(keyword, &why))
            throw Error(origin, number, "\"" + format::escaped(keyword) + "\" is no keyword for a line: " + why);
        // A left side of digits alone is a line number, so a line whose name is just a number
        // cannot be given by that name.
        const bool digits = std::all_of(left.begin(), left.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            // More than two digits are out of range here, and this test keeps std::stoi from a
            // number too large for an int, which would throw an exception other than Error.
            const int line = left.size() > 2 ? 0 : std::stoi(left);
            if (line < 1 || line > header_lines)
                throw Error(origin, number, "no header line " + left + ": the header has lines 1 to "
                                                + std::to_string(header_lines));
            map.by_line_.emplace_back(line, keyword);
        } else {
            // The unit is dropped, so a row "Exposure (s) = EXPTIME" fits a line "Exposure" with
            // another unit or none. The name as written is kept for the message of unmatched.
            map.by_name_.push_back({compared_name(left).first, keyword, number, left});
        }
    });
    return map;
}

void KeywordMap::add(int line, const std::string &keyword)
{
    // Tested before parse, which would read "-3" as the name of a line and not as a number,
    // because of its sign.
    if (line < 1 || line > header_lines)
        throw Error("", 0, "no header line " + std::to_string(line) + ": the header has lines 1 to "
                               + std::to_string(header_lines));
    const KeywordMap one = parse(std::to_string(line) + " = " + keyword, "");
    // Added behind the rows already there. For a line that has a keyword by its number, the
    // earlier one stays in force.
    by_line_.insert(by_line_.end(), one.by_line_.begin(), one.by_line_.end());
}

void KeywordMap::add(const std::string &name, const std::string &keyword)
{
    if (name.find_first_of("=#\n") != std::string::npos)
        throw Error("", 0, "a line's name in the map holds no '=', '#' or line end");
    KeywordMap one = parse(name + " = " + keyword, "");
    // parse numbered this row 1, but it stands in no file; unmatched reports row as the finding's
    // line.
    for (Named &named : one.by_name_)
        named.row = 0;
    by_name_.insert(by_name_.end(), one.by_name_.begin(), one.by_name_.end());
}

std::string KeywordMap::keyword_of(const HeaderLine &line) const
{
    // A number points at one line and so comes before a name, which may fit several. Within each
    // list the first match wins.
    for (const auto &[number, keyword] : by_line_)
        if (number == line.number)
            return keyword;
    // Spares compared_name for each line when the map goes by numbers alone.
    if (by_name_.empty())
        return "";
    const std::string compared = compared_name(line.name).first;
    for (const Named &named : by_name_)
        if (named.name == compared)
            return named.keyword;
    return "";
}

// Looks at the rows that go by name. Rows that go by number were held to the range of the header's
// lines when they were added.
std::vector<Finding> KeywordMap::unmatched(const Header &header, const std::string &file) const
{
    std::vector<Finding> findings;
    for (const Named &named : by_name_) {
        const bool found = std::any_of(header.lines().begin(), header.lines().end(), [&](const HeaderLine &line) {
            return compared_name(line.name).first == named.name;
        });
        if (found)
            continue;
        Finding finding;
        // The row in the map, not a line of the header: the finding is about the map.
        finding.line = named.row;
        finding.severity = Severity::warning;
        finding.code = code_of(FindingCode::unmatched_map_line);
        finding.text = "no line of " + file + " is named \"" + format::escaped(named.written)
            + "\": this line of the map gives " + named.keyword + " to none";
        findings.push_back(std::move(finding));
    }
    return findings;
}

// The map is asked first, even about a line that holds no value, and its answer stands whatever
// the unit. The table is asked only for lines with a value.
std::string standard_keyword(const HeaderLine &line, const KeywordMap *map)
{
    if (map != nullptr)
        if (std::string keyword = map->keyword_of(line); !keyword.empty())
            return keyword;
    return line.kind == ValueKind::ignored ? "" : table_keyword(line.name);
}

std::string KeywordValue::shown() const
{
    switch (kind) {
    case Kind::integer: return std::to_string(integer);
    case Kind::real: return format::exact_text(number);
    case Kind::text: break;
    }
    return text;
}

std::vector<KeywordValue> keyword_values(const Header &header, const KeywordMap *map,
                                         const std::vector<std::string> &skip)
{
    const int stop = header.value_stop_line();
    // The map's keywords first: a line the map names has its keyword
    // before any line the table would give it.
    std::vector<std::string> mapped;
    if (map != nullptr)
        for (const HeaderLine &line : header.lines())
            if (line_read(line, stop))
                if (std::string keyword = map->keyword_of(line); !keyword.empty())
                    mapped.push_back(keyword);
    // What the caller wants skipped counts as taken from the start, which also holds back the
    // derived TIMESYS and MJD-OBS.
    std::vector<std::string> taken(skip);
    const auto is_taken = [&taken](const std::string &keyword) {
        return std::find(taken.begin(), taken.end(), keyword) != taken.end();
    };
    std::vector<KeywordValue> values;
    for (const HeaderLine &line : header.lines()) {
        if (!line_read(line, stop))
            continue;
        std::string keyword = map != nullptr ? map->keyword_of(line) : "";
        if (keyword.empty()) {
            // The keyword is settled by what the text holds before it is compared with the map's:
            // a line "Date" that holds just a time competes for TIME-OBS, not for DATE-OBS.
            keyword = dated_keyword(line, table_keyword(line.name));
            if (std::find(mapped.begin(), mapped.end(), keyword) != mapped.end())
                continue;
        } else {
            keyword = dated_keyword(line, keyword);
        }
        if (keyword.empty() || is_taken(keyword))
            continue;
        std::optional<KeywordValue> value = value_of(line, keyword);
        // The keyword is not marked as taken, so a later line whose value fits can still have it.
        if (!value)
            continue;
        taken.push_back(keyword);
        values.push_back(*value);
        // One TIMESYS serves both keywords, and it is made by whichever of their lines comes
        // first.
        if ((keyword == "DATE-OBS" || keyword == "TIME-OBS") && !is_taken("TIMESYS")) {
            KeywordValue scale;
            scale.keyword = "TIMESYS";
            scale.line = line.number;
            scale.name = line.name;
            scale.text = time_scale;
            scale.comment = "time scale of " + keyword + " (" + comment_of(line) + ")";
            taken.push_back(scale.keyword);
            values.push_back(scale);
        }
        // An MJD-OBS line above the JD line has taken the keyword and keeps its own value.
        // Otherwise the derived value takes it.
        if (keyword == "JD" && !is_taken("MJD-OBS")) {
            // The same number less 2400000.5, to the places the line
            // writes, so that 2461011.3375 gives 61010.8375.
            KeywordValue mjd = *value;
            mjd.keyword = "MJD-OBS";
            mjd.kind = KeywordValue::Kind::real;
            const int decimals = decimals_of(value->number);
            mjd.number = value->number - mjd_zero;
            // One place at least, because the 0.5 needs it: JD 2461011 shows no places and gives
            // 61010.5.
            if (decimals >= 0)
                mjd.number = with_decimals(mjd.number, std::max(decimals, 1));
            mjd.comment = "JD - 2400000.5 (" + comment_of(line) + ")";
            taken.push_back(mjd.keyword);
            values.push_back(mjd);
        }
    }
    with_time_of_day(values);
    return values;
}

// True for a line that ought to give a date and cannot. keyword_findings reports these, since
// keyword_values passes over them without a word.
bool unread_date(const HeaderLine &line, const KeywordMap *map)
{
    if (line.kind == ValueKind::ignored)
        return false;
    const std::string keyword = standard_keyword(line, map);
    // A line of the other kind (a number named "date") is one of another
    // meaning, unless the map says it is the date.
    const bool mapped = map != nullptr && !map->keyword_of(line).empty();
    // A JD wants a number. A text under such a name is reported only if the map insists on the
    // keyword.
    if (keyword == "JD" || keyword == "MJD-OBS")
        return mapped && line.kind == ValueKind::text;
    if (!dated(entry_of(keyword)))
        return false;
    if (line.kind != ValueKind::text)
        return mapped;
    // A blank field was simply not filled in and is no fault.
    return line.text.find_first_not_of(' ') != std::string::npos && !date_parts(line.text);
}

std::vector<Finding> keyword_findings(const Header &header, const KeywordMap *map)
{
    // A file that is no PXF file has no lines to mean anything.
    if (!header.holds_header_lines())
        return {};
    const int stop = header.value_stop_line();
    std::vector<Finding> findings;
    for (const HeaderLine &line : header.lines())
        if (line_read(line, stop) && unread_date(line, map))
            findings.push_back(unread_date_finding(line, map));
    if (std::optional<Finding> disagree = dates_disagreeing(header, map, stop))
        findings.push_back(std::move(*disagree));
    // Stable, so that on one line the unread date stays before the disagreement, which was added
    // last.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding &a, const Finding &b) { return a.line < b.line; });
    return findings;
}

std::vector<Finding> check_with_keywords(const File &file, ValueCache &cache, const CheckOptions &options,
                                         const KeywordMap *map)
{
    std::vector<Finding> findings = file.check(cache, options);
    for (Finding &finding : keyword_findings(file.header(), map)) {
        // file.check was given the options, but these findings were made outside it and have to be
        // filtered here.
        if (!options.shows(finding))
            continue;
        const auto later = std::find_if(findings.begin(), findings.end(), [&](const Finding &f) {
            return f.line == 0 || f.line > finding.line;
        });
        findings.insert(later, std::move(finding));
    }
    return findings;
}

std::vector<Finding> check_with_keywords(const std::string &path, ValueCache &cache, const CheckOptions &options,
                                         const KeywordMap *map)
{
    // Optional, because the file is built inside the try block and used after it. The check itself
    // runs outside, so that an Error from it is not mistaken for a failure to open.
    std::optional<File> file;
    try {
        file.emplace(path, &cache);
    } catch (const Error &) {
        return check(path, cache, options);  // the failure to open, as the check says it
    }
    std::vector<Finding> findings = check_with_keywords(*file, cache, options, map);
    // Gives up the file's lines to the cache, so it must be the last use of file; the findings are
    // complete by then.
    std::move(*file).give_lines(cache);
    return findings;
}

std::optional<KeywordValue> keyword_value(const Header &header, std::string_view keyword, const KeywordMap *map)
{
    // Works out all the values to return one, because a value depends on the other lines: a
    // DATE-OBS may take its time from a TIME-OBS line, and an MJD-OBS may come from the JD.
    for (KeywordValue &value : keyword_values(header, map))
        if (value.keyword == keyword)
            return std::move(value);
    return std::nullopt;
}

} // namespace pxf
