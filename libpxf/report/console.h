// Console lines: every line of the program goes through this writer.
//
// A line is built item by item and ends with a newline.  Integers are a
// blank and the digits (with a minus sign when negative); reals are a blank,
// a sign column and "%.9G" adjusted to show a point; texts are written as
// they are stored, zero bytes included, with a leading blank only when they
// open a line.  An item that would reach column 80 starts a new line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxf {
namespace console {

class Line {
public:
    Line &integer(std::int64_t value);
    Line &real(float value);
    Line &text(const char *chars, std::size_t length);
    Line &text(const char *message);
    void end();

private:
    void put(const char *chars, std::size_t length);
    void make_room(std::size_t width);

    std::size_t column_ = 0;
};

// Writes one line holding one text item.
void message(const char *text);

// Flushes standard output; returns 0, or the errno of the first write that
// failed during the run.
int finish_output();

} // namespace console
} // namespace pxf
