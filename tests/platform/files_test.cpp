// Files Zuvo reads or appends to: whatever else stands at the path is refused at once, naming it.
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/files.h"
#include "test_util.h"

namespace zuvo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Mode = RegularFile::Mode;

// The path in single quotes, as the messages show it; appended piece by piece, since GCC 12
// warns falsely (-Wrestrict) on "'" + std::string.
std::string in_quotes(const fs::path& path) {
    std::string text = "'";
    text += path.string();
    text += '\'';
    return text;
}

std::string refusal(const fs::path& path, Mode mode) {
    try {
        RegularFile::open(path, mode);
    } catch (const FileRefused& e) {
        return e.what();
    }
    return "";
}

// Nothing here may wait: a named pipe with no program at its other end, a device, a socket.
TEST(RegularFile, AnythingButARegularFileIsRefusedAtOnceInBothModes) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe", dir / "link");
    fs::create_directory(dir / "folder");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (dir / "sock").string();
    std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct Case {
        fs::path path;
        Mode mode;
        std::string kind;
    } cases[] = {
        {dir / "pipe", Mode::read, "a named pipe"},   {dir / "pipe", Mode::append, "a named pipe"},
        {dir / "link", Mode::read, "a named pipe"},   {dir / "link", Mode::append, "a named pipe"},
        {dir / "folder", Mode::read, "a folder"},      {"/dev/zero", Mode::read, "a character device"},
        {"/dev/null", Mode::append, "a character device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + (c.mode == Mode::read ? " read" : " append"));
        EXPECT_EQ(refusal(c.path, c.mode), in_quotes(c.path) + " is not a regular file (it is " + c.kind + ")");
    }
    // A socket cannot even be opened; the refusal still says what it is.
    EXPECT_EQ(refusal(dir / "sock", Mode::read), in_quotes(sock_path) + " is not a regular file (it is a socket)");
    ::close(sock);
    // A folder in append mode.
    EXPECT_THAT(refusal(dir / "folder", Mode::append), HasSubstr(in_quotes(dir / "folder") + " cannot be opened"));
}

TEST(RegularFile, ReadsAppendsAndBoundsWhatItReads) {
    test::TempDir dir;
    const fs::path file = dir / "notes.txt";
    EXPECT_FALSE(RegularFile::open_if_exists(file, Mode::read));
    EXPECT_THAT(refusal(file, Mode::read), HasSubstr("cannot be opened: No such file or directory"));

    RegularFile::open(file, Mode::append).append("first\n");  // made when missing
    {
        auto out = RegularFile::open(file, Mode::append);
        EXPECT_EQ(out.size(), 6u);
        out.append("second\n");
    }
    EXPECT_EQ(RegularFile::open(file, Mode::read).read_all(), "first\nsecond\n");
    EXPECT_EQ(RegularFile::open(file, Mode::read).read_all(13), "first\nsecond\n");
    try {
        RegularFile::open(file, Mode::read).read_all(12);
        ADD_FAILURE() << "read a file over its bound";
    } catch (const FileRefused& e) {
        EXPECT_EQ(std::string(e.what()), "'" + file.string() + "' is larger than 12 bytes");
        EXPECT_EQ(e.error(), 0);
    }
    EXPECT_EQ(byte_size_text(1024 * 1024), "1 MiB");
}

}  // namespace
}  // namespace zuvo
