/*
 * Punctuates a list whose items are written elsewhere: next, called before each item, picks the
 * separator, and close ends the list.
 */
#include "outputs/json_array.h"

#include "outputs/standard_output.h"

namespace pxf_command {

JsonArray::JsonArray(bool json) : json_(json)
{
    if (json_)
        write_out("[");
}

void JsonArray::next()
{
    if (json_)
        write_out(empty_ ? "\n" : ",\n");
    empty_ = false;
}

void JsonArray::close()
{
    if (json_)
        write_out(empty_ ? "]\n" : "\n]\n");
}

} // namespace pxf_command
