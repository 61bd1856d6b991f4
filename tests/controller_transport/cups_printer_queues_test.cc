// libcups as the USB transport uses it, against real schedulers: one that is not there (the
// candidate search answers -1 at once instead of hanging), and a private cupsd of the test's
// own with queues of the printer and of another model.
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "controller/transport/usb_print_transport.h"
#include "controller_transport/temp_dir.h"

// POSIX leaves this declaration to the program. Spawn passes it on so that child processes inherit
// the test's environment.
extern char** environ;

namespace {

// A bus that can neither list nor open a device, so the candidates a test sees must come from the
// print queues.
class CNoBus : public IUsbDeviceAccess {
public:
    bool ListPrinters(std::vector<SUsbDeviceInfo>&) override { return false; }
    std::unique_ptr<IUsbDevice> Open(const std::string&) override { return nullptr; }
};

// Points libcups at the scheduler behind that socket (libcups caches the server it read).
void UseScheduler(const std::string& socket)
{
    // The variable holds for the whole process and is not put back, so a test has to call this
    // before its own first use of libcups. Passing null to cupsSetServer drops the remembered
    // server, and the next use reads CUPS_SERVER again.
    setenv("CUPS_SERVER", socket.c_str(), 1);
    cupsSetServer(nullptr);
}

TEST(CupsPrinterQueues, SchedulerNotRunningGivesMinusOne)
{
    CTempDir folder;
    UseScheduler(folder.Path() + "/no-cupsd.sock");
    CCupsPrinterQueues queues;
    // The stale entry shows that List empties its output even when it fails.
    std::vector<SPrinterQueue> list{{"stale", "", "", ""}};
    EXPECT_FALSE(queues.List(list));
    EXPECT_TRUE(list.empty());
    CNoBus bus;
    CUsbPrintTransport transport(queues, bus);
    EXPECT_EQ(transport.EnumerateCandidates("Vantor QX-70"), -1);
    EXPECT_FALSE(queues.PrintRawFile("Vantor_QX-70", "/dev/null", "Orvendel"));
}

// A private scheduler: its own folders and socket, started and ended by the test.
class CPrivateCupsd {
public:
    // Builds the folder tree and configuration first, then starts cupsd and waits for its socket.
    // When the temporary folder could not be made, it returns with m_nPid still -1, and Ok reports
    // false.
    CPrivateCupsd()
    {
        const std::string root = m_folder.Path();
        if (root.empty())
            return;
        for (const char* sub : {"conf", "req", "tmp", "cache", "state", "log", "bin", "bin/backend"})
            std::filesystem::create_directory(root + "/" + sub);
        // The scheduler's helper programs are borrowed from the system by links, skipping folders
        // this installation lacks. The backend folder is a real one, so that it offers usb alone.
        for (const char* sub : {"filter", "daemon", "cgi-bin", "driver", "notifier", "monitor"})
            if (std::filesystem::exists(std::string("/usr/lib/cups/") + sub))
                std::filesystem::create_directory_symlink(std::string("/usr/lib/cups/") + sub, root + "/bin/" + sub);
        // lpadmin takes a device URI only when the scheduler has a backend for its scheme.
        std::filesystem::create_symlink("/usr/lib/cups/backend/usb", root + "/bin/backend/usb");
        // The configuration below makes the scheduler run its helpers as user lp, who must be able
        // to pass through this folder.
        chmod(root.c_str(), 0755);
        m_strSocket = root + "/cups.sock";
        // Listening on this socket alone keeps the scheduler off the usual port, so it can run
        // beside the system's own. The temporary stream closes at the end of the statement, so the
        // file is complete before cupsd reads it.
        std::ofstream(root + "/conf/cupsd.conf") << "Listen " << m_strSocket
                                                 << "\nLogLevel warn\nBrowsing No\nWebInterface No\n"
                                                    "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                                    "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n";
        // Spool, cache, state and logs all point into the private folder, so the system's queues
        // and jobs are not touched; only the data folder is shared.
        std::ofstream(root + "/conf/cups-files.conf")
            << "ServerRoot " << root << "/conf\nRequestRoot " << root << "/req\nTempDir " << root << "/tmp\nCacheDir "
            << root << "/cache\nStateDir " << root << "/state\nServerBin " << root
            << "/bin\nDataDir /usr/share/cups\nAccessLog " << root << "/log/access_log\nErrorLog " << root
            << "/log/error_log\nPageLog " << root << "/log/page_log\nUser lp\nGroup lp\nSystemGroup root\n";
        m_strPpd = root + "/qx70.ppd";
        // The scheduler reports the PPD's nickname as the queue's make and model, which is the
        // text the test searches for.
        std::ofstream(m_strPpd)
            << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
               "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"QX70.PPD\"\n"
               "*Manufacturer: \"Vantor\"\n*Product: \"(QX-70)\"\n*ModelName: \"Vantor QX-70\"\n"
               "*ShortNickName: \"Vantor QX-70\"\n*NickName: \"Vantor QX-70\"\n"
               "*PSVersion: \"(3010.000) 0\"\n"
               "*cupsFilter2: \"application/vnd.cups-raw application/octet-stream 0 -\"\n"
               "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n*PageSize A4: \"\"\n"
               "*CloseUI: *PageSize\n";
        const std::string conf = root + "/conf/cupsd.conf";
        const std::string files = root + "/conf/cups-files.conf";
        // With -f cupsd stays in the foreground and remains this process's direct child; otherwise
        // m_nPid would not be the process to signal and wait for.
        m_nPid = Spawn({"/usr/sbin/cupsd", "-f", "-c", conf, "-s", files});
        // Waits at most about 5 seconds, 500 tries 10 ms apart, and not at all when the start
        // failed.
        for (int attempt = 0; attempt < 500 && m_nPid > 0 && !Reachable(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~CPrivateCupsd()
    {
        if (m_nPid > 0) {
            // Waiting after the signal reaps the child and makes sure the scheduler has ended
            // before m_folder, destroyed after this body, goes away.
            kill(m_nPid, SIGTERM);
            waitpid(m_nPid, nullptr, 0);
        }
    }
    CPrivateCupsd(const CPrivateCupsd&) = delete;
    CPrivateCupsd& operator=(const CPrivateCupsd&) = delete;

    bool Ok() const { return m_nPid > 0 && Reachable(); }
    const std::string& Socket() const { return m_strSocket; }
    // lpadmin against this scheduler; with `model` the printer's PPD, without it a raw queue.
    bool AddQueue(const std::string& name, const std::string& uri, bool model)
    {
        // The place of -E matters: after -p it enables the queue and lets it accept jobs, while
        // before -p it would ask for encryption. Naming the socket with -h makes the call
        // independent of CUPS_SERVER.
        std::vector<std::string> args = {"/usr/sbin/lpadmin", "-h", m_strSocket, "-p", name, "-v", uri, "-E"};
        if (model) {
            args.push_back("-P");
            args.push_back(m_strPpd);
        } else {
            args.push_back("-m");
            args.push_back("raw");
        }
        const pid_t pid = Spawn(args);
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    static pid_t Spawn(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        // The pointers borrow the strings in `args`, which outlive the call. The first one must be
        // a full path, because posix_spawn does not search PATH.
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    bool Reachable() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must leave room for a terminating zero. copy() adds none; it comes from the
        // zeroed address, so a path as long as sun_path is refused.
        if (fd < 0 || m_strSocket.size() >= sizeof address.sun_path) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        m_strSocket.copy(address.sun_path, m_strSocket.size());
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

    CTempDir m_folder;
    std::string m_strSocket;
    std::string m_strPpd;
    pid_t m_nPid = -1;
};

TEST(CupsPrinterQueues, PrivateSchedulerListsQueuesWithModelAndDeviceInCupsOrder)
{
    if (geteuid() != 0 || !std::filesystem::exists("/usr/sbin/cupsd"))
        GTEST_SKIP() << "a private cupsd needs root and the cups package";
    CPrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Ok());
    UseScheduler(cupsd.Socket());
    CCupsPrinterQueues queues;
    CNoBus bus;
    CUsbPrintTransport transport(queues, bus);
    // A scheduler without queues is an empty spooler, not one that cannot be asked.
    EXPECT_EQ(transport.EnumerateCandidates("Vantor QX-70"), 0);

    // The queues are added out of alphabetical order, yet Annex is expected first. Office is a raw
    // queue without the PPD, so it must not count as a candidate.
    ASSERT_TRUE(cupsd.AddQueue("Vantor_QX-70", "usb://Vantor/QX-70?serial=SN01", true));
    ASSERT_TRUE(cupsd.AddQueue("Office", "usb://Other/P?serial=1", false));
    ASSERT_TRUE(cupsd.AddQueue("Annex", "usb://Vantor/QX-70?serial=SN02", true));
    // The lower-case name must still find both queues, so the model comparison ignores case.
    EXPECT_EQ(transport.EnumerateCandidates("vantor qx-70"), 2);
    EXPECT_EQ(transport.Candidates(), (std::vector<std::string>{"Annex", "Vantor_QX-70"}));
    std::vector<SPrinterQueue> list;
    ASSERT_TRUE(queues.List(list));
    // Two queues share this model; the one expected is the one whose name is the model name with
    // an underscore for the space.
    const SPrinterQueue* queue = FindQueue(list, "Vantor QX-70");
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->strName, "Vantor_QX-70");
    EXPECT_EQ(queue->strMakeAndModel, "Vantor QX-70");
    EXPECT_EQ(queue->strDeviceUri, "usb://Vantor/QX-70?serial=SN01");
}

}  // namespace
