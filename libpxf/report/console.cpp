#include "report/console.h"
#include "format/safe_point.h"
#include "format/shown_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pxf {
namespace console {
namespace {

constexpr std::size_t line_limit = 80;

// The first failed write of the run, kept so that the end of the run can
// report a lost report instead of claiming success.
int first_write_error = 0;

void note_write_error()
{
    if (first_write_error == 0)
        first_write_error = errno != 0 ? errno : EIO;
}

} // namespace

void Line::put(const char *chars, std::size_t length)
{
    if (length != 0 && std::fwrite(chars, 1, length, stdout) != length)
        note_write_error();
    column_ += length;
}

void Line::make_room(std::size_t width)
{
    if (column_ > 0 && column_ + width >= line_limit)
        end();
}

Line &Line::integer(std::int64_t value)
{
    char digits[24];
    // The magnitude is formed unsigned so that the most negative value works.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    std::size_t count = 0;
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    make_room(count);
    put(value < 0 ? " -" : " ", value < 0 ? 2 : 1);
    put(digits + sizeof digits - count, count);
    return *this;
}

Line &Line::real(float value)
{
    char item[32];
    std::size_t length = pxf::format::real_item(value, item);
    make_room(length);
    put(item, length);
    return *this;
}

Line &Line::text(const char *chars, std::size_t length)
{
    make_room(length);
    if (column_ == 0)
        put(" ", 1);
    put(chars, length);
    return *this;
}

Line &Line::text(const char *message)
{
    return text(message, std::strlen(message));
}

void Line::end()
{
    if (std::fputc('\n', stdout) == EOF)
        note_write_error();
    column_ = 0;
    pxf::safe_point();
}

void message(const char *text)
{
    Line().text(text).end();
}

int finish_output()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        note_write_error();
    return first_write_error;
}

} // namespace console
} // namespace pxf
