// The findings of pxf check, from a File's header value: every rule of
// what a PXF file may hold and what the report program needs of it.
#include <pxf/file.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "reader/real_fit.h"
#include "format/format_rules.h"
#include "format/shown_text.h"
#include "reader/value_cache.h"

namespace pxf {

namespace {

// Image 1 never begins inside the header: no line the reader cuts is
// longer than its window.
static_assert(header_lines * line_window_length <= data_offset);

// A finding of more lines than this gives their numbers, not their names.
constexpr std::size_t places_named = 1;

using format::quoted;

std::string quoted(const char *chars, std::int32_t length)
{
    return quoted(std::string(chars, static_cast<std::size_t>(length)));
}

// The value text without the blanks that end it, for messages.
std::string shown(const ValueText &value)
{
    std::int32_t length = value.length;
    while (length > 0 && value.chars[length - 1] == ' ')
        --length;
    return quoted(value.chars, length);
}

std::string format_of(ValueKind kind)
{
    return kind == ValueKind::integer
        ? "(I" + std::to_string(integer_width) + ")"
        : "(F" + std::to_string(real_width) + "." + std::to_string(real_decimals) + ")";
}

std::int32_t width_of(ValueKind kind)
{
    return kind == ValueKind::integer ? integer_width : real_width;
}

// One header line as the checks look at it: the bytes the reader cut (which
// a CR LF header's lines see without their CR) and what its read gave.
struct Line {
    const HeaderLine *header;
    std::int32_t bytes;
    std::int32_t error;
    const char *chars() const { return header->raw.data(); }
    std::int32_t length() const { return bytes; }
};

std::string name_of(const char *chars, std::int32_t length)
{
    const format::LineName name = format::line_name(chars, length);
    return std::string(name.chars, static_cast<std::size_t>(name.length));
}

std::string name_of(const HeaderLine &line)
{
    return line.name;
}

// Adds a finding of the line at hand: a reference to a callable, which a
// check makes for every line, so without an allocation of its own.
class Add {
public:
    template <class F>
    explicit Add(const F &add)
        : add_(&add), call_([](const void *f, bool error, const std::string &text, FindingCode code) {
              (*static_cast<const F *>(f))(error, text, code);
          })
    {
    }
    void operator()(bool error, const std::string &text, FindingCode code) const { call_(add_, error, text, code); }

private:
    const void *add_;
    void (*call_)(const void *, bool, const std::string &, FindingCode);
};

bool wanted(FindingCode code, const CheckOptions &options);

// The checks of one file, with the cache its reads go through (or none),
// for a caller that shows the findings options give: a finding that would
// be dropped is not made, nor its text.
class Checker {
public:
    Checker(const Header &header, ValueCache *cache, const CheckOptions &options)
        : header_(header), cache_(cache), options_(options), fit_shown_(fit_shown(options))
    {
    }
    std::vector<Finding> findings();

private:
    // The reader's read of a numeric value text: 0 or libf2c's error
    // number, and the value, as the report prints it.
    struct Read {
        std::int32_t error;
        std::string value;
        double number;
    };
    Read read_value(ValueKind kind, const char *line, std::int32_t length, std::int32_t number = -1) const;
    Read read_value(ValueKind kind, const std::string &line) const
    {
        return read_value(kind, line.data(), static_cast<std::int32_t>(line.size()));
    }
    // Reads `text` as the value of a line of its own.
    Read read_text(ValueKind kind, const std::string &text) const { return read_value(kind, "= " + text); }
    std::int32_t rejected_character(ValueKind kind, const Line &line, const ValueText &value) const;
    std::string malformed_text(const LineLayout &field, const Line &line, const ValueText &value) const;
    RealFit fit(const Line &line, bool as_read) const;
    double exact_of(const Line &line, bool as_read) const;

    void number_warnings(const LineLayout &field, const Line &line, bool as_read, const ValueText &value,
                         const Add &add) const;
    void line_findings(int index, const Line &line, bool as_read, std::vector<Finding> &findings) const;
    void pixel_findings(std::vector<Finding> &findings) const;
    void image_findings(std::vector<Finding> &findings) const;
    Finding not_a_pxf_file() const;
    Finding crlf_finding(const std::vector<Place> &places, int cut) const;
    std::string name_in_file(int index) const;
    bool wants(FindingCode code) const { return wanted(code, options_); }

    // Whether a finding of how single precision holds a real is shown: if
    // not, the costliest test of a header is not made for findings that
    // would be dropped.
    static bool fit_shown(const CheckOptions &options);

    const Header &header_;
    ValueCache *cache_;
    const CheckOptions &options_;
    bool fit_shown_;
};

Checker::Read Checker::read_value(ValueKind kind, const char *line, std::int32_t length, std::int32_t number) const
{
    const ValueCache::Answers::Answer answer = format::read_number(kind, number, line, length, cache_);
    if (kind == ValueKind::integer)
        return {answer.error, std::to_string(answer.integer), static_cast<double>(answer.integer)};
    return {answer.error, format::real_text(answer.real), answer.real};
}

// The character that makes a malformed value malformed: the first whose
// text up to it is no number and can become none by more digits ("3.5E"
// still can: "3.5E-1x" cannot from its "x" on).  Returns its 1-based
// position, 0 when every prefix could still become a number.
std::int32_t Checker::rejected_character(ValueKind kind, const Line &line, const ValueText &value) const
{
    const std::int32_t before = static_cast<std::int32_t>(value.chars - line.chars());
    const std::int32_t last = std::min(value.length, width_of(kind));
    for (std::int32_t k = 1; k <= last; ++k) {
        const std::string prefix(line.chars(), static_cast<std::size_t>(before + k));
        if (read_value(kind, prefix).error != 0 && read_value(kind, prefix + "0").error != 0)
            return k;
    }
    return 0;
}

std::string Checker::malformed_text(const LineLayout &field, const Line &line, const ValueText &value) const
{
    const std::string rule = field.kind == ValueKind::integer
        ? "an " + format_of(field.kind) + " integer, which holds only blanks, a sign and digits"
        : "an " + format_of(field.kind) + " real, which holds only blanks, a sign, digits, a point and an exponent";
    std::string text = shown(value) + " is not " + rule;
    if (const std::int32_t k = rejected_character(field.kind, line, value); k != 0)
        text += ": character " + std::to_string(k) + " " + quoted(value.chars + k - 1, 1) + " is rejected";
    else
        text += ": it ends before the number is whole";
    return text + " (" + field.field + ", libf2c error " + std::to_string(line.error) + ": "
        + read_error_text(line.error) + ")";
}

// number written with `digits` significant digits ("%.*g") and read back:
// the nearest number of so many digits.  to_chars and from_chars round
// as printf and strtod do, without their locale and stream.
double with_digits(double number, int digits)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, number, std::chars_format::general, digits);
    double back = 0;
    std::from_chars(text, written.ptr, back);
    return back;
}

using format::shortest_digits;

std::string shortest_text(double number)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", shortest_digits(number), number);
    return text;
}

// How the reader's float holds the number its text writes.
RealFit fit_of(float read, double meant)
{
    if (std::isinf(read))
        return RealFit::overflows;
    if (read == 0 && meant != 0)
        return RealFit::underflows;
    // Most values of a header are numbers a float holds exactly (14.0,
    // 1.5): no digits to count.
    if (static_cast<double>(read) == meant)
        return RealFit::holds;
    // The float holds the text when, written with as many digits as the
    // text's number needs, it is that number again: 4.2 and 1.00000012
    // hold, 2461010.8734 (2461010.75) does not.
    return with_digits(read, shortest_digits(meant)) == meant ? RealFit::holds : RealFit::rounded;
}

RealFit Checker::fit(const Line &line, bool as_read) const
{
    // A line as the open read it has both values already; only a line
    // looked at without its CR is read again (through the cache).
    if (as_read)
        return fit_of(line.header->real, line.header->exact);
    const ValueCache::Answers::Answer answer
        = format::read_number(ValueKind::real, -1, line.chars(), line.length(), cache_);
    return fit_of(answer.real, answer.exact);
}

double Checker::exact_of(const Line &line, bool as_read) const
{
    return as_read ? line.header->exact
                   : format::read_number(ValueKind::real, -1, line.chars(), line.length(), cache_).exact;
}

// A number that reads, but probably not as its writer meant.  as_read:
// the line is as the open read it, so its value is the header's.
void Checker::number_warnings(const LineLayout &field, const Line &line, bool as_read, const ValueText &value,
                              const Add &add) const
{
    const HeaderLine &header_line = *line.header;
    // Most values have no warning: the value as text is made only for one.
    const Read read = !as_read ? read_value(field.kind, line.chars(), line.length())
        : field.kind == ValueKind::integer ? Read{0, {}, static_cast<double>(header_line.integer)}
                                           : Read{0, {}, header_line.real};
    const auto read_as = [&] {
        return !as_read ? read.value
            : field.kind == ValueKind::integer ? std::to_string(header_line.integer)
                                               : format::real_text(header_line.real);
    };
    const auto warn = [&](const std::string &what, FindingCode code) {
        add(false, what + ": " + shown(value) + " reads as " + read_as(), code);
    };
    const std::int32_t width = width_of(field.kind);
    if (format::trimmed_length(value.chars, value.length) > width)
        warn("characters past the " + std::to_string(width) + "th of the value are ignored", FindingCode::past_width);

    std::string_view looked_at(value.chars, static_cast<std::size_t>(std::min(value.length, width)));
    // A comma ends the number early; what follows it is not read.
    if (const std::size_t comma = looked_at.find(','); comma != std::string_view::npos) {
        const std::string_view rest = looked_at.substr(comma);
        const std::size_t end = rest.find_last_not_of(' ');
        if (end != 0 && read_text(field.kind, std::string(looked_at.substr(0, comma))).value == read_as())
            warn("the comma ends the number, so " + quoted(rest.data(), static_cast<std::int32_t>(end + 1))
                 + " is ignored", FindingCode::comma_ends_number);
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
             FindingCode::blanks_in_number);
    }
    if (field.kind != ValueKind::real)
        return;
    if (!point && read.number != 0)
        warn("no decimal point, so its last " + std::to_string(real_decimals) + " digits are decimals",
             FindingCode::no_decimal_point);
    if (!fit_shown_)
        return;
    switch (fit(line, as_read)) {
    case RealFit::holds:
        break;
    case RealFit::rounded:
        warn("single precision does not hold " + shortest_text(exact_of(line, as_read)), FindingCode::inexact_real);
        break;
    case RealFit::overflows:
        warn("the number is beyond single precision", FindingCode::real_overflow);
        break;
    case RealFit::underflows:
        warn("the number is too small for single precision", FindingCode::real_underflow);
        break;
    }
}

bool ends_in_cr(const char *chars, std::int32_t length, bool window_failed)
{
    return !window_failed && length > 0 && length < line_window_length && chars[length - 1] == '\r';
}

bool ends_in_cr(const HeaderLine &line)
{
    return ends_in_cr(line.raw.data(), line.length, line.window_failed);
}

bool ends_in_cr(const Line &line)
{
    return ends_in_cr(line.chars(), line.length(), line.header->window_failed);
}

void text_warnings(const Line &line, const ValueText &value,
                   const Add &add)
{
    const std::int32_t length = format::trimmed_length(value.chars, value.length);
    if (length > text_length)
        add(false, "the value has " + std::to_string(length) + " bytes; the reader keeps the first "
                + std::to_string(text_length) + " and drops "
                + quoted(value.chars + text_length, length - text_length),
            FindingCode::long_text);
    else if (ends_in_cr(line))
        add(false, "a CR before the LF: it stays in the value", FindingCode::cr_in_value);
}

Finding make(int line, bool error, std::string text, std::string code, std::vector<Place> places = {},
             std::string field = {})
{
    Finding finding;
    finding.line = line;
    finding.severity = error ? Severity::error : Severity::warning;
    finding.code = std::move(code);
    finding.text = std::move(text);
    finding.places = std::move(places);
    finding.field = std::move(field);
    return finding;
}

Finding make(int line, bool error, std::string text, FindingCode code, std::vector<Place> places = {},
             std::string field = {})
{
    return make(line, error, std::move(text), std::string(code_of(code)), std::move(places), std::move(field));
}

// The findings of one whole line (its LF within the file); as_read as above.
void Checker::line_findings(int index, const Line &line, bool as_read, std::vector<Finding> &findings) const
{
    const LineLayout &field = header_layout[index];
    const int number = index + 1;
    const auto add_finding = [&](bool error, const std::string &text, FindingCode code) {
        if (wants(code))
            findings.push_back(make(number, error, text, code, {{number, name_of(*line.header)}}, field.field));
    };
    const Add add(add_finding);
    if (line.header->window_failed) {
        add(true, "the line cannot be read", FindingCode::unreadable_line);
        return;
    }
    if (line.header->length == line_window_length) {
        const std::string head = "the line has " + std::to_string(line_window_length)
            + " or more characters before its LF";
        int moved = number;
        while (moved < header_lines && header_layout[moved].kind == ValueKind::ignored)
            ++moved;
        if (moved < header_lines)
            add(true, head + ": the rest is read as line " + std::to_string(number + 1)
                    + ", and every later value comes from the wrong line, first that of line "
                    + std::to_string(moved + 1) + " (" + header_layout[moved].field + ")",
                FindingCode::long_line);
        else
            add(false, head + ": the reader reads only its first " + std::to_string(line_window_length),
                FindingCode::long_line);
    }
    if (field.kind == ValueKind::ignored)
        return;

    const ValueText value = format::value_text_at(line.chars(), line.length(), line.header->equals);
    if (value.equals == 0)
        add(false, "no \"=\" in the line: the value is read from its 2nd character on", FindingCode::no_equals);
    else if (value.equals < line.length() && line.chars()[value.equals] != ' ')
        add(false, "the character after \"=\" is " + quoted(line.chars() + value.equals, 1)
                + ", not a blank: it is skipped as the separator",
            FindingCode::no_blank_after_equals);

    if (field.kind == ValueKind::text) {
        text_warnings(line, value, add);
    } else if (line.error != 0) {
        if (wants(FindingCode::malformed_value)) {
            add(true, malformed_text(field, line, value), FindingCode::malformed_value);
            findings.back().libf2c_error = line.error;
        }
    } else {
        number_warnings(field, line, as_read, value, add);
    }
}

void Checker::pixel_findings(std::vector<Finding> &findings) const
{
    const std::int32_t width = header_.width();
    const std::int32_t height = header_.height();
    const std::int64_t pixels = header_.pixels();
    const auto add = [&](bool error, const std::string &what, FindingCode code) {
        if (wants(code))
            findings.push_back(make(0, error, "width x height = " + std::to_string(width) + " x "
                                    + std::to_string(height) + " = " + std::to_string(pixels) + what, code));
    };
    if (pixels < 0)
        add(true, " is negative", FindingCode::negative_pixel_count);
    else if (pixels == 0)
        add(false, ": the images hold no pixel", FindingCode::no_pixels);
    else if (width < 0)
        add(false, ": both are negative", FindingCode::negative_sizes);
}

// "12,345"
std::string with_commas(std::int64_t number)
{
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3 && digits[at - 4] != '-'; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// The images a program reads: "images 1 and 2".
std::string images_up_to(int last)
{
    return last == 1 ? "image 1" : "images 1" + std::string(last == 2 ? " and " : " to ") + std::to_string(last);
}

// What the images are: the format's findings of a file that ends inside
// an image, or holds none; and what the program of the options needs
// beyond a sound header: the pixels fit its arrays (a limit of that
// program, not of the format, so a warning), and the images it reads lie
// wholly in the file, within the bytes its reader reaches.
void Checker::image_findings(std::vector<Finding> &findings) const
{
    const ProgramRules *program = options_.program;
    const std::int64_t pixels = header_.pixels();
    if (wants(FindingCode::report_capacity) && pixels > program->pixel_capacity) {
        const std::string name(program->name);
        findings.push_back(make(0, false, "width x height = " + std::to_string(pixels)
                                + " pixels, more than the " + std::to_string(program->pixel_capacity)
                                + " that " + name + " holds: " + name + " cannot report this file",
                                FindingCode::report_capacity));
    }
    const std::int64_t size = header_.image_size();
    if (size <= 0)
        return; // no image to count: the header's findings say why
    const std::int64_t images = header_.images();
    const std::int64_t after = header_.bytes_after_images();
    const std::string bytes_into = with_commas(after) + (after == 1 ? " byte" : " bytes") + " into image "
        + std::to_string(images + 1);
    // A file with no whole image holds nothing to read, however far into
    // image 1 it ends: an error, as a header alone is.
    if (images == 0 && wants(FindingCode::no_images)) {
        const std::int64_t end = header_.file_size();
        findings.push_back(make(0, true, after > 0
                                    ? "the file holds no whole image: it ends " + bytes_into + ", of "
                                        + with_commas(size) + " bytes: truncated?"
                                : end < data_offset
                                    ? "the file holds no image: it ends at byte " + std::to_string(end)
                                        + ", before image 1 begins at byte " + std::to_string(data_offset)
                                    : "the file holds no image: it ends at byte " + std::to_string(end)
                                        + ", where image 1 begins",
                                FindingCode::no_images));
    } else if (images > 0 && after > 0 && wants(FindingCode::truncated_image)) {
        findings.push_back(make(0, false, "the file ends " + bytes_into + ": truncated?", FindingCode::truncated_image));
    }
    const auto add = [&](bool error, const std::string &what, FindingCode code) {
        if (!wants(code))
            return;
        findings.push_back(make(0, error, "the file holds " + std::to_string(images) + " whole image"
                                + (images == 1 ? "" : "s") + " of " + std::to_string(size) + " bytes and "
                                + std::to_string(after) + (after == 1 ? " byte" : " bytes") + " after them"
                                + what, code));
    };
    if (program == nullptr)
        return;
    // The program's reader may reach only the first bytes of a file
    // (vorne_pxf's the positions of 4 bytes): the images it reads must end
    // within them, as they did when the count stopped there.
    const std::int64_t reached = format::whole_images(std::min(header_.file_size(), program->reach), size);
    // Made only for a finding that is given: most files have none.
    const auto reads = [program] {
        return "; " + std::string(program->name) + " reads " + images_up_to(program->images_read);
    };
    if (images < program->images_read)
        add(true, reads(), FindingCode::missing_images);
    else if (reached < program->images_read)
        add(true, reads() + ", and its reader reaches only bytes 0 to " + std::to_string(program->reach - 1)
                + ", which hold " + std::to_string(reached) + " of them", FindingCode::missing_images);
    else if (after > 0)
        add(false, ", which make no whole image", FindingCode::bytes_after_images);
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

Finding Checker::not_a_pxf_file() const
{
    std::string why;
    if (header_.file_size() == 0) {
        why = "it is empty";
    } else {
        const HeaderLine &last = header_.lines()[lines_that_show_a_header - 1];
        bool lf = false;
        for (int i = 0; i < lines_that_show_a_header; ++i)
            lf = lf || header_.lines()[static_cast<std::size_t>(i)].length < line_window_length;
        const std::int64_t seen = std::min<std::int64_t>(header_.file_size(), last.start_byte + line_window_length);
        why = lf ? "none of its first " + std::to_string(lines_that_show_a_header)
                + " lines is a header line (\"name = value\" and its LF)"
                 : "its first " + std::to_string(seen) + " bytes hold no LF, so no header line";
    }
    return make(0, true, "not a PXF file: " + why, FindingCode::not_pxf);
}

// The one finding of a header written with CR LF line ends, where each
// value keeps its CR; the lines are checked without it.
Finding Checker::crlf_finding(const std::vector<Place> &places, int cut) const
{
    int stop = 0;
    for (int i = 0; i < cut && stop == 0; ++i)
        if (header_.lines()[static_cast<std::size_t>(i)].error != 0)
            stop = i + 1;
    std::string text = "the lines end in CR LF, not LF: each value keeps its CR";
    if (stop != 0)
        text += ", so numbers do not read and vorne_pxf stops at line " + std::to_string(stop);
    return make(places.front().line, stop != 0, text, FindingCode::crlf_header, places);
}

// The name of a line of which the file may hold only the first bytes.
std::string Checker::name_in_file(int index) const
{
    const HeaderLine &line = header_.lines()[static_cast<std::size_t>(index)];
    const auto length = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(header_.file_size() - line.start_byte, 0, line.length));
    return name_of(line.raw.data(), length);
}

// One finding for each set of lines that share it.
std::vector<Finding> merged(const std::vector<Finding> &findings)
{
    std::vector<Finding> kept;
    for (const Finding &finding : findings) {
        const auto same = std::find_if(kept.begin(), kept.end(), [&finding](const Finding &k) {
            return k.line != 0 && finding.line != 0 && k.code == finding.code && k.severity == finding.severity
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

// The message as pxf check writes it: led by the lines it is about.
void lead(Finding &finding)
{
    std::string text;
    if (finding.places.size() > places_named)
        text = "lines " + line_ranges(finding.places) + ": ";
    else if (!finding.places.empty() && !finding.places.front().name.empty())
        text = "line " + std::to_string(finding.line) + " " + quoted(finding.places.front().name) + ": ";
    else if (!finding.places.empty())
        text = "line " + std::to_string(finding.line) + ": ";
    finding.text = text + finding.text;
}

std::vector<Finding> Checker::findings()
{
    std::vector<Finding> findings;
    if (!header_.holds_header_lines())
        return {not_a_pxf_file()};

    const int cut = header_.cut_line() == 0 ? header_lines : header_.cut_line() - 1;
    const std::vector<HeaderLine> &lines = header_.lines();
    std::vector<Place> cr_lines;
    for (int i = 0; i < cut; ++i)
        if (ends_in_cr(lines[static_cast<std::size_t>(i)]))
            cr_lines.push_back({i + 1, lines[static_cast<std::size_t>(i)].name});
    // One CR may be a byte of a value; on many lines it is the line end.
    const bool crlf = cr_lines.size() > 1;
    if (crlf && wants(FindingCode::crlf_header))
        findings.push_back(crlf_finding(cr_lines, cut));
    for (int i = 0; i < cut; ++i) {
        const HeaderLine &header_line = lines[static_cast<std::size_t>(i)];
        Line line{&header_line, header_line.length, header_line.error};
        const bool as_read = !(crlf && ends_in_cr(header_line));
        if (!as_read) {
            --line.bytes;
            const ValueKind kind = header_layout[i].kind;
            if (kind == ValueKind::integer || kind == ValueKind::real)
                line.error = read_value(kind, line.chars(), line.length()).error;
        }
        line_findings(i, line, as_read, findings);
    }
    if (cut < header_lines) {
        // The later lines are read from zero bytes the file does not have.
        if (wants(FindingCode::truncated_header))
            findings.push_back(make(cut + 1, true, "the file ends (at " + std::to_string(header_.file_size())
                                    + " bytes) before the LF of this line; the header needs "
                                    + std::to_string(header_lines) + " lines",
                                    FindingCode::truncated_header, {{cut + 1, name_in_file(cut)}}));
        return merged(findings);
    }

    const int type_line = pixel_type_line;
    const bool type_has_cr = crlf && ends_in_cr(lines[type_line - 1]);
    if (header_.pixel_bits() == 0 && !type_has_cr && wants(FindingCode::unknown_pixel_type))
        findings.push_back(make(type_line, true, quoted(header_.pixel_type())
                                + " is no pixel type the reader knows: no image can be read",
                                FindingCode::unknown_pixel_type, {{type_line, lines[type_line - 1].name}}, "pixel_type"));
    if (header_.sizes_read()) {
        pixel_findings(findings);
        image_findings(findings);
    }
    return merged(findings);
}

// Whether a code is of the group of a program's needs, by the table; a
// code that is no finding's (a command's own) is of the format.
bool of_program(std::string_view code)
{
    const std::optional<FindingCode> known = finding_code(code);
    return known && kind_of(*known).group == FindingGroup::program;
}

bool listed(const std::vector<std::string> &codes_given, std::string_view code)
{
    return std::find(codes_given.begin(), codes_given.end(), code) != codes_given.end();
}

// kind: the code's row, or nullptr for a code that is no finding's.
bool wanted(std::string_view code, const FindingKind *kind, const CheckOptions &options)
{
    const bool program_code = kind != nullptr && kind->group == FindingGroup::program;
    // Without a program there are no rules to judge its needs by.
    if ((program_code && options.program == nullptr) || listed(options.ignore, code))
        return false;
    // The program group's image findings say what these say, as the
    // checks before the groups said it.
    const bool group = options.program_group && options.program != nullptr;
    const bool superseded = kind != nullptr && kind->given_way_to_program;
    if (!options.select.empty())
        return listed(options.select, code) && !(group && superseded);
    if (group)
        return !superseded;
    return !program_code;
}

// The checker asks by the code itself, many times a header: no lookup.
bool wanted(FindingCode code, const CheckOptions &options)
{
    return wanted(code_of(code), &kind_of(code), options);
}

bool wanted(std::string_view code, const CheckOptions &options)
{
    const std::optional<FindingCode> known = finding_code(code);
    return wanted(code, known ? &kind_of(*known) : nullptr, options);
}

bool wanted(const Finding &finding, const CheckOptions &options)
{
    return wanted(finding.code, options);
}

bool Checker::fit_shown(const CheckOptions &options)
{
    // They are of the program's group, which a check without select shows
    // only when asked for.
    if (options.select.empty() && !options.program_group)
        return false;
    for (const FindingCode code : {FindingCode::inexact_real, FindingCode::real_overflow, FindingCode::real_underflow})
        if (wanted(code, options))
            return true;
    return false;
}

std::vector<Finding> findings_of(const File &file, ValueCache *cache, const CheckOptions &options)
{
    // A moved-from File has no lines to judge.
    if (file.header().lines().empty())
        throw Error(file.path(), 0, "no file is open");
    std::vector<Finding> findings = Checker(file.header(), cache, options).findings();
    std::vector<Finding> kept;
    for (Finding &finding : findings) {
        if (!wanted(finding, options))
            continue;
        if (of_program(finding.code))
            finding.group = options.program->name;
        lead(finding);
        kept.push_back(std::move(finding));
    }
    return kept;
}

Finding open_failure(const Error &error)
{
    return make(0, true, error.text(), error.code());
}

} // namespace

RealFit real_fit(const HeaderLine &line)
{
    return fit_of(line.real, line.exact);
}

RealFit real_fit(const char *line_buffer, std::int32_t line_length)
{
    const ValueCache::Answers::Answer answer
        = format::read_number(ValueKind::real, -1, line_buffer, line_length, nullptr);
    return fit_of(answer.real, answer.exact);
}

bool Finding::about(int number) const noexcept
{
    return line == number
        || std::any_of(places.begin(), places.end(), [number](const Place &p) { return p.line == number; });
}

bool CheckOptions::shows(const Finding &finding) const
{
    return wanted(finding, *this);
}

std::vector<std::pair<std::string, std::string>> finding_codes(const ProgramRules *program)
{
    std::vector<std::pair<std::string, std::string>> listed;
    for (const FindingKind &kind : finding_kinds) {
        const bool of_program = kind.group == FindingGroup::program;
        if (!of_program || program != nullptr)
            listed.emplace_back(kind.code, of_program ? std::string(program->name) : "format");
    }
    return listed;
}

std::vector<Finding> File::check() const
{
    return findings_of(*this, nullptr, CheckOptions());
}

std::vector<Finding> File::check(ValueCache &cache) const
{
    return findings_of(*this, &cache, CheckOptions());
}

std::vector<Finding> File::check(const CheckOptions &options) const
{
    return findings_of(*this, nullptr, options);
}

std::vector<Finding> File::check(ValueCache &cache, const CheckOptions &options) const
{
    return findings_of(*this, &cache, options);
}

std::vector<Finding> check(const std::string &path)
{
    try {
        return File(path).check();
    } catch (const Error &error) {
        return {open_failure(error)};
    }
}

std::vector<Finding> check(const std::string &path, ValueCache &cache)
{
    return check(path, cache, CheckOptions());
}

std::vector<Finding> check(const std::string &path, ValueCache &cache, const CheckOptions &options)
{
    try {
        File file(path, &cache);
        std::vector<Finding> findings = file.check(cache, options);
        std::move(file).give_lines(cache);
        return findings;
    } catch (const Error &error) {
        const Finding failure = open_failure(error);
        if (!wanted(failure, options))
            return {};
        return {failure};
    }
}

} // namespace pxf
