// What kind of frame a file is: bias, dark, flat or light (science), from
// the text a camera writes for it (IMAGETYP, "Frame type", ...).
// Installed, this header is <pxf/frame_types.h>, in libpxf.
//
//     #include <pxf/frame_types.h>
//
//     pxf::FrameType type = pxf::frame_type_of("Dark Frame");  // FrameType::dark
//     std::string card = pxf::name_of(type);                   // "dark"
//
// Cameras write the type in their own words: "Bias Frame", "ZERO",
// "Light Frame", "object", "Flat Field", "SKYFLAT", "dark", ... .  The
// text is compared without case, blanks, '_' and '-', against one table of
// such words; anything else is FrameType::unknown, never a guess.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pxf {

enum class FrameType { unknown, bias, dark, flat, light };

// The kind that a camera's text for the frame's type names.
FrameType frame_type_of(std::string_view text);

// "bias", "dark", "flat", "light", "" for unknown: as IMAGETYP is written
// in the conventions that ccdproc's examples and IRAF's ccdred follow.
const char *name_of(FrameType type);

// For a camera that writes no type: rules of a file, one a line, each
// bias, dark, flat or light, a colon, a key, "=" and a value,
//
//     # example: skip: the text of a rule file, not C++
//     bias: EXPTIME = 0
//     dark: OBJECT = dark
//     flat: folder = flats
//
// a key being a key of the table (<pxf/table.h>: a FITS keyword, a line's
// name, a field) whose value is compared as `pxf info --where` compares
// (numbers as numbers, texts in any case), or "folder", which holds when
// a folder of the frame's path (not its file name) is the value in any
// case.  Blank lines and lines from '#' on are comments.  The first rule
// that holds gives the type; a frame's own IMAGETYP, when it names a
// type, comes before every rule.
struct FrameTypeRule {
    FrameType type = FrameType::unknown;
    std::string key;    // as written; "folder" for the path's folders
    std::string value;  // as written, without blanks around it
    int line = 0;       // of the file
};

class FrameTypeRules {
public:
    // Throws Error (origin, the line, why; code frame_type_rules_code) for
    // a line that is no rule.
    static FrameTypeRules parse(std::string_view text, const std::string &origin);
    // The file read and parsed; throws Error also when it cannot be read.
    static FrameTypeRules read(const std::string &path);

    const std::vector<FrameTypeRule> &rules() const noexcept { return rules_; }
    const std::string &origin() const noexcept { return origin_; }

private:
    std::vector<FrameTypeRule> rules_;
    std::string origin_;
};

inline constexpr const char frame_type_rules_code[] = "frame-type-rules";

// Whether one of the folders of path (its parts before the file name) is
// folder, in any case.
bool in_folder(std::string_view path, std::string_view folder);

} // namespace pxf
