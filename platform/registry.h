#pragma once
// A read-only view of the system registry: keys below a few roots, each with string values and
// subkeys. On Windows the installer read these through the registry; here a view stands in for it
// (a folder tree on Linux, an in-memory tree in tests).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

enum class ERegistryRoot {
    LocalMachine,   // HKEY_LOCAL_MACHINE
    Users,          // HKEY_USERS
    CurrentUser,    // HKEY_CURRENT_USER
    ClassesRoot,    // HKEY_CLASSES_ROOT
    CurrentConfig,  // HKEY_CURRENT_CONFIG
};

// "HKEY_LOCAL_MACHINE" and so on: the root's name as the registry writes it.
std::string_view RegistryRootName(ERegistryRoot root);

enum class ERegistryStatus {
    Ok,
    Missing,     // no such key or value, or the value is not a string
    DoesNotFit,  // the text and its terminator need more than the offered buffer
};

// How a string value is measured against the caller's buffer: through the wide interface (two
// bytes for each UTF-16 unit) or the 8-bit one (one byte for each byte of its UTF-8 form).
enum class ERegistryTextWidth { Wide, Narrow };

// One open key. A key must not outlive the view that opened it.
class IRegistryKey {
public:
    virtual ~IRegistryKey() = default;
    // The key at `path` below this one (names separated by "\", compared without regard to ASCII
    // case; an empty path is this key again), or nullptr when there is none.
    virtual std::unique_ptr<IRegistryKey> OpenSubKey(std::string_view path) const = 0;
    // The name of the subkey at `index` in enumeration order (names sorted without regard to
    // ASCII case), or nullopt when `index` is past the last subkey.
    virtual std::optional<std::string> EnumSubKey(std::size_t index) const = 0;
    // The string value `name` ("" is the key's default value) as read into a buffer of
    // `bufferBytes` bytes: Ok with `value` set to the text up to its first terminator, or Missing
    // or DoesNotFit with `value` left as it was.
    virtual ERegistryStatus QueryString(std::string_view name, std::size_t bufferBytes, ERegistryTextWidth width,
                                        std::string& value) const = 0;
};

class IRegistryView {
public:
    virtual ~IRegistryView() = default;
    // The key at `path` below `root` (as IRegistryKey::OpenSubKey), or nullptr when there is none.
    virtual std::unique_ptr<IRegistryKey> OpenKey(ERegistryRoot root, std::string_view path) const = 0;
};

// A stored string value offered to a buffer of `bufferBytes` bytes: the outcome of the read, with
// `value` set on Ok. Shared by the views so that each measures a value the same way.
ERegistryStatus FitRegistryString(std::string_view stored, std::size_t bufferBytes, ERegistryTextWidth width,
                                  std::string& value);

// Compares two key or value names as the registry does: ASCII letters without regard to case.
bool RegistryNamesEqual(std::string_view a, std::string_view b);
// Strict weak order of names without regard to ASCII case: the enumeration order of subkeys.
bool RegistryNameLess(std::string_view a, std::string_view b);

// The registry of this system. Defined by the platform implementation that the program links.
const IRegistryView& SystemRegistry();
