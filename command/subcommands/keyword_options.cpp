/*
 * Registers the keyword options on a command, turns their values into one run's maps and cards,
 * and renders keyword findings as lines for standard error. RunKeywords checks the command line's
 * part when constructed; map_for and identity_for then ask the same KeywordMaps for each file. The
 * free functions that make lines return text and print nothing, so the caller decides when it
 * appears.
 */
#include "subcommands/keyword_options.h"

#include <CLI/CLI.hpp>

#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"

namespace pxf_command {

std::vector<CLI::Option *> add_keyword_options(CLI::App &command, KeywordArgs &args, const std::string &what_for)
{
    CLI::Option *given = command.add_option(
        "--keywords", args.map_file,
        "A map of lines to keywords, one \"LINE = KEYWORD\" a line (LINE a number or a name); "
        "by default PXF_KEYWORDS's, the night's pxf-keywords or ~/.config/pxf/keywords");
    given->option_text("FILE");
    std::vector<CLI::Option *> added{given};
    added.push_back(
        command.add_flag("--no-keywords", args.none, "No map of lines to keywords, wherever one is: the table's names alone")
            ->excludes(given));
    // One value per --keyword: without allow_extra_args(false) a vector option would also take the
    // arguments after it, such as file names.
    if (!what_for.empty())
        added.push_back(command.add_option("--keyword", args.cards, "KEY=VALUE: " + what_for + " (repeatable)")
                            ->option_text("KEY=VALUE")
                            ->allow_extra_args(false));
    return added;
}

RunKeywords::RunKeywords(const KeywordArgs &args)
{
    maps_ = std::make_shared<pxf::KeywordMaps>(pxf::KeywordMapPlaces::from_environment(args.map_file, args.none));
    const pxf::KeywordMapPlaces &places = maps_->places();
    // without_file is called here for its exception alone. A fault found now becomes a usage
    // error, while one in a night's map surfaces later, from map_for, as pxf::Error.
    if (!places.none && (!places.given.empty() || !places.environment.empty())) {
        try {
            maps_->without_file();
        } catch (const pxf::Error &error) {
            throw CLI::ValidationError(places.given.empty() ? "PXF_KEYWORDS" : "--keywords", shown_name(error.what()));
        }
    }
    // Cards A=1 and B=2 become "A=1\nB=2\n", the tail of what identity_for gives. Order counts:
    // B=2 before A=1 makes another identity.
    for (const std::string &card : args.cards)
        cards_given_ += card + '\n';
    try {
        cards_ = pxf::user_cards(args.cards);
    } catch (const pxf::Error &error) {
        throw CLI::ValidationError("--keyword", shown_name(error.text()));
    }
}

std::shared_ptr<const pxf::KeywordMap> RunKeywords::map_for(const std::string &path, std::string &warnings)
{
    const pxf::MapInForce &in_force = path == "-" ? maps_->without_file() : maps_->for_file(path);
    for (const auto &[map, warning] : in_force.warnings) {
        const std::string line = finding_line(map, warning) + '\n';
        // The whole line is the key, so two different warnings of one map both get out, while a
        // second file under that map does not repeat them.
        if (warned_.insert(line).second)
            warnings += line;
    }
    return in_force.map;
}

std::string RunKeywords::identity_for(const std::string &path)
{
    const pxf::MapInForce &in_force = path == "-" ? maps_->without_file() : maps_->for_file(path);
    // Cards alone are enough for an identity, since they give values even where no map is in
    // force.
    if (!in_force.map && cards_given_.empty())
        return "";
    return in_force.path + '\n' + in_force.identity + '\n' + cards_given_;
}

std::string map_error_line(const pxf::Error &error)
{
    Finding finding;
    finding.line = error.line();
    finding.code = "keyword-map";
    finding.text = error.text();
    return finding_line(error.file(), finding) + '\n';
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
    // A null map is passed on as it is, so the header is examined without one too.
    for (const Finding &finding : pxf::keyword_findings(header, map))
        lines += finding_line(file, finding) + '\n';
    return lines;
}

std::optional<pxf::FrameTypeRules> read_type_rules(const std::string &file)
{
    if (file.empty())
        return std::nullopt;
    try {
        return pxf::FrameTypeRules::read(file);
    } catch (const pxf::Error &error) {
        throw CLI::ValidationError("--types", error.what());
    }
}

} // namespace pxf_command
