// The FITS cards of a master frame that pxf combine and Python's
// pxf.combine write: the keyword cards of the first frame, NCOMBINE, the
// method, rejection and scaling, and a HISTORY card per frame.
#pragma once

#include <pxf/combine.h>

#include <string>
#include <vector>

#include "fits_cards.h"

namespace pxf_command {

std::vector<FitsCard> combine_cards(const std::vector<const pxf::File *> &files, const pxf::CombineOptions &options,
                                    const std::vector<double> &scales);

} // namespace pxf_command
