// The FITS cards of a PXF header's values: which keyword each value takes,
// its value and its comment.  The FITS writer of pxf export writes them and
// the Python package's to_hdu hands them to astropy, so a keyword is chosen
// here once for both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export_image.h"

namespace pxf_command {

// The significant digits of a real card, which bring back the same
// single-precision value.
constexpr int real_digits = 9;

struct FitsCard {
    std::string keyword;  // "EXPTIME", "HIERARCH exposure time", or "PXFnn"
    pxf::ValueKind kind;  // integer, real or text: a real that FITS cannot write as a number
                          // is its text
    std::int32_t integer;
    float real;
    double real_written;  // the real rounded to real_digits, as the card holds it
    std::string text;
    std::string comment;  // "line N: NAME"
};

// The cards of values, in their order.
std::vector<FitsCard> fits_cards(const std::vector<HeaderValue> &values);

// Whether a text card's value is longer than one card holds, so that it
// goes on in CONTINUE cards.
bool long_card_text(const std::string &text);

} // namespace pxf_command
