/*
 * Changes single settings in a key=value file while leaving the user's other lines as they were:
 * the text is cut into lines, only those of the changed keys are rewritten, and the result
 * replaces the file by a rename. update_settings_file is the full path: follow links, lock, read,
 * apply, check, replace. On POSIX systems the lock comes before the read, since two programs that
 * read the same old text would each undo the other's change. Failures are thrown as exceptions,
 * and the settings file itself is not touched before the rename.
 */
#include "core/settings_file.h"

#include "base/text.h"
#include "base/files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zuvo {

namespace {

// Body and end joined give back the original bytes, so a file with mixed line endings keeps them.
struct Line {
    std::string body;  // without its ending
    std::string end;   // "\n", "\r\n" or "" for a last line without one
};

// "a=1\r\nb=2" gives {"a=1", "\r\n"} and {"b=2", ""}. Empty text gives no lines, and a final
// newline adds no empty line after it.
std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back({std::string(text.substr(start)), ""});
            break;
        }
        // The nl > start test keeps an empty first line from reading before the start of the text.
        size_t body_end = (nl > start && text[nl - 1] == '\r') ? nl - 1 : nl;
        lines.push_back({std::string(text.substr(start, body_end - start)), std::string(text.substr(body_end, nl + 1 - body_end))});
        start = nl + 1;
    }
    return lines;
}

// The key is written as it is in front of '=', so a '=', '#' or line break in it would read back
// as something else.
bool plain_key(const std::string& key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// The line with its value replaced; the indentation and the spelling of "key =" stay.
std::string with_value(const std::string& body, const std::string& value) {
    // The body must hold a '='; apply_settings_changes passes only lines in which
    // settings_line_key found a key. "  a = old" with "new" becomes "  a = new".
    size_t eq = body.find('=');
    size_t v = eq + 1;
    while (v < body.size() && (body[v] == ' ' || body[v] == '\t')) ++v;
    return body.substr(0, v) + value;
}

// The error number is a parameter because clean-up calls made before this one may overwrite errno.
[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::generic_category().message(error));
}

namespace fs = std::filesystem;

// Where a save writes: the file itself, or the end of its chain of symbolic links, which need
// not exist yet (the reader takes a link to nothing for no file, so Save makes it).
fs::path save_target(const fs::path& file) {
    fs::path p = file;
    // The bound ends links that point at each other in a circle.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(p, ec)) return p;
        fs::path next = fs::read_symlink(p, ec);
        if (ec) throw std::runtime_error("Could not save " + file.string() + ": " + ec.message());
        // A relative link counts from the folder that holds it, not from the working directory.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    throw std::runtime_error("Could not save " + file.string() + ": too many levels of symbolic links");
}

// A rename needs write permission on the folder only, so without this check a save would replace a
// read-only file. A target that does not exist yet passes.
void check_target(const fs::path& target, std::string_view text) {
    if (text.size() > kMaxSettingsFileBytes)
        throw std::runtime_error("'" + target.string() + "' would be larger than 1 MiB, and start-up refuses a " +
                                 "larger settings file; shorten the longest values");
#ifndef _WIN32
    struct stat st {};
    // The mode bit is tested as well as access(), which lets root write even to a file of mode
    // 0444.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ((st.st_mode & S_IWUSR) == 0 || ::access(target.c_str(), W_OK) != 0))
        throw std::runtime_error("'" + target.string() + "' is write-protected, so Save leaves it as it is; " +
                                 "make it writable (chmod u+w) to save from here");
#else
    std::error_code ec;
    auto st = fs::status(target, ec);
    if (!ec && fs::is_regular_file(st) && (st.permissions() & fs::perms::owner_write) == fs::perms::none)
        throw std::runtime_error("'" + target.string() + "' is write-protected, so Save leaves it as it is");
#endif
}

// Held from a save's read to its rename. A file of its own beside the settings file, since every
// save replaces the settings file itself (a lock on it would stay with the old one).
class SaveLock {
public:
    explicit SaveLock(const fs::path& target) {
#ifndef _WIN32
        const std::string what = "Could not save " + target.string();
        const fs::path path = target.parent_path() / (target.filename().string() + ".lock");
        // O_CLOEXEC keeps a started child program from inheriting the descriptor and with it the
        // lock; O_NOFOLLOW refuses a symbolic link under the lock's name.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR);
        if (fd_ < 0) fail(what, errno);
        struct stat st {};
        // A constructor that throws gets no destructor call, so each failure from here on closes
        // fd_ itself.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw std::runtime_error(what + ": '" + path.string() + "' is not a regular file; remove it");
        }
        // A save takes milliseconds; the wait is bounded so that the window never hangs on a lock
        // a stuck program holds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            // EWOULDBLOCK means another holder and EINTR a signal; both lead to another try until
            // the deadline.
            if (error != EWOULDBLOCK && error != EINTR) {
                ::close(fd_);
                fail(what, error);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd_);
                throw std::runtime_error(what + ": another program has been saving it for 2 s; try again");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
#else
        (void)target;
#endif
    }
    // Closing the descriptor releases the lock. The lock file stays: if it were deleted, one
    // program could hold the old file while another locks a new one of the same name.
    ~SaveLock() {
#ifndef _WIN32
        ::close(fd_);
#endif
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

private:
    int fd_ = -1;
};

// The temporary file lies in the target's folder because a rename works only within one file
// system. On POSIX a reader finds either the whole old file or the whole new one.
void replace_file(const fs::path& target, std::string_view text) {
    const std::string what = "Could not save " + target.string();
#ifndef _WIN32
    std::string temp = (target.parent_path() / (target.filename().string() + ".XXXXXX")).string();
    // mkstemp writes the chosen name over the XXXXXX, so from here temp is the file's real name.
    int fd = ::mkstemp(temp.data());  // made with mode 0600
    if (fd < 0) fail(what, errno);
    auto give_up = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail(what, error);
    };
    // The saved file is open to its owner alone, whatever mode the old one had; secrets may stand
    // in it.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) give_up(errno);
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop goes on from what is done.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) give_up(errno);
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the settings name on an
    // incomplete file.
    if (::fsync(fd) != 0) give_up(errno);
    // close can still report a write error. give_up is not used here, as it would close the
    // descriptor a second time.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        fail(what, error);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        fail(what, error);
    }
    // The rename itself reaches the disk with the folder.
    int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    // The new file is already in place, so a failure here is not reported.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#else
    std::filesystem::path temp = target;
    temp += ".new";
    {
        // Binary mode keeps the line endings as given, and the block closes the stream before the
        // rename, which Windows may refuse for an open file.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) throw std::runtime_error(what);
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw std::runtime_error(what);
    }
#endif
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view line) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (line.substr(0, bom.size()) == bom) line.remove_prefix(bom.size());
    return line;
}

// "  a = 1" gives "a". Blank lines, comments, [section] lines and lines without '=' give nothing,
// so an edit passes them through unchanged.
std::optional<std::string> settings_line_key(std::string_view line) {
    std::string t = trim(without_byte_order_mark(line));
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') return std::nullopt;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return trim(std::string_view(t).substr(0, eq));
}

// Each change is one pass over the lines. With a value, the key's last line is rewritten and
// earlier duplicates go: "a=1\na=2\n" with a set to 3 becomes "a=3\n". Without a value, all the
// key's lines go.
std::string apply_settings_changes(std::string_view text, const std::vector<SettingsChange>& changes) {
    std::vector<Line> lines = split_lines(text);
    // Added lines follow the first line's ending; an empty file gets "\n".
    const std::string ending = (!lines.empty() && lines.front().end == "\r\n") ? "\r\n" : "\n";
    for (const auto& [key, value] : changes) {
        if (!plain_key(key)) throw std::invalid_argument("a setting name must be letters, digits and underscores");
        // A line break would turn the rest of the value into a line of its own, read as another
        // setting. The message names the key but not the value.
        if (value && value->find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("the value of " + key + " holds a line break");
        // A value is read back trimmed: white space at its ends would not survive the round trip.
        std::string v = value ? trim(*value) : std::string();
        std::optional<size_t> last;
        for (size_t i = 0; i < lines.size(); ++i)
            if (settings_line_key(lines[i].body) == key) last = i;
        std::vector<Line> out;
        out.reserve(lines.size() + 1);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (settings_line_key(lines[i].body) != key) {
                out.push_back(std::move(lines[i]));
            } else if (value && i == *last) {
                out.push_back({with_value(lines[i].body, v), lines[i].end});
            }
        }
        if (value && !last) {
            // Without this, adding b=2 after a last line "a=1" would give "a=1b=2".
            if (!out.empty() && out.back().end.empty()) out.back().end = ending;
            out.push_back({key + "=" + v, ending});
        }
        lines = std::move(out);
    }
    std::string result;
    for (const auto& l : lines) result += l.body + l.end;
    return result;
}

// A missing file reads as empty text, so a first save starts from nothing.
std::string read_settings_text(const std::filesystem::path& file) {
    try {
        auto opened = RegularFile::open_if_exists(file, RegularFile::Mode::read);
        return opened ? opened->read_all(kMaxSettingsFileBytes) : std::string();
    } catch (const FileRefused& e) {
        throw std::runtime_error(std::string("Could not read the settings file: ") + e.what());
    }
}

// Makes the checks of a save without taking the lock or writing anything.
void check_settings_save(const std::filesystem::path& file, std::string_view text) {
    check_target(save_target(file), text);
}

void save_settings_text(const std::filesystem::path& file, std::string_view text) {
    // The lock's name comes from the resolved target, so saves through different links to one file
    // share one lock.
    const fs::path target = save_target(file);
    check_target(target, text);
    SaveLock lock(target);
    replace_file(target, text);
}

std::string update_settings_file(const std::filesystem::path& file, const std::vector<SettingsChange>& changes) {
    const fs::path target = save_target(file);
    SaveLock lock(target);
    std::string text = apply_settings_changes(read_settings_text(target), changes);
    // The size is known only once the changes are in, so this check comes after the read, under
    // the lock.
    check_target(target, text);
    replace_file(target, text);
    return text;
}

}  // namespace zuvo
