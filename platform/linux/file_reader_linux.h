#pragma once
#include "platform/file_reader.h"

// The local file system through POSIX calls. Only regular files are read (a FIFO or device at the
// path would block or never end); a file that grows while it is read is read up to `maxBytes`.
class CPosixFileReader : public IFileReader {
public:
    bool Exists(const std::string& path) const override;
    bool ReadAll(const std::string& path, std::size_t maxBytes, std::string& content) const override;
};
