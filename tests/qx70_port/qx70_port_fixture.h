#pragma once
// A world for one controller-library port: a temporary folder in which the private folder is
// made, a resource table holding one of the test libraries as DLL 146, the system's dlopen behind
// a counting wrapper, a recording spooler and message box, and the test library's call log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_view.h"
#include "platform/linux/private_files_linux.h"
#include "ports/qx70_port.h"

// Counts loads and unloads on top of the system's loader.
class CCountingLibraries : public IDynamicLibraries {
public:
    LibraryHandle Load(const std::string& path) override
    {
        ++m_nLoads;
        LibraryHandle handle = SystemDynamicLibraries().Load(path);
        if (handle != nullptr)
            ++m_nLoaded;
        return handle;
    }
    void* Symbol(LibraryHandle library, const char* name) override
    {
        return SystemDynamicLibraries().Symbol(library, name);
    }
    std::string LastError() override { return SystemDynamicLibraries().LastError(); }
    void Unload(LibraryHandle library) override
    {
        --m_nLoaded;
        SystemDynamicLibraries().Unload(library);
    }
    int m_nLoads = 0;   // calls of Load
    int m_nLoaded = 0;  // libraries loaded and not yet unloaded
};

// A spooler that records the jobs it is given and answers from its fields.
class CRecordingSpooler : public ISpooler {
public:
    struct SJob {
        std::string strQueue;
        std::string strDocument;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<std::string> FindQueue(const std::string& name) override
    {
        m_asked.push_back(name);
        return m_queue;
    }
    int SubmitRawJob(const std::string& queue, const std::string& documentName, std::span<const std::uint8_t> bytes,
                     std::string& error) override
    {
        m_jobs.push_back({queue, documentName, {bytes.begin(), bytes.end()}});
        if (m_onSubmit)
            m_onSubmit();
        if (!m_bAccept) {
            error = "The printer is not accepting jobs.";
            return 0;
        }
        return m_nNextJob++;
    }
    EJobState JobState(const std::string&, int) override { return m_state; }
    std::optional<SQueueState> QueueState(const std::string& queue, bool& answered) override
    {
        m_asked.push_back("state " + queue);
        answered = m_bAnswers;
        if (!m_bAnswers || m_queue != queue)
            return std::nullopt;
        return m_queueState;
    }
    SJobProgress JobProgress(const std::string&, int) override
    {
        ++m_nProgressAsked;
        if (m_progress.empty())
            return {};
        const SJobProgress progress = m_progress.front();
        if (m_progress.size() > 1)
            m_progress.erase(m_progress.begin());
        return progress;
    }
    bool CancelJob(const std::string& queue, int jobId) override
    {
        m_cancelled.push_back(queue + "-" + std::to_string(jobId));
        return true;
    }

    std::optional<std::string> m_queue = "Vantor_QX-70";
    bool m_bAnswers = true;
    SQueueState m_queueState{true, false, "usb://Vantor/QX-70?serial=1", ""};
    // What JobProgress answers, one after the other; the last one stays.
    std::vector<SJobProgress> m_progress{{SJobProgress::EPhase::Completed, "job-completed-successfully", ""}};
    int m_nProgressAsked = 0;
    std::function<void()> m_onSubmit;  // runs when a job comes in
    bool m_bAccept = true;
    int m_nNextJob = 7;
    EJobState m_state = EJobState::Processing;
    std::vector<std::string> m_asked;
    std::vector<SJob> m_jobs;
    std::vector<std::string> m_cancelled;
};

// The real private files, with a delete that can be made to fail.
class CFailingRemoveFiles : public IPrivateFiles {
public:
    explicit CFailingRemoveFiles(IPrivateFiles& inner) : m_inner(inner) {}
    std::optional<std::string> Folder(SFileError& error) override { return m_inner.Folder(error); }
    bool HasContent(const std::string& path, std::span<const std::uint8_t> bytes) override
    {
        return m_inner.HasContent(path, bytes);
    }
    bool Write(const std::string& path, std::span<const std::uint8_t> bytes, SFileError& error) override
    {
        ++m_nWrites;
        return m_inner.Write(path, bytes, error);
    }
    bool Remove(const std::string& path, SFileError& error) override
    {
        if (m_nRemoveErrno == 0)
            return m_inner.Remove(path, error);
        error = {m_nRemoveErrno, "delete the file", path};
        return false;
    }
    int m_nRemoveErrno = 0;
    int m_nWrites = 0;

private:
    IPrivateFiles& m_inner;
};

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class QX70PortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"QX70_FAKE_VERSION", "QX70_FAKE_NULL_API", "QX70_FAKE_OPEN", "QX70_FAKE_DEVICE_ID",
                                 "QX70_FAKE_STATUS", "QX70_FAKE_BOOT"})
            unsetenv(name);
        std::string pattern = "/tmp/qx70-port-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_callLog = m_root / "calls.log";
        setenv("QX70_FAKE_LOG", m_callLog.c_str(), 1);
        NewBase();
        UseLibrary(QX70_FAKE_FULL);
    }

    // A fresh folder for the private folder to be made in. A case that loads another library
    // takes one: the loader knows a loaded library by its path.
    void NewBase()
    {
        m_base = m_root / ("base" + std::to_string(++m_nBases));
        std::filesystem::create_directory(m_base);
        m_pRealFiles = std::make_unique<CPrivateFilesLinux>(m_base.string());
        m_pFiles = std::make_unique<CFailingRemoveFiles>(*m_pRealFiles);
    }
    void TearDown() override
    {
        unsetenv("QX70_FAKE_LOG");
        std::error_code error;
        for (int i = 1; i <= m_nBases; ++i)
            std::filesystem::permissions(m_root / ("base" + std::to_string(i)) / "QX70Firm200",
                                         std::filesystem::perms::owner_all, error);
        std::filesystem::remove_all(m_root, error);
    }

    // Embeds the library file at `path` as DLL 146.
    void UseLibrary(const char* path)
    {
        m_library = ReadBytes(path);
        ASSERT_FALSE(m_library.empty()) << path;
        m_resources = CResourceTable();
        m_resources.Add("DLL", 146, m_library);
    }

    SQX70PortContext Context()
    {
        SQX70PortContext context;
        context.m_pResources = &m_resources;
        context.m_pLibraries = &m_libraries;
        context.m_pFiles = m_pFiles.get();
        context.m_pSpooler = &m_spooler;
        context.m_pMessageBox = &m_box;
        context.m_log = [this](const std::string& line) { m_log.push_back(line); };
        return context;
    }

    std::filesystem::path Folder() const { return m_base / "QX70Firm200"; }
    std::filesystem::path LibraryFile() const { return Folder() / "QX70CTR110.DLL"; }

    // The test library's calls since the last look, one a line.
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> calls;
        std::ifstream in(m_callLog);
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        std::filesystem::remove(m_callLog);
        return calls;
    }

    std::filesystem::path m_root;  // the test's own temporary folder
    std::filesystem::path m_base;  // where the private folder is made
    int m_nBases = 0;
    std::filesystem::path m_callLog;
    std::vector<std::uint8_t> m_library;
    CResourceTable m_resources;
    CCountingLibraries m_libraries;
    std::unique_ptr<CPrivateFilesLinux> m_pRealFiles;
    std::unique_ptr<CFailingRemoveFiles> m_pFiles;
    CRecordingSpooler m_spooler;
    CRecordingMessageBox m_box;
    std::vector<std::string> m_log;
};
