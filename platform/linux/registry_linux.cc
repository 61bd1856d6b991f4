/*
 * Presents a folder tree as a read-only registry: folders are keys and files are string values.
 * OpenKey finds the root's folder and walks the backslash-separated path one name at a time,
 * preferring an exact match over one that differs in case. The resulting key opens subkeys, lists
 * them by index and reads values. Names are checked before they become part of a file system path,
 * and a failed lookup gives null or Missing.
 */
#include "platform/linux/registry_linux.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/linux/file_reader_linux.h"

namespace {

namespace fs = std::filesystem;

enum class EEntryKind { Folder, File };

// A name must stay a single path component: "..", "." or a slash would lead to another folder, and
// a NUL would cut the path short in system calls.
bool IsStorableName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Links are followed, so a link to a folder counts as a folder. An entry whose status cannot be
// read is of neither kind.
bool IsKind(const fs::path& path, EEntryKind kind)
{
    std::error_code error;
    auto status = fs::status(path, error);
    if (error)
        return false;
    return kind == EEntryKind::Folder ? fs::is_directory(status) : fs::is_regular_file(status);
}

// The entry of this name and kind in `folder`: the exact name, else the first (in name order) that
// differs only in ASCII case. Empty when there is none.
fs::path FindEntry(const fs::path& folder, std::string_view name, EEntryKind kind)
{
    if (!IsStorableName(name))
        return {};
    // The exact name is tried first, which spares the listing and settles which entry wins when
    // several differ only in case.
    fs::path exact = folder / std::string(name);
    if (IsKind(exact, kind))
        return exact;
    std::vector<std::string> matches;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string entry = it->path().filename().string();
        if (RegistryNamesEqual(entry, name) && IsKind(it->path(), kind))
            matches.push_back(std::move(entry));
    }
    if (matches.empty())
        return {};
    // Directory order is unspecified, so sorting makes the choice repeatable: for "abc", "ABC"
    // wins over "Abc".
    std::sort(matches.begin(), matches.end());
    return folder / matches.front();
}

// Empty names are dropped, so "\A\\B\" gives "A" and "B", and an empty path gives no names. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitKeyPath(std::string_view path)
{
    std::vector<std::string_view> names;
    while (!path.empty()) {
        auto separator = path.find('\\');
        if (auto name = path.substr(0, separator); !name.empty())
            names.push_back(name);
        if (separator == std::string_view::npos)
            break;
        path.remove_prefix(separator + 1);
    }
    return names;
}

class CFolderKey : public IRegistryKey {
public:
    explicit CFolderKey(fs::path folder) : m_folder(std::move(folder)) {}

    std::unique_ptr<IRegistryKey> OpenSubKey(std::string_view path) const override
    {
        // An empty path leaves this unchanged, so the result is a second key on the same folder
        // with its own listing.
        fs::path folder = m_folder;
        for (auto name : SplitKeyPath(path)) {
            folder = FindEntry(folder, name, EEntryKind::Folder);
            if (folder.empty())
                return nullptr;
        }
        return std::make_unique<CFolderKey>(std::move(folder));
    }

    std::optional<std::string> EnumSubKey(std::size_t index) const override
    {
        // Listed once per open key, so that a walk by index sees one consistent order.
        if (!m_bListed) {
            std::error_code error;
            for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
                if (IsKind(it->path(), EEntryKind::Folder))
                    m_subkeys.push_back(it->path().filename().string());
            }
            // Names equal but for case are ordered by their bytes, so the order does not depend on
            // how the directory lists them.
            std::sort(m_subkeys.begin(), m_subkeys.end(), [](const std::string& a, const std::string& b) {
                return RegistryNameLess(a, b) || (!RegistryNameLess(b, a) && a < b);
            });
            m_bListed = true;
        }
        // An index past the end is how a walk from 0 upwards learns that it is done.
        if (index >= m_subkeys.size())
            return std::nullopt;
        return m_subkeys[index];
    }

    ERegistryStatus QueryString(std::string_view name, std::size_t bufferBytes, ERegistryTextWidth width,
                                std::string& value) const override
    {
        // An empty name asks for the key's default value, kept in the file "@".
        fs::path file = FindEntry(m_folder, name.empty() ? std::string_view("@") : name, EEntryKind::File);
        if (file.empty())
            return ERegistryStatus::Missing;
        // A UTF-16 unit comes from at most three bytes; a longer file cannot fit and is not read.
        std::size_t limit = 2 * bufferBytes + 2;
        std::string stored;
        if (!CPosixFileReader().ReadAll(file.string(), limit, stored)) {
            // ReadAll says only that it failed, so the size is looked up again to tell a value
            // that is too long from one that cannot be read.
            std::error_code error;
            auto size = fs::file_size(file, error);
            return !error && size > limit ? ERegistryStatus::DoesNotFit : ERegistryStatus::Missing;
        }
        // Just one line end is removed: "abc\r\n" gives "abc", while "abc\n\n" keeps its first
        // newline.
        if (!stored.empty() && stored.back() == '\n') {
            stored.pop_back();
            if (!stored.empty() && stored.back() == '\r')
                stored.pop_back();
        }
        return FitRegistryString(stored, bufferBytes, width, value);
    }

private:
    fs::path m_folder;
    mutable bool m_bListed = false;
    mutable std::vector<std::string> m_subkeys;
};

}  // namespace

std::unique_ptr<IRegistryKey> CFolderRegistry::OpenKey(ERegistryRoot root, std::string_view path) const
{
    if (m_strRoot.empty())
        return nullptr;
    // The root's folder must bear exactly this name; the search that ignores case starts with the
    // names in path.
    fs::path top = fs::path(m_strRoot) / std::string(RegistryRootName(root));
    if (!IsKind(top, EEntryKind::Folder))
        return nullptr;
    return CFolderKey(top).OpenSubKey(path);
}

std::string DefaultRegistryRoot()
{
    // A variable that is set but empty counts as unset.
    if (const char* root = std::getenv("QX70_REGISTRY_ROOT"); root != nullptr && *root != '\0')
        return root;
    return "/etc/vantor/registry";
}

const IRegistryView& SystemRegistry()
{
    // The environment is read at the first call only; changing the variable later has no effect on
    // this view.
    static const CFolderRegistry registry(DefaultRegistryRoot());
    return registry;
}
