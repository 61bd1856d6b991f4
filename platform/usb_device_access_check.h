#pragma once
// Why this user cannot open the USB printers present: the USB device nodes (usbfs) of
// printer-class devices that refuse reading and writing, or whose printer interface another
// program holds, for the line that tells the user what to do. Debian gives the nodes root:lp
// 0664, so a desktop user outside group lp cannot drive one.
#include <string>
#include <vector>

// One text per printer-class device whose node this process may not open for reading and
// writing (naming the node, its owner, group and mode) or whose interface another program has
// claimed (busy), and what to do; empty when every one may be used or none is present. `sysRoot` and `devRoot` are
// "/sys" and "/dev" but in tests.
std::vector<std::string> UsbPrinterAccessProblems(const std::string& sysRoot = "/sys",
                                                  const std::string& devRoot = "/dev");
