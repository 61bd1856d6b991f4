// A controller library for the port's tests: the two exports and an interface object whose
// virtual table has the controller's layout (26 slots, the port's six at 0, 7, 9, 10, 24, 25).
// What it answers is set through the environment, read at each call:
//   QX70_FAKE_VERSION    the text of GetAPIVersion (default "V110")
//   QX70_FAKE_NULL_API   "1": QX70ControllerAPI returns null
//   QX70_FAKE_OPEN       "0": Open fails
//   QX70_FAKE_DEVICE_ID  the identification text; "-1": ReadDeviceId fails; "FILL": capacity
//                        characters, as much as the buffer takes
//   QX70_FAKE_STATUS     GetStatus's result, a number (default 0); "0x..." for hexadecimal
//   QX70_FAKE_BOOT       "0": RequestBootMode fails
//   QX70_FAKE_QUEUES     the candidate queues, comma-separated (default "Vantor_QX-70")
//   QX70_FAKE_OPENS      the candidates that open by name, comma-separated (default: all)
//   QX70_FAKE_LOG        a file each call appends a line to ("Open", "ReadDeviceId 300", ...)
// Built three times: complete, without GetAPIVersion (QX70_FAKE_NO_VERSION) and without
// QX70ControllerAPI (QX70_FAKE_NO_API).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

const char* Env(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

void Record(const std::string& line)
{
    const char* path = std::getenv("QX70_FAKE_LOG");
    if (path == nullptr)
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

class IFakeController {
public:
    virtual bool Open() = 0;                         // 0
    virtual bool Slot1() = 0;                        // 1, 3, 4: not used by the port
    virtual bool OpenPrinter(const char* name) = 0;  // 2
    virtual bool Slot3() = 0;
    virtual bool Slot4() = 0;
    virtual int CountPrinters() = 0;                    // 5
    virtual const char* GetPrinterName(int index) = 0;  // 6
    virtual bool Close() = 0;                           // 7
    virtual int Slot8(char*, int) = 0;
    virtual int ReadDeviceId(unsigned char* buffer, int capacity) = 0;  // 9
    virtual int GetStatus() = 0;                                        // 10
    virtual void Slot11() = 0;
    virtual void Slot12() = 0;
    virtual void Slot13() = 0;
    virtual void Slot14() = 0;
    virtual void Slot15() = 0;
    virtual void Slot16() = 0;
    virtual void Slot17() = 0;
    virtual void Slot18() = 0;
    virtual void Slot19() = 0;
    virtual void Slot20() = 0;
    virtual void Slot21() = 0;
    virtual void Slot22() = 0;
    virtual void Slot23() = 0;
    virtual bool RequestBootMode(int timeoutMs, unsigned char mode) = 0;  // 24
    virtual bool SendModeValue(unsigned int value) = 0;                   // 25
    virtual void Slot26() = 0;

protected:
    ~IFakeController() = default;
};

class CFakeController final : public IFakeController {
public:
    bool Open() override
    {
        Record("Open");
        return std::strcmp(Env("QX70_FAKE_OPEN", "1"), "0") != 0;
    }
    bool Slot1() override { return Unexpected(1); }
    bool OpenPrinter(const char* name) override
    {
        Record(std::string("OpenPrinter ") + name);
        const std::string opens =
            std::string(",") + Env("QX70_FAKE_OPENS", Env("QX70_FAKE_QUEUES", "Vantor_QX-70")) + ",";
        return opens.find(std::string(",") + name + ",") != std::string::npos;
    }
    bool Slot3() override { return Unexpected(3); }
    bool Slot4() override { return Unexpected(4); }
    int CountPrinters() override
    {
        Record("CountPrinters");
        m_queues.clear();
        const std::string list = Env("QX70_FAKE_QUEUES", "Vantor_QX-70");
        for (std::size_t start = 0; start < list.size();) {
            const std::size_t end = std::min(list.find(',', start), list.size());
            m_queues.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        return static_cast<int>(m_queues.size());
    }
    const char* GetPrinterName(int index) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= m_queues.size())
            return nullptr;
        return m_queues[static_cast<std::size_t>(index)].c_str();
    }
    bool Close() override
    {
        Record("Close");
        return true;
    }
    int Slot8(char*, int) override { return Unexpected(8); }
    int ReadDeviceId(unsigned char* buffer, int capacity) override
    {
        Record("ReadDeviceId " + std::to_string(capacity));
        const std::string id = Env("QX70_FAKE_DEVICE_ID", "MFG:Vantor;MDL:QX-70;VER:1.50;");
        if (id == "-1")
            return -1;
        std::string text = id == "FILL" ? std::string(static_cast<std::size_t>(capacity), 'x') : id;
        if (static_cast<int>(text.size()) > capacity)
            return -1;
        // Exactly as the library does: the text and its zero, capacity + 1 bytes at most.
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return static_cast<int>(text.size());
    }
    int GetStatus() override
    {
        Record("GetStatus");
        return static_cast<int>(static_cast<unsigned int>(std::strtoll(Env("QX70_FAKE_STATUS", "0"), nullptr, 0)));
    }
    void Slot11() override { Unexpected(11); }
    void Slot12() override { Unexpected(12); }
    void Slot13() override { Unexpected(13); }
    void Slot14() override { Unexpected(14); }
    void Slot15() override { Unexpected(15); }
    void Slot16() override { Unexpected(16); }
    void Slot17() override { Unexpected(17); }
    void Slot18() override { Unexpected(18); }
    void Slot19() override { Unexpected(19); }
    void Slot20() override { Unexpected(20); }
    void Slot21() override { Unexpected(21); }
    void Slot22() override { Unexpected(22); }
    void Slot23() override { Unexpected(23); }
    bool RequestBootMode(int timeoutMs, unsigned char mode) override
    {
        Record("RequestBootMode " + std::to_string(timeoutMs) + " " + std::to_string(mode));
        return std::strcmp(Env("QX70_FAKE_BOOT", "1"), "0") != 0;
    }
    bool SendModeValue(unsigned int value) override
    {
        Record("SendModeValue " + std::to_string(value));
        return true;
    }
    void Slot26() override { Unexpected(26); }

private:
    std::vector<std::string> m_queues;
    static bool Unexpected(int slot)
    {
        Record("unexpected slot " + std::to_string(slot));
        return false;
    }
};

// Unused in the variant without the API export.
[[maybe_unused]] CFakeController g_controller;

}  // namespace

class IQX70Controller;

extern "C" {

#ifndef QX70_FAKE_NO_VERSION
__attribute__((visibility("default"))) const char* GetAPIVersion()
{
    static std::string version;
    version = Env("QX70_FAKE_VERSION", "V110");
    return version.c_str();
}
#endif

#ifndef QX70_FAKE_NO_API
// Of the real export's type, so that callers call it through a pointer of the type it has.
__attribute__((visibility("default"))) IQX70Controller* QX70ControllerAPI()
{
    if (std::strcmp(Env("QX70_FAKE_NULL_API", "0"), "1") == 0)
        return nullptr;
    return reinterpret_cast<IQX70Controller*>(static_cast<IFakeController*>(&g_controller));
}
#endif

}  // extern "C"
