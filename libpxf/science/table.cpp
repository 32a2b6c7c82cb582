/*
 * Turns a PXF file's header, pixels and findings into one row of a table, a cell per asked key.
 * table_row opens the file, gathers what the keys call for into TableSources, then asks
 * table_value for the cells. That goes through cell_of, which picks the source of a key, and adds
 * the mark of a finding about the line behind it. frame_type serves the "type" key and itself
 * calls table_value for IMAGETYP and for its rules. KeywordMemo keeps state from file to file, so
 * that headers with the same line names need not be mapped again.
 */
#include <pxf/table.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <pxf/keywords.h>
#include "format/shown_text.h"

namespace pxf {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The columns of a table when the caller names no keys, in this order. "file" stands first, which
// table_columns relies on when it adds none of its own.
const char *const default_keys[] = {"file", "DATE-OBS", "EXPTIME", "FILTER", "AIRMASS", "CCD-TEMP",
                                    "size", "images", "verdict"};
// A name here makes table_row read the pixels. A new one needs a branch in statistics_value, and
// its first letter must be among those table_key_needs_pixels looks for, or it is taken for a
// header keyword.
const char *const statistics_keys[] = {"pixels", "minimum", "maximum", "median", "mean", "std",
                                       "mad_std", "clipped_pixels", "clipped_mean", "clipped_median",
                                       "clipped_std", "saturated"};
const char *const quality_keys[] = {"fwhm", "fwhm_arcsec", "ellipticity", "stars", "sky", "sky_noise"};

TableValue integer_value(std::int64_t value)
{
    TableValue v;
    v.kind = TableValue::Kind::integer;
    v.integer = value;
    v.real = static_cast<double>(value);
    v.text = std::to_string(value);
    return v;
}

TableValue real_value(double value)
{
    TableValue v;
    if (!std::isfinite(value))
        return v;
    v.kind = TableValue::Kind::real;
    v.real = value;
    v.text = format::exact_text(value);
    // Still a real to a reader that tells them apart: 300.0, not 300.
    if (v.text.find_first_of(".e") == std::string::npos)
        v.text += ".0";
    return v;
}

// A statistic that estimates (a mean, a standard deviation): to the
// digits of single precision, the shortest text that reads back as the
// same float, as astropy prints a float32 column; the value is the number
// that text writes.  Its double's last digits say nothing of the pixels.
TableValue estimate_value(double value)
{
    TableValue v;
    // Converting a double beyond float's range to float is undefined behaviour, so such a value
    // keeps its double's digits. NaN and infinity go the same way and end as a default cell.
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return real_value(value);
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as this float, and
    // adds no terminating zero, hence the end pointer: 1234.56789 becomes "1234.5679".
    const auto end = std::to_chars(text, text + sizeof text, static_cast<float>(value)).ptr;
    v.kind = TableValue::Kind::real;
    v.text.assign(text, end);
    // The number is read back from the text, not taken from value, so that value_matches finds the
    // cell equal to the digits it shows.
    v.real = std::strtod(v.text.c_str(), nullptr);
    if (v.text.find_first_of(".e") == std::string::npos)
        v.text += ".0";
    return v;
}

TableValue text_value(std::string text)
{
    TableValue v;
    v.kind = TableValue::Kind::text;
    v.text = std::move(text);
    return v;
}

// A line's value, when the header's read reaches it (stop: its
// value_stop_line()) and it has one.
TableValue line_value(int stop, const HeaderLine &line)
{
    if ((stop != 0 && line.number >= stop) || !line.has_value())
        return {};
    switch (line.kind) {
    case ValueKind::integer: return integer_value(line.integer);
    case ValueKind::real: return unheld_real(line).empty() ? real_value(line.exact) : TableValue{};
    case ValueKind::text: return text_value(line.text);
    case ValueKind::ignored: break;
    }
    return {};
}

const char *verdict_of(const std::vector<Finding> &findings)
{
    if (std::any_of(findings.begin(), findings.end(), [](const Finding &f) { return f.error(); }))
        return "error";
    return findings.empty() ? "ok" : "warning";
}

TableValue statistics_value(std::string_view key, const Statistics &s)
{
    if (key == "pixels") return integer_value(s.pixels);
    if (key == "minimum") return integer_value(s.minimum);
    if (key == "maximum") return integer_value(s.maximum);
    if (key == "median") return real_value(s.median);
    if (key == "mean") return estimate_value(s.mean);
    if (key == "std") return estimate_value(s.deviation);
    if (key == "mad_std") return estimate_value(s.mad_sigma);
    if (key == "clipped_pixels") return integer_value(s.clipped.pixels);
    if (key == "clipped_mean") return estimate_value(s.clipped.mean);
    if (key == "clipped_median") return real_value(s.clipped.median);
    if (key == "clipped_std") return estimate_value(s.clipped.deviation);
    if (key == "saturated" && s.saturated) return integer_value(*s.saturated);
    return {};
}

TableValue quality_value(std::string_view key, const Quality &q)
{
    const auto maybe = [](const std::optional<double> &v) { return v ? real_value(*v) : TableValue{}; };
    if (key == "fwhm") return maybe(q.fwhm);
    if (key == "fwhm_arcsec") return maybe(q.fwhm_arcsec);
    if (key == "ellipticity") return maybe(q.ellipticity);
    if (key == "stars") return integer_value(q.stars);
    if (key == "sky") return real_value(q.sky);
    if (key == "sky_noise") return real_value(q.sky_noise);
    return {};
}

// A keyword made from another line's value (MJD-OBS from JD, TIMESYS
// beside DATE-OBS), as the keyword table makes it; nothing when the header
// gives no such keyword.
std::optional<TableValue> derived_cell(const Header &header, std::string_view key, const KeywordMap *map,
                                       const HeaderLine *&from)
{
    std::string keyword(key);
    for (char &c : keyword)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::optional<KeywordValue> value = keyword_value(header, keyword, map);
    if (!value)
        return std::nullopt;
    // from is set once a value is found, so a cell made from another line still takes the mark of
    // a finding about that line.
    from = &header.line(value->line);
    switch (value->kind) {
    case KeywordValue::Kind::integer: return integer_value(value->integer);
    case KeywordValue::Kind::real: return real_value(value->number);
    case KeywordValue::Kind::text: break;
    }
    return text_value(value->text);
}

// The user's card of keyword key (in any case), its value for every file.
std::optional<TableValue> card_cell(const std::vector<FitsCard> &cards, std::string_view key)
{
    for (const FitsCard &card : cards) {
        if (card.keyword.size() != key.size() || lower(card.keyword) != lower(key))
            continue;
        switch (card.kind) {
        case FitsCard::Kind::integer: return integer_value(card.integer);
        case FitsCard::Kind::real: return real_value(card.real);
        case FitsCard::Kind::text: return text_value(card.text);
        // A matching card of another kind still answers, with an empty cell: nullopt would send
        // cell_of on to the header's own line, which the user's card is to replace.
        default: return TableValue{};
        }
    }
    return std::nullopt;
}

// A key's value, and the line it comes from or would come from (null for
// the table's own keys but size, which comes from the width's line and
// the height's).
TableValue cell_of(std::string_view key, const TableSources &sources, const HeaderLine *&from)
{
    // The order of these tests decides which source wins. The table's own names come before the
    // user's cards, and the cards before the header, so a card cannot replace "size" but does
    // replace a keyword's line.
    if (key == "file")
        return text_value(sources.path);
    if (key == "verdict") {
        if (!sources.file)
            return text_value("error");
        return sources.findings ? text_value(verdict_of(*sources.findings)) : TableValue{};
    }
    if (!sources.file)
        return {};
    const Header &header = sources.file->header();
    if (key == "bytes")
        return integer_value(header.file_size());
    if (!header.holds_header_lines())
        return {}; // no PXF file: no line of it is a value
    const int stop = sources.stop_line >= 0 ? sources.stop_line : header.value_stop_line();
    if (key == "size") {
        // from is set even when the size turns out empty, so that the cell can still carry a mark.
        // Both lines must lie before the stop: a stop at height_line itself already gives no size.
        from = &header.line(width_line);
        return header.sizes_read() && (stop == 0 || stop > height_line)
            ? text_value(std::to_string(header.width()) + "x" + std::to_string(header.height()))
            : TableValue{};
    }
    if (key == "images")
        return stop == 0 ? integer_value(header.images()) : TableValue{};
    if (key == "type") {
        const FrameType type = frame_type(sources);
        return type == FrameType::unknown ? TableValue{} : text_value(name_of(type));
    }
    if (table_key_needs_pixels(key))
        return sources.statistics ? statistics_value(key, *sources.statistics) : TableValue{};
    if (table_key_needs_quality(key))
        return sources.quality ? quality_value(key, *sources.quality) : TableValue{};
    if (sources.cards != nullptr)
        if (std::optional<TableValue> value = card_cell(*sources.cards, key))
            return *value;
    const std::vector<std::string> *keywords = sources.line_keywords ? sources.line_keywords
        : sources.memo ? &sources.memo->keywords_of(header, sources.map)
                       : nullptr;
    // The assignment is meant: from takes the line found, and a null sends the key on to
    // derived_cell, which may set from itself.
    if ((from = line_of_key(header, key, sources.map, keywords)))
        return line_value(stop, *from);
    return derived_cell(header, key, sources.map, from).value_or(TableValue{});
}

// The code of the first finding about a line, errors before warnings; ""
// for none.
std::string mark_of(const HeaderLine &line, const std::vector<Finding> &findings, const HeaderLine *also)
{
    // Two passes over the findings, so that an error listed after a warning is still the one
    // shown; within a pass the list's order decides.
    for (const bool errors : {true, false})
        for (const Finding &finding : findings)
            if (finding.error() == errors && (finding.about(line.number) || (also && finding.about(also->number))))
                return finding.code;
    return "";
}

} // namespace

const std::vector<std::string> &default_table_keys()
{
    static const std::vector<std::string> keys(std::begin(default_keys), std::end(default_keys));
    return keys;
}

std::vector<std::string> table_columns(const std::vector<std::string> &keys, bool with_file)
{
    std::vector<std::string> columns = keys.empty() ? default_table_keys() : keys;
    // A "file" the user named stays where they put it, whatever with_file says. Otherwise
    // with_file decides: {"EXPTIME"} becomes {"file", "EXPTIME"} with it, and the default columns
    // lose their "file" without it.
    const bool named = !keys.empty() && std::find(keys.begin(), keys.end(), "file") != keys.end();
    if (!with_file && !named)
        columns.erase(std::remove(columns.begin(), columns.end(), "file"), columns.end());
    else if (with_file && !named && !keys.empty())
        columns.insert(columns.begin(), "file");
    return columns;
}

std::string table_keys_error(const std::vector<std::string> &keys)
{
    for (auto key = keys.begin(); key != keys.end(); ++key) {
        if (key->empty())
            return "a key is empty: it names no column";
        if (std::find(keys.begin(), key, *key) != key)
            return "the key \"" + format::shown_utf8(*key, false) + "\" is given twice: each key is one column";
    }
    return "";
}

bool table_key_needs_check(std::string_view key) { return key == "verdict"; }

bool table_key_needs_pixels(std::string_view key)
{
    // Every row asks for every key: a look at the first letter passes most by.
    if (key.empty() || std::string_view("cmps").find(key.front()) == std::string_view::npos)
        return false;
    return std::find(std::begin(statistics_keys), std::end(statistics_keys), key) != std::end(statistics_keys);
}

bool table_key_needs_quality(std::string_view key)
{
    if (key.empty() || std::string_view("fess").find(key.front()) == std::string_view::npos)
        return false;
    return std::find(std::begin(quality_keys), std::end(quality_keys), key) != std::end(quality_keys);
}

TableValue table_value(std::string_view key, const TableSources &sources)
{
    const HeaderLine *from = nullptr;
    TableValue value = cell_of(key, sources, from);
    if (from && sources.findings) {
        const bool size = key == "size";
        value.mark = mark_of(*from, *sources.findings, size ? &sources.file->header().line(height_line) : nullptr);
    }
    return value;
}

bool value_matches(const TableValue &value, std::string_view wanted)
{
    const std::string text(wanted);
    const std::size_t first = text.find_first_not_of(' ');
    const std::string bare = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
    switch (value.kind) {
    case TableValue::Kind::none: return false;
    case TableValue::Kind::integer:
    case TableValue::Kind::real: {
        char *end = nullptr;
        const double number = std::strtod(bare.c_str(), &end);
        // strtod reads nothing from an empty text and returns 0 with end at the terminating zero,
        // so without the test for empty a blank would match a cell of 0. The end test refuses
        // trailing text: "300s" does not match 300, while "3e2" does.
        return !bare.empty() && *end == '\0' && number == value.real;
    }
    case TableValue::Kind::text: {
        const std::size_t start = value.text.find_first_not_of(' ');
        const std::string own = start == std::string::npos
            ? ""
            : value.text.substr(start, value.text.find_last_not_of(' ') - start + 1);
        return lower(own) == lower(bare);
    }
    }
    return false;
}

FrameType frame_type(const TableSources &sources)
{
    if (sources.file) {
        // The cell is fetched through table_value, so a user's IMAGETYP card comes before the
        // header's line. A text that frame_type_of does not know is no answer, and the rules get
        // their turn.
        const TableValue own = table_value("IMAGETYP", sources);
        if (own.kind == TableValue::Kind::text)
            if (const FrameType type = frame_type_of(own.text); type != FrameType::unknown)
                return type;
    }
    if (!sources.type_rules)
        return FrameType::unknown;
    // The first rule that matches wins, so their order matters. "folder" is no column: it tests
    // the path, and so can decide for a file that did not open, where header cells are empty.
    for (const FrameTypeRule &rule : sources.type_rules->rules())
        if (lower(rule.key) == "folder" ? in_folder(sources.path, rule.value)
                                        : value_matches(table_value(rule.key, sources), rule.value))
            return rule.type;
    return FrameType::unknown;
}

// The returned list belongs to the memo and is rewritten by a later call for a header with other
// names, so use it before then. The members are changed without a lock.
const std::vector<std::string> &KeywordMemo::keywords_of(const Header &header, const KeywordMap *map)
{
    const std::vector<HeaderLine> &lines = header.lines();
    if (map != map_) {
        keywords_.clear();
        names_.clear();
        map_ = map;
    }
    const bool same = names_.size() == lines.size()
        && std::equal(lines.begin(), lines.end(), names_.begin(),
                      [](const HeaderLine &line, const std::string &name) { return line.name == name; });
    if (same)
        return line_keywords_;
    // A night has a few dozen names; a tree of nights a few more.
    constexpr std::size_t most_names = 4096;
    // The store is emptied whole, not trimmed. That loses no result, as line_keywords_ holds
    // copies of the strings, just the work of finding them again.
    if (keywords_.size() >= most_names)
        keywords_.clear();
    names_.clear();
    line_keywords_.clear();
    for (const HeaderLine &line : lines) {
        names_.push_back(line.name);
        // A map may name a line by its number: with one, the number is part of the key.
        const std::string key = map == nullptr ? line.name : std::to_string(line.number) + '\n' + line.name;
        auto found = keywords_.find(key);
        if (found == keywords_.end())
            found = keywords_.emplace(key, standard_keyword(line, map)).first;
        // An ignored line still takes a place, with an empty keyword, so that entry i goes with
        // line i of the header.
        line_keywords_.push_back(line.kind == ValueKind::ignored ? std::string() : found->second);
    }
    return line_keywords_;
}

TableRow table_row(const std::string &path, const std::vector<std::string> &keys, ValueCache &cache,
                   KeywordMemo *memo, const KeywordMap *map, const std::vector<FitsCard> *cards,
                   const FrameTypeRules *type_rules)
{
    TableRow row;
    try {
        row.file.emplace(File::open(path, cache));
    } catch (const Error &error) {
        // A file that does not open does not end the table: the error is kept in the row, which
        // still gets one value per key.
        row.open_error = error;
    }
    TableSources sources{path, row.file ? &*row.file : nullptr, nullptr, nullptr, memo};
    sources.map = map;
    sources.cards = cards;
    sources.type_rules = type_rules;
    const auto any = [&keys](bool (*needs)(std::string_view)) {
        return std::any_of(keys.begin(), keys.end(), [needs](const std::string &k) { return needs(k); });
    };
    // Declared out here because sources points into them until the cells are made below; when one
    // stays empty, its keys give empty cells.
    std::optional<Statistics> statistics;
    std::optional<Quality> quality;
    if (row.file) {
        const Header &header = row.file->header();
        sources.stop_line = header.value_stop_line();
        if (memo)
            sources.line_keywords = &memo->keywords_of(header, map);
        // A line that does not read is a cell to mark: its findings say why.
        if (any(table_key_needs_check) || header.stop_line() != 0 || !header.holds_header_lines())
            row.findings = row.file->check(cache);
        const std::vector<Finding> about_keywords = keyword_findings(header, map);
        row.findings.insert(row.findings.end(), about_keywords.begin(), about_keywords.end());
        sources.findings = &row.findings;
        if (any(table_key_needs_pixels) && sources.stop_line == 0 && header.images() >= 1) {
            try {
                statistics = image_statistics(*row.file, 1, map);
                sources.statistics = &*statistics;
            } catch (const Error &error) {
                row.pixel_error = error;
            }
        }
        // row.pixel_error holds one error, so after the statistics have failed the quality is not
        // tried and the first error stands.
        if (any(table_key_needs_quality) && sources.stop_line == 0 && header.images() >= 1 && !row.pixel_error) {
            try {
                quality = frame_quality(*row.file, 1);
                sources.quality = &*quality;
            } catch (const Error &error) {
                row.pixel_error = error;
            }
        }
    }
    row.values.reserve(keys.size());
    for (const std::string &key : keys)
        row.values.push_back(table_value(key, sources));
    return row;
}

} // namespace pxf
