#pragma once
// A temporary folder of the test's own, removed with what it holds when the test ends.
#include <cstdlib>
#include <filesystem>
#include <string>

class CTempDir {
public:
    CTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qx70-trans-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_strPath = pattern;
    }
    ~CTempDir()
    {
        std::error_code ignored;
        if (!m_strPath.empty())
            std::filesystem::remove_all(m_strPath, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};
