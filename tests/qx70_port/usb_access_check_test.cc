// The cause line for a USB printer this user may not open: a sysfs and /dev tree of one
// printer-class device whose node is Debian's root:lp 0664, looked at by an unprivileged user.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/usb_device_access_check.h"

namespace {

// Makes the parent folders first, because an ofstream does not create them and its failure would
// go unseen here. Empty text still leaves an empty file, which is how the two device nodes below
// are made: plain files whose owner and mode can be set.
void Write(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(UsbAccessCheck, NamesTheNodeThatRefusesTheUser)
{
    std::string pattern = "/tmp/qx70-usb-access-XXXXXX";
    // mkdtemp fills in the X's inside the string itself, so root may be taken from it only
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    // mkdtemp creates the folder as 0700. Without search permission for others, the child could
    // not reach the tree once it has given up root.
    chmod(root.c_str(), 0755);
    Write(root / "sys/bus/usb/devices/1-1/busnum", "1\n");
    Write(root / "sys/bus/usb/devices/1-1/devnum", "5\n");
    Write(root / "sys/bus/usb/devices/1-1:1.0/bInterfaceClass", "07\n");
    Write(root / "sys/bus/usb/devices/1-2/busnum", "1\n");  // a device of another class
    Write(root / "sys/bus/usb/devices/1-2/devnum", "6\n");
    Write(root / "sys/bus/usb/devices/1-2:1.0/bInterfaceClass", "03\n");
    // Bus 1 and device 5 from sysfs become 001/005 here, each padded to three digits.
    Write(root / "dev/bus/usb/001/005", "");
    Write(root / "dev/bus/usb/001/006", "");
    const gid_t lp = getgrnam("lp") != nullptr ? getgrnam("lp")->gr_gid : 7;
    ASSERT_EQ(chown((root / "dev/bus/usb/001/005").c_str(), 0, lp), 0);
    chmod((root / "dev/bus/usb/001/005").c_str(), 0664);
    // The child may not open this node either, so its absence from the text shows that the class
    // decided, not the mode.
    chmod((root / "dev/bus/usb/001/006").c_str(), 0600);
    const std::string sys = (root / "sys").string();
    const std::string dev = (root / "dev").string();

    if (geteuid() == 0) {
        // Root may open anything: nothing to say.
        EXPECT_TRUE(UsbPrinterAccessProblems(sys, dev).empty());
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // A child gives up root so that the parent keeps it for the cleanup.
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            // Groups and gid go before the uid, since setuid takes away the right to change them.
            // A supplementary lp group left in place could open the node through its group bits.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            std::string text;
            for (const std::string& problem : UsbPrinterAccessProblems(sys, dev))
                text += problem + "\n";
            const ssize_t written = write(pipeFds[1], text.data(), text.size());
            // _exit keeps the child from running the rest of the test program or flushing buffers
            // copied by the fork.
            _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
        }
        // While the parent holds this write end, read never reports the end and the loop below
        // would hang.
        close(pipeFds[1]);
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_NE(text.find("permission denied on the printer's USB device /dev/bus/usb/001/005 (root:lp, mode 0664)"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("udev rule"), std::string::npos);
        EXPECT_EQ(text.find("001/006"), std::string::npos) << "not a printer";
    }
    std::filesystem::remove_all(root);
}

}  // namespace
