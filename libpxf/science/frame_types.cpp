/*
 * Turns text into a kind of frame and reads the rules that assign kinds. Rule text is split line
 * by line into type, key and value, and the type goes through the same word lookup that callers
 * can use on their own. That lookup first folds case and drops separators, so one table entry
 * covers many spellings. Folder matching folds case only. No state is shared between calls; a bad
 * rule ends the parse with an error carrying its line.
 */
#include <pxf/frame_types.h>

#include <pxf/file.h>

#include "science/rule_files.h"

#include <string>


namespace pxf {

namespace {

struct Word {
    const char *text;  // as compared: lower case, no blanks, '_' or '-'
    FrameType type;
};

// The words of camera software and observatories for each kind; "master
// bias" and the like are masters of that kind.
constexpr Word words[] = {
    {"bias", FrameType::bias},        {"biasframe", FrameType::bias},   {"zero", FrameType::bias},
    {"offset", FrameType::bias},      {"masterbias", FrameType::bias},
    {"dark", FrameType::dark},        {"darkframe", FrameType::dark},   {"masterdark", FrameType::dark},
    {"darkcurrent", FrameType::dark},
    {"flat", FrameType::flat},        {"flatframe", FrameType::flat},   {"flatfield", FrameType::flat},
    {"skyflat", FrameType::flat},     {"domeflat", FrameType::flat},    {"twilightflat", FrameType::flat},
    {"masterflat", FrameType::flat},  {"flatfieldframe", FrameType::flat},
    {"light", FrameType::light},      {"lightframe", FrameType::light}, {"object", FrameType::light},
    {"science", FrameType::light},    {"sci", FrameType::light},        {"obj", FrameType::light},
};

// Drops separators inside the text as well as at its ends: "Flat-Field" and "flat field" both
// become "flatfield". Only ASCII capitals are folded, whatever the locale; other bytes pass
// unchanged.
std::string compared(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '_' || c == '-' || c == '\t')
            continue;
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

std::string trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    // Text of blanks alone must leave here, since substr would throw for a start of npos.
    if (first == std::string_view::npos)
        return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

} // namespace

FrameTypeRules FrameTypeRules::parse(std::string_view text, const std::string &origin)
{
    FrameTypeRules rules;
    rules.origin_ = origin;
    // Always throws, so the code after each check can rely on what was checked.
    const auto refuse = [&origin](int line, const std::string &why) {
        throw Error(origin, line, why, 0, frame_type_rules_code);
    };
    science::each_rule_line(text, [&](int number, std::string_view row) {
        const std::size_t colon = row.find(':');
        // The search starts at the colon, so an '=' before it does not count. In "flat: folder =
        // flats" the colon is at 4 and the '=' at 13, giving the key "folder"; a later '=' stays
        // in the value.
        const std::size_t equals = row.find('=', colon == std::string_view::npos ? 0 : colon);
        if (colon == std::string_view::npos || equals == std::string_view::npos)
            refuse(number, "a rule is \"TYPE: KEY = VALUE\" (\"bias: EXPTIME = 0\", \"flat: folder = flats\")");
        FrameTypeRule rule;
        rule.line = number;
        const std::string type = trimmed(row.substr(0, colon));
        rule.type = frame_type_of(type);
        if (rule.type == FrameType::unknown)
            refuse(number, "\"" + type + "\" is no type of frame: bias, dark, flat or light");
        rule.key = trimmed(row.substr(colon + 1, equals - colon - 1));
        rule.value = trimmed(row.substr(equals + 1));
        if (rule.key.empty())
            refuse(number, "no key before \"=\": a keyword (EXPTIME), a line's name or folder");
        if (rule.value.empty())
            refuse(number, "no value after \"=\"");
        rules.rules_.push_back(std::move(rule));
    });
    return rules;
}

FrameTypeRules FrameTypeRules::read(const std::string &path)
{
    return parse(science::rule_file_text(path, frame_type_rules_code), path);
}

// Compares whole components that end in a slash, so the file's own name never counts:
// "night/Flats/a.pxf" is in "flats", "night/flats" is not.
bool in_folder(std::string_view path, std::string_view folder)
{
    const std::string wanted = lowered(folder);
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1)
        if (lowered(path.substr(start, slash - start)) == wanted)
            return true;
    return false;
}

// The whole folded text must equal a table word; "my flat" gives unknown.
FrameType frame_type_of(std::string_view text)
{
    const std::string word = compared(text);
    for (const Word &known : words)
        if (word == known.text)
            return known.type;
    return FrameType::unknown;
}

const char *name_of(FrameType type)
{
    switch (type) {
    case FrameType::bias: return "bias";
    case FrameType::dark: return "dark";
    case FrameType::flat: return "flat";
    case FrameType::light: return "light";
    case FrameType::unknown: break;
    }
    // Unknown gives an empty string, not null.
    return "";
}

} // namespace pxf
