// pxf: checks, lists and exports PXF image files, many at once, with the
// same reader as vorne_pxf.
#include "commands.h"
#include "standard_input.h"
#include "standard_output.h"

int main(int argc, char **argv)
{
    pxf_command::guard_standard_descriptors();
    pxf_command::buffer_output();
    return pxf_command::run_pxf(argc, argv);
}
