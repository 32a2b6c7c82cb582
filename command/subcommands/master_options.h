// --bias, --dark and --flat, as pxf export and pxf combine take them: the
// masters read once for a run, a fault the command line's (status 2)
// before a frame is read.
#pragma once

#include <pxf/calibrate.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace pxf_command {

// The masters' paths ("" for one not given), each with its option, in the
// order the calibration takes them (bias, dark, flat).
using MasterOptions = std::array<std::pair<const std::string *, const char *>, 3>;

// The options of the masters given ("--flat", "--bias/--flat"), which the
// messages about them name; "" for none.
std::string masters_given(const MasterOptions &options);

// The masters read and made one calibration, null when none is given.
// Throws CLI::ValidationError naming the option of a master that cannot
// be read, or those of masters that do not suit each other.
std::shared_ptr<const pxf::Calibration> read_calibration(const MasterOptions &options);

} // namespace pxf_command
