#include "tools/qx70ctl/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Reason(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, std::string& error)
{
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = Reason("cannot create a file beside", path);
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = Reason("cannot write", temp);
            ok = false;
        } else {
            done += static_cast<std::size_t>(written);
        }
    }
    if (ok && (::fchmod(fd, NewFileMode()) != 0 || ::fsync(fd) != 0)) {
        error = Reason("cannot finish", temp);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = Reason("cannot finish", temp);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = Reason("cannot write", path);
        ok = false;
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool ReadBackupFile(const std::string& path, std::vector<std::uint8_t>& data, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = Reason("cannot open", path);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        ::close(fd);
        return false;
    }
    data.clear();
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = Reason("cannot read", path);
            ::close(fd);
            return false;
        }
        if (count == 0)
            break;
        if (data.size() + static_cast<std::size_t>(count) > kMaxBackupFileSize) {
            error = path + ": larger than any settings backup (over " + std::to_string(kMaxBackupFileSize) + " bytes)";
            ::close(fd);
            return false;
        }
        data.insert(data.end(), chunk, chunk + count);
    }
    ::close(fd);
    return true;
}
