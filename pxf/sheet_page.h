// The files of a night's sheet beside its pictures: the page, its own
// script and style, the data of its rows, and Debian's JavaScript
// libraries that it runs on, with their copyright files.
//
// The rows go to night.js as one object, pxfNight = {"program": "pxf
// VERSION", "made": ISO time, "title": TEXT, "rows": [ROW, ...]}, a script
// rather than JSON so that the page also works opened as a file, where a
// browser fetches no JSON.  A row (sheet_frame.h) holds "file", "id",
// "source", "date", "time" (seconds since 1970, UTC), "exposure",
// "filter", "airmass", "temperature" (each the header's text or null),
// "size", "width", "height", "pixel_type", "images", "errors" and
// "warnings" (each [{"line", "code", "text"}]), "statistics", "histogram",
// "levels", "pictures" and, with them, "thumbnail" and "large" ([width,
// height]).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pxf_command {

// The rows of the sheet already in folder (which ends in "/"): nothing
// when it holds none that this version of pxf wrote.
std::optional<nlohmann::json> earlier_night(const std::string &folder);

// Whether folder holds a sheet's page.
bool holds_sheet(const std::string &folder);

// Writes the libraries, the page's script and style, night.js and, last,
// index.html into folder, each in place only when whole; throws
// ExportError.
void write_page(const std::string &folder, const nlohmann::json &night);

// The folders below folder that a sheet writes into.
extern const char *const sheet_folders[];

} // namespace pxf_command
