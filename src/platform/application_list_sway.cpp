// The open windows from sway's IPC socket (i3's protocol: "i3-ipc", payload length, message type,
// then JSON), asked for afresh each time.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/application_list.h"
#include "platform/factories.h"

namespace zuvo {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr uint32_t kGetTree = 4;
constexpr int kTimeoutMs = 2000;
// A tree of thousands of windows is well under this; anything bigger is no answer of a compositor.
constexpr uint32_t kMaxReply = 64u << 20;

// Walks the tree depth first, adding a window before its children and tiled children before
// floating ones. A null or empty app_id falls through to the X11 class, so a node adds at most one
// name; nodes with neither are still searched for children. Repeated names are kept.
void collect(const nlohmann::json& node, std::vector<std::string>& names) {
    if (!node.is_object()) return;
    auto app_id = node.find("app_id");
    if (app_id != node.end() && app_id->is_string() && !app_id->get<std::string>().empty()) {
        names.push_back(app_id->get<std::string>());
    } else if (auto props = node.find("window_properties"); props != node.end() && props->is_object()) {
        auto cls = props->find("class");
        if (cls != props->end() && cls->is_string() && !cls->get<std::string>().empty())
            names.push_back(cls->get<std::string>());
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        auto list = node.find(children);
        if (list != node.end() && list->is_array())
            for (const auto& child : *list) collect(child, names);
    }
}

class SwayApplications : public ApplicationList {
public:
    explicit SwayApplications(std::string socket_path) : socket_path_(std::move(socket_path)) {}

    std::vector<std::string> open_applications() override { return parse_sway_tree(ask(kGetTree)); }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw PlatformError("The compositor's window list could not be read (" + what + ").");
    }

    // Moves exactly `size` bytes or throws, since a stream socket may deliver less per call: 10000
    // bytes could arrive as 4096, 4096 and 1808. The time limit applies to each wait, not to the
    // whole transfer. A size of 0 returns at once.
    void transfer(int fd, char* data, size_t size, bool sending) const {
        size_t done = 0;
        while (done < size) {
            pollfd p{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
            int ready = ::poll(&p, 1, kTimeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) fail("no answer in time");
            // MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise
            // SIGPIPE could end the program.
            ssize_t n = sending ? ::send(fd, data + done, size - done, MSG_NOSIGNAL) : ::read(fd, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(n == 0 ? "the connection closed" : std::strerror(errno));
            done += static_cast<size_t>(n);
        }
    }

    std::string ask(uint32_t type) const {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The >= keeps room for the terminating zero, which the copy below includes.
        if (socket_path_.size() >= sizeof addr.sun_path) fail("the socket path is too long");
        std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) fail(std::strerror(errno));
        // Closes the socket on every way out, including the exceptions thrown by fail().
        struct Close {
            int fd;
            ~Close() { ::close(fd); }
        } close_fd{fd};
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail(std::strerror(errno));
        // The 14 bytes are 6 of magic, 4 of length and 4 of type. The integers go through memcpy
        // in the machine's byte order, as offsets 6 and 10 need not be aligned. The request has no
        // payload, hence length 0; the same buffer then receives the reply's header.
        char header[14];
        std::memcpy(header, kMagic, 6);
        uint32_t length = 0;
        std::memcpy(header + 6, &length, 4);
        std::memcpy(header + 10, &type, 4);
        transfer(fd, header, sizeof header, true);
        transfer(fd, header, sizeof header, false);
        if (std::memcmp(header, kMagic, 6) != 0) fail("not an i3-ipc answer");
        std::memcpy(&length, header + 6, 4);
        // Checked before the string is allocated, because the length comes from the other side.
        // Exactly 67108864 bytes still passes.
        if (length > kMaxReply) fail("an answer too large");
        std::string reply(length, '\0');
        transfer(fd, reply.data(), reply.size(), false);
        return reply;
    }

    std::string socket_path_;
};

}  // namespace

std::vector<std::string> parse_sway_tree(const std::string& json) {
    // The false argument makes malformed JSON come back as a discarded value instead of a parse
    // exception, so callers see only PlatformError for it. An empty object is a valid tree and
    // yields no names.
    nlohmann::json tree = nlohmann::json::parse(json, nullptr, false);
    if (tree.is_discarded() || !tree.is_object()) throw PlatformError("The compositor's window list is not a tree.");
    std::vector<std::string> names;
    collect(tree, names);
    return names;
}

std::shared_ptr<ApplicationList> make_sway_application_list(std::string socket_path) {
    return std::make_shared<SwayApplications>(std::move(socket_path));
}

}  // namespace zuvo
