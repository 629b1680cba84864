#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bus.h"
#include "temp_tree.h"

namespace korvel::platform {
namespace {

TEST(MessageBus, BroadcastReachesEveryOtherParticipant) {
    testing::TempTree dir;
    MessageBus a, b, c;
    ASSERT_TRUE(a.Open(dir.root(), "a"));
    ASSERT_TRUE(b.Open(dir.root(), "b"));
    ASSERT_TRUE(c.Open(dir.root(), "c"));
    EXPECT_EQ(a.Broadcast(3010 + (1u << 16), 42), 2);
    for (MessageBus* p : {&b, &c}) {
        uint32_t w = 0, l = 0;
        ASSERT_TRUE(p->Receive(w, l, 100));
        EXPECT_EQ(w, 3010u + (1u << 16));
        EXPECT_EQ(l, 42u);
    }
    uint32_t w, l;
    EXPECT_FALSE(a.Receive(w, l, 0));  // not to itself

    MessageQueue q;
    b.Broadcast(64002, 0);
    c.Poll(q);
    Message m;
    ASSERT_TRUE(q.Peek(m, true));
    EXPECT_EQ(m.type, MessageType::kKorvel);
    EXPECT_EQ(m.wparam, 64002u);
}

TEST(MessageBus, StaleSocketsOfEndedParticipantsAreRemoved) {
    testing::TempTree dir;
    MessageBus a;
    ASSERT_TRUE(a.Open(dir.root(), "a"));
    // A participant that crashed leaves its socket file behind: nobody listens there.
    MessageBus dead;
    ASSERT_TRUE(dead.Open(dir.root(), "dead"));
    std::string dead_path = dir.root() + "/dead.sock";
    std::filesystem::path keep = std::filesystem::path(dir.root()) / "keep.sock";
    std::filesystem::rename(dead_path, keep);  // the name stays, the listener is now elsewhere
    dead.Close();                              // closes the socket; keep.sock is stale
    EXPECT_TRUE(std::filesystem::exists(keep));
    a.Broadcast(1, 2);
    EXPECT_FALSE(std::filesystem::exists(keep));
}

}  // namespace
}  // namespace korvel::platform
