#pragma once
// Start-up glue: the program's resources, LoadLibraryW, the user's private temporary folder and
// the Windows spooler as the controller-library port's default context. Header only, so that the
// platform library itself does not depend on the core.
#include <iostream>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/private_files.h"
#include "platform/resources.h"
#include "platform/spooler.h"
#include "ports/qx70_port.h"

// Installs the context; `messageBox` shows the port's file errors and must live as long as the
// process makes ports. The port's log lines go to standard error. Call at start-up, before any
// port is made.
inline void InstallWin32QX70PortContext(IMessageBox& messageBox, ELanguage language)
{
    SQX70PortContext context;
    context.m_pResources = &EmbeddedResources();
    context.m_pLibraries = &SystemDynamicLibraries();
    context.m_pFiles = &UserPrivateFiles();
    context.m_pSpooler = &SystemSpooler();
    context.m_pMessageBox = &messageBox;
    context.m_language = language;
    context.m_log = [](const std::string& line) { std::cerr << "QX70Firm200: " << line << std::endl; };
    SetDefaultQX70PortContext(context);
}
