#pragma once
#include "platform/registry.h"

// The system registry through the wide interface (RegOpenKeyExW, RegEnumKeyExW, RegQueryValueExW),
// read only. String values are REG_SZ and REG_EXPAND_SZ (unexpanded); any other type is Missing.
class CWin32Registry : public IRegistryView {
public:
    std::unique_ptr<IRegistryKey> OpenKey(ERegistryRoot root, std::string_view path) const override;
};
