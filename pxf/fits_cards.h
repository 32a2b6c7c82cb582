// The FITS cards that pxf export writes for a PXF file beside the image's
// own: where the file comes from, the header's values (which keyword each
// takes, its value and its comment) and what was exported.  The FITS writer
// writes them and the Python package's to_hdu hands them to astropy, so
// they are chosen here once for both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export_image.h"

namespace pxf_command {

struct FitsCard {
    enum class Kind { integer, real, text, undefined, comment, history };
    Kind kind;
    std::string keyword;  // "EXPTIME", "HIERARCH EXPOSURE TIME", "PXFnn"; "" for comment and history
    std::int32_t integer;
    double real;          // the number its line writes
    int real_digits;      // the fewest significant digits that give it back, as the card holds it
    std::string text;     // a text value, or the text of a comment or history card
    std::string comment;  // "line N: NAME"
};

// The cards in the order they are written: ORIGIN and CREATOR, the values
// (an undefined one followed by the comment that says why), HISTORY.
std::vector<FitsCard> fits_cards(const std::vector<HeaderValue> &values, const Provenance &provenance);

// Whether a text card's value is longer than one card holds, so that it
// goes on in CONTINUE cards.
bool long_card_text(const std::string &text);

} // namespace pxf_command
