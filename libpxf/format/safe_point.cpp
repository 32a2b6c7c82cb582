/*
 * Keeps one routine for the whole process, which safe_point runs on the calling thread.
 */
#include "format/safe_point.h"

namespace pxf {
namespace {

SafePointAction safe_point_action = nullptr;

} // namespace

void set_safe_point_action(SafePointAction action)
{
    safe_point_action = action;
}

void safe_point()
{
    if (safe_point_action != nullptr)
        safe_point_action();
}

} // namespace pxf
