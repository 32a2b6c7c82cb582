#include "export_image.h"

#include "header_view.h"

namespace pxf_command {

std::vector<HeaderValue> header_values(const pxf::HeaderTrace &trace)
{
    std::vector<HeaderValue> values;
    for (int i = 0; i < pxf::header_lines; ++i) {
        const pxf::HeaderField &field = pxf::header_fields[i];
        if (field.kind == pxf::ValueKind::ignored)
            continue;
        HeaderValue value{i + 1, line_name(trace.lines[i]), field.kind, "", 0, 0.0f, "", "", "", ""};
        if (field.kind == pxf::ValueKind::text) {
            value.text = text_value(field.text);
            value.shown = escaped(value.text);
            value.utf8 = utf8_shown(value.text);
        } else if (field.kind == pxf::ValueKind::integer) {
            value.integer = *field.integer;
            value.shown = std::to_string(value.integer);
            value.utf8 = value.shown;
        } else {
            value.real = *field.real;
            value.shown = real_text(value.real);
            value.utf8 = value.shown;
            value.unheld = unheld_real(trace.lines[i], value.real);
        }
        value.shown_name = escaped(value.name);
        values.push_back(value);
    }
    return values;
}

} // namespace pxf_command
