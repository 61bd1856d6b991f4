#pragma once
// The settings backup file: written whole or not at all, read back with a size limit, and the
// checks a blob must pass before anything of it goes to the printer.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Largest backup file read: a blob of 65 536 settings bytes packed in the worst case is far
// smaller.
inline constexpr std::size_t kMaxBackupFileSize = 1u << 20;

// Writes `data` to a temporary file made exclusively beside `path` and renames it to `path`, so
// that a failure leaves no half file (and an existing `path` as it was). The file gets the mode a
// new file of this user gets (0666 less the umask). False with `error` set on failure.
bool WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, std::string& error);

// Reads a regular file of at most kMaxBackupFileSize bytes. False with `error` set.
bool ReadBackupFile(const std::string& path, std::vector<std::uint8_t>& data, std::string& error);

// The checks of a settings blob that need no printer: its length, the model code at its start
// and the check byte. False with `error` set to what is wrong.
bool CheckBackupBlob(std::span<const std::uint8_t> blob, std::string& error);
