#include "controller/transport/win32/usb_port_name_walk.h"

#include <memory>
#include <optional>

namespace {

constexpr std::size_t kBufferBytes = 256;
constexpr ERegistryTextWidth kNarrow = ERegistryTextWidth::Narrow;

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return RegistryNamesEqual(a, b);
}

// Case matters here, unlike in ContainsNoCase: the port must occur in the instance name exactly as
// it was given.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Registry key names compare without regard to case: the system may write an interface key in
// either case (Wine writes it in lower case).
bool ContainsNoCase(const std::string& text, const std::string& part)
{
    // Folds A to Z and leaves other bytes as they are, so the result does not depend on the
    // locale.
    auto lower = [](std::string value) {
        for (char& c : value)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return value;
    };
    return lower(text).find(lower(part)) != std::string::npos;
}

// Any status but Ok gives nullopt, so callers cannot tell a missing value from one that could not
// be read.
std::optional<std::string> Value(const IRegistryKey& key, const char* name)
{
    std::string value;
    if (key.QueryString(name, kBufferBytes, kNarrow, value) != ERegistryStatus::Ok)
        return std::nullopt;
    return value;
}

// Subkey names that fit the 256-byte name buffer (a longer one is not a key of this layout).
std::optional<std::string> SubKey(const IRegistryKey& key, std::size_t index, bool& more)
{
    std::optional<std::string> name = key.EnumSubKey(index);
    // Set before the length test: the flag stays true for an overlong name, so the caller's loop
    // skips that name and goes on, and turns false once the index is past the last subkey. A name
    // of 255 characters passes, one of 256 does not.
    more = name.has_value();
    if (name && name->size() >= kBufferBytes)
        return std::nullopt;
    return name;
}

// Walks the two-level layout ROOT\\DEVICE\\INSTANCE: `visit(deviceName, instanceName, instanceKey)`
// gets each instance whose names `deviceWanted` and `instanceWanted` accept, in registry order, and
// returns true when the walk is done. A listed key that cannot be opened ends the walk: the
// layout is not what the system writes.
template <typename DeviceWanted, typename InstanceWanted, typename Visit>
void WalkInstances(const IRegistryKey& root, DeviceWanted deviceWanted, InstanceWanted instanceWanted, Visit visit)
{
    bool more = true;
    for (std::size_t d = 0; more; ++d) {
        const std::optional<std::string> deviceName = SubKey(root, d, more);
        if (!deviceName || !deviceWanted(*deviceName))
            continue;
        std::unique_ptr<IRegistryKey> device = root.OpenSubKey(*deviceName);
        if (!device)
            return;
        bool moreInstances = true;
        for (std::size_t i = 0; moreInstances; ++i) {
            const std::optional<std::string> instanceName = SubKey(*device, i, moreInstances);
            if (!instanceName || !instanceWanted(*instanceName))
                continue;
            std::unique_ptr<IRegistryKey> instance = device->OpenSubKey(*instanceName);
            if (!instance || visit(*deviceName, *instanceName, *instance))
                return;
        }
    }
}

bool AnyName(const std::string&)
{
    return true;
}

// The USBPRINT instance of the port and driver: its key name, or nullopt.
std::optional<std::string> FindPrintInstance(const IRegistryView& registry, const char* root, const std::string& port,
                                             const std::string& driver)
{
    std::unique_ptr<IRegistryKey> printers = registry.OpenKey(ERegistryRoot::LocalMachine, root);
    if (!printers)
        return std::nullopt;
    std::optional<std::string> found;
    WalkInstances(
        *printers, AnyName, [&](const std::string& name) { return Contains(name, port); },
        [&](const std::string&, const std::string& instanceName, const IRegistryKey& instance) {
            const std::optional<std::string> description = Value(instance, "DeviceDesc");
            if (!description || !EqualNoCase(*description, driver))
                return false;
            found = instanceName;
            return true;
        });
    return found;
}

// Step 4 of both layouts: the first interface key of the class whose name holds every part,
// its subkey "#", its SymbolicLink.
std::string FindInterfaceLink(const IRegistryView& registry, const std::string& interfaceClass,
                              const std::initializer_list<std::string>& parts)
{
    std::unique_ptr<IRegistryKey> classes =
        registry.OpenKey(ERegistryRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses");
    if (!classes)
        return {};
    std::string link;
    WalkInstances(
        *classes, [&](const std::string& name) { return EqualNoCase(name, interfaceClass); },
        [&](const std::string& name) {
            bool all = true;
            for (const std::string& part : parts)
                all = all && ContainsNoCase(name, part);
            return all;
        },
        [&](const std::string&, const std::string&, const IRegistryKey& interfaceKey) {
            std::unique_ptr<IRegistryKey> hash = interfaceKey.OpenSubKey("#");
            if (hash)
                link = Value(*hash, "SymbolicLink").value_or(std::string());
            return true;
        });
    return link;
}

std::string FindNT(const IRegistryView& registry, const std::string& port, const std::string& driver)
{
    const std::optional<std::string> instance =
        FindPrintInstance(registry, "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT", port, driver);
    if (!instance)
        return {};
    // The parent prefix: the instance's name without the trailing "&" and port name.
    const std::size_t at = instance->rfind("&" + port);
    if (at == std::string::npos)
        return {};
    const std::string parentPrefix = instance->substr(0, at);

    std::unique_ptr<IRegistryKey> usb =
        registry.OpenKey(ERegistryRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Enum\\USB");
    if (!usb)
        return {};
    std::string path;
    WalkInstances(*usb, AnyName, AnyName,
                  [&](const std::string& deviceName, const std::string& instanceName, const IRegistryKey& key) {
                      const std::optional<std::string> prefix = Value(key, "ParentIdPrefix");
                      if (!prefix || !EqualNoCase(*prefix, parentPrefix))
                          return false;
                      std::unique_ptr<IRegistryKey> parameters = key.OpenSubKey("Device Parameters");
                      if (!parameters)
                          return true;
                      const std::optional<std::string> symbolic = Value(*parameters, "SymbolicName");
                      const std::size_t brace = symbolic ? symbolic->find('{') : std::string::npos;
                      if (brace == std::string::npos)
                          return true;
                      path = FindInterfaceLink(registry, symbolic->substr(brace),
                                               {deviceName, "#" + instanceName + "#", symbolic->substr(brace)});
                      return true;
                  });
    return path;
}

std::string Find95(const IRegistryView& registry, const std::string& port, const std::string& driver)
{
    static constexpr std::size_t kVidPidLength = 17;      // "VID_xxxx&PID_xxxx"
    static constexpr std::size_t kDosDevicesLength = 12;  // "\DosDevices\"
    const std::optional<std::string> instance = FindPrintInstance(registry, "Enum\\USBPRINT", port, driver);
    if (!instance)
        return {};
    const std::size_t vid = instance->find("VID");
    if (vid == std::string::npos || vid + kVidPidLength + 1 > instance->size())
        return {};
    const std::string deviceWanted = instance->substr(vid, kVidPidLength);
    const std::string instanceWanted = instance->substr(vid + kVidPidLength + 1);

    std::unique_ptr<IRegistryKey> usb = registry.OpenKey(ERegistryRoot::LocalMachine, "Enum\\USB");
    if (!usb)
        return {};
    std::string path;
    WalkInstances(
        *usb, [&](const std::string& name) { return EqualNoCase(name, deviceWanted); },
        [&](const std::string& name) { return EqualNoCase(name, instanceWanted); },
        [&](const std::string&, const std::string&, const IRegistryKey& key) {
            const std::optional<std::string> symbolic = Value(key, "SymbolicName");
            if (!symbolic || symbolic->size() <= kDosDevicesLength)
                return false;
            const std::string rest = symbolic->substr(kDosDevicesLength);
            const std::size_t hash = rest.find('#');
            if (hash != std::string::npos) {
                const std::string interfaceClass = rest.substr(hash + 1);
                path = FindInterfaceLink(registry, interfaceClass, {rest.substr(0, hash), interfaceClass});
            }
            return true;
        });
    return path;
}

}  // namespace

std::string FindUsbPrintDevicePath(const IRegistryView& registry, ERegistryLayout layout, const std::string& portName,
                                   const std::string& driverName)
{
    // An empty port would be found in every instance name, and the driver name alone would then
    // pick the printer.
    if (portName.empty())
        return {};
    return layout == ERegistryLayout::Windows95 ? Find95(registry, portName, driverName)
                                                : FindNT(registry, portName, driverName);
}
