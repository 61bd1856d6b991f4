// QX70Firm200: the QX-70 firmware installer.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/build_config.h"
#include "app/kestrel_app.h"
#include "app/messages.h"
#include "platform/linux/instance_lock_linux.h"
#include "platform/network_stack.h"
#include "ui/qt/qt_front_end.h"

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    CStringTable strings(LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")),
                         BuildConfig());
    CFlockInstanceLock lock;
    CQtFrontEnd frontEnd(argc, argv, strings);
    CKestrelApp app(lock, frontEnd, strings, StartNetworkStack, frontEnd);
    app.InitInstance(arguments);
    return app.ExitInstance();
}
