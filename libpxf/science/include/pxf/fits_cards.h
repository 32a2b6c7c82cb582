// The FITS cards of a PXF file's header: those that pxf export writes
// beside the image's own, and Python's File.fits_header() gives, chosen
// here once.  Installed, this header is <pxf/fits_cards.h>, in libpxf.
//
//     pxf::File file = pxf::File::open("i01f0005.pxf");
//     pxf::FitsCardOptions options;
//     options.file = "i01f0005.pxf";
//     for (const pxf::FitsCard &card : pxf::fits_cards(file.header(), options))
//         std::cout << card.keyword << '\n';  // or to CFITSIO: fits_write_key_dbl(f, key,
//                                             //   card.real, -card.real_digits, ...)
//
// The cards, in order: ORIGIN and CREATOR; a card for each line that
// carries a value, in line order: under its standard keyword (see
// <pxf/keywords.h>) when it has one, with the cards derived from it right
// after (TIMESYS after DATE-OBS, MJD-OBS after JD), else under its own name
// as today's exports have it (the name itself when it is a keyword of
// FITS's own form, else HIERARCH NAME when that fits a card, else PXFnn);
// the WCS cards when asked for; the user's own cards; HISTORY.  No keyword
// comes twice: a user's card takes the place of a line's, and that line
// then keeps a card of its own name.  Each card of a line says in its
// comment which ("line 9: exposure time (s)").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pxf/file.h>
#include <pxf/keywords.h>

namespace pxf {

struct FitsCard {
    enum class Kind { integer, real, text, undefined, comment, history };
    Kind kind = Kind::text;
    std::string keyword;   // "EXPTIME", "HIERARCH EXPOSURE TIME", "PXF09"; "" for comment and history
    std::int64_t integer = 0;
    double real = 0;       // the number the line writes
    int real_digits = 0;   // the significant digits that give it back, as the card writes it
    std::string text;      // a text value, or the text of a comment or history card
    std::string comment;   // "line N: NAME" for a line's card
};

struct FitsCardOptions {
    std::string program = "pxf";  // CREATOR: the program and its version
    std::string file;             // the input's name without its folder, for HISTORY
    std::string image = "image 1";  // what the file holds: "image 2", "images 1 to 3", ...
    const KeywordMap *keywords = nullptr;  // the user's map of lines to keywords
    std::vector<FitsCard> user_cards;      // the user's own cards (user_card), which win
    // A TAN WCS from the pointing (RA and DEC, taken as the centre of the
    // image), the plate scale (PIXSCALE, of an unbinned pixel: times
    // XBINNING and YBINNING) and the position angle (POSANGLE, the sky's
    // position angle of the image's +y axis, from north through east), with
    // RADESYS (ICRS unless a line gives it) and EQUINOX (2000.0 unless a
    // line gives it).  At angle 0 north is +y and east -x.
    bool wcs = false;
};

// The options of pxf export's cards for the file at path and what the
// export holds ("image 2"): CREATOR is "pxf VERSION" and the file is named
// without its folder, escaped as a text value is, so that the same file
// gives the same cards from wherever it is exported.
FitsCardOptions export_card_options(const std::string &path, std::string image);

// The cards of a header whose lines all read.  With options.wcs, throws
// Error (code "wcs-line") naming the line when a line the WCS needs is
// missing or does not hold a value it can take.
std::vector<FitsCard> fits_cards(const Header &header, const FitsCardOptions &options);

// A card from "KEY=VALUE": an integer, a real or (otherwise, or quoted in
// '...') a text; throws Error (line 0) saying why for a keyword that is
// not usable (see usable_keyword) or a value no card can hold.
FitsCard user_card(std::string_view key_equals_value);
// The cards of several "KEY=VALUE", each as user_card makes it; throws
// Error (line 0) also for a keyword given twice, in either case of letters.
std::vector<FitsCard> user_cards(const std::vector<std::string> &keys_equal_values);

// The most characters a string value can have in one card, quotes and
// doubled apostrophes aside.
constexpr std::size_t max_card_string = 68;

// Whether a text card's value is longer than one card holds, so that it
// goes on in CONTINUE cards.  (Inline: the FITS writer's module links no
// reader.)
inline bool long_card_text(const std::string &text)
{
    std::size_t quoted = text.size();
    for (const char c : text)
        quoted += c == '\'' ? 1 : 0;
    return quoted > max_card_string;
}

} // namespace pxf
