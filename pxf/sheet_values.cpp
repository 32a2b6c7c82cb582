/*
 * Picks a frame's date, exposure, filter, airmass and temperature out of header lines whose names
 * differ from camera to camera, and turns its moment into seconds since 1970. Each wanted value
 * has a list of accepted names; a line's name is reduced to a plain form and compared with them,
 * and the first matching line gives its text. The time comes from the date text if that parses,
 * otherwise from a Julian date line, and stays unset when neither works.
 */
#include "sheet_values.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "header_view.h"

namespace pxf_command {

namespace {

// A line's name as cameras vary it: in lower case, without a unit in
// brackets, blanks, hyphens and underscores as one blank, none at the ends.
std::string plain_name(const std::string &name)
{
    // Brackets of both kinds share one depth, so an unclosed one drops the rest of the name, while
    // a closing one without an opening stays as a character. "CCD-Temp (C)" becomes "ccd temp " in
    // the loop, and the blank left before the bracket is cut afterwards.
    std::string plain;
    int depth = 0;
    for (const char c : name) {
        if (c == '(' || c == '[') {
            ++depth;
        } else if ((c == ')' || c == ']') && depth > 0) {
            --depth;
        } else if (depth == 0) {
            const bool gap = c == ' ' || c == '-' || c == '_' || c == '\t';
            if (gap) {
                if (!plain.empty() && plain.back() != ' ')
                    plain += ' ';
            } else {
                plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
    }
    while (!plain.empty() && plain.back() == ' ')
        plain.pop_back();
    return plain;
}

// The value text of a line as it is written, blanks around it left out.
std::string written_value(const pxf::HeaderLine &line)
{
    if (line.kind == pxf::ValueKind::text)
        return line.text;
    // Kinds other than text are read from the raw line, where a negative length counts as an empty
    // value.
    const pxf::ValueText value = pxf::value_text(line.raw.data(), line.length);
    std::string text(value.chars, static_cast<std::size_t>(std::max(value.length, 0)));
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The first line, among those the header's read reaches, whose name is
// one of names; nothing when none is.
std::optional<std::string> value_named(const pxf::Header &header, std::initializer_list<const char *> names)
{
    const int stop = header.stop_line();
    for (const pxf::HeaderLine &line : header.lines()) {
        // A stop line of 0 means no limit; otherwise that line itself is already out of reach.
        if (stop != 0 && line.number >= stop)
            break;
        if (line.kind == pxf::ValueKind::ignored)
            continue;
        // The order of the header decides, not that of names, and a match ends the search even if
        // its value is blank.
        const std::string plain = plain_name(line.name);
        for (const char *name : names)
            if (plain == name)
                return utf8_shown(written_value(line));
    }
    return std::nullopt;
}

bool digits(const std::string &text, std::size_t at, std::size_t count)
{
    // Text too short for the field counts as no digits, which lets callers test fields of a
    // cut-off date.
    if (at + count > text.size())
        return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

int number_at(const std::string &text, std::size_t at, std::size_t count)
{
    return std::atoi(text.substr(at, count).c_str());
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long days_from_civil(long year, unsigned month, unsigned day)
{
    // Years are counted from March, so that a leap day falls at the end and month lengths follow
    // one formula. 1970-01-01 becomes year 1969, era 4, year of era 369, day of year 306 and day
    // of era 135080; 4 * 146097 + 135080 - 719468 is 0.
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long>(day_of_era) - 719468;
}

// Julian days begin at noon, hence the half day at midnight.
constexpr double julian_date_of_1970 = 2440587.5;
constexpr double seconds_per_day = 86400;

} // namespace

std::optional<double> utc_seconds(const std::string &date)
{
    // YYYY-MM-DD, then T or a blank and hh:mm:ss, then a fraction, then Z.
    if (!digits(date, 0, 4) || date[4] != '-' || !digits(date, 5, 2) || date[7] != '-' || !digits(date, 8, 2))
        return std::nullopt;
    const int year = number_at(date, 0, 4), month = number_at(date, 5, 2), day = number_at(date, 8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    double seconds = static_cast<double>(days_from_civil(year, static_cast<unsigned>(month),
                                                         static_cast<unsigned>(day))) * seconds_per_day;
    // The ten characters of the date may stand alone and then mean midnight; a Z is accepted only
    // after a time.
    std::size_t at = 10;
    if (at < date.size()) {
        if ((date[at] != 'T' && date[at] != ' ') || !digits(date, at + 1, 2) || date.size() < at + 9 ||
            date[at + 3] != ':' || !digits(date, at + 4, 2) || date[at + 6] != ':' || !digits(date, at + 7, 2))
            return std::nullopt;
        const int hour = number_at(date, at + 1, 2), minute = number_at(date, at + 4, 2),
                  second = number_at(date, at + 7, 2);
        // Second 60 admits a leap second, which gets the same value as the midnight after it.
        if (hour > 23 || minute > 59 || second > 60)
            return std::nullopt;
        seconds += hour * 3600.0 + minute * 60.0 + second;
        at += 9;
        if (at < date.size() && date[at] == '.') {
            std::size_t end = at + 1;
            while (end < date.size() && std::isdigit(static_cast<unsigned char>(date[end])))
                ++end;
            if (end == at + 1)
                return std::nullopt;
            // The text passed on includes the point, so ".25" adds 0.25.
            seconds += std::strtod(date.substr(at, end - at).c_str(), nullptr);
            at = end;
        }
        if (at < date.size() && date[at] == 'Z')
            ++at;
    }
    if (at != date.size())
        return std::nullopt;
    return seconds;
}

FrameValues frame_values(const pxf::Header &header)
{
    FrameValues values;
    // Names here must be in the form plain_name produces, lower case with single blanks, or they
    // can never match: "DATE-OBS" is found as "date obs".
    values.date = value_named(header, {"date", "date obs", "dateobs", "date of observation", "utc date"});
    values.exposure = value_named(header, {"exposure time", "exposure", "exptime", "integration time"});
    values.filter = value_named(header, {"filter", "filter name"});
    values.airmass = value_named(header, {"airmass", "air mass"});
    values.temperature = value_named(header, {"detector temperature", "ccd temperature", "ccd temp",
                                              "ccdtemp", "sensor temperature", "chip temperature"});
    if (values.date)
        values.time = utc_seconds(*values.date);
    // A date that does not parse keeps its text in values.date, and only the time falls back to
    // the Julian date.
    if (!values.time) {
        if (const std::optional<std::string> jd = value_named(header, {"julian date", "jd", "jd obs"})) {
            char *end = nullptr;
            const double days = std::strtod(jd->c_str(), &end);
            // The whole text must be one finite number, so a trailing unit or "nan" leaves the
            // time unset. 2460000.5 gives 19413 days, or 1677283200 seconds.
            if (end != jd->c_str() && *end == '\0' && std::isfinite(days))
                values.time = (days - julian_date_of_1970) * seconds_per_day;
        }
    }
    return values;
}

} // namespace pxf_command
