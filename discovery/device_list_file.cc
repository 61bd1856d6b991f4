/*
 * Finds the device list file and reads it as clean UTF-8 text. GetFilePath first gets the install
 * path from the registry through GetInstallPath, then joins it with each candidate by
 * AppendPathComponent and keeps the first that exists. Both results are cached in members once
 * they are non-empty, so a failed search is tried again on the next call. ReadUtf8TextFile works
 * on its own and reports failure as an empty text.
 */
#include "discovery/device_list_file.h"

#include <new>

#include "discovery/utf8_text.h"

namespace {

struct SInstallPathLocation {
    ERegistryRoot root;
    std::string_view subkey;
};

// Searched in this order; the first location that yields the value wins.
constexpr SInstallPathLocation kInstallPathLocations[] = {
    {ERegistryRoot::LocalMachine, "SOFTWARE\\Vantor\\Prismaflow\\1.0\\Installer"},
    {ERegistryRoot::Users, ".DEFAULT\\SOFTWARE\\Vantor\\Prismaflow\\1.0\\Installer"},
};
constexpr std::string_view kInstallPathValue = "InstallPath";
// 130 wide characters with the terminator.
constexpr std::size_t kInstallPathBufferBytes = 260;

constexpr std::string_view kDeviceListCandidates[] = {
    "Prismaflow\\Device\\DeviceInfo.xml",
    "Prismaflow 1.0\\Device\\DeviceInfo.xml",
};
constexpr std::size_t kMaxPathChars = 260;
// The file system's separator: Windows keeps the candidates' own backslashes.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

const std::string& CDeviceListFile::GetInstallPath()
{
    if (!m_strInstallPath.empty())
        return m_strInstallPath;
    for (const auto& location : kInstallPathLocations) {
        auto key = m_registry.OpenKey(location.root, location.subkey);
        if (!key)
            continue;
        std::string value;
        // A key that opens but lacks a readable value does not end the search; the next location
        // is tried.
        if (key->QueryString(kInstallPathValue, kInstallPathBufferBytes, ERegistryTextWidth::Wide, value) ==
            ERegistryStatus::Ok) {
            m_strInstallPath = std::move(value);
            break;
        }
    }
    return m_strInstallPath;
}

const std::string& CDeviceListFile::GetFilePath()
{
    if (m_strInstallPath.empty())
        GetInstallPath();
    if (!m_strFilePath.empty())
        return m_strFilePath;
    for (auto candidate : kDeviceListCandidates) {
        std::string path = AppendPathComponent(m_strInstallPath, candidate);
        // An empty path means the joined one was too long, so that candidate is skipped.
        if (!path.empty() && m_files.Exists(path)) {
            m_strFilePath = std::move(path);
            break;
        }
    }
    return m_strFilePath;
}

std::string AppendPathComponent(std::string_view path, std::string_view component)
{
    std::string result(path);
    if (!result.empty() && result.back() != '/' && result.back() != kPathSeparator)
        result += kPathSeparator;
    // Only the component's backslashes are converted; the given path keeps its own separators.
    for (char c : component)
        result += c == '\\' ? kPathSeparator : c;
    // The limit counts UTF-16 units and leaves room for a terminator: 259 pass, 260 give an empty
    // result. The repaired copy serves only for counting, and the original bytes are returned.
    if (Utf16Length(ToValidUtf8(result)) >= kMaxPathChars)
        return {};
    return result;
}

std::string ReadUtf8TextFile(const std::string& path, const IFileReader& files)
{
    try {
        std::string bytes;
        if (!files.ReadAll(path, kMaxDeviceListBytes, bytes))
            return {};
        std::string_view text(bytes);
        // The mark must go before the text is used, or it would stay as a character in front;
        // substr shortens itself for texts under three bytes.
        if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
            text.remove_prefix(kByteOrderMark.size());
        // Keeps what precedes the first NUL; without one, find gives npos and the whole text
        // stays.
        text = text.substr(0, text.find('\0'));
        return ToValidUtf8(text);
    } catch (const std::bad_alloc&) {
        return {};
    }
}
