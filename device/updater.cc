/*
 * Takes one printer through an installation, with the held models, image and port as the shared
 * state. Attach must succeed first, then Identify must accept a printer and take over its port;
 * CheckReady and CheckInstalled refuse to run before that. Each of these three parses the port's
 * reply into a local CDeviceReply and tests it step by step, returning at the first result that
 * settles the matter. DetachPort drops the printer but keeps the models and image, so Identify can
 * follow again.
 */
#include "device/updater.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "base/text_numbers.h"
#include "device/device_reply.h"

namespace {

constexpr std::string_view kModelKey = "MDL";
constexpr std::uint32_t kReadyBit = 0x80000000u;

// The status word as strtoul reads it in base 16 with a 32-bit unsigned long: leading white space,
// a sign and a 0x prefix accepted; stops at the first non-digit; too large gives all bits set; a
// minus sign negates modulo 2^32.
std::uint32_t StatusWordValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A "0x" without digits after it reads as 0 either way.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    // 64 bits wide so that overflow is seen before digits are lost: the number is at most
    // 0xFFFFFFFF before a step, and sixteen times that plus 15 still fits.
    std::uint64_t number = 0;
    for (; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0)
            break;
        number = number * 16 + static_cast<std::uint64_t>(digit);
        if (number > std::numeric_limits<std::uint32_t>::max())
            return std::numeric_limits<std::uint32_t>::max();
    }
    const auto value = static_cast<std::uint32_t>(number);
    // Unsigned subtraction wraps, so "-1" gives 0xFFFFFFFF.
    return negative ? 0u - value : value;
}

}  // namespace

CUpdater& CUpdater::GetInstance()
{
    static CUpdater instance;
    return instance;
}

CUpdater::~CUpdater()
{
    m_pModels.reset();
    m_pImage.reset();
    ClosePort();
}

void CUpdater::ClosePort()
{
    // Does nothing without a port, so callers need not check first.
    if (m_pPort != nullptr) {
        m_pPort->Close();
        m_pPort.reset();
    }
}

bool CUpdater::Attach(CTargetModelList* models, CPufImage* image)
{
    if (m_pModels != nullptr || m_pImage != nullptr || m_pPort != nullptr || models == nullptr || image == nullptr)
        return false;
    PufHeaderInfo header{};
    if (!image->GetHeaderInfo(header))
        return false;
    if (header.modelCode != models->m_nModelCode || header.version != models->m_nVersion)
        return false;
    // Ownership passes only here, after the last check that can fail; taking either pointer
    // earlier would destroy an object the caller still owns on false.
    m_pImage.reset(image);
    m_pModels.reset(models);
    return true;
}

int CUpdater::Identify(CPort* port, std::int32_t statusFormat)
{
    if (!IsPrepared() || port == nullptr)
        return RESULT_NOT_PREPARED;
    std::string text;
    if (!port->GetDeviceId(text))
        return RESULT_NOT_PREPARED;
    CDeviceReply reply;
    if (!reply.Parse(text))
        return RESULT_NO_REPLY;
    // Lookup writes straight into the member, so the name of a refused model stays readable;
    // without an MDL key the member keeps its earlier value.
    if (!reply.Lookup(kModelKey, m_strModel) || !m_pModels->Contains(m_strModel))
        return RESULT_WRONG_MODEL;
    m_nDeviceVersion = reply.GetVersion();
    if (m_nDeviceVersion < 0)
        return RESULT_VERSION;
    const std::int32_t buildVersion = m_pModels->m_nVersion;
    // With build version 120, a printer at 119 is accepted, one at 120 only in IPL mode, and one
    // at 121 never.
    const bool accepted = m_nDeviceVersion < buildVersion || (m_nDeviceVersion == buildVersion && reply.IsIplMode());
    if (!accepted)
        return RESULT_VERSION;

    // The same port handed in again is kept, not destroyed under the caller.
    if (m_pPort.get() != port) {
        ClosePort();
        m_pPort.reset(port);
    }
    m_nStatusFormat = statusFormat;
    return RESULT_OK;
}

int CUpdater::CheckReady()
{
    if (!IsPrepared() || m_pPort == nullptr || m_nStatusFormat == STATUS_FORMAT_NONE)
        return RESULT_NOT_PREPARED;
    std::string text;
    if (!m_pPort->GetDeviceId(text))
        return RESULT_NO_REPLY;
    CDeviceReply reply;
    // In IPL mode ReadStatus succeeds without filling the status word, so the mode has to be
    // tested before the word is.
    if (!reply.Parse(text) || !reply.ReadStatus(m_nStatusFormat))
        return RESULT_NOT_PREPARED;
    if (reply.IsIplMode())
        return RESULT_IN_UPDATE_MODE;
    // "80000000" has the ready bit set and gives RESULT_OK; "7FFFFFFF" does not and gives
    // RESULT_NOT_READY.
    if (!reply.m_strStatusWord.empty() && (StatusWordValue(reply.m_strStatusWord) & kReadyBit) != 0)
        return RESULT_OK;
    return RESULT_NOT_READY;
}

int CUpdater::CheckInstalled()
{
    if (!IsPrepared() || m_pPort == nullptr)
        return RESULT_NOT_PREPARED;
    std::string text;
    if (!m_pPort->GetDeviceId(text))
        return RESULT_NO_REPLY;
    CDeviceReply reply;
    if (!reply.Parse(text))
        return RESULT_NOT_PREPARED;
    if (reply.IsIplMode())
        return RESULT_IN_UPDATE_MODE;
    std::string model;
    if (!reply.Lookup(kModelKey, model))
        return RESULT_NOT_PREPARED;
    if (!m_pModels->Contains(model))
        return RESULT_WRONG_MODEL;
    const std::int32_t version = reply.GetVersion();
    if (version < 0)
        return RESULT_NOT_PREPARED;
    if (version != m_pModels->m_nVersion)
        return RESULT_VERSION;
    // Only success closes the port; every other result returns before this line and leaves it as
    // it was.
    m_pPort->Close();
    return RESULT_OK;
}

void CUpdater::DetachPort()
{
    ClosePort();
    m_strModel.clear();
    m_nDeviceVersion = 0;
}
