#include <pxf/frame_types.h>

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

} // namespace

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
    return "";
}

} // namespace pxf
