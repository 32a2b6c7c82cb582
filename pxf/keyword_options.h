// --keywords FILE and --keyword KEY=VALUE, as pxf export and pxf combine
// take them: read once for a run, a fault the command line's (status 2)
// before anything is written.
#pragma once

#include <pxf/fits_cards.h>
#include <pxf/keywords.h>

#include <memory>
#include <string>
#include <vector>

namespace pxf_command {

struct KeywordOptions {
    std::shared_ptr<const pxf::KeywordMap> map;  // null without --keywords
    std::vector<pxf::FitsCard> cards;
};

// Throws CLI::ValidationError naming the option.
KeywordOptions read_keyword_options(const std::string &map_file, const std::vector<std::string> &cards);

} // namespace pxf_command
