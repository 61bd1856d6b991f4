#pragma once
// Reading whole files for the core: the device list and the like. Paths are the file system's own
// (UTF-8, "/" between components; a relative path starts at the current folder).
#include <cstddef>
#include <map>
#include <string>

class IFileReader {
public:
    virtual ~IFileReader() = default;
    // True when a file or folder exists at `path`.
    virtual bool Exists(const std::string& path) const = 0;
    // The whole content of the regular file at `path` in `content`. False, with `content` empty,
    // when it cannot be opened or read or holds more than `maxBytes` bytes.
    virtual bool ReadAll(const std::string& path, std::size_t maxBytes, std::string& content) const = 0;
};

// Files held in memory, by path: a test's files.
class CMemoryFileReader : public IFileReader {
public:
    void AddFile(const std::string& path, std::string content) { m_files[path] = std::move(content); }
    bool Exists(const std::string& path) const override { return m_files.count(path) != 0; }
    bool ReadAll(const std::string& path, std::size_t maxBytes, std::string& content) const override
    {
        content.clear();
        auto it = m_files.find(path);
        if (it == m_files.end() || it->second.size() > maxBytes)
            return false;
        content = it->second;
        return true;
    }

private:
    std::map<std::string, std::string> m_files;
};

// The file system of this machine. Defined by the platform implementation that the program links.
const IFileReader& SystemFileReader();
