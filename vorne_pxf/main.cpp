// The process frame of vorne_pxf: libf2c's entry point calls MAIN__ once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/console.h"
#include "format/f2c_io.h"
#include "signals.h"
#include "vorne_pxf.h"

// Called once by libf2c's main; what it returns is ignored there.
extern "C" int MAIN__(void);

extern "C" int MAIN__(void)
{
    signals::take_over();
    write_pxf_report();
    const int error = pxf::console::finish_output();
    // A write that a signal cut short is the signal's end of the run.
    signals::act_on_pending();
    if (error != 0) {
        std::fprintf(stderr, "vorne_pxf: write error on standard output: %s\n", std::strerror(error));
        std::exit(1);
    }
    return 0;
}
