/*
 * Picks the one error that ends a header's listing: it searches the findings in their given order,
 * with a test chosen by the line where the header's read stops.
 */
#include "stopping.h"

#include <algorithm>

namespace pxf_command {

std::optional<pxf::Finding> stopping_finding(const pxf::Header &header, const std::vector<pxf::Finding> &findings)
{
    const int stop = header.stop_line();
    const auto first = [&findings](auto &&wanted) {
        const auto found = std::find_if(findings.begin(), findings.end(), wanted);
        return found == findings.end() ? std::optional<pxf::Finding>() : std::optional<pxf::Finding>(*found);
    };
    if (stop == 0)
        return first([](const pxf::Finding &f) { return f.error() && f.code == "not-pxf"; });
    // A finding here that is no error is passed over.
    if (std::optional<pxf::Finding> own = first([stop](const pxf::Finding &f) { return f.error() && f.about(stop); }))
        return own;
    return first([](const pxf::Finding &f) { return f.error(); });
}

} // namespace pxf_command
