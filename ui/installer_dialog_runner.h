#pragma once
// How start-up runs the installer dialog: what it hands over, and the front ends' runner.
#include <cstdint>
#include <string>

// What start-up hands to the installer dialog before running it.
struct SDialogStart {
    bool m_bSocketReady = false;      // the network stack started
    bool m_bFromCommandLine = false;  // an address or a USB port came from the command line
    std::uint32_t m_dwAddress = 0;    // host byte order; 0 for none or a text that did not parse
    std::string m_strUsbPort;         // the USB port text, unchanged
};

// Runs the installer dialog modally; implemented by the front ends.
class IInstallerDialogRunner {
public:
    virtual ~IInstallerDialogRunner() = default;
    // Runs the dialog to its end and returns its result, an exit code.
    virtual int RunModal(const SDialogStart& start) = 0;
};
