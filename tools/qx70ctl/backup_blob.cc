/*
 * Validates a settings blob and adds or checks the checksum line that follows it in a backup file.
 * SealBackup and OpenBackup are inverses: what one appends, the other strips and compares. Neither
 * looks inside the blob; that is left to CheckBackupBlob.
 */
#include <cstdio>
#include <string_view>

#include "tools/qx70ctl/backup_file.h"
#include "tools/qx70ctl/sha256.h"

namespace {

constexpr std::string_view kModelCode = "053920";
// Six model digits and at least one more byte, for the check: 7.
constexpr std::size_t kMinBlob = kModelCode.size() + 1;

std::string Hex(std::span<const std::uint8_t> bytes)
{
    std::string text;
    char digits[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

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
    // All bytes, the check byte included, must add up to 0xFF modulo 256. The model code alone
    // sums to 307, which is 0x33, so a 7-byte blob needs 0xCC as its last byte.
    std::uint8_t sum = 0;
    for (std::uint8_t byte : blob)
        sum = static_cast<std::uint8_t>(sum + byte);
    if (sum != 0xFF) {
        error = "damaged: its check byte does not match its contents";
        return false;
    }
    return true;
}

std::vector<std::uint8_t> SealBackup(std::span<const std::uint8_t> blob)
{
    std::vector<std::uint8_t> file(blob.begin(), blob.end());
    const std::string seal = std::string(kBackupSealTag) + Hex(Sha256(blob)) + "\n";
    file.insert(file.end(), seal.begin(), seal.end());
    return file;
}

EBackupSeal OpenBackup(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& blob)
{
    // The tag's 16 characters, 64 digits and the newline make 81 bytes.
    constexpr std::size_t kSealSize = kBackupSealTag.size() + 64 + 1;
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    // Searched from the end, because the blob is binary and could hold the tag's bytes itself.
    const std::size_t tag = text.rfind(kBackupSealTag);
    if (tag == std::string_view::npos) {
        blob.assign(file.begin(), file.end());
        return EBackupSeal::Bare;
    }
    // A seal anywhere but in its place at the end, or one not well formed, is damage too.
    blob.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(tag));
    if (file.size() - tag != kSealSize || text.back() != '\n')
        return EBackupSeal::Damaged;
    return text.substr(tag + kBackupSealTag.size(), 64) == Hex(Sha256(blob)) ? EBackupSeal::Sealed
                                                                             : EBackupSeal::Damaged;
}
