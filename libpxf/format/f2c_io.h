// The few libf2c entry points this program uses.
//
// The process frame (main, signal handlers, exit processing) and the
// internal formatted reads of header values come from libf2c; everything
// else (console lines, record access) is our own code.  f2c.h is included
// after the standard headers and its abs/min/max macros are dropped, since
// they break C++ headers that come later.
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

// Called once by libf2c's main; what it returns is ignored there.
int MAIN__(void);
}
