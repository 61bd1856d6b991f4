/*
 * Finds a resource in steps, each needing the one before: FindResourceW, LoadResource,
 * LockResource. The span returned lies directly over the module's own bytes, so nothing is copied
 * or freed; a failed lookup, load or lock gives nullopt.
 */
#include "platform/win32/module_resources_win32.h"

#include <windows.h>

#include "platform/win32/wide_text_win32.h"

std::optional<std::span<const std::uint8_t>> CModuleResources::Find(std::string_view type, std::uint32_t id) const
{
    // Resource ids are 16 bits; a larger number would be taken as a name's address.
    if (id == 0 || id > 0xFFFF || type.empty())
        return std::nullopt;
    HMODULE module = static_cast<HMODULE>(m_hModule);
    const std::wstring typeName = Utf8ToWide(type);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), typeName.c_str());
    if (found == nullptr)
        return std::nullopt;
    // The length comes from here alone; the locked pointer carries none.
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr)
        return std::nullopt;
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr)
        return std::nullopt;
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size);
}
