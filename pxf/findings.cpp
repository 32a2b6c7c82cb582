#include "findings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "header_view.h"
#include "reader.h"

namespace pxf_command {

namespace {

// Image 1 never begins inside the header: no line the reader cuts is
// longer than its window.
static_assert(pxf::header_lines * pxf::line_window_length <= pxf::data_offset);

using pxf::LineTrace;
using pxf::ValueKind;

std::string quoted(const char *chars, std::int32_t length)
{
    return '"' + escaped(chars, static_cast<std::size_t>(length)) + '"';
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
// and the value as the report prints it.
struct Read {
    std::int32_t error;
    std::string value;
};

Read read_value(ValueKind kind, const char *line, std::int32_t length)
{
    if (kind == ValueKind::integer) {
        std::int32_t value = 0;
        const std::int32_t error = pxf::parse_pxf_int(line, length, value);
        return {error, std::to_string(value)};
    }
    float value = 0;
    const std::int32_t error = pxf::parse_pxf_real(line, length, value);
    return {error, real_text(value)};
}

// Reads `text` as the value of a line of its own.
Read read_text(ValueKind kind, const std::string &text)
{
    const std::string line = "= " + text;
    return read_value(kind, line.data(), static_cast<std::int32_t>(line.size()));
}

// Where the reader stops a malformed value: the shortest prefix of the
// value text that the read rejects ends at the offending character.
// Returns its 1-based position, 0 when no prefix alone is rejected.
std::int32_t rejected_character(ValueKind kind, const LineTrace &line, const pxf::ValueText &value)
{
    const std::int32_t before = static_cast<std::int32_t>(value.chars - line.line);
    const std::int32_t last = std::min(value.length, width_of(kind));
    for (std::int32_t k = 1; k <= last; ++k)
        if (read_value(kind, line.line, before + k).error != 0)
            return k;
    return 0;
}

std::string malformed_text(const pxf::HeaderField &field, const LineTrace &line,
                           const pxf::ValueText &value)
{
    const std::string rule = field.kind == ValueKind::integer
        ? "an " + format_of(field.kind) + " integer, which holds only blanks, a sign and digits"
        : "an " + format_of(field.kind) + " real, which holds only blanks, a sign, digits, a point and an exponent";
    std::string text = std::string(field.name) + ": " + shown(value) + " is not " + rule;
    if (const std::int32_t k = rejected_character(field.kind, line, value); k != 0)
        text += ": character " + std::to_string(k) + " " + quoted(value.chars + k - 1, 1) + " is rejected";
    return text + " (libf2c error " + std::to_string(line.error) + ": "
        + pxf::read_error_text(line.error) + ")";
}

std::string value_read(const pxf::HeaderField &field)
{
    return field.kind == ValueKind::integer ? std::to_string(*field.integer) : real_text(*field.real);
}

// A number that reads, but probably not as its writer meant.  The texts are
// made only for a warning: most values have none.
void number_warnings(const pxf::HeaderField &field, const pxf::ValueText &value, int number,
                     std::vector<Finding> &findings)
{
    const auto warn = [&](const std::string &what) {
        findings.push_back({number, false, std::string(field.name) + ": " + what + ": " + shown(value)
                            + " reads as " + value_read(field)});
    };
    const std::int32_t width = width_of(field.kind);
    if (pxf::strlen(value.chars, value.length) > width)
        warn("characters past the " + std::to_string(width) + "th of the value are ignored");

    // One pass over what the read looks at: the number's first and last
    // character, whether a blank lies between them, whether it has a point.
    const std::string_view looked_at(value.chars, static_cast<std::size_t>(std::min(value.length, width)));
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
        const bool ignored = read_text(field.kind, closed).value == value_read(field);
        warn(ignored ? "blanks inside the number are ignored" : "blanks inside the number change it");
    }
    if (field.kind == ValueKind::real && !point && *field.real != 0)
        warn("no decimal point, so its last " + std::to_string(pxf::real_decimals) + " digits are decimals");
}

void text_warnings(const pxf::HeaderField &field, const LineTrace &line, const pxf::ValueText &value,
                   int number, std::vector<Finding> &findings)
{
    const std::int32_t length = pxf::strlen(value.chars, value.length);
    if (length > pxf::text_length)
        findings.push_back({number, false, std::string(field.name) + ": the value has "
                            + std::to_string(length) + " characters; the reader keeps the first "
                            + std::to_string(pxf::text_length) + " and drops "
                            + quoted(value.chars + pxf::text_length, length - pxf::text_length)});
    else if (line.line_length > 0 && line.line[line.line_length - 1] == '\r')
        findings.push_back({number, false, std::string(field.name)
                            + ": a CR before the LF: it stays in the value"});
}

// The findings of one whole line (its LF within the file).
void line_findings(int index, const LineTrace &line, std::vector<Finding> &findings)
{
    const pxf::HeaderField &field = pxf::header_fields[index];
    const int number = index + 1;
    if (line.window_failed) {
        findings.push_back({number, true, "the line cannot be read"});
        return;
    }
    if (line.line_length == pxf::line_window_length) {
        const std::string head = "the line has " + std::to_string(pxf::line_window_length)
            + " or more characters before its LF";
        int moved = number;
        while (moved < pxf::header_lines && pxf::header_fields[moved].kind == ValueKind::ignored)
            ++moved;
        if (moved < pxf::header_lines)
            findings.push_back({number, true, head + ": the rest is read as line "
                                + std::to_string(number + 1) + ", and every later field comes from"
                                + " the wrong line, first " + pxf::header_fields[moved].name
                                + " (line " + std::to_string(moved + 1) + ")"});
        else
            findings.push_back({number, false, head + ": the reader reads only its first "
                                + std::to_string(pxf::line_window_length)});
    }
    if (field.kind == ValueKind::ignored)
        return;

    const pxf::ValueText value = pxf::value_text(line.line, line.line_length);
    if (value.equals == 0)
        findings.push_back({number, false, std::string(field.name)
                            + ": no \"=\" in the line: the value is read from its 2nd character on"});
    else if (value.equals < line.line_length && line.line[value.equals] != ' ')
        findings.push_back({number, false, std::string(field.name) + ": the character after \"=\" is "
                            + quoted(line.line + value.equals, 1)
                            + ", not a blank: it is skipped as the separator"});

    if (field.kind == ValueKind::text)
        text_warnings(field, line, value, number, findings);
    else if (line.error != 0)
        findings.push_back({number, true, malformed_text(field, line, value)});
    else
        number_warnings(field, value, number, findings);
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
    const auto add = [&](bool error, const char *what) {
        findings.push_back({0, error, "width x height = " + std::to_string(width) + " x "
                            + std::to_string(height) + " = " + std::to_string(pixels) + what});
    };
    if (pixels < 0)
        add(true, " is negative");
    else if (pixels == 0)
        add(false, ": the images hold no pixel");
    else if (width < 0)
        add(false, ": both are negative");
}

} // namespace

std::vector<Finding> header_findings(const pxf::HeaderTrace &trace)
{
    std::vector<Finding> findings;
    if (trace.open_error != 0)
        return {{0, true, std::string("cannot open: ") + std::strerror(trace.open_error)}};
    if (trace.not_regular)
        return {{0, true, "not a regular file"}};

    const int cut = first_cut_line(trace);
    for (int i = 0; i < cut; ++i)
        line_findings(i, trace.lines[i], findings);
    if (cut < pxf::header_lines) {
        // The later lines are read from zero bytes the file does not have.
        findings.push_back({cut + 1, true, "the file ends (at " + std::to_string(trace.file_size)
                            + " bytes) before the LF of this line; the header needs "
                            + std::to_string(pxf::header_lines) + " lines"});
        return findings;
    }

    if (pxf::pxf_ints.pixel_bits == 0)
        findings.push_back({pxf::header_lines, true, "pixel_type \""
                            + escaped(text_value(pxf::pxf_chars.pixel_type))
                            + "\" gives pixel_bits 0: no image can be read"});
    if (sizes_read(trace))
        pixel_findings(findings);
    return findings;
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
    return trace.open_error == 0 && !trace.not_regular && first_cut_line(trace) == pxf::header_lines;
}

std::string finding_line(const std::string &file, const Finding &finding)
{
    std::string text = shown_name(file);
    if (finding.line != 0)
        text += ":" + std::to_string(finding.line);
    return text + (finding.error ? ": error: " : ": warning: ") + finding.text;
}

} // namespace pxf_command
