#include "fits_cards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "text.h"

namespace pxf_command {

namespace {

// The most characters a string value can have in one card, quotes and
// doubled apostrophes aside.
constexpr std::size_t max_card_string = 68;

std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Names that the image's own cards use or that FITS readers give a meaning
// of their own; a header line named so would be taken for one of them.
bool reserved(const std::string &upper_name)
{
    static const std::set<std::string> names = {
        "", "SIMPLE", "BITPIX", "NAXIS", "EXTEND", "BZERO", "BSCALE", "BLANK", "BUNIT",
        "DATAMIN", "DATAMAX", "END", "COMMENT", "HISTORY", "CONTINUE", "HIERARCH",
        "XTENSION", "PCOUNT", "GCOUNT", "GROUPS", "CHECKSUM", "DATASUM", "EXTNAME",
        "EXTVER", "EXTLEVEL", "INHERIT", "DATE", "DATE-OBS", "EQUINOX", "EPOCH", "LONGSTRN",
        "ORIGIN", "CREATOR"};
    const bool numbered_axis = upper_name.rfind("NAXIS", 0) == 0;
    const bool fallback_form = upper_name.rfind("PXF", 0) == 0;
    return numbered_axis || fallback_form || names.count(upper_name) != 0;
}

bool keyword_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool plain_keyword(const std::string &name)
{
    if (name.empty() || name.size() > 8)
        return false;
    for (char c : name)
        if (!keyword_character(c))
            return false;
    return true;
}

bool printable(const std::string &name)
{
    for (char c : name)
        if (c < ' ' || c > '~')
            return false;
    return true;
}

// The widest a value of that kind can be in a card: a quoted text of at
// least 8 characters, or a number right-aligned in 20 columns.
std::size_t value_width(const std::string &text, pxf::ValueKind kind)
{
    if (kind != pxf::ValueKind::text)
        return 20;
    const std::size_t quoted = text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\''));
    return std::max<std::size_t>(quoted, 8) + 2;
}

// The keyword for a value named name, or "" when it should have PXFnn.  A
// HIERARCH card must hold "HIERARCH NAME = value" within its 80 columns;
// its name is in capitals, as CFITSIO writes it.
std::string wanted_keyword(const std::string &name, const std::string &text, pxf::ValueKind kind,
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

} // namespace

bool long_card_text(const std::string &text)
{
    return value_width(text, pxf::ValueKind::text) - 2 > max_card_string;
}

std::vector<FitsCard> fits_cards(const std::vector<HeaderValue> &values, const Provenance &provenance)
{
    const auto card = [](FitsCard::Kind kind, std::string keyword, std::string text, std::string comment) {
        return FitsCard{kind, std::move(keyword), 0, 0.0, 0, std::move(text), std::move(comment)};
    };
    // The program that wrote the file, first; what it wrote, last.
    std::vector<FitsCard> cards = {
        card(FitsCard::Kind::text, "ORIGIN", "pxf", "the program that wrote this file"),
        card(FitsCard::Kind::text, "CREATOR", provenance.program, "the program and its version")};
    std::set<std::string> used;
    for (const HeaderValue &value : values) {
        std::string keyword = wanted_keyword(value.name, value.shown, value.kind, used);
        if (keyword.empty())
            keyword = fallback_name(value.line);
        FitsCard written = card(FitsCard::Kind::text, keyword, value.shown,
                                "line " + std::to_string(value.line) + ": " + value.shown_name);
        if (!value.unheld.empty()) {
            // FITS has no infinity: the value is undefined, and the comment
            // card under it, which is never cut short, says why.
            written.kind = FitsCard::Kind::undefined;
            cards.push_back(written);
            cards.push_back(card(FitsCard::Kind::comment, "", "line " + std::to_string(value.line) + ": " + value.unheld, ""));
        } else {
            if (value.kind == pxf::ValueKind::integer)
                written.kind = FitsCard::Kind::integer;
            else if (value.kind == pxf::ValueKind::real)
                written.kind = FitsCard::Kind::real;
            written.integer = value.integer;
            written.real = value.exact;
            written.real_digits = pxf::reader::shortest_digits(value.exact);
            cards.push_back(written);
        }
        used.insert(upper(value.name));
    }
    cards.push_back(card(FitsCard::Kind::history, "", "pxf export: " + provenance.image + " of " + provenance.file, ""));
    return cards;
}

} // namespace pxf_command
