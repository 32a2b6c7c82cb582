#include "writers.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace pxf_command {

namespace {

constexpr char module_name[] = "pxf-writers.so";

// The folder of the running program, from the kernel: never the working
// directory or the environment, which could make an export load other code.
std::string program_folder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        throw ExportError("cannot find the folder of the program, where pxf-writers.so lies");
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/'));
}

const Writers *load_writers()
{
    const std::string folder = program_folder();
    // In the build tree the module stands beside the program; installed, in
    // the library folder that PXF_WRITERS_FROM_BIN names from the program's.
    std::string error;
    for (const std::string &path : {folder + "/" + module_name,
                                    folder + "/" PXF_WRITERS_FROM_BIN "/" + module_name}) {
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            error = dlerror();
            continue;
        }
        using EntryPoint = const Writers *(*)();
        if (auto entry = reinterpret_cast<EntryPoint>(dlsym(module, "pxf_export_writers")))
            return entry();
        error = dlerror();
    }
    throw ExportError("cannot load the FITS and PNG writers: " + error);
}

} // namespace

const Writers &export_writers()
{
    static const Writers *writers = load_writers();
    return *writers;
}

} // namespace pxf_command
