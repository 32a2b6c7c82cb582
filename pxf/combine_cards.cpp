/*
 * Builds the list of FITS cards that describes a combined frame. It starts from the cards that an
 * export of the first frame would have, then adds the settings of the combine and a HISTORY card
 * for each input. The small helpers fill a FitsCard by position: its kind tells which of the value
 * fields counts, and the others stay zero or empty.
 */
#include "combine_cards.h"

#include "export_image.h"
#include "text.h"

namespace pxf_command {

namespace {

FitsCard text_card(std::string keyword, std::string text, std::string comment)
{
    return FitsCard{FitsCard::Kind::text, std::move(keyword), 0, 0.0, 0, std::move(text), std::move(comment)};
}

FitsCard number_card(std::string keyword, double number, std::string comment)
{
    // Passes the digits along with the value, so that a bound is written with no more of them than
    // it needs.
    return FitsCard{FitsCard::Kind::real, std::move(keyword), 0, number, pxf::reader::shortest_digits(number), "",
                    std::move(comment)};
}

FitsCard integer_card(std::string keyword, std::int32_t number, std::string comment)
{
    return FitsCard{FitsCard::Kind::integer, std::move(keyword), number, 0.0, 0, "", std::move(comment)};
}

} // namespace

std::vector<FitsCard> combine_cards(const std::vector<const pxf::File *> &files, const pxf::CombineOptions &options,
                                    const std::vector<double> &scales)
{
    // files must hold at least one frame; the first one gives the header values and the path for
    // the provenance.
    const pxf::File &first = *files.front();
    std::vector<FitsCard> cards = fits_cards(
        header_values(first.header()),
        provenance_of(first.path(), std::string(pxf::name_of(options.method)) + " of " +
                                        std::to_string(files.size()) + " frames"));
    // The export's note of its one input gives way to one per frame.
    if (!cards.empty() && cards.back().kind == FitsCard::Kind::history)
        cards.pop_back();
    cards.push_back(integer_card("NCOMBINE", std::int32_t(files.size()), "frames combined"));
    cards.push_back(text_card("COMBMETH", pxf::name_of(options.method), "how each pixel's values were combined"));
    cards.push_back(text_card("COMBREJ", pxf::name_of(options.rejection), "which values were left out"));
    // The bounds are recorded only for the rejection that used them, so no card suggests a limit
    // that had no effect.
    if (options.rejection == pxf::Rejection::sigma) {
        cards.push_back(number_card("COMBSLO", options.sigma_low, "below median - this x std left out"));
        cards.push_back(number_card("COMBSHI", options.sigma_high, "above median + this x std left out"));
    } else if (options.rejection == pxf::Rejection::minmax) {
        cards.push_back(integer_card("COMBNLO", options.reject_low, "lowest values left out of each pixel"));
        cards.push_back(integer_card("COMBNHI", options.reject_high, "highest values left out of each pixel"));
    }
    cards.push_back(text_card("COMBSCAL", pxf::name_of(options.scaling), "frames scaled to the first by it"));
    cards.push_back(integer_card("COMBIMG", std::int32_t(options.image), "the image of each frame"));
    // Keeps the order of files, which scales must share.
    for (std::size_t f = 0; f < files.size(); ++f) {
        std::string note = "pxf combine: " + pxf::reader::escaped(files[f]->path());
        // scales is read only when scaling is on, and then needs a value for each file. A frame
        // scaled by 1.5 ends its note in " x 1.5"; without scaling, the path ends it.
        if (options.scaling != pxf::Scaling::none)
            note += " x " + pxf::reader::exact_text(scales[f]);
        cards.push_back(FitsCard{FitsCard::Kind::history, "", 0, 0.0, 0, note, ""});
    }
    return cards;
}

} // namespace pxf_command
