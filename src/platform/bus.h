// The "KORVEL" broadcast: the IDE and every running interpreter exchange two 32-bit
// values (as Win32 wparam and lparam of a registered message broadcast to all top-level
// windows). Each participant binds a datagram socket <pid>.sock in the per-user private
// directory; a broadcast goes to every socket there but the sender's own, and sockets
// whose owner has gone are removed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/message.h"

namespace korvel::platform {

class MessageBus {
  public:
    MessageBus() = default;
    ~MessageBus();
    MessageBus(const MessageBus&) = delete;
    MessageBus& operator=(const MessageBus&) = delete;

    // Binds this process's socket in `dir` (the private directory when empty; the
    // environment variable KORVEL_BUS_DIR overrides it). `name` defaults to "<pid>".
    bool Open(const std::string& dir = {}, const std::string& name = {});
    void Close();
    bool is_open() const { return fd_ >= 0; }

    // Sends to every other participant. Returns how many received it.
    int Broadcast(uint32_t wparam, uint32_t lparam);
    // Moves received broadcasts into the queue as kKorvel messages. Non-blocking.
    void Poll(MessageQueue& queue);
    // Receives one broadcast, waiting at most `timeout_ms`; false when none came.
    bool Receive(uint32_t& wparam, uint32_t& lparam, int timeout_ms);

    const std::string& directory() const { return dir_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::string dir_;
    std::string path_;
};

}  // namespace korvel::platform
