#pragma once
// The entry point of the window module (the Qt front end built as a loadable module): its name,
// and the type of the function it names. The caller owns the front end it returns and deletes it
// before the process ends.
class CQtFrontEnd;
class CStringTable;
struct SKestrelContext;

inline constexpr char kWindowModuleEntry[] = "qx70_make_window_front_end";
using WindowFrontEndMaker = CQtFrontEnd* (*)(int& argc, char** argv, const CStringTable& strings,
                                             const SKestrelContext& context);
