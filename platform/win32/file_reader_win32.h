#pragma once
#include "platform/file_reader.h"

// The local file system through the wide interface (paths in UTF-8, "\" or "/" between
// components). Only disk files are read (a pipe or device would block or never end); a file
// larger than `maxBytes`, or one that grows past it while it is read, is refused.
class CWin32FileReader : public IFileReader {
public:
    bool Exists(const std::string& path) const override;
    bool ReadAll(const std::string& path, std::size_t maxBytes, std::string& content) const override;
};
