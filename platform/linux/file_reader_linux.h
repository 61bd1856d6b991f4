#pragma once
#include <string>

#include "platform/file_reader.h"

// The local file system through POSIX calls. Only regular files are read (a FIFO or device at the
// path would block or never end); a file larger than `maxBytes`, or one that grows past it while
// it is read, is refused.
class CPosixFileReader : public IFileReader {
public:
    // Why a read was refused: the errno of a failed call (ENOENT for a missing file), or 0 with
    // the reason in words ("is not a regular file", "is larger than N bytes").
    struct SRefusal {
        int m_nErrno = 0;
        std::string m_strReason;
    };

    bool Exists(const std::string& path) const override;
    bool ReadAll(const std::string& path, std::size_t maxBytes, std::string& content) const override;
    // The same, saying in `refusal` why a read failed.
    bool ReadAll(const std::string& path, std::size_t maxBytes, std::string& content, SRefusal& refusal) const;
};
