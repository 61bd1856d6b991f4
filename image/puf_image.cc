#include "image/puf_image.h"

#include <limits>
#include <memory>
#include <new>

#include "base/scrambler.h"

void RestoreBitPlanes(std::uint8_t* buffer, std::uint32_t length, const SBuildConfig& config)
{
    RotateBitPlanesForward(buffer, length, config.bitPlaneFractions);
}

CPufImage::~CPufImage()
{
    delete[] m_pData;
}

int CPufImage::Load(std::uint32_t id, std::string_view type, const IResources& resources, const SBuildConfig& config)
{
    enum ERROR_CODE { RESOURCE_MISSING = 0, VERIFICATION_FAILED = 1 };
    try {
        const auto bytes = resources.Find(type, id);
        if (!bytes)
            throw RESOURCE_MISSING;
        // A resource beyond 32 bits cannot be an image of this format.
        if (bytes->size() > std::numeric_limits<std::uint32_t>::max())
            throw VERIFICATION_FAILED;
        if (!Decode(bytes->data(), static_cast<std::uint32_t>(bytes->size()), config))
            throw VERIFICATION_FAILED;
        return 1;
    } catch (ERROR_CODE) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

bool CPufImage::Decode(const std::uint8_t* data, std::uint32_t length, const SBuildConfig& config)
{
    // Copying, restoring the bit planes, subtracting the key cycle and summing are one pass from the
    // resource into the image buffer: the same bytes as copying and calling RestoreBitPlanes and
    // then the key step, without RestoreBitPlanes' temporary copy.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length == 0 ? 1 : length]);
    const std::uint8_t sum = DescrambleInto(data, buffer.get(), length, config.scramblerKey, config.bitPlaneFractions);
    if (length == 0)
        return false;
    if (sum != config.checkValue)
        return false;
    buffer[length - 1] = 0;
    if (length - 1 != 0) {
        delete[] m_pData;
        m_pData = buffer.release();
        m_nLength = length - 1;
    }
    return true;
}

bool CPufImage::GetHeaderInfo(PufHeaderInfo& info) const
{
    if (m_pData == nullptr)
        return false;
    char header[33] = {};
    const std::uint32_t limit = m_nLength < 32 ? m_nLength : 32;
    for (std::uint32_t i = 0; i < limit && m_pData[i] != 0; ++i)
        header[i] = static_cast<char>(m_pData[i]);
    return ParsePufHeader(header, info);
}
