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
        HeaderValue value{i + 1, line_name(trace.lines[i]), field.kind, "", 0, 0.0f};
        // A text field is a char[text_length] of pxf_chars.
        if (field.kind == pxf::ValueKind::text)
            value.text = text_value(*reinterpret_cast<const char(*)[pxf::text_length]>(field.text));
        else if (field.kind == pxf::ValueKind::integer)
            value.integer = *field.integer;
        else
            value.real = *field.real;
        values.push_back(value);
    }
    return values;
}

} // namespace pxf_command
