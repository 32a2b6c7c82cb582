#include "findings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "header_view.h"
#include "reader.h"

namespace pxf_command {

namespace {

// Image 1 never begins inside the header: no line the reader cuts is
// longer than its window.
static_assert(pxf::header_lines * pxf::line_window_length <= pxf::data_offset);

using pxf::LineTrace;
using pxf::ValueKind;

// How many of the first header lines show whether a file is a PXF file
// at all: the title and the first values.
constexpr int lines_that_show_a_header = 5;

// A finding of more lines than this gives their numbers, not their names.
constexpr std::size_t places_named = 1;

// The text between quotes, a quote in it escaped as well.
std::string quoted(const std::string &text)
{
    const std::string plain = escaped(text);
    std::string shown = "\"";
    for (const char c : plain) {
        if (c == '"')
            shown += '\\';
        shown += c;
    }
    return shown + '"';
}

std::string quoted(const char *chars, std::int32_t length)
{
    return quoted(std::string(chars, static_cast<std::size_t>(length)));
}

// The value text without the blanks that end it, for messages.
std::string shown(const pxf::ValueText &value)
{
    std::int32_t length = value.length;
    while (length > 0 && value.chars[length - 1] == ' ')
        --length;
    return quoted(value.chars, length);
}

std::string format_of(ValueKind kind)
{
    return kind == ValueKind::integer
        ? "(I" + std::to_string(pxf::integer_width) + ")"
        : "(F" + std::to_string(pxf::real_width) + "." + std::to_string(pxf::real_decimals) + ")";
}

std::int32_t width_of(ValueKind kind)
{
    return kind == ValueKind::integer ? pxf::integer_width : pxf::real_width;
}

// The reader's read of a numeric value text: 0 or libf2c's error number,
// and the value, as the report prints it.
struct Read {
    std::int32_t error;
    std::string value;
    double number;
};

Read read_value(ValueKind kind, const char *line, std::int32_t length)
{
    if (kind == ValueKind::integer) {
        std::int32_t value = 0;
        const std::int32_t error = pxf::parse_pxf_int(line, length, value);
        return {error, std::to_string(value), static_cast<double>(value)};
    }
    float value = 0;
    const std::int32_t error = pxf::parse_pxf_real(line, length, value);
    return {error, real_text(value), value};
}

Read read_value(ValueKind kind, const std::string &line)
{
    return read_value(kind, line.data(), static_cast<std::int32_t>(line.size()));
}

// Reads `text` as the value of a line of its own.
Read read_text(ValueKind kind, const std::string &text)
{
    return read_value(kind, "= " + text);
}

// The character that makes a malformed value malformed: the first whose
// text up to it is no number and can become none by more digits ("3.5E"
// still can: "3.5E-1x" cannot from its "x" on).  Returns its 1-based
// position, 0 when every prefix could still become a number.
std::int32_t rejected_character(ValueKind kind, const LineTrace &line, const pxf::ValueText &value)
{
    const std::int32_t before = static_cast<std::int32_t>(value.chars - line.line);
    const std::int32_t last = std::min(value.length, width_of(kind));
    for (std::int32_t k = 1; k <= last; ++k) {
        const std::string prefix(line.line, static_cast<std::size_t>(before + k));
        if (read_value(kind, prefix).error != 0 && read_value(kind, prefix + "0").error != 0)
            return k;
    }
    return 0;
}

std::string malformed_text(const pxf::HeaderField &field, const LineTrace &line,
                           const pxf::ValueText &value)
{
    const std::string rule = field.kind == ValueKind::integer
        ? "an " + format_of(field.kind) + " integer, which holds only blanks, a sign and digits"
        : "an " + format_of(field.kind) + " real, which holds only blanks, a sign, digits, a point and an exponent";
    std::string text = shown(value) + " is not " + rule;
    if (const std::int32_t k = rejected_character(field.kind, line, value); k != 0)
        text += ": character " + std::to_string(k) + " " + quoted(value.chars + k - 1, 1) + " is rejected";
    else
        text += ": it ends before the number is whole";
    return text + " (" + field.name + ", libf2c error " + std::to_string(line.error) + ": "
        + pxf::read_error_text(line.error) + ")";
}

// The fewest significant digits that give number back.
int shortest_digits(double number)
{
    constexpr int most = 17; // always enough for a double
    char text[32];
    for (int digits = 1; digits < most; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, number);
        if (std::strtod(text, nullptr) == number)
            return digits;
    }
    return most;
}

std::string shortest_text(double number)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", shortest_digits(number), number);
    return text;
}

// Adds a finding of the line at hand.
using Add = std::function<void(bool error, const std::string &text, const char *code)>;

// A number that reads, but probably not as its writer meant.  traced: the
// line is as the open read it, so its value is in the blocks.
void number_warnings(const pxf::HeaderField &field, const LineTrace &line, bool traced,
                     const pxf::ValueText &value, const Add &add)
{
    // Most values have no warning: the value as text is made only for one.
    const Read read = !traced ? read_value(field.kind, line.line, line.line_length)
        : field.kind == ValueKind::integer ? Read{0, {}, static_cast<double>(*field.integer)}
                                           : Read{0, {}, *field.real};
    const auto read_as = [&] {
        return !traced ? read.value
            : field.kind == ValueKind::integer ? std::to_string(*field.integer) : real_text(*field.real);
    };
    const auto warn = [&](const std::string &what, const char *code) {
        add(false, what + ": " + shown(value) + " reads as " + read_as(), code);
    };
    const std::int32_t width = width_of(field.kind);
    if (pxf::strlen(value.chars, value.length) > width)
        warn("characters past the " + std::to_string(width) + "th of the value are ignored", "past-width");

    std::string_view looked_at(value.chars, static_cast<std::size_t>(std::min(value.length, width)));
    // A comma ends the number early; what follows it is not read.
    if (const std::size_t comma = looked_at.find(','); comma != std::string_view::npos) {
        const std::string_view rest = looked_at.substr(comma);
        const std::size_t end = rest.find_last_not_of(' ');
        if (end != 0 && read_text(field.kind, std::string(looked_at.substr(0, comma))).value == read_as())
            warn("the comma ends the number, so " + quoted(rest.data(), static_cast<std::int32_t>(end + 1))
                 + " is ignored", "comma-ends-number");
        looked_at = looked_at.substr(0, comma);
    }

    // One pass over what the read looks at: the number's first and last
    // character, whether a blank lies between them, whether it has a point.
    std::size_t first = std::string_view::npos, last = 0;
    bool blank = false, blank_inside = false, point = false;
    for (std::size_t i = 0; i < looked_at.size(); ++i) {
        if (looked_at[i] == ' ') {
            blank = first != std::string_view::npos;
            continue;
        }
        if (first == std::string_view::npos)
            first = i;
        blank_inside = blank_inside || blank;
        last = i;
        point = point || looked_at[i] == '.';
    }
    if (blank_inside) {
        std::string closed;
        for (std::size_t i = first; i <= last; ++i)
            if (looked_at[i] != ' ')
                closed += looked_at[i];
        const bool ignored = read_text(field.kind, closed).value == read_as();
        warn(ignored ? "blanks inside the number are ignored" : "blanks inside the number change it",
             "blanks-in-number");
    }
    if (field.kind != ValueKind::real)
        return;
    if (!point && read.number != 0)
        warn("no decimal point, so its last " + std::to_string(pxf::real_decimals) + " digits are decimals",
             "no-decimal-point");
    switch (real_fit(line.line, line.line_length)) {
    case RealFit::holds:
        break;
    case RealFit::rounded: {
        double meant = 0;
        pxf::parse_pxf_double(line.line, line.line_length, meant);
        warn("single precision does not hold " + shortest_text(meant), "inexact-real");
        break;
    }
    case RealFit::overflows:
        warn("the number is beyond single precision", "real-overflow");
        break;
    case RealFit::underflows:
        warn("the number is too small for single precision", "real-underflow");
        break;
    }
}

bool ends_in_cr(const LineTrace &line)
{
    return !line.window_failed && line.line_length > 0 && line.line_length < pxf::line_window_length
        && line.line[line.line_length - 1] == '\r';
}

void text_warnings(const LineTrace &line, const pxf::ValueText &value, const Add &add)
{
    const std::int32_t length = pxf::strlen(value.chars, value.length);
    if (length > pxf::text_length)
        add(false, "the value has " + std::to_string(length) + " characters; the reader keeps the first "
                + std::to_string(pxf::text_length) + " and drops "
                + quoted(value.chars + pxf::text_length, length - pxf::text_length),
            "long-text");
    else if (ends_in_cr(line))
        add(false, "a CR before the LF: it stays in the value", "cr-in-value");
}

// The findings of one whole line (its LF within the file); traced as above.
void line_findings(int index, const LineTrace &line, bool traced, std::vector<Finding> &findings)
{
    const pxf::HeaderField &field = pxf::header_fields[index];
    const int number = index + 1;
    const Add add = [&](bool error, const std::string &text, const char *code) {
        findings.push_back({number, error, text, code, {{number, line_name(line)}}, field.name});
    };
    if (line.window_failed) {
        add(true, "the line cannot be read", "unreadable-line");
        return;
    }
    if (line.line_length == pxf::line_window_length) {
        const std::string head = "the line has " + std::to_string(pxf::line_window_length)
            + " or more characters before its LF";
        int moved = number;
        while (moved < pxf::header_lines && pxf::header_fields[moved].kind == ValueKind::ignored)
            ++moved;
        if (moved < pxf::header_lines)
            add(true, head + ": the rest is read as line " + std::to_string(number + 1)
                    + ", and every later value comes from the wrong line, first that of line "
                    + std::to_string(moved + 1) + " (" + pxf::header_fields[moved].name + ")",
                "long-line");
        else
            add(false, head + ": the reader reads only its first " + std::to_string(pxf::line_window_length),
                "long-line");
    }
    if (field.kind == ValueKind::ignored)
        return;

    const pxf::ValueText value = pxf::value_text(line.line, line.line_length);
    if (value.equals == 0)
        add(false, "no \"=\" in the line: the value is read from its 2nd character on", "no-equals");
    else if (value.equals < line.line_length && line.line[value.equals] != ' ')
        add(false, "the character after \"=\" is " + quoted(line.line + value.equals, 1)
                + ", not a blank: it is skipped as the separator",
            "no-blank-after-equals");

    if (field.kind == ValueKind::text) {
        text_warnings(line, value, add);
    } else if (line.error != 0) {
        add(true, malformed_text(field, line, value), "malformed-value");
        findings.back().libf2c_error = line.error;
    } else {
        number_warnings(field, line, traced, value, add);
    }
}

// The first line whose LF is not in the file, header_lines when all are.
int first_cut_line(const pxf::HeaderTrace &trace)
{
    for (int i = 0; i < pxf::header_lines; ++i) {
        const LineTrace &line = trace.lines[i];
        if (pxf::reader::line_is_cut(line.start_byte, line.line_length, trace.file_size))
            return i;
    }
    return pxf::header_lines;
}

void pixel_findings(std::vector<Finding> &findings)
{
    const std::int32_t width = pxf::pxf_ints.width;
    const std::int32_t height = pxf::pxf_ints.height;
    const std::int64_t pixels = std::int64_t{width} * height;
    const auto add = [&](bool error, const char *what, const char *code) {
        findings.push_back({0, error, "width x height = " + std::to_string(width) + " x "
                            + std::to_string(height) + " = " + std::to_string(pixels) + what, code});
    };
    if (pixels < 0)
        add(true, " is negative", "negative-pixel-count");
    else if (pixels == 0)
        add(false, ": the images hold no pixel", "no-pixels");
    else if (width < 0)
        add(false, ": both are negative", "negative-sizes");
}

// "2-12, 14, 16-37"
std::string line_ranges(const std::vector<Place> &places)
{
    std::string text;
    for (std::size_t i = 0; i < places.size();) {
        std::size_t j = i;
        while (j + 1 < places.size() && places[j + 1].line == places[j].line + 1)
            ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(places[i].line);
        if (j > i)
            text += "-" + std::to_string(places[j].line);
        i = j + 1;
    }
    return text;
}

Finding not_a_pxf_file(const pxf::HeaderTrace &trace)
{
    std::string why;
    if (trace.file_size == 0) {
        why = "it is empty";
    } else {
        const LineTrace &last = trace.lines[lines_that_show_a_header - 1];
        bool lf = false;
        for (int i = 0; i < lines_that_show_a_header; ++i)
            lf = lf || trace.lines[i].line_length < pxf::line_window_length;
        const std::int64_t seen = std::min<std::int64_t>(trace.file_size, last.start_byte + pxf::line_window_length);
        why = lf ? "none of its first " + std::to_string(lines_that_show_a_header)
                + " lines is a header line (\"name = value\" and its LF)"
                 : "its first " + std::to_string(seen) + " bytes hold no LF, so no header line";
    }
    return {0, true, "not a PXF file: " + why, "not-pxf"};
}

// The one finding of a header written with CR LF line ends, where each
// value keeps its CR; the lines are checked without it.
Finding crlf_finding(const pxf::HeaderTrace &trace, const std::vector<Place> &places, int cut)
{
    int stop = 0;
    for (int i = 0; i < cut && stop == 0; ++i)
        if (trace.lines[i].error != 0)
            stop = i + 1;
    std::string text = "the lines end in CR LF, not LF: each value keeps its CR";
    if (stop != 0)
        text += ", so numbers do not read and vorne_pxf stops at line " + std::to_string(stop);
    return {places.front().line, stop != 0, text, "crlf-header", places};
}

// The name of a line of which the file may hold only the first bytes.
std::string name_in_file(const pxf::HeaderTrace &trace, int index)
{
    LineTrace line = trace.lines[index];
    line.line_length = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        trace.file_size - line.start_byte, 0, line.line_length));
    return line_name(line);
}

// One finding for each set of lines that share it.
std::vector<Finding> merged(const std::vector<Finding> &findings)
{
    std::vector<Finding> kept;
    for (const Finding &finding : findings) {
        const auto same = std::find_if(kept.begin(), kept.end(), [&finding](const Finding &k) {
            return k.line != 0 && finding.line != 0 && k.code == finding.code && k.error == finding.error
                && k.text == finding.text && k.libf2c_error == finding.libf2c_error;
        });
        if (same == kept.end()) {
            kept.push_back(finding);
            continue;
        }
        same->places.insert(same->places.end(), finding.places.begin(), finding.places.end());
        if (same->field != finding.field)
            same->field.clear();
    }
    return kept;
}

} // namespace

bool Finding::about(int number) const
{
    return line == number
        || std::any_of(places.begin(), places.end(), [number](const Place &p) { return p.line == number; });
}

std::vector<Finding> header_findings(const pxf::HeaderTrace &trace)
{
    std::vector<Finding> findings;
    if (trace.open_error != 0)
        return {{0, true, std::string("cannot open: ") + std::strerror(trace.open_error), "cannot-open"}};
    if (trace.not_regular)
        return {{0, true, "not a regular file", "not-regular-file"}};
    if (!holds_header_lines(trace))
        return {not_a_pxf_file(trace)};

    const int cut = first_cut_line(trace);
    std::vector<Place> cr_lines;
    for (int i = 0; i < cut; ++i)
        if (ends_in_cr(trace.lines[i]))
            cr_lines.push_back({i + 1, line_name(trace.lines[i])});
    // One CR may be a byte of a value; on many lines it is the line end.
    const bool crlf = cr_lines.size() > 1;
    if (crlf)
        findings.push_back(crlf_finding(trace, cr_lines, cut));
    for (int i = 0; i < cut; ++i) {
        LineTrace line = trace.lines[i];
        const bool traced = !(crlf && ends_in_cr(line));
        if (!traced) {
            --line.line_length;
            const ValueKind kind = pxf::header_fields[i].kind;
            if (kind == ValueKind::integer || kind == ValueKind::real)
                line.error = read_value(kind, line.line, line.line_length).error;
        }
        line_findings(i, line, traced, findings);
    }
    if (cut < pxf::header_lines) {
        // The later lines are read from zero bytes the file does not have.
        findings.push_back({cut + 1, true, "the file ends (at " + std::to_string(trace.file_size)
                            + " bytes) before the LF of this line; the header needs "
                            + std::to_string(pxf::header_lines) + " lines",
                            "truncated-header", {{cut + 1, name_in_file(trace, cut)}}});
        return merged(findings);
    }

    const int type_line = pxf::header_lines;
    const bool type_has_cr = crlf && ends_in_cr(trace.lines[type_line - 1]);
    if (pxf::pxf_ints.pixel_bits == 0 && !type_has_cr)
        findings.push_back({type_line, true, quoted(text_value(pxf::pxf_chars.pixel_type))
                            + " is no pixel type the reader knows: no image can be read",
                            "unknown-pixel-type", {{type_line, line_name(trace.lines[type_line - 1])}},
                            "pixel_type"});
    if (sizes_read(trace))
        pixel_findings(findings);
    return merged(findings);
}

bool holds_header_lines(const pxf::HeaderTrace &trace)
{
    for (int i = 0; i < lines_that_show_a_header; ++i) {
        const LineTrace &line = trace.lines[i];
        if (line.start_byte >= trace.file_size)
            break;
        const std::int64_t in_file = std::min<std::int64_t>(line.line_length, trace.file_size - line.start_byte);
        const bool ends = line.line_length < pxf::line_window_length
            || line.start_byte + pxf::line_window_length > trace.file_size;
        if (ends && std::memchr(line.line, '=', static_cast<std::size_t>(in_file)) != nullptr)
            return true;
    }
    return false;
}

bool sizes_read(const pxf::HeaderTrace &trace)
{
    return trace.lines[line_of(&pxf::pxf_ints.width) - 1].error == 0
        && trace.lines[line_of(&pxf::pxf_ints.height) - 1].error == 0;
}

int line_of(const std::int32_t *field)
{
    for (int i = 0; i < pxf::header_lines; ++i)
        if (pxf::header_fields[i].integer == field)
            return i + 1;
    return 0;
}

std::int64_t bytes_after_images(const pxf::HeaderTrace &trace)
{
    return pxf::reader::bytes_after_images(trace.file_size, pxf::pxf_image_size());
}

bool header_is_whole(const pxf::HeaderTrace &trace)
{
    return trace.open_error == 0 && !trace.not_regular && holds_header_lines(trace)
        && first_cut_line(trace) == pxf::header_lines;
}

namespace {

RealFit fit_of(const char *line_buffer, std::int32_t line_length)
{
    float read = 0;
    double meant = 0;
    pxf::parse_pxf_real(line_buffer, line_length, read);
    pxf::parse_pxf_double(line_buffer, line_length, meant);
    if (std::isinf(read))
        return RealFit::overflows;
    if (read == 0 && meant != 0)
        return RealFit::underflows;
    // The float holds the text when, written with as many digits as the
    // text's number needs, it is that number again: 4.2 and 1.00000012
    // hold, 2461010.8734 (2461010.75) does not.
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", shortest_digits(meant), static_cast<double>(read));
    return std::strtod(text, nullptr) == meant ? RealFit::holds : RealFit::rounded;
}

} // namespace

RealFit real_fit(const char *line_buffer, std::int32_t line_length)
{
    // The headers of one night repeat most values, and the two reads are
    // the costliest step of a check: each answer is kept, by the value
    // text that the reads see.
    static std::unordered_map<std::string, RealFit> fits;
    constexpr std::size_t most = 1 << 16; // a bound on a run over very many values
    const pxf::ValueText value = pxf::value_text(line_buffer, line_length);
    std::string seen(value.chars, static_cast<std::size_t>(std::min(value.length, pxf::line_window_length)));
    if (const auto found = fits.find(seen); found != fits.end())
        return found->second;
    if (fits.size() >= most)
        fits.clear();
    return fits.emplace(std::move(seen), fit_of(line_buffer, line_length)).first->second;
}

std::string finding_message(const Finding &finding)
{
    std::string lead;
    if (finding.places.size() > places_named)
        lead = "lines " + line_ranges(finding.places) + ": ";
    else if (!finding.places.empty() && !finding.places.front().name.empty())
        lead = "line " + std::to_string(finding.line) + " " + quoted(finding.places.front().name) + ": ";
    else if (!finding.places.empty())
        lead = "line " + std::to_string(finding.line) + ": ";
    return lead + finding.text;
}

std::string finding_line(const std::string &file, const Finding &finding)
{
    std::string text = shown_name(file);
    if (finding.line != 0)
        text += ":" + std::to_string(finding.line);
    text += (finding.error ? ": error: " : ": warning: ") + finding_message(finding);
    return finding.code.empty() ? text : text + " [" + finding.code + "]";
}

} // namespace pxf_command
