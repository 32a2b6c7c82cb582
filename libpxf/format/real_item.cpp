// A real as the report prints it, in an object of its own: the report
// program, which runs without the C++ run-time's library, links this and
// none of the shown texts' strings.
#include "format/shown_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace pxf {

std::size_t format::real_item(float value, char *out)
{
    out[0] = ' ';
    out[1] = value < 0 ? '-' : ' ';
    char *body = out + 2;
    const double magnitude = std::fabs(static_cast<double>(value));
    if (magnitude == 0) {
        std::memcpy(body, "0.", 3);
        return 4;
    }
    int length = std::snprintf(body, 29, "%.9G", magnitude);
    char first = body[0];
    if (first == 'N' || first == 'I' || first == 'n' || first == 'i')
        return 2 + static_cast<std::size_t>(length);
    char *point = std::strchr(body, '.');
    char *exponent = std::strchr(body, 'E');
    if (point == nullptr || (exponent != nullptr && exponent < point)) {
        char *at = exponent != nullptr ? exponent : body + length;
        std::memmove(at + 1, at, static_cast<std::size_t>(body + length - at) + 1);
        *at = '.';
        ++length;
    }
    return 2 + static_cast<std::size_t>(length);
}

} // namespace pxf
