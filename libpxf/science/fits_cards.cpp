#include <pxf/fits_cards.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "format/shown_text.h"

namespace pxf {

namespace {

std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Names that FITS readers take for more than a value (reserved_keyword:
// the image's structure, the conventions of tables and compression,
// pxf's own cards) or give a meaning of their own; a header line named so
// would be taken for one of them.
bool reserved(const std::string &upper_name)
{
    static const std::set<std::string> names = {"", "BUNIT", "DATAMIN", "DATAMAX", "DATE", "DATE-OBS", "EQUINOX",
                                                 "EPOCH"};
    const bool numbered_axis = upper_name.rfind("NAXIS", 0) == 0;
    const bool fallback_form = upper_name.rfind("PXF", 0) == 0;
    return numbered_axis || fallback_form || names.count(upper_name) != 0 || reserved_keyword(upper_name);
}

bool keyword_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool plain_keyword(const std::string &name)
{
    if (name.empty() || name.size() > 8)
        return false;
    return std::all_of(name.begin(), name.end(), keyword_character);
}

bool printable(const std::string &name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// The widest a value of that kind can be in a card: a quoted text of at
// least 8 characters, or a number right-aligned in 20 columns.
std::size_t value_width(const std::string &text, ValueKind kind)
{
    if (kind != ValueKind::text)
        return 20;
    const std::size_t quoted = text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\''));
    return std::max<std::size_t>(quoted, 8) + 2;
}

// The keyword for a value named name, or "" when it should have PXFnn.  A
// HIERARCH card must hold "HIERARCH NAME = value" within its 80 columns;
// its name is in capitals, as CFITSIO writes it.
std::string own_keyword(const std::string &name, const std::string &text, ValueKind kind,
                        const std::set<std::string> &used)
{
    const std::string key = upper(name);
    if (reserved(key) || used.count(key) != 0 || !printable(name))
        return "";
    if (plain_keyword(name))
        return name;
    const std::string hierarch = "HIERARCH " + key;
    return hierarch.size() + 3 + value_width(text, kind) <= 80 ? hierarch : "";
}

// The name that a value takes where a format cannot take its own: "PXFnn",
// nn its line.
std::string fallback_name(int line)
{
    return std::string("PXF") + (line < 10 ? "0" : "") + std::to_string(line);
}

// The significant digits of a real card: the fewest that give the number
// back, but at least as many as its whole part has, so that 1250 is
// written 1250. and not 1.25E+03.
int card_digits(double number)
{
    int digits = format::shortest_digits(number);
    const double magnitude = std::fabs(number);
    if (magnitude >= 1 && magnitude < 1e17)
        digits = std::max(digits, static_cast<int>(std::floor(std::log10(magnitude))) + 1);
    return std::min(digits, 17);
}

FitsCard text_card(std::string keyword, std::string text, std::string comment)
{
    FitsCard card;
    card.kind = FitsCard::Kind::text;
    card.keyword = std::move(keyword);
    card.text = std::move(text);
    card.comment = std::move(comment);
    return card;
}

FitsCard number_card(std::string keyword, bool integer, std::int64_t whole, double number, std::string comment)
{
    FitsCard card;
    card.keyword = std::move(keyword);
    card.comment = std::move(comment);
    if (integer) {
        card.kind = FitsCard::Kind::integer;
        card.integer = whole;
    } else {
        card.kind = FitsCard::Kind::real;
        card.real = number;
        card.real_digits = card_digits(number);
    }
    return card;
}

FitsCard standard_card(const KeywordValue &value)
{
    if (value.kind == KeywordValue::Kind::text)
        return text_card(value.keyword, format::escaped(value.text), value.comment);
    return number_card(value.keyword, value.kind == KeywordValue::Kind::integer, value.integer, value.number,
                       value.comment);
}

// A line's card under a name of its own, as exports have written it
// before the table: and a COMMENT card after it for a real without value.
void own_cards(const HeaderLine &line, std::set<std::string> &used, std::vector<FitsCard> &cards)
{
    const std::string shown = line.kind == ValueKind::text ? format::escaped(line.text)
        : line.kind == ValueKind::integer ? std::to_string(line.integer)
                                          : format::exact_text(line.exact);
    std::string keyword = own_keyword(line.name, shown, line.kind, used);
    if (keyword.empty())
        keyword = fallback_name(line.number);
    const std::string comment = "line " + std::to_string(line.number) + ": " + format::escaped(line.name);
    if (const std::string unheld = unheld_real(line); !unheld.empty()) {
        // FITS has no infinity: the value is undefined, and the comment
        // card under it, which is never cut short, says why.
        FitsCard undefined = text_card(keyword, "", comment);
        undefined.kind = FitsCard::Kind::undefined;
        cards.push_back(undefined);
        FitsCard why = text_card("", "line " + std::to_string(line.number) + ": " + unheld, "");
        why.kind = FitsCard::Kind::comment;
        cards.push_back(why);
    } else if (line.kind == ValueKind::text) {
        cards.push_back(text_card(keyword, shown, comment));
    } else {
        cards.push_back(number_card(keyword, line.kind == ValueKind::integer, line.integer, line.exact, comment));
    }
    used.insert(upper(line.name));
    used.insert(keyword);
}

// The value of a keyword the WCS needs, or an Error that says which line
// is missing or why its value will not do.
double wcs_number(const Header &header, const std::vector<KeywordValue> &values, const KeywordMap *map,
                  const char *keyword, const char *what, double low, double high, bool above_low)
{
    const auto found = std::find_if(values.begin(), values.end(),
                                    [&](const KeywordValue &v) { return v.keyword == keyword; });
    const auto fail = [](int line, const std::string &text) -> double {
        throw Error("", line, text, 0, "wcs-line");
    };
    if (found == values.end()) {
        // A line whose name gives the keyword but whose value cannot be it.
        for (const HeaderLine &line : header.lines())
            if (line.kind != ValueKind::ignored && standard_keyword(line, map) == keyword)
                return fail(line.number, "line " + std::to_string(line.number) + " \"" + format::escaped(line.name)
                                             + "\" holds no number for " + keyword + " (" + what + "), which --wcs needs");
        return fail(0, std::string("--wcs needs the ") + what + " (" + keyword
                           + "): no line's name gives it; name its line with --keywords");
    }
    const double number = found->number;
    if (!(above_low ? number > low : number >= low) || !(number <= high))
        return fail(found->line, "line " + std::to_string(found->line) + " \"" + format::escaped(found->name)
                                     + "\": " + found->shown() + " is no " + what + " for --wcs");
    return number;
}

double wcs_binning(const std::vector<KeywordValue> &values, const char *keyword)
{
    const auto found = std::find_if(values.begin(), values.end(),
                                    [&](const KeywordValue &v) { return v.keyword == keyword; });
    return found == values.end() || !(found->number >= 1) ? 1.0 : found->number;
}

bool has(const std::vector<KeywordValue> &values, const char *keyword)
{
    return std::any_of(values.begin(), values.end(), [&](const KeywordValue &v) { return v.keyword == keyword; });
}

std::vector<FitsCard> wcs_cards(const Header &header, const std::vector<KeywordValue> &values, const KeywordMap *map,
                                const std::set<std::string> &taken)
{
    const double ra = wcs_number(header, values, map, "RA", "right ascension in degrees", 0, 360, false);
    const double dec = wcs_number(header, values, map, "DEC", "declination in degrees", -90, 90, false);
    const double scale = wcs_number(header, values, map, "PIXSCALE", "plate scale in arcsec per pixel", 0,
                                    3600 * 180, true);
    const double angle = wcs_number(header, values, map, "POSANGLE", "position angle in degrees", -360, 360, false);
    const double x_step = scale * wcs_binning(values, "XBINNING") / 3600;
    const double y_step = scale * wcs_binning(values, "YBINNING") / 3600;
    const double turn = angle * M_PI / 180;
    const double c = std::cos(turn), s = std::sin(turn);
    const std::string from = "--wcs: from RA, DEC, PIXSCALE and POSANGLE";
    std::vector<FitsCard> cards = {
        number_card("WCSAXES", true, 2, 0, "two axes of the sky"),
        text_card("CTYPE1", "RA---TAN", "right ascension, gnomonic projection"),
        text_card("CTYPE2", "DEC--TAN", "declination, gnomonic projection"),
        text_card("CUNIT1", "deg", ""),
        text_card("CUNIT2", "deg", ""),
        // The pointing is the centre of the image: pixel (1 + width) / 2.
        number_card("CRPIX1", false, 0, (1.0 + header.width()) / 2, "the centre of the image"),
        number_card("CRPIX2", false, 0, (1.0 + header.height()) / 2, "the centre of the image"),
        number_card("CRVAL1", false, 0, ra, "RA of the centre [deg]"),
        number_card("CRVAL2", false, 0, dec, "DEC of the centre [deg]"),
        // At angle 0 north is +y and east -x; the angle turns north
        // toward east.
        number_card("CD1_1", false, 0, -x_step * c, from),
        number_card("CD1_2", false, 0, y_step * s, from),
        number_card("CD2_1", false, 0, x_step * s, from),
        number_card("CD2_2", false, 0, y_step * c, from),
    };
    if (!has(values, "RADESYS") && taken.count("RADESYS") == 0)
        cards.push_back(text_card("RADESYS", "ICRS", "frame of RA and DEC (none given)"));
    if (!has(values, "EQUINOX") && taken.count("EQUINOX") == 0)
        cards.push_back(number_card("EQUINOX", false, 0, 2000.0, "equinox of RA and DEC (none given)"));
    return cards;
}

} // namespace

std::vector<FitsCard> fits_cards(const Header &header, const FitsCardOptions &options)
{
    // The program that wrote the file, first; what it wrote, last.
    std::vector<FitsCard> cards = {text_card("ORIGIN", "pxf", "the program that wrote this file"),
                                   text_card("CREATOR", options.program, "the program and its version")};
    std::vector<std::string> users;
    for (const FitsCard &card : options.user_cards)
        users.push_back(card.keyword);
    const std::vector<KeywordValue> standard = keyword_values(header, options.keywords, users);
    // Every keyword that a card will have, so that no name of a line takes one.
    std::set<std::string> used(users.begin(), users.end());
    for (const KeywordValue &value : standard)
        used.insert(value.keyword);
    // The WCS's keywords are taken before any line's own name; a user's
    // card of one of them wins.
    std::vector<FitsCard> wcs;
    if (options.wcs)
        for (FitsCard &card : wcs_cards(header, standard, options.keywords, used))
            if (used.insert(card.keyword).second)
                wcs.push_back(std::move(card));
    for (const HeaderLine &line : header.lines()) {
        // A malformed value has no card, nor a date that does not read
        // (its warning says so).
        if (!line.has_value() || unread_date(line, options.keywords))
            continue;
        bool standard_line = false;
        for (const KeywordValue &value : standard) {
            if (value.line != line.number)
                continue;
            cards.push_back(standard_card(value));
            standard_line = true;
        }
        if (!standard_line)
            own_cards(line, used, cards);
    }
    // The pixels are the camera's counts: said, since astropy's CCDData
    // and ccdproc read no frame without a unit.  A line the map gives
    // BUNIT, or the user's card, says otherwise.
    if (used.insert("BUNIT").second)
        cards.push_back(text_card("BUNIT", "adu", "pixel values in ADU (no unit given)"));
    cards.insert(cards.end(), wcs.begin(), wcs.end());
    cards.insert(cards.end(), options.user_cards.begin(), options.user_cards.end());
    FitsCard history = text_card("", "pxf export: " + options.image + " of " + options.file, "");
    history.kind = FitsCard::Kind::history;
    cards.push_back(history);
    return cards;
}

FitsCardOptions export_card_options(const std::string &path, std::string image)
{
    FitsCardOptions options;
    const std::size_t slash = path.rfind('/');
    options.program = "pxf " PXF_VERSION;
    options.file = format::escaped(slash == std::string::npos ? path : path.substr(slash + 1));
    options.image = std::move(image);
    return options;
}

FitsCard user_card(std::string_view key_equals_value)
{
    const std::size_t equals = key_equals_value.find('=');
    if (equals == std::string_view::npos)
        throw Error("", 0, "\"" + format::escaped(std::string(key_equals_value)) + "\" is no KEY=VALUE");
    const std::string keyword = upper(std::string(key_equals_value.substr(0, equals)));
    std::string value(key_equals_value.substr(equals + 1));
    std::string why;
    if (!usable_keyword(keyword, &why))
        throw Error("", 0, "\"" + format::escaped(keyword) + "\" cannot be given as a card: " + why);
    if (!printable(value))
        throw Error("", 0, "the value of " + keyword + " holds a byte that a card cannot: only printable ASCII");
    const std::string comment = "given by the user";
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        value = value.substr(1, value.size() - 2);
    else if (!value.empty()) {
        const char *first = value.data(), *last = value.data() + value.size();
        std::int64_t whole = 0;
        if (const auto read = std::from_chars(first, last, whole); read.ec == std::errc() && read.ptr == last)
            return number_card(keyword, true, whole, 0, comment);
        double number = 0;
        if (const auto read = std::from_chars(first, last, number);
            read.ec == std::errc() && read.ptr == last && std::isfinite(number))
            return number_card(keyword, false, 0, number, comment);
    }
    if (long_card_text(value))
        throw Error("", 0, "the value of " + keyword + " has more than " + std::to_string(max_card_string)
                               + " characters, more than a card holds");
    return text_card(keyword, value, comment);
}

std::vector<FitsCard> user_cards(const std::vector<std::string> &keys_equal_values)
{
    std::vector<FitsCard> cards;
    for (const std::string &text : keys_equal_values) {
        FitsCard card = user_card(text);
        for (const FitsCard &given : cards)
            if (given.keyword == card.keyword)
                throw Error("", 0, card.keyword + " is given twice");
        cards.push_back(std::move(card));
    }
    return cards;
}

} // namespace pxf
