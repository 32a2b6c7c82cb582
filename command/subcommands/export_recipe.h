// What made an export, kept in the file it made, so that export --update
// can tell an output made from the same input, masters and options from one
// that a run with other ones would make differently.
//
// The recipe is a digest of everything that shapes the output beyond the
// input's pixels and the output's name (which says the format, the
// compression and what is taken of the file): every card the FITS file gets
// (the header's values, --keyword, --keywords, --wcs, the program's
// version, the masters' names), the PNG's grey levels and notes, the size
// of the input and the masters' own pixels.  It holds no time and no path,
// so that the same file exported the same way gives the same bytes wherever
// and whenever it is exported.  A FITS file keeps it in the card PXFRECIP,
// a PNG in the tEXt chunk "PXF recipe".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pxf/calibrate.h>
#include <pxf/fits_cards.h>

namespace pxf_command {

inline constexpr char recipe_keyword[] = "PXFRECIP";
inline constexpr char recipe_note[] = "PXF recipe";

// The parts of a recipe, each kept apart from the next (by its length), and
// their digest: 16 hexadecimal digits.
class Recipe {
public:
    Recipe &add(std::string_view part);
    Recipe &add(std::int64_t number);
    Recipe &add(const std::vector<pxf::FitsCard> &cards);
    // The masters' sizes, exposures and pixels.
    Recipe &add(const pxf::Calibration &calibration);
    std::string digest() const;

private:
    void mix(const void *bytes, std::size_t size);
    std::uint64_t hash_ = 14695981039346656037ull; // FNV-1a's basis
};

// The card that holds a recipe's digest.
pxf::FitsCard recipe_card(const std::string &digest);

// The digest that the file name in the folder fd holds (FITS, plain, gzip
// or tile-compressed, or PNG), "" when it holds none or cannot be read.
std::string recorded_recipe(int folder, const std::string &name);

} // namespace pxf_command
