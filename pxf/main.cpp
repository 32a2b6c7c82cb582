// pxf: checks, lists and exports PXF image files, many at once, with the
// same reader as vorne_pxf.
#include "commands.h"

int main(int argc, char **argv)
{
    return pxf_command::run_pxf(argc, argv);
}
