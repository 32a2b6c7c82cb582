#include "subcommands/keyword_options.h"

#include <CLI/CLI.hpp>

#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"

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
    try {
        options.cards = pxf::user_cards(cards);
    } catch (const pxf::Error &error) {
        throw CLI::ValidationError("--keyword", shown_name(error.text()));
    }
    return options;
}

std::string unmatched_map_lines(const pxf::KeywordMap *map, const pxf::Header &header, const std::string &file)
{
    std::string lines;
    if (map != nullptr)
        for (const Finding &finding : map->unmatched(header, shown_name(file)))
            lines += finding_line(map->origin(), finding) + '\n';
    return lines;
}

std::string keyword_finding_lines(const pxf::KeywordMap *map, const pxf::Header &header, const std::string &file)
{
    std::string lines;
    for (const Finding &finding : pxf::keyword_findings(header, map))
        lines += finding_line(file, finding) + '\n';
    return lines;
}

} // namespace pxf_command
