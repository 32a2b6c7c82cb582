// Safe points: places where the reader and the console may be left at once,
// after each console line and when a signal interrupts a record read.  A
// program whose signal handlers only take note of a signal installs the
// routine that acts on the notice; until then a safe point does nothing.
#pragma once

namespace pxf {

using SafePointAction = void (*)();

void set_safe_point_action(SafePointAction action);
void safe_point();

} // namespace pxf
