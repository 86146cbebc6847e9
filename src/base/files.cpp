/*
 * Opens, reads and appends to regular files only, and turns failures into FileRefused with a
 * readable message. Opening checks the kind of the opened descriptor before handing out a
 * RegularFile, which then owns that descriptor until it is destroyed, moved from or released.
 * Reading is bounded by a limit from the caller. The POSIX and Windows halves differ in their
 * system calls but follow the same steps, and the ownership code at the end serves both.
 */
#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace zuvo {

namespace {

std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    text += path.string();
    text += '\'';
    return text;
}

// The error number travels in the exception so that callers can tell causes apart, as
// open_if_exists does with ENOENT. Refusals that have no system error behind them carry 0.
[[noreturn]] void refuse_error(const std::filesystem::path& path, const std::string& doing, int error) {
    throw FileRefused(quoted(path) + " cannot be " + doing + ": " + std::generic_category().message(error), error);
}

#ifndef _WIN32
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

void close_fd(int fd) { ::close(fd); }
#else
void close_fd(int fd) { ::_close(fd); }
#endif

}  // namespace

// Uses a larger unit only when it divides evenly, so the text is always exact: 1048576 gives "1
// MiB", 2048 gives "2 KiB", but 1536 gives "1536 bytes".
std::string byte_size_text(uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// Only a missing path gives an empty result; a folder, a pipe or a lack of permission still
// throws. Append mode creates a missing file, so there an empty result points to a missing folder
// in the path.
std::optional<RegularFile> RegularFile::open_if_exists(const std::filesystem::path& path, Mode mode) {
    try {
        return open(path, mode);
    } catch (const FileRefused& e) {
        if (e.error() == ENOENT) return std::nullopt;
        throw;
    }
}

#ifndef _WIN32

RegularFile RegularFile::open(const std::filesystem::path& path, Mode mode) {
    // O_NONBLOCK makes the open itself return at once whatever is there; O_NOCTTY keeps a terminal
    // at the path from becoming ours.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // With O_APPEND each write goes to the current end of the file, even when another process is
    // adding to it.
    flags |= mode == Mode::read ? O_RDONLY : (O_WRONLY | O_APPEND | O_CREAT);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Copied at once, because the stat below may overwrite errno.
        const int error = errno;
        // A pipe with no reader refuses a non-blocking writer: say what it is, not "no such device".
        struct stat st {};
        if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw FileRefused(quoted(path) + " is not a regular file (it is " + kind_of(st.st_mode) + ")", 0);
        refuse_error(path, "opened", error);
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer holds for the very file that was
    // opened even if the path has since been replaced.
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        close_fd(fd);
        refuse_error(path, "opened", error);
    }
    if (!S_ISREG(st.st_mode)) {
        close_fd(fd);
        throw FileRefused(quoted(path) + " is not a regular file (it is " + kind_of(st.st_mode) + ")", 0);
    }
    // From here on reads and writes wait as they do on any regular file.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return RegularFile(fd, path, static_cast<uint64_t>(st.st_size));
}

// Reads from the descriptor's current position to the end. The limit is inclusive: exactly
// max_bytes passes, one more is refused. It is checked twice, because size_ dates from the opening
// and the file may have grown since.
std::string RegularFile::read_all(size_t max_bytes) {
    auto too_large = [&] {
        return FileRefused(quoted(path_) + " is larger than " + byte_size_text(max_bytes), 0);
    };
    if (size_ > max_bytes) throw too_large();
    std::string text;
    text.reserve(static_cast<size_t>(size_));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse_error(path_, "read", errno);
        if (n == 0) return text;
        // Checked before appending, so the text never exceeds the limit.
        if (text.size() + static_cast<size_t>(n) > max_bytes) throw too_large();
        text.append(buf, static_cast<size_t>(n));
    }
}

// write may take only part of the text, so the loop carries on with the rest. If it throws midway,
// what was already written stays in the file.
void RegularFile::append(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse_error(path_, "written", errno);
        text.remove_prefix(static_cast<size_t>(n));
    }
}

#else  // _WIN32: no named pipes in the file system; checked by kind before and after opening.

RegularFile RegularFile::open(const std::filesystem::path& path, Mode mode) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw FileRefused(quoted(path) + " is not a regular file", 0);
    // Binary mode keeps Windows from translating line ends, so the bytes match those on other
    // systems.
    const int flags = _O_BINARY | _O_NOINHERIT | (mode == Mode::read ? _O_RDONLY : (_O_WRONLY | _O_APPEND | _O_CREAT));
    const int fd = ::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) refuse_error(path, "opened", errno);
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(fd);
        throw FileRefused(quoted(path) + " is not a regular file", 0);
    }
    return RegularFile(fd, path, static_cast<uint64_t>(st.st_size));
}

std::string RegularFile::read_all(size_t max_bytes) {
    auto too_large = [&] { return FileRefused(quoted(path_) + " is larger than " + byte_size_text(max_bytes), 0); };
    if (size_ > max_bytes) throw too_large();
    std::string text;
    char buf[65536];
    for (;;) {
        const int n = ::_read(fd_, buf, sizeof buf);
        if (n < 0) refuse_error(path_, "read", errno);
        if (n == 0) return text;
        if (text.size() + static_cast<size_t>(n) > max_bytes) throw too_large();
        text.append(buf, static_cast<size_t>(n));
    }
}

void RegularFile::append(std::string_view text) {
    while (!text.empty()) {
        // _write reports its count as an int, so each piece is capped at 2^30 bytes to keep the
        // result in range.
        const int n = ::_write(fd_, text.data(), static_cast<unsigned>(std::min<size_t>(text.size(), 1u << 30)));
        if (n < 0) refuse_error(path_, "written", errno);
        text.remove_prefix(static_cast<size_t>(n));
    }
}

#endif

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    // Without this check, moving an object onto itself would close its own descriptor.
    if (this != &other) {
        if (fd_ >= 0) close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        size_ = other.size_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) close_fd(fd_);
}

// The caller must close the descriptor from now on; this object holds -1 and can no longer read or
// write.
int RegularFile::release() { return std::exchange(fd_, -1); }

}  // namespace zuvo
