/*
 * Implements MessageBus over Unix datagram sockets that share one directory. Open binds a socket
 * file in that directory, and Close removes it again. Broadcast lists the directory and sends a
 * 12-byte little-endian packet (magic, wparam, lparam) to every other ".sock" file in it. Receive
 * and Poll read packets from this process's own socket and keep only those that carry the magic.
 */
#include "platform/bus.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "platform/tempdir.h"

namespace korvel::platform {

namespace {

constexpr size_t kPacketSize = 12;       // magic, wparam, lparam
constexpr uint32_t kMagic = 0x5652424B;  // "KBRV"

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path plus its terminating NUL must fit in sun_path; a longer path fails Open or is
    // skipped by Broadcast.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

MessageBus::~MessageBus() {
    Close();
}

bool MessageBus::Open(const std::string& dir, const std::string& name) {
    Close();
    // A non-empty KORVEL_BUS_DIR takes precedence over the `dir` argument.
    if (const char* env = std::getenv("KORVEL_BUS_DIR"); env && *env) {
        dir_ = env;
    } else {
        dir_ = dir.empty() ? TempDir() : dir;
    }
    if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
    ::mkdir(dir_.c_str(), 0700);
    path_ = dir_ + (name.empty() ? std::to_string(::getpid()) : name) + ".sock";
    sockaddr_un addr;
    if (!FillAddress(path_, addr)) return false;
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    ::unlink(path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    ::chmod(path_.c_str(), 0600);
    return true;
}

void MessageBus::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
        fd_ = -1;
    }
}

int MessageBus::Broadcast(uint32_t wparam, uint32_t lparam) {
    if (fd_ < 0) return 0;
    uint8_t packet[kPacketSize];
    StoreLE32(packet, kMagic);
    StoreLE32(packet + 4, wparam);
    StoreLE32(packet + 8, lparam);
    DIR* d = ::opendir(dir_.c_str());
    if (!d) return 0;
    int sent = 0;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // Requiring at least 6 characters leaves at least one character before ".sock".
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
        std::string path = dir_ + name;
        if (path == path_) continue;
        sockaddr_un addr;
        if (!FillAddress(path, addr)) continue;
        ssize_t n = ::sendto(fd_, packet, sizeof packet, MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (n == static_cast<ssize_t>(sizeof packet)) {
            ++sent;
        } else if (n < 0 && errno == ECONNREFUSED) {
            // Nobody listens there any more: the participant ended without cleaning up.
            ::unlink(path.c_str());
        }
    }
    ::closedir(d);
    return sent;
}

bool MessageBus::Receive(uint32_t& wparam, uint32_t& lparam, int timeout_ms) {
    if (fd_ < 0) return false;
    for (;;) {
        uint8_t packet[kPacketSize];
        ssize_t n = ::recv(fd_, packet, sizeof packet, 0);
        // Only a datagram of exactly 12 bytes whose first word is the magic is accepted.
        if (n == static_cast<ssize_t>(sizeof packet) && LoadLE32(packet) == kMagic) {
            wparam = LoadLE32(packet + 4);
            lparam = LoadLE32(packet + 8);
            return true;
        }
        if (n >= 0) continue;  // a foreign or short datagram: drop it
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // A timeout of zero or less makes Receive non-blocking.
        if (timeout_ms <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        // After a single poll, the loop reads again; if that read is empty, Receive returns false
        // instead of waiting a second time.
        timeout_ms = 0;  // one wait; then take what arrived
    }
}

void MessageBus::Poll(MessageQueue& queue) {
    uint32_t w, l;
    while (Receive(w, l, 0))
        queue.Post({MessageType::kKorvel, w, l, 0, 0});
}

}  // namespace korvel::platform
