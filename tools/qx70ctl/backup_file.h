#pragma once
// The settings backup file: written whole or not at all, read back with a size limit, and the
// checks a blob must pass before anything of it goes to the printer.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Largest backup file read: a blob of 65 536 settings bytes packed in the worst case is far
// smaller.
inline constexpr std::size_t kMaxBackupFileSize = 1u << 20;

// Writes `data` to a temporary file made exclusively beside `path` and renames it to `path`, so
// that a failure leaves no half file (and an existing `path` as it was). Only a missing path or a
// regular file is replaced: anything else there (a link, a device, a folder, a pipe) is refused
// with its reason. A replaced file keeps its mode (and, for root, its owner); a new one gets the
// mode a new file of this user gets (0666 less the umask). False with `error` set on failure.
bool WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, std::string& error);

// A backup file is the blob exactly as the library gave it, followed by a line of qx70ctl's own:
// kBackupSealTag, the blob's SHA-256 in 64 lower-case hex digits, and a newline. The blob's own
// 8-bit check cannot see two bytes changed by +1 and -1; the checksum does.
inline constexpr std::string_view kBackupSealTag = "\nqx70ctl-sha256:";
std::vector<std::uint8_t> SealBackup(std::span<const std::uint8_t> blob);
enum class EBackupSeal { Sealed, Bare, Damaged };
// Splits a backup file into its blob: Sealed when its checksum matches, Bare when it carries none
// (a blob from elsewhere: only the printer's own check guards it), Damaged when it does not match.
EBackupSeal OpenBackup(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& blob);

// Reads a regular file of at most kMaxBackupFileSize bytes. False with `error` set.
bool ReadBackupFile(const std::string& path, std::vector<std::uint8_t>& data, std::string& error);

// The checks of a settings blob that need no printer: its length, the model code at its start
// and the check byte. False with `error` set to what is wrong.
bool CheckBackupBlob(std::span<const std::uint8_t> blob, std::string& error);
