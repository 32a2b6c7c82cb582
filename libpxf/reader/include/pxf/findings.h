// pxf::FindingCode: every finding a check gives, in one table: its code as
// pxf check prints it, the group that shows it and whether it is an error.
// Installed, this header is <pxf/findings.h>; <pxf/file.h> includes it.
//
//     #include <pxf/findings.h>
//
//     for (const pxf::FindingKind &kind : pxf::finding_kinds)
//         std::cout << kind.code << " (" << pxf::group_name(kind.group, "the program") << ")\n";
//     if (std::optional<pxf::FindingCode> code = pxf::finding_code("long-line"))
//         std::cout << pxf::code_of(*code) << " is "
//                   << (pxf::kind_of(*code).severity == pxf::SeverityRule::either ? "either" : "fixed") << '\n';
//
// The order of the table is that of File::finding_codes(): the format's
// codes first, then the report program's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pxf {

enum class FindingCode : std::uint8_t {
    not_pxf,
    cannot_open,
    not_regular_file,
    truncated_header,
    unreadable_line,
    long_line,
    no_equals,
    no_blank_after_equals,
    malformed_value,
    past_width,
    comma_ends_number,
    blanks_in_number,
    no_decimal_point,
    long_text,
    cr_in_value,
    crlf_header,
    unknown_pixel_type,
    negative_pixel_count,
    no_pixels,
    negative_sizes,
    truncated_image,
    no_images,
    no_pxf_file,
    unread_date,
    dates_disagree,
    unmatched_map_line,
    inexact_real,
    real_overflow,
    real_underflow,
    report_capacity,
    missing_images,
    bytes_after_images,
};

// format: what the format allows, shown by every check; program: what a
// program whose rules the check is given needs beyond it (the report
// program's, <pxf/report_rules.h>), shown when asked for.
enum class FindingGroup : std::uint8_t { format, program };

// either: an error, or a warning where the finding's case costs less
// (long-line on line 37, crlf-header on text lines only).
enum class SeverityRule : std::uint8_t { error, warning, either };

struct FindingKind {
    FindingCode id;
    std::string_view code;
    FindingGroup group;
    SeverityRule severity;
    // When the program's group is asked for, its image findings
    // (missing-images, bytes-after-images) say what this one says, and it
    // is not given.
    bool given_way_to_program;
};

inline constexpr FindingKind finding_kinds[] = {
    {FindingCode::not_pxf, "not-pxf", FindingGroup::format, SeverityRule::error, false},
    {FindingCode::cannot_open, "cannot-open", FindingGroup::format, SeverityRule::error, false},
    {FindingCode::not_regular_file, "not-regular-file", FindingGroup::format, SeverityRule::error, false},
    {FindingCode::truncated_header, "truncated-header", FindingGroup::format, SeverityRule::error, false},
    {FindingCode::unreadable_line, "unreadable-line", FindingGroup::format, SeverityRule::error, false},
    {FindingCode::long_line, "long-line", FindingGroup::format, SeverityRule::either, false},
    {FindingCode::no_equals, "no-equals", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::no_blank_after_equals, "no-blank-after-equals", FindingGroup::format, SeverityRule::warning,
     false},
    {FindingCode::malformed_value, "malformed-value", FindingGroup::format, SeverityRule::error, false},
    {FindingCode::past_width, "past-width", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::comma_ends_number, "comma-ends-number", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::blanks_in_number, "blanks-in-number", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::no_decimal_point, "no-decimal-point", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::long_text, "long-text", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::cr_in_value, "cr-in-value", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::crlf_header, "crlf-header", FindingGroup::format, SeverityRule::either, false},
    {FindingCode::unknown_pixel_type, "unknown-pixel-type", FindingGroup::format, SeverityRule::error, false},
    {FindingCode::negative_pixel_count, "negative-pixel-count", FindingGroup::format, SeverityRule::error, false},
    {FindingCode::no_pixels, "no-pixels", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::negative_sizes, "negative-sizes", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::truncated_image, "truncated-image", FindingGroup::format, SeverityRule::warning, true},
    {FindingCode::no_images, "no-images", FindingGroup::format, SeverityRule::error, true},
    {FindingCode::no_pxf_file, "no-pxf-file", FindingGroup::format, SeverityRule::error, false},
    // The keywords' findings (<pxf/keywords.h>), of the header's meaning
    // rather than its reading: keyword_findings(), KeywordMap::unmatched().
    {FindingCode::unread_date, "unread-date", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::dates_disagree, "dates-disagree", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::unmatched_map_line, "unmatched-map-line", FindingGroup::format, SeverityRule::warning, false},
    {FindingCode::inexact_real, "inexact-real", FindingGroup::program, SeverityRule::warning, false},
    {FindingCode::real_overflow, "real-overflow", FindingGroup::program, SeverityRule::warning, false},
    {FindingCode::real_underflow, "real-underflow", FindingGroup::program, SeverityRule::warning, false},
    {FindingCode::report_capacity, "report-capacity", FindingGroup::program, SeverityRule::warning, false},
    {FindingCode::missing_images, "missing-images", FindingGroup::program, SeverityRule::error, false},
    {FindingCode::bytes_after_images, "bytes-after-images", FindingGroup::program, SeverityRule::warning, false},
};

inline constexpr std::size_t finding_code_count = sizeof finding_kinds / sizeof finding_kinds[0];

// The rows lie in the order of the enum, so a code is its own index.
constexpr bool rows_in_order()
{
    for (std::size_t i = 0; i < finding_code_count; ++i)
        if (static_cast<std::size_t>(finding_kinds[i].id) != i)
            return false;
    return static_cast<std::size_t>(FindingCode::bytes_after_images) + 1 == finding_code_count;
}
static_assert(rows_in_order(), "finding_kinds holds every FindingCode once, in the enum's order");

constexpr const FindingKind &kind_of(FindingCode code) noexcept
{
    return finding_kinds[static_cast<std::size_t>(code)];
}

constexpr std::string_view code_of(FindingCode code) noexcept
{
    return kind_of(code).code;
}

// The group as findings and finding_codes() name it: the format's, or the
// name of the program whose rules the check was given.
constexpr std::string_view group_name(FindingGroup group, std::string_view program) noexcept
{
    return group == FindingGroup::format ? "format" : program;
}

// The code of a text ("long-line"), for --select, --ignore and Python;
// none for a text that is no finding's code.
constexpr std::optional<FindingCode> finding_code(std::string_view text) noexcept
{
    for (const FindingKind &kind : finding_kinds)
        if (kind.code == text)
            return kind.id;
    return std::nullopt;
}

} // namespace pxf
