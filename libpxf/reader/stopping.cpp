/*
 * Chooses the finding that explains why a header gave no usable frame, and sorts out errors that
 * cost only one value.
 */
#include <pxf/file.h>

#include <algorithm>

namespace pxf {

std::optional<Finding> stopping_finding(const Header &header, const std::vector<Finding> &findings)
{
    const int stop = header.value_stop_line();
    const auto first = [&findings](auto &&wanted) {
        const auto found = std::find_if(findings.begin(), findings.end(), wanted);
        return found == findings.end() ? std::optional<Finding>() : std::optional<Finding>(*found);
    };
    // Without a stop line only a not_pxf error counts; other errors still give an empty result.
    if (stop == 0)
        return first([](const Finding &f) { return f.error() && f.is(FindingCode::not_pxf); });
    if (std::optional<Finding> own = first([stop](const Finding &f) { return f.error() && f.about(stop); }))
        return own;
    return first([](const Finding &f) { return f.error(); });
}

bool value_error(const Finding &finding) noexcept
{
    // Width and height are left out: without them no image has a size.
    return finding.error() && finding.is(FindingCode::malformed_value) && finding.line != width_line
        && finding.line != height_line;
}

Finding value_warning(Finding error)
{
    error.severity = Severity::warning;
    error.text += "; the line has no value, the rest of the frame is used";
    return error;
}

} // namespace pxf
