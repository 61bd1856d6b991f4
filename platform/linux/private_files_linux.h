#pragma once
#include <string>

#include "platform/private_files.h"

// The folder "QX70Firm200" in the user's runtime folder (UserRuntimeDir: $XDG_RUNTIME_DIR when it
// is the user's own and private, else a checked /tmp/qx70-<uid>). Made with mode 0700 when
// missing; an existing one must be a folder, not a link, owned by the user and of mode 0700, or it
// is refused. The folder is checked once opened, and every later step on a file in it goes
// through that open folder, so a folder swapped under its path afterwards is never used.
class CPrivateFilesLinux : public IPrivateFiles {
public:
    // `baseDir` overrides the folder the private one is made in (tests); empty takes the user's
    // runtime folder.
    explicit CPrivateFilesLinux(std::string baseDir = {}) : m_strBaseDir(std::move(baseDir)) {}
    ~CPrivateFilesLinux() override;
    CPrivateFilesLinux(const CPrivateFilesLinux&) = delete;
    CPrivateFilesLinux& operator=(const CPrivateFilesLinux&) = delete;

    std::optional<std::string> Folder(SFileError& error) override;
    bool HasContent(const std::string& path, std::span<const std::uint8_t> bytes) override;
    bool Write(const std::string& path, std::span<const std::uint8_t> bytes, SFileError& error) override;
    bool Remove(const std::string& path, SFileError& error) override;
    // "/proc/self/fd/<folder>/<name>" for a file of the open folder.
    std::string LoadPath(const std::string& path) override;

private:
    // The folder's descriptor and the file's name in it when `path` is in the open folder;
    // otherwise AT_FDCWD and the path itself.
    std::pair<int, std::string> At(const std::string& path) const;

    std::string m_strBaseDir;
    std::string m_strFolder;  // the path Folder() gave, with its trailing "/"
    int m_nFolderFd = -1;
};
