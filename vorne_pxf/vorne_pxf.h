// The report of vorne_pxf, for the program's main routine and the fuzzer.
#pragma once

#include <cstdint>

#include "frames.h"

// Opens "i01f0005.pxf" in the working directory and writes the report, or
// the lines of the first failure, to standard output.
void write_pxf_report();
