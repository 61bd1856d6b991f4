/*
 * Opens registry keys for reading and returns their subkey names and string values as UTF-8.
 * CWin32Registry turns a root into its predefined handle, and OpenBelow opens the path under it;
 * OpenSubKey takes the same way from an open key. Each key object owns its handle and closes it
 * when destroyed, independently of the key it was opened from.
 */
#include "platform/win32/registry_win32.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/win32/wide_text_win32.h"

namespace {

HKEY RootHandle(ERegistryRoot root)
{
    switch (root) {
    case ERegistryRoot::LocalMachine:
        return HKEY_LOCAL_MACHINE;
    case ERegistryRoot::Users:
        return HKEY_USERS;
    case ERegistryRoot::CurrentUser:
        return HKEY_CURRENT_USER;
    case ERegistryRoot::ClassesRoot:
        return HKEY_CLASSES_ROOT;
    case ERegistryRoot::CurrentConfig:
        return HKEY_CURRENT_CONFIG;
    }
    // Reached only by a value outside the enumeration; OpenBelow answers the null handle with a
    // null key.
    return nullptr;
}

// Declared ahead because OpenSubKey calls it, while its body needs the complete class.
std::unique_ptr<IRegistryKey> OpenBelow(HKEY parent, std::string_view path);

class CWin32RegistryKey : public IRegistryKey {
public:
    // Takes over the handle. Copying is deleted because two objects would close the same one.
    explicit CWin32RegistryKey(HKEY key) : m_hKey(key) {}
    ~CWin32RegistryKey() override { RegCloseKey(m_hKey); }
    CWin32RegistryKey(const CWin32RegistryKey&) = delete;
    CWin32RegistryKey& operator=(const CWin32RegistryKey&) = delete;

    std::unique_ptr<IRegistryKey> OpenSubKey(std::string_view path) const override { return OpenBelow(m_hKey, path); }

    std::optional<std::string> EnumSubKey(std::size_t index) const override
    {
        // The registry's own order is its business; the contract's is by name without regard to
        // case, so every name is read and sorted.
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];  // a key name has at most 255 characters
            // Set anew for each name: the call takes the buffer size with the terminator and
            // overwrites it with the name's length without it.
            DWORD length = static_cast<DWORD>(std::size(name));
            const LONG status = RegEnumKeyExW(m_hKey, i, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (status != ERROR_SUCCESS)
                break;
            names.push_back(WideToUtf8({name, length}));
        }
        // The index counts in sorted order, and each call lists the keys afresh. A key added or
        // deleted between two calls can therefore shift the later indexes.
        if (index >= names.size())
            return std::nullopt;
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return RegistryNameLess(a, b); });
        return names[index];
    }

    ERegistryStatus QueryString(std::string_view name, std::size_t bufferBytes, ERegistryTextWidth width,
                                std::string& value) const override
    {
        const std::wstring wideName = Utf8ToWide(name);
        DWORD type = 0;
        DWORD bytes = 0;
        if (RegQueryValueExW(m_hKey, wideName.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return ERegistryStatus::Missing;
        // One spare zero character follows the data. "abc" stored with its terminator is 8 bytes:
        // data gets 5 characters, read is 8, and the view holds 4 before the terminator is cut and
        // 3 after.
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD read = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
        // A value that has grown since the size was asked no longer fits, and is reported as
        // Missing.
        if (RegQueryValueExW(m_hKey, wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &read) !=
            ERROR_SUCCESS)
            return ERegistryStatus::Missing;
        // A stored value need not end with a terminator; one it holds counts as the registry
        // would copy it.
        std::wstring_view stored(data.data(), read / sizeof(wchar_t));
        if (!stored.empty() && stored.back() == L'\0')
            stored.remove_suffix(1);
        return FitRegistryString(WideToUtf8(stored), bufferBytes, width, value);
    }

private:
    HKEY m_hKey;
};

std::unique_ptr<IRegistryKey> OpenBelow(HKEY parent, std::string_view path)
{
    if (parent == nullptr)
        return nullptr;
    HKEY key = nullptr;
    // A missing key and a denied one both end as null, so callers cannot tell them apart.
    if (RegOpenKeyExW(parent, Utf8ToWide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<CWin32RegistryKey>(key);
}

}  // namespace

std::unique_ptr<IRegistryKey> CWin32Registry::OpenKey(ERegistryRoot root, std::string_view path) const
{
    return OpenBelow(RootHandle(root), path);
}

const IRegistryView& SystemRegistry()
{
    static const CWin32Registry registry;
    return registry;
}
