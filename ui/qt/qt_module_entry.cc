// The window module's one export: the installer loads this module (Qt and everything it needs)
// only when a window is to be shown, and makes its front end through this function.
#include "ui/qt/qt_module_entry.h"

#include "ui/qt/qt_front_end.h"

extern "C" __attribute__((visibility("default"))) CQtFrontEnd* qx70_make_window_front_end(
    int& argc, char** argv, const CStringTable& strings, const SKestrelContext& context)
{
    return new CQtFrontEnd(argc, argv, strings, context);
}
