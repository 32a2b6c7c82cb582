#include "writers/writers.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace pxf_command {

namespace {

// The folder of the running program, from the kernel: never the working
// directory or the environment, which could make an export load other code.
std::string program_folder(const std::string &module_name)
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        throw ExportError("cannot find the folder of the program, where " + module_name + " lies");
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/'));
}

// The writer that the module's entry point returns.
template <typename Writer>
Writer load_writer(const std::string &module_name, const char *entry_name, const char *format)
{
    const std::string folder = program_folder(module_name);
    // In the build tree the module stands beside the program; installed, in
    // the library folder that PXF_WRITERS_FROM_BIN names from the program's.
    std::string error;
    for (const std::string &path : {folder + "/" + module_name,
                                    folder + "/" PXF_WRITERS_FROM_BIN "/" + module_name}) {
        // The module is linked to bind all its own symbols at load, so a
        // writer it lacks fails here, before any output; the libraries under
        // it bind lazily, which saves a quarter of an export's time.
        void *module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (module == nullptr) {
            error = dlerror();
            continue;
        }
        using EntryPoint = Writer (*)();
        if (auto entry = reinterpret_cast<EntryPoint>(dlsym(module, entry_name)))
            return entry();
        error = dlerror();
    }
    throw ExportError(std::string("cannot load the ") + format + " writer: " + error);
}

} // namespace

FitsWriter fits_writer()
{
    static const FitsWriter writer = load_writer<FitsWriter>("pxf-fits.so", "pxf_fits_writer", "FITS");
    return writer;
}

FitsValuesWriter fits_values_writer()
{
    static const FitsValuesWriter writer =
        load_writer<FitsValuesWriter>("pxf-fits.so", "pxf_fits_values_writer", "FITS");
    return writer;
}

FitsMasterReader fits_master_reader()
{
    static const FitsMasterReader reader =
        load_writer<FitsMasterReader>("pxf-fits.so", "pxf_fits_master_reader", "FITS");
    return reader;
}

PngWriter png_writer()
{
    static const PngWriter writer = load_writer<PngWriter>("pxf-png.so", "pxf_png_writer", "PNG");
    return writer;
}

} // namespace pxf_command
