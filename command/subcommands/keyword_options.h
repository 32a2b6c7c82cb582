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

// The lines for standard error, each ending in a newline, that warn of the
// map's lines naming no line of the file read (shown as file): "MAP:LINE:
// warning: ... [unmatched-map-line]"; "" without a map.
std::string unmatched_map_lines(const pxf::KeywordMap *map, const pxf::Header &header, const std::string &file);

// The lines for standard error of what the header's dates and times mean
// (pxf::keyword_findings: unread-date, dates-disagree), one each, as
// "FILE:LINE: warning: TEXT [code]"; "" when they say nothing.
std::string keyword_finding_lines(const pxf::KeywordMap *map, const pxf::Header &header, const std::string &file);

} // namespace pxf_command
