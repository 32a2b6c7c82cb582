// pxf: checks, lists and exports PXF image files, many at once, with the
// same reader as vorne_pxf.
#include "subcommands/subcommands.h"
#include "runner/standard_input.h"
#include "outputs/standard_output.h"

int main(int argc, char **argv)
{
    pxf_command::guard_standard_descriptors();
    pxf_command::buffer_output();
    return pxf_command::run_pxf(argc, argv);
}
