/*
 * Builds findings about a whole file and formats any finding as one line of text. The file_error
 * and file_warning overloads all go through of_file, which sets no line number.
 */
#include "subcommands/finding_lines.h"

#include "subcommands/header_view.h"

namespace pxf_command {

namespace {

Finding of_file(pxf::Severity severity, std::string text, std::string code)
{
    Finding finding;
    finding.severity = severity;
    finding.code = std::move(code);
    finding.text = std::move(text);
    return finding;
}

} // namespace

Finding file_error(std::string text, std::string code)
{
    return of_file(pxf::Severity::error, std::move(text), std::move(code));
}

Finding file_error(std::string text, CommandCode code)
{
    // The explicit std::string selects the overload above; a string_view does not convert by
    // itself.
    return file_error(std::move(text), std::string(code_of(code)));
}

Finding file_warning(std::string text, std::string code)
{
    return of_file(pxf::Severity::warning, std::move(text), std::move(code));
}

std::string finding_line(const std::string &file, const Finding &finding)
{
    std::string text = shown_name(file);
    if (finding.line != 0)
        text += ":" + std::to_string(finding.line);
    text += (finding.error() ? ": error: " : ": warning: ") + finding.text;
    return finding.code.empty() ? text : text + " [" + finding.code + "]";
}

} // namespace pxf_command
