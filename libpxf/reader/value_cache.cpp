#include "reader/value_cache.h"

#include <algorithm>

#include "format/field_reads.h"

namespace pxf {

namespace {

// A bound on the memory of a run over very many different values.  The
// texts worth keeping are the few that recur (exposures, gains, filters'
// values); a Julian date or a frame number is new in every file, and a
// run of a million files would otherwise keep megabytes of them.
constexpr std::size_t most_answers = 1 << 12;

} // namespace

ValueCache::ValueCache() : answers_(std::make_unique<Answers>()) {}
ValueCache::~ValueCache() = default;
ValueCache::ValueCache(ValueCache &&) noexcept = default;
ValueCache &ValueCache::operator=(ValueCache &&) noexcept = default;

const ValueCache::Answers::Answer *ValueCache::Answers::find(ValueKind kind, std::int32_t number,
                                                             std::string_view seen)
{
    if (number >= 0 && last_[number].valid && last_[number].text == seen)
        return &last_[number].answer;
    key_.assign(seen);
    Map &answers = map_of(kind);
    const auto found = answers.find(key_);
    if (found == answers.end())
        return nullptr;
    if (number < 0)
        return &found->second;
    last_[number] = {key_, found->second, true};
    return &last_[number].answer;
}

void ValueCache::Answers::keep(ValueKind kind, std::int32_t number, std::string_view seen, const Answer &answer)
{
    Map &answers = map_of(kind);
    if (answers.size() >= most_answers)
        answers.clear();
    answers.insert_or_assign(std::string(seen), answer);
    if (number >= 0)
        last_[number] = {std::string(seen), answer, true};
}

std::string_view format::seen_text(const char *line_buffer, std::int32_t line_length)
{
    const ValueText text = value_text(line_buffer, line_length);
    return {text.chars, static_cast<std::size_t>(std::min(text.length, line_window_length))};
}

ValueCache::Answers::Answer format::read_number(ValueKind kind, std::int32_t number, const char *line_buffer,
                                                std::int32_t line_length, ValueCache *cache)
{
    const std::string_view seen = seen_text(line_buffer, line_length);
    if (cache != nullptr)
        if (const ValueCache::Answers::Answer *kept = cache->answers().find(kind, number, seen))
            return *kept;
    // Our own reads, which libf2c's give the same answers as, without its
    // lock: a value of 0 on an error.
    ValueCache::Answers::Answer answer;
    const std::int32_t length = static_cast<std::int32_t>(seen.size());
    if (kind == ValueKind::integer) {
        answer.error = read_integer_text(seen.data(), length, answer.integer);
    } else if ((answer.error = read_real_text(seen.data(), length, answer.exact)) == 0) {
        // The reader's single-precision read is this number rounded once
        // (to the nearest float), so one read gives both.
        answer.real = static_cast<float>(answer.exact);
    }
    if (cache != nullptr)
        cache->answers().keep(kind, number, seen, answer);
    return answer;
}

} // namespace pxf
