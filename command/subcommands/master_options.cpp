/*
 * Reads the masters named on the command line and joins them into one calibration. Each is read on
 * its own, so a fault there names its one option; a fault in joining them names all those given,
 * as masters_given lists them.
 */
#include "subcommands/master_options.h"

#include <CLI/CLI.hpp>

#include <new>
#include <optional>
#include <stdexcept>

#include "subcommands/export_image.h"
#include "subcommands/header_view.h"
#include "writers/writers.h"

namespace pxf_command {

std::string masters_given(const MasterOptions &options)
{
    std::string given;
    for (const auto &[path, name] : options)
        if (!path->empty())
            given += (given.empty() ? "" : "/") + std::string(name);
    return given;
}

std::shared_ptr<const pxf::Calibration> read_calibration(const MasterOptions &options)
{
    // The index is the role: 0 bias, 1 dark, 2 flat, as in MasterOptions. One not given stays
    // empty and is passed on so.
    std::optional<pxf::Master> masters[3];
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto &[path, name] = options[i];
        if (path->empty())
            continue;
        try {
            masters[i] = fits_master_reader()(*path, pxf::check_master_size);
        } catch (const ExportError &error) {
            throw CLI::ValidationError(name, shown_name(*path) + ": " + error.what());
        }
    }
    // Nothing was read in this case, as the loop skipped each empty path.
    if (masters_given(options).empty())
        return nullptr;
    try {
        return std::make_shared<const pxf::Calibration>(masters[0], masters[1], masters[2]);
    } catch (const std::invalid_argument &error) {
        throw CLI::ValidationError(masters_given(options), shown_name(error.what()));
    } catch (const std::bad_alloc &) {
        throw CLI::ValidationError(masters_given(options), "there is not the memory to hold the masters");
    }
}

} // namespace pxf_command
