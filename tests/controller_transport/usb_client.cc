// The USB transport's client for the emulated-bus test, run inside the emulated USB world: real
// libusb under the transport, the spooler replaced by one queue whose device URI is given on the
// command line. Writes what it saw as KEY=VALUE lines to the report file named first.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "controller/transport/usb_print_transport.h"

namespace {

// Takes the transport through one full session and reports the result of each step. COneQueue
// stands in for the spooler: it lists one queue with the URI from the command line and refuses to
// print a file. The candidates must be listed first, because the first of them becomes the
// transport's name, or an empty name when there is none. If opening fails, the run ends after
// open=0 with no transfers tried, still with exit code 0.
class COneQueue : public IPrinterQueues {
public:
    explicit COneQueue(std::string uri) : m_strUri(std::move(uri)) {}
    bool List(std::vector<SPrinterQueue>& queues) override
    {
        queues = {{"Vantor_QX-70", "Vantor QX-70", m_strUri, "Vantor QX-70"}};
        return true;
    }
    bool PrintRawFile(const std::string&, const std::string&, const std::string&) override { return false; }

private:
    std::string m_strUri;
};

std::string Hex(const std::uint8_t* bytes, int count)
{
    std::string out;
    char pair[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::ofstream report(argv[1]);
    // Flushed line by line, so that the report keeps the earlier results if a later step crashes.
    auto put = [&](const std::string& key, const std::string& value) {
        report << key << "=" << value << "\n" << std::flush;
    };
    COneQueue queues(argv[2]);
    CLibUsbDeviceAccess usb;
    CUsbPrintTransport transport(queues, usb);
    put("candidates", std::to_string(transport.EnumerateCandidates("Vantor QX-70")));
    transport.SetName(transport.Candidates().empty() ? "" : transport.Candidates()[0]);
    const bool opened = transport.Open();
    put("open", opened ? "1" : "0");
    if (!opened)
        return 0;
    const std::uint8_t data[] = {0xAA, 0xBB, 0xCC};
    put("control_out", transport.ControlOut(0x2602, data, sizeof data) ? "1" : "0");
    std::uint8_t reply[16]{};
    const int count = transport.ControlIn(3, reply, 5);
    put("control_in", std::to_string(count) + ":" + Hex(reply, count > 0 ? count : 0));
    // The raw return value is reported, and the steps after it use the same transport, so they
    // show whether it still works.
    put("stalled_in", std::to_string(transport.ControlIn(0x7777, reply, 4)));
    std::vector<std::uint8_t> id(4093);
    const int idLength = transport.ReadDeviceId(id.data(), id.size());
    put("device_id", idLength < 0 ? "-1" : std::string(id.begin(), id.begin() + idLength));
    std::vector<std::uint8_t> image(100000);
    // i * 7 alone repeats every 256 bytes; i >> 8 adds one per block, so byte 256 is 1 where byte
    // 0 is 0, and a lost block shows.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    put("bulk_out", transport.BulkOut(image.data(), image.size()) ? "1" : "0");
    std::uint8_t in[64];
    const int inCount = transport.BulkIn(in, sizeof in);
    put("bulk_in", std::to_string(inCount) + ":" + Hex(in, inCount > 0 ? inCount : 0));
    put("connected", transport.TestConnection() ? "1" : "0");
    put("close", transport.Close() ? "1" : "0");
    return 0;
}
