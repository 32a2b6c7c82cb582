// What a night's sheet shows of a frame beside its pixels: the values that
// observers sort and plot a night by, found by what the camera calls them.
#pragma once

#include <optional>
#include <string>

#include <pxf/file.h>
#include <pxf/fits_cards.h>
#include <pxf/keywords.h>

#include <vector>

namespace pxf_command {

// Each value as its characters stand in the header (valid UTF-8, escaped
// where not), or nothing when the header has no such line or the read of
// the header stops before it.
struct FrameValues {
    std::optional<std::string> date;        // DATE-OBS
    std::optional<std::string> exposure;    // EXPTIME, seconds
    std::optional<std::string> filter;      // FILTER
    std::optional<std::string> airmass;     // AIRMASS
    std::optional<std::string> temperature; // CCD-TEMP, degrees C
    std::optional<std::string> object;      // OBJECT
    std::optional<std::string> instrument;  // INSTRUME
    std::optional<std::string> image_type;  // IMAGETYP, as the camera words it
    // When the frame was taken, in seconds since 1970 (UTC): from the date,
    // or else from a Julian date line.
    std::optional<double> time;
};

// With the map in force (null for none) and the user's own cards, whose
// value of a keyword is every frame's.
FrameValues frame_values(const pxf::Header &header, const pxf::KeywordMap *map = nullptr,
                         const std::vector<pxf::FitsCard> *cards = nullptr);

} // namespace pxf_command
