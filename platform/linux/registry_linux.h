#pragma once
#include <string>

#include "platform/registry.h"

// The registry as a folder tree: below `root`, one folder for each root key
// ("HKEY_LOCAL_MACHINE", ...), one folder for each key, one file for each string value, holding
// its text (a single line end at its end is not part of the value; the default value is the
// file "@"). Names are matched exactly first, then without regard to ASCII case. A name that a
// folder tree cannot hold ("." or "..", or one with "/") is never found.
class CFolderRegistry : public IRegistryView {
public:
    explicit CFolderRegistry(std::string root) : m_strRoot(std::move(root)) {}
    std::unique_ptr<IRegistryKey> OpenKey(ERegistryRoot root, std::string_view path) const override;

private:
    std::string m_strRoot;
};

// The folder of the registry tree: $QX70_REGISTRY_ROOT when set, else /etc/vantor/registry.
std::string DefaultRegistryRoot();
