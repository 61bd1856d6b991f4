#pragma once
// The resources linked into a module (the .rc of the program), looked up with FindResource and
// LoadResource.
#include "platform/resources.h"

class CModuleResources : public IResources {
public:
    // `module` is the module's handle (HMODULE); null is the program itself.
    explicit CModuleResources(void* module = nullptr) : m_hModule(module) {}
    // The resource of this type name ("FIRMWARE") and numeric id in the module's neutral or user
    // language; nullopt when there is none. The bytes live as long as the module stays loaded.
    std::optional<std::span<const std::uint8_t>> Find(std::string_view type, std::uint32_t id) const override;

private:
    void* m_hModule;
};
