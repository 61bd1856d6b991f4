// qx70ctl: a command-line tool over the controller library for the people who look after a
// QX-70 printer: identification, status, the status reports, the event history, the settings
// backup and the switch into the update program. It loads the controller library
// (libQX70Controller.so, QX70Controller.dll) as the installer does and calls it through its
// controller interface.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qx70_version.h"
#include "controller/api/iqx70_controller.h"
#include "controller/report/printer_info_block.h"
#include "controller/report/settings_backup.h"
#include "tools/qx70ctl/backup_file.h"
#include "tools/qx70ctl/ctl_platform.h"
#include "tools/qx70ctl/ctl_options.h"
#include "tools/qx70ctl/ctl_output.h"
#include "tools/qx70ctl/report_layout.h"

namespace {

// kExitUsage is for a wrong command line. kExitRefused covers the failures after that, from an
// unreadable backup to output that could not be written.
enum EExit { kExitDone = 0, kExitRefused = 1, kExitUsage = 2 };

constexpr int kBootTimeoutMs = 3000;
constexpr unsigned char kBootMode = 1;
constexpr int kReportCapacity = 1024;
// Room for the longest history one read can give: 1001 records of 12 + 1023 bytes, and the
// library's check before each record asks for the record's input length (14 + 1023) to fit.
constexpr int kHistoryCapacity = 1001 * (12 + 1023) + 2;

// Standard output is written once at the end; a closed pipe drops it (SIGPIPE is ignored) and
// the exit code stays the outcome's.
std::string g_out;

// Only collects. main writes the text after Run has returned and the printer is closed, while
// messages from Fail go to standard error at once.
void Print(const std::string& text)
{
    g_out += text;
}

// Writes the collected output. False, with a message, when it could not be written (a full
// disk, /dev/full); a reader that has gone (EPIPE) drops it silently.
bool WriteOutput()
{
    // Cleared so that an error left by an earlier call is not reported as the reason for a failed
    // write.
    errno = 0;
    const std::size_t written = g_out.empty() ? 0 : std::fwrite(g_out.data(), 1, g_out.size(), stdout);
    // stdout is buffered, so a full disk may show only at the flush; the count from fwrite alone
    // does not prove that the bytes went out.
    const bool flushed = std::fflush(stdout) == 0;
    // Kept before other library calls can change errno.
    const int error = errno;
    if ((written == g_out.size() && flushed) || error == EPIPE)
        return true;
    std::fprintf(stderr, "qx70ctl: cannot write standard output: %s\n", error ? std::strerror(error) : "write error");
    return false;
}

// Returns the code it was given, so a caller can report and leave in one statement.
int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "qx70ctl: %s\n", message.c_str());
    return code;
}

int RunId(IQX70Controller& c, const SCtlOptions& options)
{
    std::vector<unsigned char> id(4096);
    const int length = c.ReadDeviceId(id.data(), static_cast<int>(id.size()) - 1);
    // A negative length is a failed read, while zero is an answer without content; each has its
    // own message.
    if (length < 0)
        return Fail(kExitRefused, "the printer gave no device identification");
    if (length == 0)
        return Fail(kExitRefused, "the printer gave an empty device identification");
    // Built from the length and not up to a terminator, so a zero byte inside the identification
    // is kept and shown escaped.
    const std::string text(reinterpret_cast<const char*>(id.data()), static_cast<std::size_t>(length));
    Print(options.bJson ? "{\"id\":" + JsonString(text) + "}\n" : PrintableText(text) + "\n");
    return kExitDone;
}

int RunStatus(IQX70Controller& c, const SCtlOptions& options)
{
    const int status = c.GetStatus();
    // Only -1 means failure. Other negative numbers are real status words, because bit 31 is the
    // update program flag and also the sign bit of the int.
    if (status == -1)
        return Fail(kExitRefused, "the printer gave no status");
    // Unsigned from here on: 0x80000001 prints as 2147483649 in JSON and not as a negative number.
    const auto word = static_cast<unsigned int>(status);
    const bool updateProgram = (word & 0x80000000u) != 0;
    // A null block does not fail the command: the status word is still printed, with null or "not
    // read" in the block's place.
    const CPrinterInfoBlock* info = c.ReadInfoBlock();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", word);
    if (options.bJson) {
        std::string json = "{\"status\":" + std::to_string(word) +
                           ",\"updateProgram\":" + (updateProgram ? "true" : "false") + ",\"infoBlock\":";
        if (info) {
            json += "{\"value0\":" + std::to_string(info->GetValue0()) +
                    ",\"flagWord\":" + std::to_string(info->GetFlagWord()) + ",\"units\":[";
            for (int unit = 0; unit < CPrinterInfoBlock::kUnitCount; ++unit)
                json += (unit ? "," : "") + std::to_string(info->GetUnitWord(unit));
            json += "],\"value52\":" + std::to_string(info->GetValue52()) + "}";
        } else {
            json += "null";
        }
        Print(json + "}\n");
        return kExitDone;
    }
    std::string text =
        std::string("status word     ") + hex + "\nupdate program  " + (updateProgram ? "yes" : "no") + "\n";
    if (info) {
        text += "value 0         " + std::to_string(info->GetValue0()) + "\n";
        // The buffer can be used again because the status word has already been copied into the
        // text.
        std::snprintf(hex, sizeof hex, "0x%08X", info->GetFlagWord());
        text += std::string("flag word       ") + hex + "\nunit words     ";
        for (int unit = 0; unit < CPrinterInfoBlock::kUnitCount; ++unit) {
            std::snprintf(hex, sizeof hex, " 0x%04X", info->GetUnitWord(unit));
            text += hex;
        }
        text += "\nvalue 52        " + std::to_string(info->GetValue52()) + "\n";
    } else {
        text += "information block: not read\n";
    }
    Print(text);
    return kExitDone;
}

// The printer's byte order. The library converts with it but does not say it, so qx70ctl asks
// for values that reach it both ways: converted by a query, and unchanged inside report 61 (the
// margin pairs 0x5F3 and 0x5F5, the ink mode 0x6187). Unknown when they do not tell.
EByteOrder ProbeByteOrder(IQX70Controller& c)
{
    // Reads report 61 afresh, whichever report or history is being shown, because its bytes are
    // the unconverted side of each comparison.
    std::vector<unsigned char> report(kReportCapacity);
    const int length = c.ReadCutterReport(report.data(), kReportCapacity);
    std::vector<SReportSection> sections;
    std::string error;
    // The length is checked before it sizes the span, since a negative value would turn into a
    // huge one. A report that can't be read or decoded leaves the order unknown and does not fail
    // the command.
    if (length < 0 || length > kReportCapacity ||
        !DecodeReport(61, {report.data(), static_cast<std::size_t>(length)}, sections, error))
        return EByteOrder::Unknown;
    // CUT: 0x4000's third value, 0x4000's first divided by 10, 0x5F3 (two), 0x5F5 (two), 0x6FF7; INKSYS: 0x6187.
    const std::vector<SReportField>& cut = sections[0].fields;
    const std::vector<SReportField>& ink = sections[1].fields;
    // Each probe pairs raw bytes with the number the library made of them. Bytes 01 2C with 300
    // mean big-endian, since the other order gives 11265; bytes 00 00 with 0 fit both orders and
    // tell nothing.
    std::vector<SOrderProbe> probes;
    unsigned int pair[2] = {};
    // A query that fails adds no probe, and the others can still settle the order.
    if (c.GetSheetMargins(pair)) {
        probes.push_back({cut[2].bytes, pair[0]});
        probes.push_back({cut[3].bytes, pair[1]});
    }
    // The pair is filled again here; the probes above already hold their own copies of the first
    // two numbers.
    if (c.GetMarginPair(pair)) {
        probes.push_back({cut[4].bytes, pair[0]});
        probes.push_back({cut[5].bytes, pair[1]});
    }
    // A negative ink mode is a failed query and must not become a large unsigned probe value.
    if (const int inkMode = c.GetInkMode(); inkMode >= 0)
        probes.push_back({ink[0].bytes, static_cast<std::uint32_t>(inkMode)});
    return ByteOrderFromProbes(probes);
}

const char* ByteOrderJson(EByteOrder order)
{
    // The names carry their own JSON quotes, while null has none, so callers insert the result as
    // it is.
    return order == EByteOrder::Little ? "\"little\"" : order == EByteOrder::Big ? "\"big\"" : "null";
}

// A value in the printer's order: the number when the order is known, else its bytes; in JSON
// always both, {"raw":"HEX","value":N} (null while the order is unknown).
std::string PrinterValueText(std::span<const std::uint8_t> bytes, EByteOrder order, bool json)
{
    // Holds no number when the bytes can't be converted, and the hexadecimal form then stands in.
    // The bytes 01 2C show as 300 in big-endian order and as 0x012C without a number.
    const std::optional<std::uint32_t> number = PrinterNumber(bytes, order);
    if (json)
        return "{\"raw\":\"" + HexBytes(bytes) + "\",\"value\":" + (number ? std::to_string(*number) : "null") + "}";
    return number ? std::to_string(*number) : "0x" + HexBytes(bytes);
}

std::string FieldText(const SReportField& field, bool json, EByteOrder order)
{
    // The byte order matters for PrinterOrder alone. Number fields hold a finished number, and
    // text and plain bytes are shown in the order they are stored.
    switch (field.form) {
    case EFieldForm::Number:
        return std::to_string(field.nNumber);
    case EFieldForm::PrinterOrder:
        return PrinterValueText(field.bytes, order, json);
    case EFieldForm::Text: {
        // Text is quoted in both output forms, so blanks at its ends stay visible and an empty
        // text still shows as a pair of quotes.
        const std::string text(field.bytes.begin(), field.bytes.end());
        return json ? JsonString(text) : "\"" + PrintableText(text) + "\"";
    }
    case EFieldForm::Bytes:
    default:
        return json ? "\"" + HexBytes(field.bytes) + "\"" : "0x" + HexBytes(field.bytes);
    }
}

int RunReport(IQX70Controller& c, const SCtlOptions& options)
{
    std::vector<unsigned char> report(kReportCapacity);
    // Stays -1 for a report number without a case, so the length check below refuses it like a
    // failed read.
    int length = -1;
    switch (options.nReport) {
    case 58:
        length = c.ReadServiceReport(report.data(), kReportCapacity);
        break;
    case 59:
        length = c.ReadMaintenanceReport(report.data(), kReportCapacity);
        break;
    case 60:
        length = c.ReadHeadReport(report.data(), kReportCapacity);
        break;
    case 61:
        length = c.ReadCutterReport(report.data(), kReportCapacity);
        break;
    case 62:
        length = c.ReadSystemReport(report.data(), kReportCapacity);
        break;
    default:
        break;
    }
    // Must come before the span is made: a length outside 0 to 1024 would describe memory that is
    // not in the buffer.
    if (length < 0 || length > kReportCapacity)
        return Fail(kExitRefused, "the printer did not give report " + std::to_string(options.nReport));
    std::vector<SReportSection> sections;
    std::string error;
    if (!DecodeReport(options.nReport, {report.data(), static_cast<std::size_t>(length)}, sections, error))
        return Fail(kExitRefused, error);
    // Asked only after the report itself has been decoded, so a refused report causes no further
    // queries to the printer.
    const EByteOrder order = ProbeByteOrder(c);
    std::string out;
    if (options.bJson) {
        out = "{\"report\":" + std::to_string(options.nReport) + ",\"length\":" + std::to_string(length) +
              ",\"byteOrder\":" + ByteOrderJson(order) + ",\"sections\":[";
        for (std::size_t s = 0; s < sections.size(); ++s) {
            // The first piece is made a std::string because two character pointers can't be joined
            // with a plus sign. The comma goes before each item but the first, so none trails at
            // the end.
            out += std::string(s ? "," : "") + "{\"tag\":" + JsonString(sections[s].strTag) + ",\"values\":[";
            for (std::size_t f = 0; f < sections[s].fields.size(); ++f)
                out += (f ? "," : "") + FieldText(sections[s].fields[f], true, order);
            out += "]}";
        }
        out += "]}\n";
    } else {
        out = "report " + std::to_string(options.nReport) + " (" +
              CountText(static_cast<std::size_t>(length), "byte", "bytes") +
              (order == EByteOrder::Unknown ? "; the printer's byte order is unknown, so its values are shown as bytes"
                                            : "") +
              ")\n";
        for (const SReportSection& section : sections) {
            std::string line = section.strTag + ":";
            // Lines up the values: "CUT:" gets five blanks and "INKSYS:" gets two. resize would
            // also cut a label longer than nine characters, colon included.
            line.resize(9, ' ');
            for (std::size_t f = 0; f < section.fields.size(); ++f)
                line += (f ? " " : "") + FieldText(section.fields[f], false, order);
            out += line + "\n";
        }
    }
    Print(out);
    return kExitDone;
}

int RunHistory(IQX70Controller& c, const SCtlOptions& options)
{
    // Over a million bytes (1,036,037), which is why it is on the heap and not a local array.
    std::vector<unsigned char> history(kHistoryCapacity);
    const int length = c.ReadHistory(history.data(), kHistoryCapacity, options.dwFirst, options.dwLast);
    // Checked before the length sizes the span for DecodeHistory; a length of zero passes and is
    // left to the decoder.
    if (length < 0 || length > kHistoryCapacity)
        return Fail(kExitRefused, "the printer did not give its history");
    std::vector<SHistoryEntry> entries;
    std::string error;
    if (!DecodeHistory({history.data(), static_cast<std::size_t>(length)}, entries, error))
        return Fail(kExitRefused, error);
    // Without records there is no value to convert, so the extra queries are saved and JSON gives
    // the order as null.
    const EByteOrder order = entries.empty() ? EByteOrder::Unknown : ProbeByteOrder(c);
    // One read gives at most 1001 records: the library moves FIRST up to LAST - 1000.
    const std::uint32_t first = options.dwLast - options.dwFirst > 1000 ? options.dwLast - 1000 : options.dwFirst;
    std::string out;
    if (options.bJson) {
        out = "{\"first\":" + std::to_string(first) + ",\"last\":" + std::to_string(options.dwLast) +
              ",\"byteOrder\":" + ByteOrderJson(order) + ",\"records\":[";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const SHistoryEntry& e = entries[i];
            // The eight value bytes are two separate four-byte numbers, each converted on its own.
            // The code is already a number and is printed in decimal here, in hexadecimal in the
            // text form.
            out += std::string(i ? "," : "") + "{\"values\":[" + PrinterValueText({e.values, 4}, order, true) + "," +
                   PrinterValueText({e.values + 4, 4}, order, true) + "],\"code\":" + std::to_string(e.nReportCode) +
                   ",\"text\":" + JsonString(e.strText) + "}";
        }
        // Present even when the range was not moved, so a program can compare it with "first" to
        // see whether records were left out.
        out += "],\"requestedFirst\":" + std::to_string(options.dwFirst) + "}\n";
    } else {
        out = "history " + std::to_string(first) + " to " + std::to_string(options.dwLast);
        // For 500 to 2000 the difference is 1500, so the heading says 1000 to 2000 and adds that
        // 500 was asked. For 0 to 1000 nothing moves and nothing is added.
        if (first != options.dwFirst)
            out += " (asked from " + std::to_string(options.dwFirst) + "; one read gives at most 1001 records)";
        out += ": " + CountText(entries.size(), "record", "records");
        // An empty history says nothing about the order, because the order was not asked for.
        if (!entries.empty() && order == EByteOrder::Unknown)
            out += " (the printer's byte order is unknown, so their values are shown as bytes)";
        out += "\n";
        char code[16];
        for (const SHistoryEntry& e : entries) {
            std::snprintf(code, sizeof code, "0x%04X", e.nReportCode);
            out += PrinterValueText({e.values, 4}, order, false) + " " +
                   PrinterValueText({e.values + 4, 4}, order, false) + " " + code + " " + PrintableText(e.strText) +
                   "\n";
        }
    }
    Print(out);
    return kExitDone;
}

int RunBackup(IQX70Controller& c, const SCtlOptions& options)
{
    // Without a buffer the call gives the size of the unpacked settings, which the buffer for the
    // packed blob is worked out from.
    const int size = c.ExportSettings(nullptr, 0);
    if (size < 0)
        return Fail(kExitRefused, "the printer did not give its settings");
    // PackBits grows data by at most one byte in 128; the blob adds 7.
    const int capacity = size + size / 128 + 16;
    // For 1000 bytes of settings the capacity is 1000 + 7 + 16 = 1023. PackBits needs at most 1008
    // and the blob's own 7 bytes make 1015, so the 16 also covers the rounding down of the
    // division.
    std::vector<unsigned char> blob(static_cast<std::size_t>(capacity));
    const int length = c.ExportSettings(blob.data(), capacity);
    // The second call talks to the printer again and can fail although the first one succeeded.
    if (length < 0 || length > capacity)
        return Fail(kExitRefused, "the printer did not give its settings");
    std::string error;
    // The result is printed only once the file is written, so a "saved" line is not shown for a
    // backup that failed.
    if (!WriteFileReplacing(options.strFile, SealBackup({blob.data(), static_cast<std::size_t>(length)}), error))
        return Fail(kExitRefused, error);
    // Two sizes are told: "length" is the exported blob before SealBackup, "settingsSize" is the
    // unpacked settings.
    if (options.bJson)
        Print("{\"file\":" + JsonString(options.strFile) + ",\"length\":" + std::to_string(length) +
              ",\"settingsSize\":" + std::to_string(size) + "}\n");
    else
        Print("saved " + CountText(static_cast<std::size_t>(size), "byte", "bytes") + " of settings to " +
              options.strFile + " (" + CountText(static_cast<std::size_t>(length), "byte", "bytes") + ")\n");
    return kExitDone;
}

int RunRestore(IQX70Controller& c, const SCtlOptions& options, const std::vector<std::uint8_t>& blob)
{
    // What the library checks before it writes anything, checked here first, so that a failure
    // of the write itself can be told from a refusal.
    std::vector<std::uint8_t> settings;
    // The unpacked settings serve only for the size comparison below; the library is given the
    // packed blob and unpacks it itself.
    if (!ImportSettingsBlob(blob.data(), blob.size(), settings))
        return Fail(kExitRefused, "the printer's settings were not restored from " + options.strFile +
                                      ": the backup does not unpack to settings (nothing was written)");
    // The same size query as in RunBackup, so both sides of the comparison count unpacked bytes.
    const int size = c.ExportSettings(nullptr, 0);
    if (size < 0)
        return Fail(kExitRefused, "the printer's settings were not restored from " + options.strFile +
                                      ": the printer did not give the size of its settings (nothing was written)");
    // The cast is valid because a negative size has already returned. A backup of 1000 bytes is
    // refused by a printer that has 1200, before any write.
    if (static_cast<std::size_t>(size) != settings.size())
        return Fail(kExitRefused, "the printer's settings were not restored from " + options.strFile +
                                      ": the backup holds " + std::to_string(settings.size()) +
                                      " bytes of settings, this printer has " + std::to_string(size) +
                                      " (nothing was written)");
    // A signal in the middle would leave the printer with part of its settings written: the
    // stop signals wait until the write is over (it takes milliseconds), and the outcome is told
    // before one that came ends the tool.
    CDeferStopSignals deferred;
    // From here the printer may have changed, so no message after this point may say that nothing
    // was written.
    const bool restored = c.ImportSettings(blob.data(), static_cast<int>(blob.size()));
    int code = kExitDone;
    // A failure does not return at once: a waiting stop signal still has to be reported below.
    if (!restored) {
        code = Fail(kExitRefused, "writing the settings from " + options.strFile +
                                      " to the printer began and failed: the printer may hold partly written settings; "
                                      "restore the backup again");
    } else if (options.bJson) {
        Print("{\"file\":" + JsonString(options.strFile) + ",\"restored\":true}\n");
    } else {
        Print("restored the printer's settings from " + options.strFile + "\n");
    }
    // Must be asked while the signals are still blocked, since the destructor of `deferred`
    // delivers them.
    if (const std::string signal = deferred.PendingStopSignal(); !signal.empty()) {
        // If the signal ends the tool, main no longer gets to write the collected output, so it
        // goes out here.
        WriteOutput();
        std::fprintf(stderr, "qx70ctl: stopped by %s after the settings %s\n", signal.c_str(),
                     restored ? "were written" : "write failed");
    }
    // A signal held back ends the tool when `deferred` goes, as it would have.
    return code;
}

int RunBoot(IQX70Controller& c, const SCtlOptions& options)
{
    // The limit passed is 3000 milliseconds, and the success text depends on the result being
    // true, not merely on the request having been sent.
    const bool ok = c.RequestBootMode(kBootTimeoutMs, kBootMode);
    if (!ok)
        return Fail(kExitRefused, "the printer did not start its update program");
    Print(options.bJson ? "{\"updateProgram\":true}\n" : "the printer runs its update program\n");
    return kExitDone;
}

int Run(const SCtlOptions& options)
{
    // A backup is checked before the printer is touched at all.
    std::vector<std::uint8_t> blob;
    // Restore is the one command that needs a file first. The steps after it run in a fixed order:
    // load the library, open the printer, unlock it, run the command. The first one that fails
    // ends the run with its message.
    if (options.command == ECtlCommand::Restore) {
        std::string error;
        std::vector<std::uint8_t> file;
        if (!ReadBackupFile(options.strFile, file, error))
            return Fail(kExitRefused, error);
        // Fills `blob` with what the later steps use; `file` is not needed after this.
        switch (OpenBackup(file, blob)) {
        case EBackupSeal::Damaged:
            return Fail(kExitRefused,
                        "refusing " + options.strFile +
                            ": damaged: its checksum does not match its contents; the printer was not touched");
        case EBackupSeal::Bare:
            // The warning goes to standard error, so it can't get into the JSON document on
            // standard output.
            std::fprintf(stderr,
                         "qx70ctl: warning: %s carries no qx70ctl checksum; only the printer's own 8-bit check "
                         "guards it against damage\n",
                         options.strFile.c_str());
            break;
        case EBackupSeal::Sealed:
            break;
        }
        // Applies to sealed and bare backups alike: a matching checksum shows that the file is
        // unchanged, not that its contents form a proper blob.
        if (!CheckBackupBlob(blob, error))
            return Fail(kExitRefused, "refusing " + options.strFile + ": " + error + "; the printer was not touched");
    }
    // A local object, so each return below, failed or not, closes an opened printer and unloads
    // the library.
    CLoadedController loaded;
    std::string error;
    if (!loaded.Load(ControllerLibraryPath(options.strLibrary), error))
        return Fail(kExitRefused, error);
    // Refers to an object inside the loaded library and is valid only while `loaded` lives.
    IQX70Controller& c = loaded.Controller();
    if (!(options.bSimulator ? c.OpenSimulator() : c.Open())) {
        if (!options.bSimulator)
            return Fail(kExitRefused, "no Vantor QX-70 printer found");
        // Looked at only after the open has failed. An empty answer means that the lock file
        // explains nothing, and the hint about qx70-usb-sim is given instead.
        const std::string lockProblem = SimulatorLockFileProblem();
        return Fail(kExitRefused, lockProblem.empty() ? "no printer on the USB simulator (is qx70-usb-sim running?)"
                                                      : "no printer on the USB simulator: the printer's lock file " +
                                                            lockProblem + "; remove it, or ask whoever made it");
    }
    // Set only after a successful open, because the destructor calls Close only when this was
    // done.
    loaded.SetOpen();
    // A given code is tried for whichever command was chosen, and a rejected one stops even a
    // command that needs no code. The message leaves the code out.
    if (options.bHaveUnlock && !c.Unlock(options.strUnlockCode.c_str()))
        return Fail(kExitRefused, "the printer did not accept the service code");
    switch (options.command) {
    case ECtlCommand::Id:
        return RunId(c, options);
    case ECtlCommand::Status:
        return RunStatus(c, options);
    case ECtlCommand::Report:
        return RunReport(c, options);
    case ECtlCommand::History:
        return RunHistory(c, options);
    case ECtlCommand::Backup:
        return RunBackup(c, options);
    case ECtlCommand::Restore:
        return RunRestore(c, options, blob);
    case ECtlCommand::Boot:
        return RunBoot(c, options);
    case ECtlCommand::None:
    default:
        return kExitUsage;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes before anything is written, so that a closed pipe shows up as a failed write in
    // WriteOutput.
    PrepareStandardStreams();
    SCtlOptions options;
    std::string error;
    // argv[0], the program name, is left out, as ParseCtlOptions expects.
    if (!ParseCtlOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "qx70ctl: %s\nTry 'qx70ctl --help' for more information.\n", error.c_str());
        return kExitUsage;
    }
    // Answered before the library is loaded, so both work without a printer. When both are given,
    // help wins.
    if (options.bHelp || options.bVersion) {
        g_out = options.bHelp ? CtlUsage() : std::string("qx70ctl ") + QX70_VERSION + "\n";
        return WriteOutput() ? kExitDone : kExitRefused;
    }
    // Checked before Run, so a missing code is reported before a backup file is read or the
    // printer is opened.
    if (NeedsServiceCode(options.command) && !options.bHaveUnlock) {
        std::fprintf(stderr,
                     "qx70ctl: %s needs the printer's service lock opened: give a service code with --unlock CODE\n",
                     options.command == ECtlCommand::Backup ? "backup" : "restore");
        return kExitUsage;
    }
    // The printer is already closed when this returns, so a slow or failing output can't hold it
    // open.
    const int code = Run(options);
    // What was done stays done, but a result that did not reach its reader is no success.
    if (!WriteOutput() && code == kExitDone)
        return kExitRefused;
    // A failure from Run keeps its own code even when the output could not be written either.
    return code;
}
