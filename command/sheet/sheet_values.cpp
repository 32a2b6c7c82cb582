/*
 * Turns one frame's header into the texts and the time that a sheet shows. Each text is looked up
 * on its own, a user's card before the header's line, and a value that is not found stays empty
 * without stopping the others. The time is worked out separately from the parsed date or Julian
 * date, not from the text made for display.
 */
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
    // A negative length is taken as 0, since cast to std::size_t it would become a huge count.
    std::string text(value.chars, static_cast<std::size_t>(std::max(value.length, 0)));
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    // The blank check above ensures that a last non-blank exists: "  300 " has first 2 and last 4,
    // so 3 characters are kept.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The user's card of keyword, if any.
const pxf::FitsCard *card_of(const std::vector<pxf::FitsCard> *cards, const char *keyword)
{
    // With two cards of one keyword the first wins. The pointer given back points into the
    // caller's vector and holds only while that is unchanged.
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
        // A card of another kind still hides the header's line: the value is then nothing, with no
        // fallback.
        default: return std::nullopt;
        }
    }
    const std::optional<pxf::KeywordValue> value = pxf::keyword_value(header, keyword, map);
    if (!value)
        return std::nullopt;
    return utf8_shown(written_value(header.line(value->line)));
}

// Julian days begin at noon, hence the half: 2440588.5 is one day after the start of 1970 and
// gives 86400 seconds.
constexpr double julian_date_of_1970 = 2440587.5;
constexpr double seconds_per_day = 86400;

} // namespace

FrameValues frame_values(const pxf::Header &header, const pxf::KeywordMap *map,
                         const std::vector<pxf::FitsCard> *cards)
{
    FrameValues values;
    values.date = keyword_text(header, "DATE-OBS", map, cards);
    values.exposure = keyword_text(header, "EXPTIME", map, cards);
    values.filter = keyword_text(header, "FILTER", map, cards);
    values.airmass = keyword_text(header, "AIRMASS", map, cards);
    values.temperature = keyword_text(header, "CCD-TEMP", map, cards);
    values.object = keyword_text(header, "OBJECT", map, cards);
    values.instrument = keyword_text(header, "INSTRUME", map, cards);
    values.image_type = keyword_text(header, "IMAGETYP", map, cards);
    if (const pxf::FitsCard *date = card_of(cards, "DATE-OBS"))
        values.time = pxf::utc_seconds(date->text);
    else if (const std::optional<pxf::KeywordValue> date = pxf::keyword_value(header, "DATE-OBS", map))
        values.time = pxf::utc_seconds(date->text);
    // Tests whether a time is present, not its value, so a date that gives 0 seconds is kept.
    if (!values.time)
        if (const std::optional<pxf::KeywordValue> jd = pxf::keyword_value(header, "JD", map))
            values.time = (jd->number - julian_date_of_1970) * seconds_per_day;
    return values;
}

} // namespace pxf_command
