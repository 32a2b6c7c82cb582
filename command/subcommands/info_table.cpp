// pxf info --table: the values of the library's table of a night, in
// aligned columns, as CSV or as JSON lines.
#include "subcommands/info_table.h"

#include <CLI/CLI.hpp>
#include <pxf/table.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "subcommands/finding_lines.h"
#include "subcommands/header_view.h"
#include "subcommands/keyword_options.h"
#include "outputs/json_writer.h"
#include "runner/ordered_run.h"
#include "outputs/standard_output.h"
#include "runner/signal_policy.h"

namespace pxf_command {

namespace {

using Kind = pxf::TableValue::Kind;

// A cell as a worker hands it on: its kind, its text and its mark.
struct Cell {
    Kind kind = Kind::none;
    std::string text;
    std::string mark;
};

// Cells in a report's text: a letter of the kind, the text's length, ':'
// and the text, then the mark's length, ':' and the mark.
const char kind_letters[] = {'-', 'i', 'r', 't'};

std::string encoded(const std::vector<pxf::TableValue> &values)
{
    std::string out;
    out.reserve(256);
    for (const pxf::TableValue &v : values) {
        out += kind_letters[static_cast<int>(v.kind)];
        out += std::to_string(v.text.size()) + ":" + v.text;
        out += std::to_string(v.mark.size()) + ":" + v.mark;
    }
    return out;
}

// The length-led piece at `at` ("5:hello"); at moves past it.
std::string piece(const std::string &in, std::size_t &at)
{
    const std::size_t colon = in.find(':', at);
    const std::size_t length = std::stoul(in.substr(at, colon - at));
    at = colon + 1 + length;
    return in.substr(colon + 1, length);
}

std::vector<Cell> decoded(const std::string &in)
{
    std::vector<Cell> cells;
    std::size_t at = 0;
    while (at < in.size()) {
        Cell cell;
        cell.kind = static_cast<Kind>(std::find(std::begin(kind_letters), std::end(kind_letters), in[at])
                                      - std::begin(kind_letters));
        ++at;
        cell.text = piece(in, at);
        cell.mark = piece(in, at);
        cells.push_back(std::move(cell));
    }
    return cells;
}

// The name of the marks' column (CSV) and member (JSON lines): "marks",
// or with as many "_" before it as make it no key's.
std::string marks_name(const std::vector<std::string> &keys)
{
    std::string name = "marks";
    while (std::find(keys.begin(), keys.end(), name) != keys.end())
        name.insert(0, 1, '_');
    return name;
}

// A row's marks for the CSV column: "KEY: code" of each marked cell, "; "
// between them.
std::string marks_text(const std::vector<std::string> &keys, const std::vector<Cell> &cells, std::size_t shown)
{
    std::string text;
    for (std::size_t i = 0; i < shown; ++i)
        if (!cells[i].mark.empty())
            text += (text.empty() ? "" : "; ") + keys[i] + ": " + cells[i].mark;
    return text;
}

// The error of a file's row for standard error, "" when none: as pxf info
// says it.
std::string row_error(const Item &item, const pxf::TableRow &row)
{
    std::optional<Finding> error;
    if (row.open_error)
        error = file_error(row.open_error->text(), row.open_error->code());
    else if (row.file)
        error = pxf::stopping_finding(row.file->header(), row.findings);
    if (!error && row.pixel_error)
        error = file_error("image 1 can no longer be read whole: the file shrank since it was opened, or a read failed",
                           CommandCode::image_unreadable);
    return error ? finding_line(item.path, *error) + "\n" : "";
}

Report table_report(const Item &item, const std::vector<std::string> &keys, pxf::ValueCache &cache,
                    pxf::KeywordMemo &memo, RunKeywords &keywords, const pxf::FrameTypeRules *rules)
{
    Report r;
    std::shared_ptr<const pxf::KeywordMap> map;
    std::string map_error;
    if (item.error.empty()) {
        try {
            map = keywords.map_for(item.path, r.err);
        } catch (const pxf::Error &error) {
            map_error = map_error_line(error);
        }
    }
    if (!item.error.empty() || !map_error.empty()) {
        std::vector<pxf::TableValue> values;
        for (const std::string &key : keys)
            values.push_back(pxf::table_value(key, pxf::TableSources{item.path}));
        r.out = encoded(values);
        r.err += map_error.empty() ? finding_line(item.path, file_error(item.error, item.error_code())) + "\n" : map_error;
        r.kind = ReportKind::failed;
        return r;
    }
    pxf::TableRow row = pxf::table_row(item.path, keys, cache, &memo, map.get(), &keywords.cards(), rules);
    if (row.open_error && row.open_error->is(pxf::FindingCode::not_regular_file) && pxf::is_folder_given(item)) {
        r.directory = true;
        return r;
    }
    r.out = encoded(row.values);
    const std::string error = row_error(item, row);
    r.err += error;
    r.kind = error.empty() ? ReportKind::done : ReportKind::failed;
    if (row.file)
        std::move(*row.file).give_lines(cache);
    return r;
}

Report lost_report(const Item &item, const std::vector<std::string> &keys)
{
    Report r;
    std::vector<pxf::TableValue> values;
    for (const std::string &key : keys)
        values.push_back(pxf::table_value(key, pxf::TableSources{item.path}));
    r.out = encoded(values);
    r.err = finding_line(item.path, file_error("the table's row of this file did not finish: its worker process ended",
                                               CommandCode::table_not_finished))
        + "\n";
    r.kind = ReportKind::failed;
    return r;
}

bool is_number(const Cell &cell) { return cell.kind == Kind::integer || cell.kind == Kind::real; }

// Numbers first, in their order, then texts in the order of their bytes,
// then the cells without a value.
bool sorts_before(const Cell &a, const Cell &b)
{
    const auto rank = [](const Cell &c) { return is_number(c) ? 0 : c.kind == Kind::text ? 1 : 2; };
    if (rank(a) != rank(b))
        return rank(a) < rank(b);
    if (is_number(a))
        return std::stod(a.text) < std::stod(b.text);
    return a.text < b.text;
}

// The characters of shown text: its bytes but UTF-8's continuation bytes.
std::size_t characters(const std::string &shown)
{
    return static_cast<std::size_t>(std::count_if(shown.begin(), shown.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A text as a CSV field: in quotes, its quotes doubled, when it holds a
// comma, quote, CR or LF, as RFC 4180 asks; also when it holds a semicolon,
// the separator that spreadsheets of many locales split on, or when asked.
std::string csv_field(const std::string &text, bool quote)
{
    if (!quote && text.find_first_of(",;\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

std::string json_string(const std::string &bytes)
{
    JsonWriter json(-1);
    json.string(json_text(bytes).value);
    return json.text();
}

// Text as a table's cell shows it: printable ASCII as it is, which most
// values are, the rest as pxf shows text; reversible, with the backslash
// escaped too, so that a tab and the two characters \t differ.
std::string cell_text(const Cell &cell, bool reversible)
{
    if (cell.kind != Kind::text)
        return cell.text;
    const bool plain = std::all_of(cell.text.begin(), cell.text.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '\\';
    });
    return plain ? cell.text : reversible ? utf8_shown(cell.text) : shown_text(cell.text);
}

// A cell as CSV writes it.  A number is its digits, a sign and a point or
// exponent, which a spreadsheet reads as a number: -12.5 stays one.  A text
// that begins with what a spreadsheet runs as a formula (=, +, -, @; a tab
// or CR, which the escape never leaves first) gets a ' before it, which a
// spreadsheet takes for "text" and does not show, and goes in quotes; so
// does a text that begins with ', so that dropping one leading ' from a
// text gives every text back.
std::string csv_cell(const Cell &cell)
{
    std::string text = cell_text(cell, true);
    if (cell.kind != Kind::text)
        return text;
    const bool formula = !text.empty() && std::string_view("=+-@\t\r'").find(text.front()) != std::string_view::npos;
    if (formula)
        text.insert(0, 1, '\'');
    return csv_field(text, formula);
}

class TableWriter {
public:
    TableWriter(const std::vector<std::string> &keys, std::size_t shown, const std::string &format)
        : keys_(keys), shown_(shown), format_(format), widths_(shown, 0)
    {
        std::vector<Cell> heading;
        for (std::size_t i = 0; i < shown_; ++i)
            heading.push_back({Kind::text, keys[i], ""});
        const std::string marks = marks_name(std::vector<std::string>(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(shown)));
        if (format_ == "csv") {
            std::string line;
            for (std::size_t i = 0; i < shown_; ++i)
                line += csv_cell(heading[i]) + ",";
            write_out(line + csv_cell({Kind::text, marks, ""}) + "\r\n");
        } else if (format_ == "jsonl") {
            for (std::size_t i = 0; i < shown_; ++i)
                json_keys_.push_back((i ? ", " : "{") + json_string(keys[i]) + ": ");
            json_marks_ = json_string(marks);
        } else {
            hold(heading, false);
        }
    }

    void write(const std::vector<Cell> &cells)
    {
        if (format_ == "text") {
            hold(cells, true);
            return;
        }
        std::string line;
        if (format_ == "csv") {
            for (std::size_t i = 0; i < shown_; ++i)
                line += csv_cell(cells[i]) + ",";
            line += csv_cell({Kind::text, marks_text(keys_, cells, shown_), ""}) + "\r\n";
        } else {
            std::string marks;
            for (std::size_t i = 0; i < shown_; ++i) {
                line += json_keys_[i];
                line += cells[i].kind == Kind::none ? "null"
                    : cells[i].kind == Kind::text   ? json_string(cells[i].text)
                                                    : cells[i].text;
                if (!cells[i].mark.empty())
                    marks += (marks.empty() ? "{" : ", ") + json_string(keys_[i]) + ": " + json_string(cells[i].mark);
            }
            if (!marks.empty())
                line += ", " + json_marks_ + ": " + marks + "}";
            line += "}\n";
        }
        write_out(line);
    }

    // Text: the columns as wide as their widest cell, once every row is in.
    void finish()
    {
        if (format_ != "text")
            return;
        std::string out;
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            for (std::size_t i = 0; i < shown_; ++i) {
                const Held &cell = rows_[r][i];
                const std::string pad(widths_[i] - cell.width, ' ');
                if (i)
                    out += "  ";
                out += cell.right ? pad + cell.text : cell.text + pad;
            }
            out.erase(out.find_last_not_of(' ') + 1);
            out += '\n';
            if (out.size() >= 1 << 16) {
                write_out(out);
                out.clear();
            }
        }
        write_out(out);
    }

private:
    // A cell of the text form, as it is shown.
    struct Held {
        std::string text;
        std::size_t width;
        bool right; // a number, to the right as a column of them reads
    };

    void hold(const std::vector<Cell> &cells, bool numbers_right)
    {
        std::vector<Held> row;
        row.reserve(shown_);
        for (std::size_t i = 0; i < shown_; ++i) {
            std::string text = cell_text(cells[i], false);
            if (!cells[i].mark.empty())
                text += (text.empty() ? "[" : " [") + cells[i].mark + "]";
            const std::size_t width = characters(text);
            widths_[i] = std::max(widths_[i], width);
            row.push_back({std::move(text), width, numbers_right && is_number(cells[i])});
        }
        rows_.push_back(std::move(row));
    }

    std::vector<std::string> keys_;
    std::size_t shown_;
    std::string format_;
    std::vector<std::string> json_keys_;
    std::string json_marks_;
    std::vector<std::size_t> widths_;
    std::vector<std::vector<Held>> rows_;
};

// --where's KEY=VALUE, split at its first '='.
std::pair<std::string, std::string> where_of(const std::string &condition)
{
    const std::size_t equals = condition.find('=');
    return {condition.substr(0, equals), equals == std::string::npos ? "" : condition.substr(equals + 1)};
}

// A key's column: its place among the keys, added as one not shown.
std::size_t column_of(std::vector<std::string> &keys, const std::string &key)
{
    const std::size_t at = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    if (at == keys.size())
        keys.push_back(key);
    return at;
}

bool holds(const Cell &cell, const std::string &wanted)
{
    pxf::TableValue value;
    value.kind = cell.kind;
    value.text = cell.text;
    if (is_number(cell))
        value.real = std::stod(cell.text);
    return pxf::value_matches(value, wanted);
}

// --format paths and paths0: a row's path alone, for another run's
// --files-from; a path with a line's end in it only NUL-ended.
class PathWriter {
public:
    PathWriter(std::size_t column, bool null) : column_(column), null_(null) {}
    bool write(const std::vector<Cell> &cells) const
    {
        const std::string &path = cells[column_].text;
        if (!null_ && path.find('\n') != std::string::npos) {
            flush_out();
            std::fprintf(stderr, "%s\n",
                         finding_line(path, file_error("its name holds a line's end: a list of such paths "
                                                       "is --format paths0's, read with --null"))
                             .c_str());
            return false;
        }
        write_out(path + (null_ ? std::string(1, '\0') : "\n"));
        return true;
    }

private:
    std::size_t column_;
    bool null_;
};

} // namespace

int run_table(Items &items, const TableOptions &options, const std::string &format, int jobs)
{
    std::vector<std::string> keys = pxf::table_columns(options.keys, !options.no_file);
    const bool paths = format == "paths" || format == "paths0";
    const std::size_t shown = paths ? 0 : keys.size();
    const std::size_t sort_column = options.sort.empty() ? keys.size() : column_of(keys, options.sort);
    std::vector<std::pair<std::size_t, std::string>> where;
    for (const std::string &condition : options.where) {
        const auto [key, value] = where_of(condition);
        where.emplace_back(column_of(keys, key), value);
    }
    const PathWriter path_writer(column_of(keys, "file"), format == "paths0");
    const std::optional<pxf::FrameTypeRules> rules = read_type_rules(options.types);
    const pxf::FrameTypeRules *type_rules = rules ? &*rules : nullptr;
    pxf::ValueCache cache; // each worker has its own copy, and of the memo
    pxf::KeywordMemo memo;
    RunKeywords keywords(options.keywords);
    const Work work = [&keys, &cache, &memo, &keywords, type_rules](const Item &item) {
        return table_report(item, keys, cache, memo, keywords, type_rules);
    };
    const Work lost = [&keys](const Item &item) { return lost_report(item, keys); };
    TableWriter writer(keys, shown, paths ? "paths" : format);
    bool failed = false;
    std::vector<std::vector<Cell>> sorted;
    // A frame's quality costs far more than the passage of its row.
    Pace pace;
    pace.files_per_record = std::any_of(keys.begin(), keys.end(), [](const std::string &key) {
        return pxf::table_key_needs_quality(key);
    }) ? 1 : 0;
    const RunEnd end = run_in_order(items, jobs, work, lost, [&](const Report &r) {
        if (!r.err.empty()) {
            flush_out();
            std::fwrite(r.err.data(), 1, r.err.size(), stderr);
        }
        failed = failed || r.kind == ReportKind::failed;
        std::vector<Cell> cells = decoded(r.out);
        if (!std::all_of(where.begin(), where.end(), [&cells](const auto &w) { return holds(cells[w.first], w.second); }))
            return;
        if (!options.sort.empty())
            sorted.push_back(std::move(cells));
        else if (paths)
            failed = !path_writer.write(cells) || failed;
        else
            writer.write(cells);
    }, pace);
    if (end.signal != 0) {
        flush_out();
        end_by(end.signal);
    }
    if (!options.sort.empty()) {
        std::stable_sort(sorted.begin(), sorted.end(), [sort_column](const std::vector<Cell> &a, const std::vector<Cell> &b) {
            return sorts_before(a[sort_column], b[sort_column]);
        });
        for (const std::vector<Cell> &cells : sorted)
            if (paths)
                failed = !path_writer.write(cells) || failed;
            else
                writer.write(cells);
    }
    writer.finish();
    return listing_status(failed);
}

class TableOutput::Writer : public TableWriter {
public:
    using TableWriter::TableWriter;
};

TableOutput::TableOutput(const std::vector<std::string> &keys, const std::string &format)
    : writer_(std::make_unique<Writer>(keys, keys.size(), format))
{
}

TableOutput::~TableOutput() = default;

void TableOutput::write(const std::vector<pxf::TableValue> &values)
{
    std::vector<Cell> cells;
    cells.reserve(values.size());
    for (const pxf::TableValue &value : values)
        cells.push_back({value.kind, value.text, value.mark});
    writer_->write(cells);
}

void TableOutput::finish() { writer_->finish(); }

void check_table_options(const TableOptions &options)
{
    const std::string error = pxf::table_keys_error(options.keys);
    if (!error.empty())
        throw CLI::ValidationError("--key", error);
    for (const std::string &condition : options.where)
        if (condition.find('=') == std::string::npos || condition.front() == '=')
            throw CLI::ValidationError("--where", "\"" + condition + "\" is not KEY=VALUE");
}

void add_table_options(CLI::App &info, TableOptions &options)
{
    CLI::Option *table = info.add_flag("--table", options.table, "One row per file, a column per key (-k)")
                             ->excludes(info.get_option("--json"))
                             ->excludes(info.get_option("--stats"));
    info.add_option("-k,--key", options.keys,
                    "A column: file, size, bytes, images, verdict, a statistic of image 1 (median, mad_std, "
                    "clipped_mean, ...), a field (real09), a FITS keyword (EXPTIME) or a line's name; repeatable")
        ->option_text("KEY")
        ->allow_extra_args(false)
        ->needs(table);
    info.add_flag("--no-file", options.no_file,
                  "No file column before the keys (-k names no file); -k file puts it where it stands")
        ->needs(table);
    info.add_option("--sort", options.sort, "Rows in the order of a key's values")
        ->option_text("KEY")
        ->check([](const std::string &key) { return pxf::table_keys_error({key}); })
        ->needs(table);
    // The lines as written need no map: the table's columns do.
    for (CLI::Option *option :
         add_keyword_options(info, options.keywords, "the column KEY's value for every file, over the lines'"))
        option->needs(table);
    info.add_option("--where", options.where,
                    "Only the rows whose KEY is VALUE (numbers as numbers, texts in any case); repeatable, "
                    "all must hold")
        ->option_text("KEY=VALUE")
        ->allow_extra_args(false)
        ->needs(table);
    info.add_option("--types", options.types,
                    "FILE of rules \"TYPE: KEY = VALUE\" that give the key type of frames that write no IMAGETYP")
        ->option_text("FILE")
        ->needs(table);
}

} // namespace pxf_command
