/*
 * Walks the registry in three stages that hand each other nothing but strings. FindPrintInstance
 * picks the printer instance by port and driver, FindNT or Find95 turns that instance's name into
 * a key under the USB branch, and FindInterfaceLink takes the interface class from that key's
 * SymbolicName and reads the final link. The two layouts share the first and last stages and
 * differ in how the printer instance's name leads to the USB key. The loops share one pattern:
 * SubKey returns a name or nothing, and its flag says whether the enumeration goes on.
 */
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

// The USBPRINT instance of the port and driver: its key name. Missing key: nullopt.
std::optional<std::string> FindPrintInstance(const IRegistryView& registry, const char* root, const std::string& port,
                                             const std::string& driver, bool& opened)
{
    opened = false;
    std::unique_ptr<IRegistryKey> printers = registry.OpenKey(ERegistryRoot::LocalMachine, root);
    if (!printers)
        return std::nullopt;
    opened = true;
    bool more = true;
    for (std::size_t d = 0; more; ++d) {
        const std::optional<std::string> deviceName = SubKey(*printers, d, more);
        if (!deviceName)
            continue;
        std::unique_ptr<IRegistryKey> device = printers->OpenSubKey(*deviceName);
        if (!device) {
            opened = false;
            return std::nullopt;
        }
        bool moreInstances = true;
        for (std::size_t i = 0; moreInstances; ++i) {
            const std::optional<std::string> instanceName = SubKey(*device, i, moreInstances);
            // The name is tested before the key is opened, so an instance of another port that
            // cannot be opened does not end the walk.
            if (!instanceName || !Contains(*instanceName, port))
                continue;
            std::unique_ptr<IRegistryKey> instance = device->OpenSubKey(*instanceName);
            if (!instance) {
                opened = false;
                return std::nullopt;
            }
            const std::optional<std::string> description = Value(*instance, "DeviceDesc");
            // The port text alone does not decide: the description must equal the driver name,
            // apart from case. An instance without a DeviceDesc is passed over, and the first one
            // that fits wins.
            if (description && EqualNoCase(*description, driver))
                return instanceName;
        }
    }
    return std::nullopt;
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
    bool more = true;
    for (std::size_t c = 0; more; ++c) {
        const std::optional<std::string> className = SubKey(*classes, c, more);
        if (!className || !EqualNoCase(*className, interfaceClass))
            continue;
        std::unique_ptr<IRegistryKey> classKey = classes->OpenSubKey(*className);
        if (!classKey)
            return {};
        bool moreInterfaces = true;
        for (std::size_t i = 0; moreInterfaces; ++i) {
            const std::optional<std::string> name = SubKey(*classKey, i, moreInterfaces);
            if (!name)
                continue;
            bool all = true;
            // The parts may occur anywhere in the name and in any order, but none may be missing.
            for (const std::string& part : parts)
                all = all && ContainsNoCase(*name, part);
            if (!all)
                continue;
            // Opens two levels in one step: the interface key and the "#" key below it.
            std::unique_ptr<IRegistryKey> link = classKey->OpenSubKey(*name + "\\#");
            if (!link)
                return {};
            return Value(*link, "SymbolicLink").value_or(std::string());
        }
        // The class key was found but none of its interfaces fits; the remaining classes are not
        // tried.
        return {};
    }
    return {};
}

std::string FindNT(const IRegistryView& registry, const std::string& port, const std::string& driver)
{
    bool opened = false;
    const std::optional<std::string> instance =
        FindPrintInstance(registry, "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT", port, driver, opened);
    if (!instance)
        return {};
    // The parent prefix: the instance's name without the trailing "&" and port name.
    const std::size_t at = instance->rfind("&" + port);
    // The instance was chosen because it contains the port, which does not yet prove that a "&"
    // stands before it. Without that separator there is no prefix to cut off.
    if (at == std::string::npos)
        return {};
    // For example, "7&2a3b4c&0&USB001" with port USB001 has its last "&USB001" at 10, which leaves
    // "7&2a3b4c&0".
    const std::string parentPrefix = instance->substr(0, at);

    std::unique_ptr<IRegistryKey> usb =
        registry.OpenKey(ERegistryRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Enum\\USB");
    if (!usb)
        return {};
    bool more = true;
    for (std::size_t d = 0; more; ++d) {
        const std::optional<std::string> deviceName = SubKey(*usb, d, more);
        if (!deviceName)
            continue;
        std::unique_ptr<IRegistryKey> device = usb->OpenSubKey(*deviceName);
        if (!device)
            return {};
        bool moreInstances = true;
        for (std::size_t i = 0; moreInstances; ++i) {
            const std::optional<std::string> instanceName = SubKey(*device, i, moreInstances);
            if (!instanceName)
                continue;
            std::unique_ptr<IRegistryKey> key = device->OpenSubKey(*instanceName);
            if (!key)
                return {};
            const std::optional<std::string> prefix = Value(*key, "ParentIdPrefix");
            // Most USB devices are not the printer's parent, so a missing or different prefix just
            // moves on. After a match the search is committed: a missing piece below returns an
            // empty string and no other instance is tried.
            if (!prefix || !EqualNoCase(*prefix, parentPrefix))
                continue;
            std::unique_ptr<IRegistryKey> parameters = key->OpenSubKey("Device Parameters");
            if (!parameters)
                return {};
            const std::optional<std::string> symbolic = Value(*parameters, "SymbolicName");
            const std::size_t brace = symbolic ? symbolic->find('{') : std::string::npos;
            // npos stands both for a missing SymbolicName and for one without a brace, so past
            // this test symbolic holds a value.
            if (brace == std::string::npos)
                return {};
            // The class runs from the brace to the end of the value. The "#" on both sides of the
            // instance name makes it match as a whole field: "#SER1#" is not found in a name that
            // holds "#SER10#".
            return FindInterfaceLink(registry, symbolic->substr(brace),
                                     {*deviceName, "#" + *instanceName + "#", symbolic->substr(brace)});
        }
    }
    return {};
}

std::string Find95(const IRegistryView& registry, const std::string& port, const std::string& driver)
{
    static constexpr std::size_t kVidPidLength = 17;      // "VID_xxxx&PID_xxxx"
    static constexpr std::size_t kDosDevicesLength = 12;  // "\DosDevices\"
    bool opened = false;
    const std::optional<std::string> instance = FindPrintInstance(registry, "Enum\\USBPRINT", port, driver, opened);
    if (!instance)
        return {};
    const std::size_t vid = instance->find("VID");
    // Requires the 17 characters and one separator after them. A name that ends right there passes
    // and gives an empty instanceWanted.
    if (vid == std::string::npos || vid + kVidPidLength + 1 > instance->size())
        return {};
    const std::string deviceWanted = instance->substr(vid, kVidPidLength);
    // For example, in "USB001&VID_1234&PID_5678&INST0" VID starts at 7, so deviceWanted is
    // "VID_1234&PID_5678" and instanceWanted starts at 25: "INST0".
    const std::string instanceWanted = instance->substr(vid + kVidPidLength + 1);

    std::unique_ptr<IRegistryKey> usb = registry.OpenKey(ERegistryRoot::LocalMachine, "Enum\\USB");
    if (!usb)
        return {};
    bool more = true;
    for (std::size_t d = 0; more; ++d) {
        const std::optional<std::string> deviceName = SubKey(*usb, d, more);
        if (!deviceName || !EqualNoCase(*deviceName, deviceWanted))
            continue;
        std::unique_ptr<IRegistryKey> device = usb->OpenSubKey(*deviceName);
        if (!device)
            return {};
        bool moreInstances = true;
        for (std::size_t i = 0; moreInstances; ++i) {
            const std::optional<std::string> instanceName = SubKey(*device, i, moreInstances);
            if (!instanceName || !EqualNoCase(*instanceName, instanceWanted))
                continue;
            std::unique_ptr<IRegistryKey> key = device->OpenSubKey(*instanceName);
            if (!key)
                return {};
            const std::optional<std::string> symbolic = Value(*key, "SymbolicName");
            // The value must be longer than the prefix, so rest has at least one character. Unlike
            // the failures around it, a missing or too short value lets the loop go on.
            if (!symbolic || symbolic->size() <= kDosDevicesLength)
                continue;
            const std::string rest = symbolic->substr(kDosDevicesLength);
            const std::size_t hash = rest.find('#');
            if (hash == std::string::npos)
                return {};
            const std::string deviceNamePart = rest.substr(0, hash);
            const std::string interfaceClass = rest.substr(hash + 1);
            // The first "#" splits the value: "\DosDevices\dev0#{class}" gives "dev0" and
            // "{class}". All that follows the "#" has to equal the name of a class key, apart from
            // case.
            return FindInterfaceLink(registry, interfaceClass, {deviceNamePart, interfaceClass});
        }
    }
    return {};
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
