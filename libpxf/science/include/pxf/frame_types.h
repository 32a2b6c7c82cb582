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

#include <string_view>

namespace pxf {

enum class FrameType { unknown, bias, dark, flat, light };

// The kind that a camera's text for the frame's type names.
FrameType frame_type_of(std::string_view text);

// "bias", "dark", "flat", "light", "" for unknown: as IMAGETYP is written
// in the conventions that ccdproc's examples and IRAF's ccdred follow.
const char *name_of(FrameType type);

} // namespace pxf
