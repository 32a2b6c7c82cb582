// Cards that the library makes of its own values (a master's, a
// calibration's), beside those of a header's lines.  Private to the
// library.
#pragma once

#include <cstdint>
#include <string>

#include <pxf/fits_cards.h>
#include "format/shown_text.h"

namespace pxf {

inline FitsCard made_card(FitsCard::Kind kind, std::string keyword, std::string comment)
{
    FitsCard card;
    card.kind = kind;
    card.keyword = std::move(keyword);
    card.comment = std::move(comment);
    return card;
}

inline FitsCard text_card(std::string keyword, std::string text, std::string comment)
{
    FitsCard card = made_card(FitsCard::Kind::text, std::move(keyword), std::move(comment));
    card.text = std::move(text);
    return card;
}

inline FitsCard integer_card(std::string keyword, std::int64_t value, std::string comment)
{
    FitsCard card = made_card(FitsCard::Kind::integer, std::move(keyword), std::move(comment));
    card.integer = value;
    return card;
}

inline FitsCard real_card(std::string keyword, double value, std::string comment)
{
    FitsCard card = made_card(FitsCard::Kind::real, std::move(keyword), std::move(comment));
    card.real = value;
    card.real_digits = format::shortest_digits(value);
    return card;
}

inline FitsCard history_card(std::string text)
{
    FitsCard card = made_card(FitsCard::Kind::history, "", "");
    card.text = std::move(text);
    return card;
}

// The median of count values, reordering them: the middle one, or the mean
// of the two middle ones for an even count (combine.cpp).
double median_of(double *values, std::size_t count);

} // namespace pxf
