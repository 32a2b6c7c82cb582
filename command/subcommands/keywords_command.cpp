// pxf keywords: the map in force and where it comes from, and what each
// line of the files given maps to, so that a user sees why a column is
// empty.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pxf/file.h>
#include <pxf/keyword_maps.h>

#include "subcommands/subcommands.h"
#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "subcommands/keyword_options.h"
#include "outputs/json_writer.h"
#include "outputs/standard_output.h"

namespace pxf_command {

namespace {

// Held by a shared_ptr in add_keywords_command, since CLI11 writes into these fields while
// parsing, after that function has returned.
struct KeywordsOptions {
    std::vector<std::string> files;
    std::string format = "text";
    KeywordArgs keywords;
};

std::string quoted(const std::string &bytes)
{
    return "\"" + shown_text(bytes) + "\"";
}

std::string map_text(const pxf::MapInForce &in_force)
{
    if (!in_force.map)
        return "no map";
    return "the map " + shown_name(in_force.path) + " (" + in_force.place + ")";
}

// Gives one line for each place looked at, in the order of looked_at. A place without a path loses
// the path and its colon: place P, found F gives "  P: F". With none set the list is not read at
// all.
std::string places_text(const pxf::MapInForce &in_force, bool none)
{
    if (none)
        return "  --no-keywords: no map is looked for\n";
    std::string text;
    for (const pxf::MapPlace &place : in_force.looked_at)
        text += "  " + place.place + ": " + (place.path.empty() ? "" : shown_name(place.path) + ": ") + place.found
            + "\n";
    return text;
}

// Pads line numbers to two digits, so 7 and 12 end in the same column; from 100 on the row shifts
// by one. A mapped row reads like 7 "NAME" KEY (BY) = VALUE, and one without a value ends in ": "
// and the reason instead.
std::string line_text(const pxf::LineKeyword &row)
{
    std::string text = (row.line < 10 ? "   " : "  ") + std::to_string(row.line) + "  " + quoted(row.name);
    if (!row.keyword.empty())
        text += "  " + row.keyword + " (" + row.by + ")";
    if (row.value)
        return text + " = " + shown_text(row.value->shown()) + "\n";
    return text + ": " + row.why + "\n";
}

// Writes two keys into an object the caller has open: the top one when no file is given, else each
// file's own. "map" is written as null rather than left out, so readers find the same keys either
// way.
void json_places(JsonWriter &json, const pxf::MapInForce &in_force)
{
    if (in_force.map) {
        json.key("map").begin_object(true);
        json.key("path").text(in_force.path);
        json.key("place").string(in_force.place);
        json.end_object();
    } else {
        json.key("map").null();
    }
    json.key("looked_at").begin_array();
    for (const pxf::MapPlace &place : in_force.looked_at) {
        json.begin_object(true);
        json.key("place").string(place.place);
        json.key("path").text(place.path);
        json.key("found").string(place.found);
        json.end_object();
    }
    json.end_array();
}

// Every row has the same six keys, with null for what is not there. Either "value" or "why" is
// null, never both: a row with a value needs no reason, and one without gives it.
void json_line(JsonWriter &json, const pxf::LineKeyword &row)
{
    json.begin_object(true);
    json.key("line").number(static_cast<std::int64_t>(row.line));
    json.key("name").text(row.name);
    if (row.keyword.empty())
        json.key("keyword").null();
    else
        json.key("keyword").string(row.keyword);
    if (row.by.empty())
        json.key("by").null();
    else
        json.key("by").string(row.by);
    // The test for no value must come first, as the branches after it dereference row.value.
    // Integers and reals stay JSON numbers; any other kind goes out as its text.
    if (!row.value) {
        json.key("value").null();
    } else if (row.value->kind == pxf::KeywordValue::Kind::integer) {
        json.key("value").number(row.value->integer);
    } else if (row.value->kind == pxf::KeywordValue::Kind::real) {
        json.key("value").number(row.value->number);
    } else {
        json.key("value").text(row.value->text);
    }
    if (row.value)
        json.key("why").null();
    else
        json.key("why").string(row.why);
    json.end_object();
}

// Text is written file by file, but JSON is gathered in one document and written at the end. A
// file that fails is reported on standard error and skipped, and the rest still run; failed
// carries it to the exit status.
int run_keywords(const KeywordsOptions &options)
{
    // Throws on a bad map or card of the command line, before anything is written.
    RunKeywords keywords(options.keywords);
    const bool as_json = options.format == "json";
    const bool none = keywords.maps().places().none;
    bool failed = false;
    JsonWriter json(2);
    std::string text;
    if (as_json)
        json.begin_object();
    if (options.files.empty()) {
        const pxf::MapInForce &in_force = keywords.maps().without_file();
        if (as_json) {
            json_places(json, in_force);
        } else {
            text += "map in force: " + map_text(in_force) + "\nlooked at, in order:\n" + places_text(in_force, none);
            if (!none && !in_force.map)
                text += "  " + std::string(pxf::night_map_name)
                    + " in a file's own folder: before the user's; pxf keywords FILE looks there\n";
        }
    } else if (as_json) {
        // Opened only when files are given; the end_array after the loop tests the same condition,
        // and the two must stay in step.
        json.key("files").begin_array();
    }
    for (const std::string &path : options.files) {
        std::string warnings;
        const pxf::MapInForce *in_force = nullptr;
        try {
            // Called for its warnings and its exception; the map it returns is dropped, because
            // the listing also needs the place and the places looked at, which only MapInForce
            // holds.
            keywords.map_for(path, warnings);
            in_force = &keywords.maps().for_file(path);
        } catch (const pxf::Error &error) {
            // Standard output is flushed before each write to standard error, so that messages
            // appear after the listings of the files before them.
            flush_out();
            std::fputs((warnings + map_error_line(error)).c_str(), stderr);
            failed = true;
            continue;
        }
        flush_out();
        std::fputs(warnings.c_str(), stderr);
        // Optional so that the File outlives the try block: its header is read further down.
        std::optional<pxf::File> file;
        try {
            file.emplace(pxf::File::open(path));
        } catch (const pxf::Error &error) {
            std::fputs((finding_line(path, file_error(error.text(), error.code())) + "\n").c_str(), stderr);
            failed = true;
            continue;
        }
        // A file that is no PXF file has no lines to map; one whose read
        // stops has its lines up to there, those after "did not read".
        if (!file->header().holds_header_lines()) {
            // The file counts as failed even when there is no finding to print. In JSON it gets no
            // entry in "files", as its object is not begun yet.
            const std::optional<Finding> why = pxf::stopping_finding(file->header(), file->check());
            if (why)
                std::fputs((finding_line(path, *why) + "\n").c_str(), stderr);
            failed = true;
            continue;
        }
        const std::vector<pxf::LineKeyword> rows = pxf::line_keywords(file->header(), in_force->map.get());
        if (as_json) {
            json.begin_object();
            json.key("file").text(path);
            json_places(json, *in_force);
            json.key("lines").begin_array();
            for (const pxf::LineKeyword &row : rows)
                json_line(json, row);
            json.end_array();
            json.end_object();
            continue;
        }
        text += shown_name(path) + ": " + map_text(*in_force) + "\n";
        // The places are listed only when none gave a map; otherwise the heading already names the
        // one in force.
        if (!in_force->map)
            text += places_text(*in_force, none);
        for (const pxf::LineKeyword &row : rows)
            text += line_text(row);
        write_out(text);
        // Without this the next file's write, or the last one after the loop, would repeat this
        // listing.
        text.clear();
    }
    if (as_json) {
        if (!options.files.empty())
            json.end_array();
        json.end_object();
        write_out(json.text());
        write_out("\n");
    } else {
        // Holds the listing of places when no file was given; after a loop over files it is empty.
        write_out(text);
    }
    return listing_status(failed);
}

} // namespace

void add_keywords_command(CLI::App &app, int &status)
{
    auto options = std::make_shared<KeywordsOptions>();
    CLI::App *command = app.add_subcommand(
        "keywords", "Show the map of lines to keywords in force and where it comes from, and for each file what "
                    "each line maps to, with its value or why it has none.");
    command->add_option("FILE", options->files, "A PXF file");
    command->add_option("--format", options->format, "text (the default) or json")
        ->check(CLI::IsMember({"text", "json"}));
    // The empty what_for leaves out --keyword, so options->keywords.cards stays empty here.
    add_keyword_options(*command, options->keywords, "");
    // The callback runs during parsing, so it shares ownership of options, while status is only
    // referred to and must outlive the app's parse.
    command->callback([options, &status] { status = run_keywords(*options); });
}

} // namespace pxf_command
