// The library's exports: its version, its controller object, and seven shortcuts to operations
// of that object. Nothing else leaves the library (hidden visibility and exports.map).
#include "base/clock.h"
#include "controller/api/qx70_controller.h"
#include "controller/api/system_transports.h"

#define QX70_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's single controller, created when the library is loaded and destroyed when it is
// unloaded; destroying it closes the printer's device and its named lock.
CQX70Controller g_controller(MakeSystemTransports(), SystemClock());

// A boolean result widened to int: the low byte is the result, the rest cleared.
int Widen(bool result)
{
    return static_cast<int>(static_cast<unsigned char>(result));
}

}  // namespace

QX70_EXPORT const char* GetAPIVersion()
{
    return "V110";
}

QX70_EXPORT IQX70Controller* QX70ControllerAPI()
{
    return &g_controller;
}

QX70_EXPORT int Open()
{
    return Widen(g_controller.Open());
}

QX70_EXPORT int OpenSimulator()
{
    return Widen(g_controller.OpenSimulator());
}

QX70_EXPORT int Close()
{
    return Widen(g_controller.Close());
}

QX70_EXPORT int GetStatus()
{
    return g_controller.GetStatus();
}

QX70_EXPORT int GetInkMode()
{
    return g_controller.GetInkMode();
}

QX70_EXPORT int GetReplotCount()
{
    return g_controller.GetReplotCount();
}

QX70_EXPORT int GetSheetSize(int* size)
{
    return Widen(g_controller.GetSheetSize(size));
}
