#pragma once
// Finding and reading the RIP application's device list file, DeviceInfo.xml.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_reader.h"
#include "platform/registry.h"

// Looks the file up once: the RIP's install folder from the registry, then the candidate files
// below it. Each result is kept for the object's lifetime once found.
class CDeviceListFile {
public:
    explicit CDeviceListFile(const IRegistryView& registry = SystemRegistry(),
                             const IFileReader& files = SystemFileReader())
        : m_registry(registry), m_files(files)
    {
    }

    // The install folder from the first registry location that has the value "InstallPath",
    // or an empty text.
    const std::string& GetInstallPath();
    // The first candidate file below the install folder that exists (relative to the current
    // folder when the install folder is empty), or an empty text.
    const std::string& GetFilePath();

    std::string m_strInstallPath;
    std::string m_strFilePath;

private:
    const IRegistryView& m_registry;
    const IFileReader& m_files;
};

// `component` appended to `path` with the file system's separator between them where needed
// ("/"; "\" on Windows), the Windows separators of `component` turned into it; an empty text when
// the result would not fit a path buffer of 260 wide characters.
std::string AppendPathComponent(std::string_view path, std::string_view component);

// The largest device list file that is read; a larger one is taken as unreadable.
constexpr std::size_t kMaxDeviceListBytes = 64u << 20;

// The whole file as text, without a leading byte-order mark, up to its first zero byte, with
// ill-formed UTF-8 replaced; empty when it cannot be opened or read.
std::string ReadUtf8TextFile(const std::string& path, const IFileReader& files = SystemFileReader());
