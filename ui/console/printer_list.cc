/*
 * Finds the printers reachable over the build's connection kind and tells for each whether the
 * build would install onto it. ListPrinters first gathers candidates, a single port for USB or one
 * for each usable entry of the device list, then passes them in turn to one shared CUpdater, and
 * last writes what answered as JSON or as text lines. The records of what was seen point into the
 * candidate list, so that list must stay unchanged once identification begins. RunPrinterList
 * takes the instance lock before any of this and turns the result into output, messages and an
 * exit code.
 */
#include "ui/console/printer_list.h"

#include <bit>
#include <memory>
#include <vector>

#include "config/build_strings.h"
#include "config/exit_code.h"
#include "device/target_model_list.h"
#include "device/updater.h"
#include "discovery/port_info.h"
#include "image/puf_image.h"
#include "ports/port.h"
#include "ui/console/console_front_end.h"
#include "ui/console/outcome_json.h"
#include "ui/console/program_support.h"

namespace {

constexpr std::uint32_t kFirmwareResourceId = 220;
constexpr const char* kFirmwareResourceType = "FIRMWARE";

std::uint32_t HostToNetwork(std::uint32_t host)
{
    if constexpr (std::endian::native == std::endian::big)
        return host;
    return ((host & 0xFFu) << 24) | ((host & 0xFF00u) << 8) | ((host >> 8) & 0xFF00u) | (host >> 24);
}

// Expects host byte order, so this must get the address before HostToNetwork has turned it.
std::string DottedAddress(std::uint32_t host)
{
    return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 0xFF) + "." +
           std::to_string((host >> 8) & 0xFF) + "." + std::to_string(host & 0xFF);
}

// An empty text becomes a bare null, which lets a reader of the JSON tell an absent value from a
// text.
std::string Quoted(const std::string& text)
{
    return text.empty() ? std::string("null") : JsonText(text);
}

// "queue Vantor_QX-70 serial QX70SIM0001", "/dev/usb/lp0 serial ..." for the list's line.
std::string UsbListName(const SPortPrinter& printer)
{
    // The queue name wins; the device node is named only when there is no queue.
    std::string name =
        printer.strQueue.empty() ? ConsoleLine(printer.strNode) : "queue " + ConsoleLine(printer.strQueue);
    if (!printer.strSerial.empty())
        name += " serial " + ConsoleLine(printer.strSerial);
    return name;
}

struct SCandidate {
    std::string strNickName;
    std::string strAddress;
    std::string strUsbPort;
    // Null when the context has no factory for the port or the factory gave none; ListPrinters
    // passes over such a candidate.
    std::unique_ptr<CPort> pPort;
};

struct SSeen {
    std::string strWhere;  // "192.168.0.10 \"Hall 2\"", "USB"
    // Points into the candidates vector of ListPrinters, so it is valid only while that vector
    // lives and does not grow.
    const SCandidate* pCandidate = nullptr;
    std::string strModel;
    // -1 stands for no version: null in the JSON, left out of the text line.
    std::int32_t nVersion = -1;
    bool bAccepted = false;  // one of this build's models
    bool bUpdate = false;    // this build would install onto it
    SPortPrinter usb;        // a USB printer's queue or device node, and serial
};

}  // namespace

SPrinterListResult ListPrinters(const SKestrelContext& context, bool json)
{
    SPrinterListResult result;
    const CStringTable& strings = context.strings;
    const SBuildConfig& config = strings.Config();
    const std::int32_t portType = GetBuildPortType(config);
    // Either of the bits 0x20 and 0x40 makes this a USB build; with neither set the device list is
    // read instead.
    const bool usb = (portType & 0x60) != 0;

    // A private updater with the build's models and image, as the dialog prepares its own.
    CUpdater updater;
    auto models =
        std::make_unique<CTargetModelList>(VersionTextToHundredths(strings.Load(IDS_FIRMWARE_VERSION).value_or("")),
                                           GetBuildModelCode(config), strings.Load(IDS_MODEL_NAMES).value_or(""));
    auto image = std::make_unique<CPufImage>();
    // The order matters: Attach runs only once the image has loaded. On failure of either the two
    // unique_ptrs still own their objects and free them on return; they are released only after
    // Attach has succeeded.
    if (!image->Load(kFirmwareResourceId, kFirmwareResourceType, context.resources, config) ||
        !updater.Attach(models.get(), image.get())) {
        result.nExitCode = KestrelExitCode::FATAL_ERROR;
        return result;
    }
    (void)models.release();  // the updater holds them now
    (void)image.release();

    std::vector<SCandidate> candidates;
    std::int32_t statusFormat = 0;
    if (usb) {
        SCandidate candidate;
        if (context.createUSBPort)
            candidate.pPort = context.createUSBPort(portType);
        candidates.push_back(std::move(candidate));
        // Bit 0x20 decides the format passed to Identify: with it -1, with 0x40 alone 0.
        statusFormat = (portType & 0x20) != 0 ? -1 : 0;
    } else {
        CPortInfoList list;
        if (context.readDeviceList)
            context.readDeviceList(list);
        // Counted from PORT_TYPE_ETHERNET1, which gives 0. Outside 0 to 3 the loop skips every
        // entry, and the list comes out empty rather than failing.
        const int variant = portType - PORT_TYPE_ETHERNET1;
        for (std::size_t i = 0; i < list.GetSize(); ++i) {
            const CPortInfo* info = list.GetAt(i);
            if (info->m_nPortKind != 0 || info->m_dwIPAddress == 0 || variant < 0 || variant > 3)
                continue;
            SCandidate candidate;
            candidate.strNickName = info->m_strNickName;
            candidate.strAddress = DottedAddress(info->m_dwIPAddress);
            // The port factory gets the address in network order, while the text above is made
            // from the host-order value.
            if (context.createNetworkPort)
                candidate.pPort = context.createNetworkPort(variant, HostToNetwork(info->m_dwIPAddress));
            candidates.push_back(std::move(candidate));
        }
        statusFormat = portType == PORT_TYPE_ETHERNET1 ? -1 : 0;
    }

    std::vector<SSeen> seen;
    // Taken by reference because the address of the element itself is kept in SSeen::pCandidate.
    for (SCandidate& candidate : candidates) {
        if (!candidate.pPort)
            continue;
        // An exception from Identify counts as no answer, so one printer that fails does not keep
        // the others off the list.
        int identified = CUpdater::RESULT_NOT_PREPARED;
        try {
            identified = updater.Identify(candidate.pPort.get(), statusFormat);
        } catch (const std::exception&) {
            identified = CUpdater::RESULT_NOT_PREPARED;
        }
        // The updater is used again for the next candidate, so its findings are copied out here.
        const std::string model = updater.m_strModel;
        const std::int32_t version = updater.m_nDeviceVersion;
        // Must come before the release below, which leaves pPort null.
        const SPortPrinter usbPrinter = candidate.pPort->IdentifiedPrinter();
        // Only RESULT_OK hands the port to the updater. The candidate then has to give up its
        // pointer, or the port would have two owners, and DetachPort frees the updater for the
        // next candidate. After any other result the candidate still owns the port and it is just
        // closed.
        if (identified == CUpdater::RESULT_OK) {
            (void)candidate.pPort.release();  // the updater holds it now
            updater.DetachPort();
        } else {
            candidate.pPort->Close();
        }
        if (identified != CUpdater::RESULT_OK && identified != CUpdater::RESULT_WRONG_MODEL &&
            identified != CUpdater::RESULT_VERSION)
            continue;  // no answer: not a printer this build can see
        SSeen printer;
        printer.pCandidate = &candidate;
        printer.strModel = model;
        // The version is kept only for a model this build accepts. RESULT_VERSION thus gives an
        // accepted printer with a version but no update, which the text list calls "up to date".
        printer.nVersion = identified == CUpdater::RESULT_WRONG_MODEL ? -1 : version;
        printer.bAccepted = identified != CUpdater::RESULT_WRONG_MODEL;
        printer.bUpdate = identified == CUpdater::RESULT_OK;
        printer.usb = usbPrinter;
        // One accepted printer is enough for success, even if nothing would be installed onto it.
        // Without one the default exit code 1 stays.
        if (printer.bAccepted)
            result.nExitCode = KestrelExitCode::SUCCEEDED;
        seen.push_back(std::move(printer));
    }

    if (json) {
        // With no printers seen this still gives a complete object with an empty "printers" array,
        // so a caller can parse the output in that case too.
        std::string out = "{\"connectionKind\":" + Quoted(std::string(PortTypeName(portType))) + ",\"printers\":[";
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const SSeen& p = seen[i];
            out += std::string(i ? "," : "") + "{\"nickName\":" + Quoted(p.pCandidate->strNickName) +
                   ",\"address\":" + Quoted(p.pCandidate->strAddress) +
                   ",\"usbPort\":" + Quoted(p.pCandidate->strUsbPort) + ",\"queue\":" + Quoted(p.usb.strQueue) +
                   ",\"device\":" + Quoted(p.usb.strNode) + ",\"serial\":" + Quoted(p.usb.strSerial) +
                   ",\"model\":" + Quoted(p.strModel) +
                   ",\"version\":" + (p.nVersion < 0 ? std::string("null") : JsonText(FormatVersion(p.nVersion))) +
                   ",\"accepted\":" + (p.bAccepted ? "true" : "false") +
                   ",\"update\":" + (p.bUpdate ? "true" : "false") + "}";
        }
        result.strOut = out + "]}\n";
        return result;
    }
    for (const SSeen& p : seen) {
        // A USB printer with neither queue nor node is shown as plain "USB", without its serial
        // number even if that is known.
        std::string line = !usb                                              ? p.pCandidate->strAddress
                           : p.usb.strQueue.empty() && p.usb.strNode.empty() ? std::string("USB")
                                                                             : "USB " + UsbListName(p.usb);
        if (!p.pCandidate->strNickName.empty())
            line += " \"" + ConsoleLine(p.pCandidate->strNickName) + "\"";
        line += "  " + (p.strModel.empty() ? std::string("(no model)") : ConsoleLine(p.strModel));
        if (p.nVersion >= 0)
            line += "  firmware " + FormatVersion(p.nVersion);
        line += p.bUpdate ? "  would install " + strings.Load(IDS_FIRMWARE_VERSION).value_or("")
                          : (p.bAccepted ? "  up to date" : "  not a model of this installer");
        result.strOut += line + "\n";
    }
    return result;
}

int RunPrinterList(const SKestrelContext& context, IInstanceLock& lock, IMessageBox& box, bool json)
{
    std::string problem;
    // Identification talks to the printers, so the lock is taken first to keep it from running
    // beside another installer's work.
    const ELockResult held = lock.Acquire(context.strings.Load(IDS_APP_TITLE).value_or(""), problem);
    if (held != ELockResult::Acquired) {
        WriteErrorLine(held == ELockResult::Unusable ? "the installer cannot start: " + problem
                                                     : "another installer is running; try --list when it has ended");
        return held == ELockResult::Unusable ? KestrelExitCode::FATAL_ERROR : KestrelExitCode::ALREADY_RUNNING;
    }
    const SPrinterListResult listed = ListPrinters(context, json);
    // In the corrupted case strOut is empty and the write below adds nothing. When no accepted
    // printer was found, strOut may still hold printers of other models, and it is written all the
    // same.
    if (listed.nExitCode == KestrelExitCode::FATAL_ERROR)
        ShowMessage(box, context.strings, IDS_CORRUPTED, EMessageIcon::Stop);
    else if (listed.nExitCode != KestrelExitCode::SUCCEEDED)
        WriteErrorLine("no printer of this installer's models found");
    // A failed write overrides the list's own exit code, even when printers were found.
    if (!WriteStandardOutput(listed.strOut))
        return KestrelExitCode::CANCELED;
    return listed.nExitCode;
}
