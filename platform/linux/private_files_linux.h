#pragma once
#include <string>

#include "platform/private_files.h"

// The folder "QX70Firm200" in the user's runtime folder (UserRuntimeDir: $XDG_RUNTIME_DIR, else a
// checked /tmp/qx70-<uid>). Made with mode 0700 when missing; an existing one must be a folder,
// not a link, owned by the user and of mode 0700, or it is refused.
class CPrivateFilesLinux : public IPrivateFiles {
public:
    // `baseDir` overrides the folder the private one is made in (tests); empty takes the user's
    // runtime folder.
    explicit CPrivateFilesLinux(std::string baseDir = {}) : m_strBaseDir(std::move(baseDir)) {}

    std::optional<std::string> Folder(SFileError& error) override;
    bool HasContent(const std::string& path, std::span<const std::uint8_t> bytes) override;
    bool Write(const std::string& path, std::span<const std::uint8_t> bytes, SFileError& error) override;
    bool Remove(const std::string& path, SFileError& error) override;

private:
    std::string m_strBaseDir;
};
