// The few libf2c entry points the library's value reads use.
//
// The internal formatted reads of header values come from libf2c; the
// report program also takes its process frame from it (main, which calls
// the program's own MAIN__, signal handlers, exit processing).  f2c.h is
// included after the standard headers and its abs/min/max macros are
// dropped, since they break C++ headers that come later.
#pragma once

#include <cstdint>

extern "C" {
#include <f2c.h>
#undef abs
#undef min
#undef max

integer s_rsfi(icilist *control);
integer do_fio(ftnint *count, char *item, ftnlen item_length);
integer e_rsfi(void);
// The texts of libf2c's error numbers, the first for number 100.
extern char *F_err[];
}
