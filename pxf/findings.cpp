// Just enough of the findings for pxf export: the open, malformed values,
// an unknown pixel type and a negative pixel count.
#include "findings.h"

#include <cstring>

#include "header_view.h"

namespace pxf_command {

std::vector<Finding> header_findings(const pxf::HeaderTrace &trace)
{
    if (trace.open_error != 0)
        return {{0, true, std::string("cannot open: ") + std::strerror(trace.open_error)}};
    if (trace.not_regular)
        return {{0, true, "not a regular file"}};
    std::vector<Finding> findings;
    for (int i = 0; i < pxf::header_lines; ++i) {
        const pxf::LineTrace &line = trace.lines[i];
        if (line.error != 0)
            findings.push_back({i + 1, true,
                                std::string("malformed value for ") + pxf::header_fields[i].name + ": '" +
                                    escaped(line.line, static_cast<std::size_t>(line.line_length)) + "'"});
    }
    if (pxf::pxf_ints.pixel_bits == 0)
        findings.push_back({pxf::header_lines, true,
                            "unknown pixel type '" + escaped(text_value(pxf::pxf_chars.pixel_type)) + "'"});
    if (std::int64_t{pxf::pxf_ints.width} * pxf::pxf_ints.height < 0)
        findings.push_back({0, true, "negative pixel count: width x height < 0"});
    return findings;
}

std::string finding_line(const std::string &file, const Finding &finding)
{
    std::string line = file;
    if (finding.line != 0)
        line += ":" + std::to_string(finding.line);
    return line + (finding.error ? ": error: " : ": warning: ") + finding.text;
}

} // namespace pxf_command
