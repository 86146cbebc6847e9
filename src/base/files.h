#pragma once
// Files Zuvo reads or appends to, opened so that whatever stands at the path cannot hold the
// program up: opening never waits (a named pipe would wait for a writer or reader, a device for
// whatever it serves), and only a regular file is accepted. Every refusal says which file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zuvo {

// A file that could not be opened, read or written, or is no regular file. The message names it.
class FileRefused : public std::runtime_error {
public:
    FileRefused(const std::string& message, int error) : std::runtime_error(message), error_(error) {}
    // The system's error number; 0 when the file was refused for what it is (not a regular file,
    // too large).
    int error() const { return error_; }

private:
    int error_;
};

class RegularFile {
public:
    enum class Mode {
        read,
        append,  // created when missing (with the permissions the process's umask leaves)
    };

    // Throws FileRefused: "'PATH' is not a regular file (a named pipe)", "'PATH' cannot be opened: ...".
    static RegularFile open(const std::filesystem::path& path, Mode mode);
    // As open, but absent when nothing is at the path.
    static std::optional<RegularFile> open_if_exists(const std::filesystem::path& path, Mode mode);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    const std::filesystem::path& path() const { return path_; }
    // The size when it was opened.
    uint64_t size() const { return size_; }

    // The whole file. Throws FileRefused when it is larger than `max_bytes` (checked before
    // anything is read, and again while reading in case it grows) or cannot be read.
    std::string read_all(size_t max_bytes = std::numeric_limits<size_t>::max());
    // Appends all of `text`. Throws FileRefused when it cannot.
    void append(std::string_view text);

    // The descriptor, for a library that reads the file itself; the caller closes it after release.
    int descriptor() const { return fd_; }
    int release();

private:
    RegularFile(int fd, std::filesystem::path path, uint64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}
    int fd_ = -1;
    std::filesystem::path path_;
    uint64_t size_ = 0;
};

// "1 MiB", "300 KiB", "12 bytes": a byte count for messages.
std::string byte_size_text(uint64_t bytes);

}  // namespace zuvo
