/*
 * Turns the header of a PXF file into a list of values in line order, each with the text shown to
 * people. One overload takes only the names from the trace and reads the values through the field
 * table's pointers into the shared blocks, so it must run while these still hold that file's
 * header. The other takes everything from the header object.
 */
#include "export_image.h"

#include "header_view.h"

namespace pxf_command {

namespace {

// A value as the writers take it, with its text for people.
HeaderValue header_value(int line, std::string name, pxf::ValueKind kind, std::string text,
                         std::int32_t integer, float real)
{
    HeaderValue value{line, std::move(name), kind, "", 0, 0.0f, "", ""};
    if (kind == pxf::ValueKind::text) {
        value.text = std::move(text);
        // Made from the member, as the parameter has been moved from.
        value.shown = escaped(value.text);
    } else if (kind == pxf::ValueKind::integer) {
        value.integer = integer;
        value.shown = std::to_string(value.integer);
    } else {
        value.real = real;
        value.shown = real_text(value.real);
    }
    value.shown_name = escaped(value.name);
    return value;
}

} // namespace

std::vector<HeaderValue> header_values(const pxf::HeaderTrace &trace)
{
    std::vector<HeaderValue> values;
    for (int i = 0; i < pxf::header_lines; ++i) {
        const pxf::HeaderField &field = pxf::header_fields[i];
        // Skipped lines leave gaps, so a value's line number, not its index, tells its line.
        if (field.kind == pxf::ValueKind::ignored)
            continue;
        // A null pointer gives 0, which header_value drops for a value of another kind.
        values.push_back(header_value(i + 1, line_name(trace.lines[i]), field.kind,
                                      field.kind == pxf::ValueKind::text ? text_value(field.text) : "",
                                      field.integer != nullptr ? *field.integer : 0,
                                      field.real != nullptr ? *field.real : 0.0f));
    }
    return values;
}

std::vector<HeaderValue> header_values(const pxf::Header &header)
{
    std::vector<HeaderValue> values;
    for (const pxf::HeaderLine &line : header.lines())
        if (line.kind != pxf::ValueKind::ignored)
            values.push_back(header_value(line.number, line.name, line.kind, line.text, line.integer, line.real));
    return values;
}

} // namespace pxf_command
