/*
 * Turns the values of both options into checked data, the map file first and then the cards in the
 * order given. Errors of the pxf library are rethrown as CLI::ValidationError, so the first fault
 * ends the reading.
 */
#include "keyword_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "header_view.h"

namespace pxf_command {

KeywordOptions read_keyword_options(const std::string &map_file, const std::vector<std::string> &cards)
{
    KeywordOptions options;
    if (!map_file.empty()) {
        try {
            options.map = std::make_shared<const pxf::KeywordMap>(pxf::KeywordMap::read(map_file));
        } catch (const pxf::Error &error) {
            throw CLI::ValidationError("--keywords", shown_name(error.what()));
        }
    }
    std::vector<std::string> given;
    for (const std::string &text : cards) {
        try {
            pxf::FitsCard card = pxf::user_card(text);
            // Compares the keywords that user_card returns, not the raw texts, so one keyword with
            // two different values is refused too.
            if (std::find(given.begin(), given.end(), card.keyword) != given.end())
                throw CLI::ValidationError("--keyword", card.keyword + " is given twice");
            given.push_back(card.keyword);
            options.cards.push_back(std::move(card));
        } catch (const pxf::Error &error) {
            throw CLI::ValidationError("--keyword", shown_name(error.text()));
        }
    }
    return options;
}

} // namespace pxf_command
