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

#include "sheet_frame.h"

namespace pxf_command {

// The rows of the sheet already in the folder: nothing when it holds none
// that this version of pxf wrote.
std::optional<nlohmann::json> earlier_night(const OutputFolder &folder);

// Whether the folder holds a sheet's page; whether it holds nothing.
bool holds_sheet(const OutputFolder &folder);
bool is_empty(const OutputFolder &folder);

// Writes the libraries, the page's script and style, night.js and, last,
// index.html into the folders, each in place only when whole; throws
// ExportError.
void write_page(const SheetFolders &folders, const nlohmann::json &night);

} // namespace pxf_command
