// What pxf finds wrong with a PXF file, in the form editors and CI parse.
// The findings themselves are the reader's (pxf::File::check); the
// command adds its own of the walk and of reads that fail.
#pragma once

#include <string>
#include <string_view>

#include <pxf/file.h>

namespace pxf_command {

using pxf::Finding;
using pxf::Place;

// The command's own codes, beside the library's (pxf/findings.h): of a
// worker process that ended before its file's report, and of an image
// that no longer reads whole.
enum class CommandCode {
    check_not_finished, info_not_finished, table_not_finished, image_unreadable, catalog_not_finished,
    catalog_not_written
};
struct CommandFinding {
    CommandCode id;
    std::string_view code;
    bool selectable;  // pxf check --select and --ignore take it
};
inline constexpr CommandFinding command_codes[] = {
    {CommandCode::check_not_finished, "check-not-finished", true},
    {CommandCode::info_not_finished, "info-not-finished", false},
    {CommandCode::table_not_finished, "table-not-finished", false},
    {CommandCode::image_unreadable, "image-unreadable", false},
    {CommandCode::catalog_not_finished, "catalog-not-finished", false},
    {CommandCode::catalog_not_written, "catalog-not-written", false},
};
constexpr std::string_view code_of(CommandCode code)
{
    return command_codes[static_cast<int>(code)].code;
}
using pxf::code_of;

// A finding of the file as a whole: an error, or a warning.
Finding file_error(std::string text, std::string code = {});
Finding file_error(std::string text, CommandCode code);
Finding file_warning(std::string text, std::string code = {});

// "FILE:LINE: error: line LINE "NAME": TEXT [code]", the same with
// "warning", or without ":LINE" for a finding of the file as a whole; no
// newline.
std::string finding_line(const std::string &file, const Finding &finding);

} // namespace pxf_command
