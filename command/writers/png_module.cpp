// The entry point of pxf-png.so.
#include "writers/writers.h"

#include "writers/png_output.h"

extern "C" pxf_command::PngWriter pxf_png_writer()
{
    return pxf_command::write_png;
}
