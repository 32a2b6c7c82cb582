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
    // When the frame was taken, in seconds since 1970 (UTC): from the date,
    // or else from a Julian date line.
    std::optional<double> time;
};

// With the map in force (null for none) and the user's own cards, whose
// value of a keyword is every frame's.
FrameValues frame_values(const pxf::Header &header, const pxf::KeywordMap *map = nullptr,
                         const std::vector<pxf::FitsCard> *cards = nullptr);

// Seconds since 1970 of an ISO 8601 date and time in UTC
// ("2026-11-30T21:14:05", "2026-11-30 21:14:05.25", a trailing "Z"), or
// nothing for any other text.
std::optional<double> utc_seconds(const std::string &date);

} // namespace pxf_command
