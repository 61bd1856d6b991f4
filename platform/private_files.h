#pragma once
// A private folder of the user for files the program writes and runs (the controller library):
// made with mode 0700, checked to be the user's own and not a link; files in it are opened without
// following links.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// A failed file operation: the system's error number, what was attempted and on which path.
struct SFileError {
    int nErrno = 0;
    std::string strOperation;  // "create the file", "delete the file", "open the folder", ...
    std::string strPath;
};

class IPrivateFiles {
public:
    virtual ~IPrivateFiles() = default;
    // The private folder's path with a trailing "/", made if missing. Nullopt, with `error` set,
    // when there is none or it fails the checks (not a folder, a link, another owner, a mode
    // other than 0700).
    virtual std::optional<std::string> Folder(SFileError& error) = 0;
    // True when a regular file at `path` holds exactly `bytes`; false when there is none, it
    // holds anything else, or it cannot be read (a link is never followed).
    virtual bool HasContent(const std::string& path, std::span<const std::uint8_t> bytes) = 0;
    // Creates or truncates the regular file at `path` (mode 0700) and writes all `bytes`; a link
    // is never followed and anything but a regular file of the user is refused. False, with
    // `error` set, on any failure; a file that could not be written whole is removed.
    virtual bool Write(const std::string& path, std::span<const std::uint8_t> bytes, SFileError& error) = 0;
    // Deletes the file at `path`. False, with `error` set, when it cannot be deleted.
    virtual bool Remove(const std::string& path, SFileError& error) = 0;
    // The path to load the file at `path` (in the folder) by: one that reaches it through the
    // folder as it was checked, where the platform has such a path.
    virtual std::string LoadPath(const std::string& path) { return path; }
};

// The private folder of this machine's user. Defined by the platform implementation that the
// program links.
IPrivateFiles& UserPrivateFiles();
