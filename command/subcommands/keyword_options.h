// --keywords FILE, --no-keywords and --keyword KEY=VALUE, as every
// subcommand that shows or writes a value takes them: the map in force for
// each file (<pxf/keyword_maps.h>: the map given, PXF_KEYWORDS, the night's
// pxf-keywords, the user's), and the user's own values, which win over the
// lines'.  What the command line gives is read once for a run, a fault of
// it the command line's (status 2) before anything is done.
#pragma once

#include <pxf/fits_cards.h>
#include <pxf/frame_types.h>
#include <pxf/keyword_maps.h>
#include <pxf/keywords.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}

namespace pxf_command {

// The options as given.
struct KeywordArgs {
    std::string map_file;            // --keywords FILE
    bool none = false;               // --no-keywords
    std::vector<std::string> cards;  // --keyword KEY=VALUE, repeatable
};

// Adds the three options to command; what_for says what the cards do
// there, "" for a command without them (no --keyword).
// Gives the options added.
std::vector<CLI::Option *> add_keyword_options(CLI::App &command, KeywordArgs &args, const std::string &what_for);

// The maps and cards of one run.  One per process: a worker's copy keeps
// the maps its parent read and reads a night's on its own.
class RunKeywords {
public:
    // Throws CLI::ValidationError naming the option: a map given (or
    // PXF_KEYWORDS's) that cannot be read or does not parse, a card that is
    // no card.
    explicit RunKeywords(const KeywordArgs &args);

    // The map in force for the file at path ("-": standard input, which has
    // no night), null for none.  The warnings of maps refused on the way go
    // to warnings as lines for standard error, each once a process.  Throws
    // pxf::Error for a night's map that does not parse.
    std::shared_ptr<const pxf::KeywordMap> map_for(const std::string &path, std::string &warnings);
    const std::vector<pxf::FitsCard> &cards() const noexcept { return cards_; }
    // What gives a file's keywords, as a text that changes when they may:
    // the map in force's path and file (its MapInForce::identity) and the
    // cards as given; "" for no map and no card.  Throws as map_for.
    std::string identity_for(const std::string &path);
    pxf::KeywordMaps &maps() noexcept { return *maps_; }

private:
    std::shared_ptr<pxf::KeywordMaps> maps_;
    std::vector<pxf::FitsCard> cards_;
    std::string cards_given_;  // each card as given, a line each
    std::set<std::string> warned_;
};

// The line for standard error of a map's fault: "MAP:LINE: error: TEXT
// [keyword-map]", with a newline.
std::string map_error_line(const pxf::Error &error);

// The lines for standard error, each ending in a newline, that warn of the
// map's lines naming no line of the file read (shown as file): "MAP:LINE:
// warning: ... [unmatched-map-line]"; "" without a map.
std::string unmatched_map_lines(const pxf::KeywordMap *map, const pxf::Header &header, const std::string &file);

// The lines for standard error of what the header's dates and times mean
// (pxf::keyword_findings: unread-date, dates-disagree), one each, as
// "FILE:LINE: warning: TEXT [code]"; "" when they say nothing.
std::string keyword_finding_lines(const pxf::KeywordMap *map, const pxf::Header &header, const std::string &file);

// --types FILE, the rules of the frames' kinds (info --table, reduce):
// nothing for "", a CLI::ValidationError naming the file and line of a
// rule that is none.
std::optional<pxf::FrameTypeRules> read_type_rules(const std::string &file);

} // namespace pxf_command
