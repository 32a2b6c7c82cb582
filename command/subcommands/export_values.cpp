/*
 * Turns an open file's header and path into the plain values that an export carries along. Each
 * value is rendered once here, in an escaped form and a UTF-8 form, according to its kind.
 */
#include "subcommands/export_image.h"

#include "subcommands/header_view.h"

namespace pxf_command {

Provenance provenance_of(const std::string &path, std::string image)
{
    const std::size_t slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // The recipe starts empty, which stands for none.
    return {"pxf " PXF_VERSION, escaped(file), utf8_shown(file), std::move(image), ""};
}

std::vector<HeaderValue> header_values(const pxf::Header &header)
{
    std::vector<HeaderValue> values;
    for (const pxf::HeaderLine &line : header.lines()) {
        if (!line.has_value())
            continue;
        // Only the member that fits the kind is filled below; the others keep these empty or zero
        // values.
        HeaderValue value{line.number, line.name, line.kind, "", 0, 0.0, "", "", ""};
        if (line.kind == pxf::ValueKind::text) {
            value.text = line.text;
            value.shown = escaped(value.text);
            value.utf8 = utf8_shown(value.text);
        } else if (line.kind == pxf::ValueKind::integer) {
            value.integer = line.integer;
            value.shown = std::to_string(value.integer);
            // Digits are ASCII, so both forms are the same.
            value.utf8 = value.shown;
        } else {
            value.exact = line.exact;
            value.shown = exact_text(value.exact);
            value.utf8 = value.shown;
        }
        value.shown_name = escaped(value.name);
        values.push_back(value);
    }
    return values;
}

} // namespace pxf_command
