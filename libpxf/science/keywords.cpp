#include <pxf/keywords.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "format/shown_text.h"

namespace pxf {

namespace {

using Type = KeywordType;

// Units as compared: lower case, no blanks.
const std::vector<std::string> seconds = {"s", "sec", "secs", "second", "seconds"};
const std::vector<std::string> celsius = {"c", "degc", "°c", "celsius", "deg c"};
const std::vector<std::string> millimetres = {"mm"};
const std::vector<std::string> micrometres = {"um", "µm", "μm", "micron", "microns"};
const std::vector<std::string> degrees = {"deg", "degree", "degrees", "°"};
const std::vector<std::string> electrons = {"e", "e-", "electrons"};
const std::vector<std::string> per_adu = {"e/adu", "e-/adu", "electrons/adu"};
const std::vector<std::string> per_second = {"e/s", "e-/s", "e/s/px", "e-/s/px", "e/s/pixel", "e-/s/pixel"};
const std::vector<std::string> counts = {"adu", "counts", "dn"};
const std::vector<std::string> arcsec_per_pixel = {"arcsec/px", "arcsec/pixel", "arcsec/pix", "\"/px", "as/px"};
const std::vector<std::string> metres = {"m", "metres", "meters"};
const std::vector<std::string> days = {"d", "day", "days"};

const std::vector<StandardKeyword> table = {
    {"INSTRUME", Type::text, "instrument (camera)", {"instrument", "instrume", "camera", "imager", "ccd"}, {}},
    {"TELESCOP", Type::text, "telescope", {"telescope", "telescop", "scope"}, {}},
    {"OBSERVER", Type::text, "observer", {"observer", "observers"}, {}},
    {"OBJECT", Type::text, "object observed", {"object", "object name", "target", "target name"}, {}},
    {"IMAGETYP", Type::text, "image type (light, bias, dark, flat)", {"image type", "imagetyp", "frame type", "frametype"}, {}},
    {"EXPTIME", Type::number, "exposure time [s]",
     {"exposure time", "exposure", "exptime", "exp time", "exposure length", "exposure duration", "integration time",
      "integration"}, seconds},
    {"CCD-TEMP", Type::number, "detector temperature [C]",
     {"detector temperature", "ccd temperature", "ccd temp", "sensor temperature", "chip temperature",
      "camera temperature", "temperature"}, celsius},
    {"XBINNING", Type::number, "binning along the rows",
     {"binning x", "bin x", "xbinning", "x binning", "xbin", "horizontal binning"}, {}},
    {"YBINNING", Type::number, "binning along the columns",
     {"binning y", "bin y", "ybinning", "y binning", "ybin", "vertical binning"}, {}},
    {"FOCALLEN", Type::number, "focal length [mm]", {"focal length", "focallen", "focal len"}, millimetres},
    {"APTDIA", Type::number, "aperture diameter [mm]", {"aperture", "aperture diameter", "aptdia"}, millimetres},
    {"XPIXSZ", Type::number, "pixel size along the rows [um]",
     {"pixel pitch x", "pixel size x", "xpixsz", "x pixel size", "pixel width"}, micrometres},
    {"YPIXSZ", Type::number, "pixel size along the columns [um]",
     {"pixel pitch y", "pixel size y", "ypixsz", "y pixel size", "pixel height"}, micrometres},
    {"GAIN", Type::number, "gain [e/ADU]", {"gain", "egain", "ccd gain"}, per_adu},
    {"RDNOISE", Type::number, "read noise [e]", {"read noise", "readout noise", "read out noise", "rdnoise"}, electrons},
    {"DARKCUR", Type::number, "dark current [e/s]", {"dark current", "darkcur"}, per_second},
    {"SATURATE", Type::number, "saturation level [ADU]", {"saturation", "saturate", "saturation level", "satlevel"}, counts},
    {"PIXSCALE", Type::number, "plate scale [arcsec/pixel]",
     {"plate scale", "pixscale", "pixel scale", "image scale"}, arcsec_per_pixel},
    {"AIRMASS", Type::number, "air mass", {"airmass", "air mass"}, {}},
    {"FILTER", Type::text, "filter", {"filter", "filter name", "band"}, {}},
    {"RA", Type::number, "right ascension of the image centre [deg]",
     {"right ascension", "ra", "ra deg", "pointing ra", "telescope ra"}, degrees},
    {"DEC", Type::number, "declination of the image centre [deg]",
     {"declination", "dec", "decl", "dec deg", "pointing dec", "telescope dec"}, degrees},
    {"POSANGLE", Type::number, "position angle [deg]",
     {"position angle", "posangle", "pa", "rotator angle", "sky angle"}, degrees},
    {"RADESYS", Type::text, "frame of RA and DEC", {"radesys", "radecsys", "coordinate frame", "reference frame"}, {}},
    {"EQUINOX", Type::number, "equinox of RA and DEC [yr]", {"equinox"}, {}},
    {"DATE-OBS", Type::date, "start of the exposure",
     {"date", "date obs", "dateobs", "observation date", "date time", "datetime", "start time", "date and time",
      "exposure start", "obs date", "timestamp"}, {}},
    {"JD", Type::number, "Julian date of DATE-OBS [d]", {"julian date", "jd", "julian day", "jd obs", "jd utc"}, days},
    {"MJD-OBS", Type::number, "modified Julian date of DATE-OBS [d]",
     {"modified julian date", "mjd", "mjd obs"}, days},
    {"OBSERVAT", Type::text, "observatory (site)", {"site", "observatory", "site name", "observat", "location"}, {}},
    {"SITELAT", Type::number, "latitude of the site [deg]",
     {"latitude", "site latitude", "sitelat", "lat", "site lat"}, degrees},
    {"SITELONG", Type::number, "longitude of the site [deg, east]",
     {"longitude", "site longitude", "sitelong", "long", "lon", "site long", "site lon"}, degrees},
    {"SITEELEV", Type::number, "elevation of the site [m]",
     {"altitude", "elevation", "site elevation", "siteelev", "site altitude"}, metres},
    {"AMBTEMP", Type::number, "ambient temperature [C]",
     {"ambient temperature", "ambient temp", "air temperature", "outside temperature", "ambtemp"}, celsius},
    {"FOCUSPOS", Type::number, "focuser position", {"focus position", "focuspos", "focuser position"}, {}},
};

// The time scale written beside DATE-OBS: the cameras' clocks keep UTC.
constexpr const char *time_scale = "UTC";
constexpr double mjd_zero = 2400000.5;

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
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return "";
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

const StandardKeyword *entry_of(std::string_view keyword)
{
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const StandardKeyword &k) { return keyword == k.keyword; });
    return found == table.end() ? nullptr : &*found;
}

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
    for (const ReservedKeyword &entry : reserved)
        if (entry.numbered ? numbered(keyword, entry.keyword) : keyword == entry.keyword)
            return entry.convention;
    return nullptr;
}

// The days of a month of the Gregorian calendar.
int days_in(int year, int month)
{
    if (month == 2)
        return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 29 : 28;
    return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

// "2026-11-30T21:14:05" from the forms cameras write: a date alone, or
// with a time after 'T' or a blank, its seconds with or without
// fractions, a 'Z', "UT" or "UTC" at the end; "" for anything else,
// such as February 30 or a leap second at another time than 23:59.
std::string fits_date(std::string_view text)
{
    std::string date = trimmed(text);
    for (const char *zone : {" UTC", "UTC", " UT", "UT", " Z", "Z"}) {
        const std::size_t length = std::strlen(zone);
        if (date.size() > length && date.compare(date.size() - length, length, zone) == 0) {
            date.resize(date.size() - length);
            break;
        }
    }
    const auto digits = [&date](std::size_t at, std::size_t count) {
        if (at + count > date.size())
            return -1;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (date[i] < '0' || date[i] > '9')
                return -1;
            value = value * 10 + (date[i] - '0');
        }
        return value;
    };
    for (const std::size_t at : {4u, 7u})
        if (date.size() > at && date[at] == '/')
            date[at] = '-';
    const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    if (year < 0 || date.size() < 10 || date[4] != '-' || date[7] != '-' || month < 1 || month > 12 || day < 1
        || day > days_in(year, month))
        return "";
    if (date.size() == 10)
        return date;
    if (date[10] != 'T' && date[10] != ' ')
        return "";
    date[10] = 'T';
    const int hour = digits(11, 2), minute = digits(14, 2);
    if (hour < 0 || hour > 23 || date.size() < 16 || date[13] != ':' || minute < 0 || minute > 59)
        return "";
    if (date.size() == 16)
        return date + ":00";
    const int second = digits(17, 2);
    if (date[16] != ':' || second < 0 || second > 60 || (second == 60 && (hour != 23 || minute != 59)))
        return "";
    if (date.size() == 19)
        return date;
    if (date[19] != '.' || date.size() == 20)
        return "";
    for (std::size_t i = 20; i < date.size(); ++i)
        if (date[i] < '0' || date[i] > '9')
            return "";
    return date;
}

// number rounded to `decimals` places after the point, as a decimal text
// of so many places reads.
double with_decimals(double number, int decimals)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, decimals).ptr;
    double back = number;
    std::from_chars(text, end, back);
    return back;
}

// The places after the point that the shortest text of number shows.
int decimals_of(double number)
{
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
    const StandardKeyword *entry = entry_of(keyword);
    KeywordValue value;
    value.keyword = keyword;
    value.line = line.number;
    value.name = line.name;
    value.comment = comment_of(line);
    const bool number = line.kind == ValueKind::integer || line.kind == ValueKind::real;
    if (entry != nullptr && (entry->type == Type::number) != number)
        return std::nullopt;
    if (line.kind == ValueKind::integer) {
        value.kind = KeywordValue::Kind::integer;
        value.integer = line.integer;
        value.number = line.integer;
    } else if (line.kind == ValueKind::real) {
        if (!std::isfinite(line.exact) || !unheld_real(line).empty())
            return std::nullopt;
        value.kind = KeywordValue::Kind::real;
        value.number = line.exact;
    } else {
        value.text = line.text;
        if (entry != nullptr && entry->type == Type::date && (value.text = fits_date(line.text)).empty())
            return std::nullopt;
        if (value.text.find_first_not_of(' ') == std::string::npos)
            return std::nullopt;
    }
    return value;
}

// The keyword the table gives a name, "" for none.
std::string table_keyword(const std::string &name)
{
    const auto [compared, unit] = compared_name(name);
    for (const StandardKeyword &entry : table) {
        if (std::find(entry.names.begin(), entry.names.end(), compared) == entry.names.end())
            continue;
        if (!unit.empty() && !entry.units.empty()
            && std::find(entry.units.begin(), entry.units.end(), unit) == entry.units.end())
            return "";
        return entry.keyword;
    }
    return "";
}

} // namespace

const std::vector<StandardKeyword> &standard_keywords()
{
    return table;
}

std::pair<std::string, std::string> compared_name(std::string_view name)
{
    std::string rest, unit;
    bool in_unit = false;
    char closing = 0;
    for (const char c : name) {
        if (!in_unit && (c == '(' || c == '[')) {
            in_unit = true;
            closing = c == '(' ? ')' : ']';
            unit.clear();
            continue;
        }
        if (in_unit) {
            if (c == closing)
                in_unit = false;
            else if (c != ' ')
                unit += lower(c);
            continue;
        }
        rest += c == '_' || c == '-' || c == '\t' ? ' ' : lower(c);
    }
    std::string compared;
    for (const char c : rest)
        if (c != ' ' || (!compared.empty() && compared.back() != ' '))
            compared += c;
    while (!compared.empty() && compared.back() == ' ')
        compared.pop_back();
    return {compared, unit};
}

std::string unheld_real(const HeaderLine &line)
{
    if (line.kind != ValueKind::real || line.error != 0 || (line.exact != 0 && !std::isinf(line.exact)))
        return "";
    const ValueText text = value_text(line.raw.data(), line.length);
    std::size_t end = static_cast<std::size_t>(std::min(text.length, real_width));
    std::size_t begin = 0;
    while (begin < end && text.chars[begin] == ' ')
        ++begin;
    while (end > begin && text.chars[end - 1] == ' ')
        --end;
    const std::string number(text.chars + begin, end - begin);
    if (std::isinf(line.exact))
        return format::escaped(number) + " overflows double precision";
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

KeywordMap KeywordMap::parse(std::string_view text, const std::string &origin)
{
    KeywordMap map;
    map.origin_ = origin;
    int number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view row = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (const std::size_t hash = row.find('#'); hash != std::string_view::npos)
            row = row.substr(0, hash);
        if (trimmed(row).empty())
            continue;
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
        const bool digits = std::all_of(left.begin(), left.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            const int line = left.size() > 2 ? 0 : std::stoi(left);
            if (line < 1 || line > header_lines)
                throw Error(origin, number, "no header line " + left + ": the header has lines 1 to "
                                                + std::to_string(header_lines));
            map.by_line_.emplace_back(line, keyword);
        } else {
            map.by_name_.push_back({compared_name(left).first, keyword, number, left});
        }
        if (end == text.size())
            break;
    }
    return map;
}

KeywordMap KeywordMap::read(const std::string &path)
{
    // read(2) itself, so that a folder fails as it does (EISDIR) rather
    // than reading as an empty map.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error(path, 0, std::string("cannot open: ") + std::strerror(errno), errno);
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw Error(path, 0, std::string("cannot read: ") + std::strerror(error), error);
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return parse(text, path);
}

void KeywordMap::add(int line, const std::string &keyword)
{
    if (line < 1 || line > header_lines)
        throw Error("", 0, "no header line " + std::to_string(line) + ": the header has lines 1 to "
                               + std::to_string(header_lines));
    const KeywordMap one = parse(std::to_string(line) + " = " + keyword, "");
    by_line_.insert(by_line_.end(), one.by_line_.begin(), one.by_line_.end());
}

void KeywordMap::add(const std::string &name, const std::string &keyword)
{
    if (name.find_first_of("=#\n") != std::string::npos)
        throw Error("", 0, "a line's name in the map holds no '=', '#' or line end");
    KeywordMap one = parse(name + " = " + keyword, "");
    for (Named &named : one.by_name_)
        named.row = 0;
    by_name_.insert(by_name_.end(), one.by_name_.begin(), one.by_name_.end());
}

std::string KeywordMap::keyword_of(const HeaderLine &line) const
{
    for (const auto &[number, keyword] : by_line_)
        if (number == line.number)
            return keyword;
    if (by_name_.empty())
        return "";
    const std::string compared = compared_name(line.name).first;
    for (const Named &named : by_name_)
        if (named.name == compared)
            return named.keyword;
    return "";
}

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
        finding.line = named.row;
        finding.severity = Severity::warning;
        finding.code = "unmatched-map-line";
        finding.text = "no line of " + file + " is named \"" + format::escaped(named.written)
            + "\": this line of the map gives " + named.keyword + " to none";
        findings.push_back(std::move(finding));
    }
    return findings;
}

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
            keyword = table_keyword(line.name);
            if (std::find(mapped.begin(), mapped.end(), keyword) != mapped.end())
                continue;
        }
        if (keyword.empty() || is_taken(keyword))
            continue;
        std::optional<KeywordValue> value = value_of(line, keyword);
        if (!value)
            continue;
        taken.push_back(keyword);
        values.push_back(*value);
        if (keyword == "DATE-OBS" && !is_taken("TIMESYS")) {
            KeywordValue scale;
            scale.keyword = "TIMESYS";
            scale.line = line.number;
            scale.name = line.name;
            scale.text = time_scale;
            scale.comment = "time scale of DATE-OBS (" + comment_of(line) + ")";
            taken.push_back(scale.keyword);
            values.push_back(scale);
        }
        if (keyword == "JD" && !is_taken("MJD-OBS")) {
            // The same number less 2400000.5, to the places the line
            // writes, so that 2461011.3375 gives 61010.8375.
            KeywordValue mjd = *value;
            mjd.keyword = "MJD-OBS";
            mjd.kind = KeywordValue::Kind::real;
            const int decimals = decimals_of(value->number);
            mjd.number = value->number - mjd_zero;
            if (decimals >= 0)
                mjd.number = with_decimals(mjd.number, std::max(decimals, 1));
            mjd.comment = "JD - 2400000.5 (" + comment_of(line) + ")";
            taken.push_back(mjd.keyword);
            values.push_back(mjd);
        }
    }
    return values;
}

std::optional<KeywordValue> keyword_value(const Header &header, std::string_view keyword, const KeywordMap *map)
{
    for (KeywordValue &value : keyword_values(header, map))
        if (value.keyword == keyword)
            return std::move(value);
    return std::nullopt;
}

} // namespace pxf
