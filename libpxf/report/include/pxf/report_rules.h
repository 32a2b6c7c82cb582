// pxf/report_rules.h: what the report program vorne_pxf needs of a file
// beyond the format, as rules that a check of pxf::File is given.  Only
// constants: a program that includes this header links none of the report
// routines.  Installed, this header is <pxf/report_rules.h>.
//
//     #include <pxf/file.h>
//     #include <pxf/report_rules.h>
//
//     pxf::CheckOptions options;
//     options.program = &pxf::vorne_pxf_rules;  // judge what vorne_pxf needs too
//     options.program_group = true;             // and show those findings
//     for (const pxf::Finding &finding : pxf::File::open("i01f0005.pxf").check(options))
//         std::cout << finding.text << " [" << finding.code << ", " << finding.group << "]\n";
#pragma once

#include <pxf/file.h>
#include <pxf/pxf.h>

namespace pxf {

// vorne_pxf holds report_pixel_capacity pixels of an image, reads images 1
// and 2, and its reader reaches the positions of 4 bytes.
inline constexpr ProgramRules vorne_pxf_rules{"vorne_pxf", report_pixel_capacity, report_reach, 2};

} // namespace pxf
