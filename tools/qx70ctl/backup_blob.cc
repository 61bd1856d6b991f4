#include <string_view>

#include "tools/qx70ctl/backup_file.h"

namespace {

constexpr std::string_view kModelCode = "053920";
constexpr std::size_t kMinBlob = kModelCode.size() + 1;

}  // namespace

bool CheckBackupBlob(std::span<const std::uint8_t> blob, std::string& error)
{
    if (blob.size() < kMinBlob) {
        error = "too short for a settings backup (" + std::to_string(blob.size()) + " bytes)";
        return false;
    }
    if (std::string_view(reinterpret_cast<const char*>(blob.data()), kModelCode.size()) != kModelCode) {
        error = "not a settings backup of a QX-70 (the model code does not match)";
        return false;
    }
    std::uint8_t sum = 0;
    for (std::uint8_t byte : blob)
        sum = static_cast<std::uint8_t>(sum + byte);
    if (sum != 0xFF) {
        error = "damaged: its check byte does not match its contents";
        return false;
    }
    return true;
}
