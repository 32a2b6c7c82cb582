// The files of a night's sheet beside its pictures: the page, its own
// script and style, the data of its rows, and Debian's JavaScript
// libraries that it runs on, with their copyright files.
//
// The rows go to night.js as one object, pxfNight = {"program": "pxf
// VERSION", "made": ISO time, "title": TEXT, "rows": [ROW, ...]}, a script
// rather than JSON so that the page also works opened as a file, where a
// browser fetches no JSON.  A row (sheet_frame.h) holds "file", "id",
// "source", "date", "time" (seconds since 1970, UTC), "exposure",
// "filter", "airmass", "temperature", "object", "instrument",
// "image_type" (each the header's text or null), "frame_type" ("bias",
// "dark", "flat", "light" or null), "wcs" (sheet_frame.cpp), "size",
// "width", "height", "pixel_type", "images", "errors" and "warnings" (each
// [{"line", "code", "text"}]), "statistics", "histogram", "levels", the
// quality "fwhm", "fwhm_arcsec", "ellipticity", "stars", "sky",
// "sky_noise" and "star_list" ([[x, y, FWHM, ellipticity, theta], ...]),
// "pictures" and, with them, "thumbnail" and "large" ([width, height]) and
// "large_block" (the side of the block each pixel of the large view is the
// mean of); large/ID.js holds the large view's values.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "subcommands/export_image.h"
#include "sheet/sheet_frame.h"

namespace pxf_command {

// A failure of one of the sheet's files or folders, with the path that it
// is about, for its message.
struct PageError : ExportError {
    PageError(std::string path_of_it, const ExportError &error) : ExportError(error), path(std::move(path_of_it)) {}
    std::string path;
};

// The folder at path, made when missing; throws PageError naming it.
std::shared_ptr<const OutputFolder> sheet_folder(const std::string &path);

// Takes the folder for a sheet, or gives false when it is someone else's.
// A folder is a sheet's when it holds the mark that pxf sheet leaves in
// it, DIR/.pxf-sheet, or the page of a sheet made before the mark was
// (index.html beside a night.js that begins as a sheet's does).  A sheet's
// folder and an empty one are taken, the mark written first, so that what
// a run leaves when it is killed or stopped is still the sheet's; a folder
// that holds other files is not.  Throws PageError.
bool take_folder(const std::shared_ptr<const OutputFolder> &folder);

// The rows of the sheet already in the folder: nothing when it holds none
// that this version of pxf wrote.  A night.js that is not as pxf writes it
// (a row that is no row of a sheet, a value of another type) is no sheet
// either; warning then says why, and is "" otherwise.
std::optional<nlohmann::json> earlier_night(const OutputFolder &folder, std::string &warning);

// Writes the libraries, the page's script and style, night.js and, last,
// index.html into the folders, each in place only when whole; throws
// PageError.
void write_page(const SheetFolders &folders, const nlohmann::json &night);

} // namespace pxf_command
