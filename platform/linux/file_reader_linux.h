#pragma once
#include "platform/file_reader.h"

// The local file system through POSIX calls. Only regular files are read (a FIFO or device at the
// path would block or never end); a file larger than `maxBytes`, or one that grows past it while
// it is read, is refused.
class CPosixFileReader : public IFileReader {
public:
    bool Exists(const std::string& path) const override;
    bool ReadAll(const std::string& path, std::size_t maxBytes, std::string& content) const override;
};
