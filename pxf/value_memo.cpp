/*
 * Keeps the answer of each integer or real read under its value text, so that a text met again
 * need not be parsed again. Both public reads share one template, which tries the line's last
 * text, then the map of its type, and parses only when both miss. The functions from reads() carry
 * a bare pointer to the memo, so it must outlive them and stay where it is.
 */
#include "value_memo.h"

#include <algorithm>
#include <string_view>
#include <type_traits>

namespace pxf_command {

template <typename Value>
std::int32_t ValueMemo::read(std::int32_t number, std::unordered_map<std::string, Answer> &answers,
                             const char *line_buffer, std::int32_t line_length, Value &value)
{
    // The read sees only the value text, and no more of it than a line holds.
    const pxf::ValueText text = pxf::value_text(line_buffer, line_length);
    const std::string_view seen(text.chars, static_cast<std::size_t>(std::min(text.length, pxf::line_window_length)));
    // number is not checked and must lie below pxf::header_lines. One slot serves both types, so a
    // line must be read as the same type each time.
    Last &last = last_[number];
    if (!last.valid || last.text != seen) {
        key_.assign(seen);
        auto found = answers.find(key_);
        if (found == answers.end()) {
            // A bound on the memory of a run over very many different values.
            constexpr std::size_t most = 1 << 16;
            // Emptying the map leaves last_ intact, as its entries are copies.
            if (answers.size() >= most)
                answers.clear();
            // Failed reads are kept as well, so a bad text gives the same error again without a
            // parse.
            Answer answer{};
            if constexpr (std::is_same_v<Value, float>)
                answer.error = pxf::parse_pxf_real(line_buffer, line_length, answer.real);
            else
                answer.error = pxf::parse_pxf_int(line_buffer, line_length, answer.integer);
            found = answers.emplace(key_, answer).first;
        }
        last = {key_, found->second, true};
    }
    if constexpr (std::is_same_v<Value, float>)
        value = last.answer.real;
    else
        value = last.answer.integer;
    return last.answer.error;
}

std::int32_t ValueMemo::read_int(std::int32_t number, const char *line_buffer, std::int32_t line_length,
                                 std::int32_t &value)
{
    return read(number, integers_, line_buffer, line_length, value);
}

std::int32_t ValueMemo::read_real(std::int32_t number, const char *line_buffer, std::int32_t line_length,
                                  float &value)
{
    return read(number, reals_, line_buffer, line_length, value);
}

pxf::ValueReads ValueMemo::reads()
{
    return {[](void *memo, std::int32_t number, const char *line_buffer, std::int32_t line_length,
               std::int32_t &value) {
                return static_cast<ValueMemo *>(memo)->read_int(number, line_buffer, line_length, value);
            },
            [](void *memo, std::int32_t number, const char *line_buffer, std::int32_t line_length, float &value) {
                return static_cast<ValueMemo *>(memo)->read_real(number, line_buffer, line_length, value);
            },
            this};
}

} // namespace pxf_command
