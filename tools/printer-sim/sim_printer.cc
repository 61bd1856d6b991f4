/*
 * Keeps the simulated printer's state and moves it round one cycle: a valid boot job or boot
 * packet takes Normal to Ipl, an accepted image takes Ipl to Installing, and elapsed time takes
 * Installing back to Normal with the new version. No timer drives that last step; TickLocked
 * applies it when a public method runs, so each of them settles the state before relying on it.
 * The service threads share the mode, the version and the pending installation, which after
 * construction are touched only under m_mutex.
 */
#include "tools/printer-sim/sim_printer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "config/build_strings.h"
#include "image/puf_image.h"
#include "tools/printer-sim/sim_wire.h"

namespace {

std::string Hex8(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

}  // namespace

std::optional<std::string> StatusValueText(std::uint32_t status, ESimStatusFormat format)
{
    std::string word = Hex8(status);
    switch (format) {
    case ESimStatusFormat::Word:
        return word;
    case ESimStatusFormat::Records:
        return "0108" + word;
    // The default status 80080000 reads as a record of type 0x80 and length 8. Its last four
    // digits are half of that data and four zeros fill the rest, so the text is 80080000, 0000,
    // 0108, 80080000 run together. A reader of the first eight characters gets the word; a reader
    // of records skips 12 characters and finds the type 1 record.
    case ESimStatusFormat::Both: {
        unsigned type = status >> 24;
        unsigned length = (status >> 16) & 0xFFu;
        // Type 1 would make the word itself pass for the status record. A length under 4 could not
        // cover the word's own last four digits, and the unsigned length - 4 below would wrap to a
        // huge count.
        if (type == 1 || length < 4)
            return std::nullopt;
        // The word itself is a record: type, length, then the last four digits padded to length.
        return word + std::string(length - 4, '0') + "0108" + word;
    }
    }
    return std::nullopt;
}

std::string ModeName(ESimMode mode)
{
    switch (mode) {
    case ESimMode::Normal:
        return "NORMAL";
    case ESimMode::Ipl:
        return "IPL";
    case ESimMode::Installing:
        return "INSTALLING";
    }
    return "?";
}

// The starting mode is read from m_settings because the parameter has been moved from by then.
// This relies on m_settings being declared before m_mode in the class.
CSimPrinter::CSimPrinter(SSimPrinterSettings settings, CSimLog& log, IClock& clock)
    : m_settings(std::move(settings)),
      m_log(log),
      m_clock(clock),
      m_mode(m_settings.bStartInIpl ? ESimMode::Ipl : ESimMode::Normal)
{
}

std::string CSimPrinter::IdentificationText()
{
    std::lock_guard lock(m_mutex);
    // Settling first means a query that arrives after the installation time already reports NORMAL
    // and the new version.
    TickLocked();
    // While installing the printer still runs its update program.
    std::string mode = m_mode == ESimMode::Normal ? "NORMAL" : "IPL";
    std::string status = StatusValueText(m_settings.dwStatus, m_settings.statusFormat).value_or("");
    return "MFG:Vantor;MDL:" + m_settings.strModel + ";VER:" + FormatVersion(m_settings.nVersion) + ";MODE:" + mode +
           ";STATUS:" + status + ";";
}

void CSimPrinter::OnBootJob(const std::vector<std::string>& dataFiles, const std::string& via)
{
    std::lock_guard lock(m_mutex);
    TickLocked();
    if (dataFiles.size() != 3) {
        m_log.Line("boot job over " + via + ": " + std::to_string(dataFiles.size()) +
                   " data files, expected 3 (access code, PIPE MONITOR, boot frame); ignored");
        return;
    }
    // The code itself is a secret: only which one matched is logged.
    std::string_view code(dataFiles[0]);
    std::string which;
    if (code.starts_with(kOpenCodePrefix)) {
        code.remove_prefix(kOpenCodePrefix.size());
        // A file holding just the prefix leaves an empty code here, so an unset code in the
        // settings must be ruled out first or the two would match.
        if (!m_settings.strFirstOpenCode.empty() && code == m_settings.strFirstOpenCode)
            which = "first";
        else if (!m_settings.strSecondOpenCode.empty() && code == m_settings.strSecondOpenCode)
            which = "second";
    }
    if (which.empty()) {
        // The size logged is that of the whole data file, prefix included: a 500-character code
        // shows as 510 bytes.
        m_log.Line("boot job over " + via + ": access code mismatch (" + std::to_string(dataFiles[0].size()) +
                   " bytes); boot command ignored");
        return;
    }
    if (dataFiles[1] != kPipeMonitorText) {
        m_log.Line("boot job over " + via + ": second data file is not \"PIPE MONITOR\" (" +
                   HexBytes(AsBytes(dataFiles[1]), 16) + "); ignored");
        return;
    }
    if (std::string fault = CheckBootFrame(AsBytes(dataFiles[2])); !fault.empty()) {
        m_log.Line("boot job over " + via + ": " + fault + " (" + HexBytes(AsBytes(dataFiles[2])) + "); ignored");
        return;
    }
    m_log.Line("boot job over " + via + ": access code accepted (" + which + "), PIPE MONITOR, boot frame valid");
    // A repeated job during Ipl or Installing is logged and changes nothing, so it cannot restart
    // or cancel a running installation.
    if (m_mode != ESimMode::Normal) {
        m_log.Line("boot job over " + via + ": already in the update program (" + ModeName(m_mode) + ")");
        return;
    }
    SetModeLocked(ESimMode::Ipl, "boot job over " + via);
}

void CSimPrinter::OnBootPacket(const std::vector<std::uint8_t>& packet, const std::string& via)
{
    std::lock_guard lock(m_mutex);
    TickLocked();
    if (std::string fault = CheckBootPacket(packet); !fault.empty()) {
        m_log.Line("boot packet over " + via + ": " + fault + " (" + HexBytes(packet) + "); ignored");
        return;
    }
    m_log.Line("boot packet over " + via + ": valid");
    if (m_mode != ESimMode::Normal) {
        m_log.Line("boot packet over " + via + ": already in the update program (" + ModeName(m_mode) + ")");
        return;
    }
    SetModeLocked(ESimMode::Ipl, "boot packet over " + via);
}

void CSimPrinter::OnImage(const std::string& bytes, const std::string& via)
{
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", Crc32(AsBytes(bytes)));
    m_log.Line("image over " + via + ": " + std::to_string(bytes.size()) + " bytes received, crc32 " + crc);
    // Saving comes before the mode and header checks, so an image that is then dropped is kept
    // too. It also runs before the lock is taken, so a slow disk does not hold up status queries.
    SaveImage(bytes);

    std::lock_guard lock(m_mutex);
    TickLocked();
    if (m_mode != ESimMode::Ipl) {
        m_log.Line("image over " + via + ": printer in mode " + ModeName(m_mode) +
                   ", not waiting for firmware; dropped");
        return;
    }
    // The header parser reads a zero-terminated copy of at most 32 bytes, as the installer does.
    char header[33] = {};
    // Copying stops at the first zero byte or after 32 bytes. The 33rd byte stays zero, so the
    // parser finds an end even when the image has no zero in its header.
    for (std::size_t i = 0; i < 32 && i < bytes.size() && bytes[i] != '\0'; ++i)
        header[i] = bytes[i];
    PufHeaderInfo info{};
    if (!ParsePufHeader(header, info)) {
        m_log.Line("image over " + via + ": bad header (no PUF1 magic: " + HexBytes(AsBytes(bytes), 8) +
                   "); staying in mode IPL");
        return;
    }
    if (info.modelCode != m_settings.nModelCode) {
        m_log.Line("image over " + via + ": bad header (model code " + std::to_string(info.modelCode) + ", expected " +
                   std::to_string(m_settings.nModelCode) + "); staying in mode IPL");
        return;
    }
    if (info.version <= 0) {
        m_log.Line("image over " + via + ": bad header (no readable version); staying in mode IPL");
        return;
    }
    m_nPendingVersion = info.version;
    // The new version waits in m_nPendingVersion while the old one is still reported. With the
    // default 3000 ms, an image accepted at 10 s is finished by the first tick at or after 13 s.
    m_installDone = m_clock.Now() + m_settings.installTime;
    m_log.Line("image over " + via + ": header PUF1, model code " + std::to_string(info.modelCode) + ", version " +
               FormatVersion(info.version) + "; installing for " + std::to_string(m_settings.installTime.count()) +
               " ms");
    SetModeLocked(ESimMode::Installing, "image over " + via);
}

void CSimPrinter::Tick()
{
    std::lock_guard lock(m_mutex);
    TickLocked();
}

ESimMode CSimPrinter::Mode()
{
    std::lock_guard lock(m_mutex);
    TickLocked();
    return m_mode;
}

std::int32_t CSimPrinter::Version()
{
    std::lock_guard lock(m_mutex);
    TickLocked();
    return m_settings.nVersion;
}

// The caller must hold m_mutex, which is not recursive; that is why the public methods call this
// and not Tick. Outside Installing it does nothing, so calling it often is harmless.
void CSimPrinter::TickLocked()
{
    if (m_mode != ESimMode::Installing || m_clock.Now() < m_installDone)
        return;
    m_settings.nVersion = m_nPendingVersion;
    SetModeLocked(ESimMode::Normal, "installation finished");
    m_log.Line("version " + FormatVersion(m_settings.nVersion) + " reported");
}

void CSimPrinter::SetModeLocked(ESimMode mode, const std::string& reason)
{
    // Logged before the assignment, while m_mode still holds the mode being left.
    m_log.Line("mode " + ModeName(m_mode) + " -> " + ModeName(mode) + " (" + reason + ")");
    m_mode = mode;
}

void CSimPrinter::SaveImage(const std::string& bytes)
{
    if (m_settings.strSaveImagePath.empty())
        return;
    // Written beside the target and renamed, so a reader never sees half an image.
    std::string temp = m_settings.strSaveImagePath + ".part";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so a write that fails only at that point is
        // caught by the check below.
        file.close();
        if (!file) {
            m_log.Line("cannot write " + temp + ": " + std::strerror(errno));
            return;
        }
    }
    if (std::rename(temp.c_str(), m_settings.strSaveImagePath.c_str()) != 0) {
        m_log.Line("cannot save the image as " + m_settings.strSaveImagePath + ": " + std::strerror(errno));
        return;
    }
    m_log.Line("image saved to " + m_settings.strSaveImagePath);
}
