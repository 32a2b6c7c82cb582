#include "sheet/sheet_values.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include <pxf/keywords.h>

#include "subcommands/header_view.h"

namespace pxf_command {

namespace {

// The value text of a line as it is written, blanks around it left out.
std::string written_value(const pxf::HeaderLine &line)
{
    if (line.kind == pxf::ValueKind::text)
        return line.text;
    const pxf::ValueText value = pxf::value_text(line.raw.data(), line.length);
    std::string text(value.chars, static_cast<std::size_t>(std::max(value.length, 0)));
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The user's card of keyword, if any.
const pxf::FitsCard *card_of(const std::vector<pxf::FitsCard> *cards, const char *keyword)
{
    if (cards != nullptr)
        for (const pxf::FitsCard &card : *cards)
            if (card.keyword == keyword)
                return &card;
    return nullptr;
}

// The keyword's value: the user's card's, else as its line writes it, the
// line found by the library's table of keywords and the map; nothing when
// no line gives it.
std::optional<std::string> keyword_text(const pxf::Header &header, const char *keyword, const pxf::KeywordMap *map,
                                        const std::vector<pxf::FitsCard> *cards)
{
    if (const pxf::FitsCard *card = card_of(cards, keyword)) {
        switch (card->kind) {
        case pxf::FitsCard::Kind::integer: return std::to_string(card->integer);
        case pxf::FitsCard::Kind::real: return exact_text(card->real);
        case pxf::FitsCard::Kind::text: return utf8_shown(card->text);
        default: return std::nullopt;
        }
    }
    const std::optional<pxf::KeywordValue> value = pxf::keyword_value(header, keyword, map);
    if (!value)
        return std::nullopt;
    return utf8_shown(written_value(header.line(value->line)));
}

bool digits(const std::string &text, std::size_t at, std::size_t count)
{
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
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned from_march = month > 2 ? month - 3 : month + 9;
    const unsigned day_of_year = (153 * from_march + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long>(day_of_era) - 719468;
}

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
    std::size_t at = 10;
    if (at < date.size()) {
        if ((date[at] != 'T' && date[at] != ' ') || !digits(date, at + 1, 2) || date.size() < at + 9 ||
            date[at + 3] != ':' || !digits(date, at + 4, 2) || date[at + 6] != ':' || !digits(date, at + 7, 2))
            return std::nullopt;
        const int hour = number_at(date, at + 1, 2), minute = number_at(date, at + 4, 2),
                  second = number_at(date, at + 7, 2);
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

FrameValues frame_values(const pxf::Header &header, const pxf::KeywordMap *map,
                         const std::vector<pxf::FitsCard> *cards)
{
    FrameValues values;
    values.date = keyword_text(header, "DATE-OBS", map, cards);
    values.exposure = keyword_text(header, "EXPTIME", map, cards);
    values.filter = keyword_text(header, "FILTER", map, cards);
    values.airmass = keyword_text(header, "AIRMASS", map, cards);
    values.temperature = keyword_text(header, "CCD-TEMP", map, cards);
    if (const pxf::FitsCard *date = card_of(cards, "DATE-OBS"))
        values.time = utc_seconds(date->text);
    else if (const std::optional<pxf::KeywordValue> date = pxf::keyword_value(header, "DATE-OBS", map))
        values.time = utc_seconds(date->text);
    if (!values.time)
        if (const std::optional<pxf::KeywordValue> jd = pxf::keyword_value(header, "JD", map))
            values.time = (jd->number - julian_date_of_1970) * seconds_per_day;
    return values;
}

} // namespace pxf_command
