#pragma once
// The registry held in memory: a test's keys and values.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/registry.h"

class CMemoryRegistry : public IRegistryView {
public:
    CMemoryRegistry();
    ~CMemoryRegistry() override;
    CMemoryRegistry(const CMemoryRegistry&) = delete;
    CMemoryRegistry& operator=(const CMemoryRegistry&) = delete;

    // Makes the key at `path` below `root`, with the keys above it.
    void AddKey(ERegistryRoot root, std::string_view path);
    // Sets the string value `name` of the key at `path`, making the key where needed. The stored
    // text may hold a terminator of its own.
    void SetString(ERegistryRoot root, std::string_view path, std::string_view name, std::string_view value);

    std::unique_ptr<IRegistryKey> OpenKey(ERegistryRoot root, std::string_view path) const override;

    struct SNode;

private:
    SNode& MakeKey(ERegistryRoot root, std::string_view path);

    std::map<ERegistryRoot, std::unique_ptr<SNode>> m_roots;
};
