/*
 * Checks MessageQueue, the fixed-capacity ring of window messages, and the helpers that pack key
 * and wheel parameters in the Win32 layout. The owner posts with Post and takes messages with
 * Peek, which either leaves or removes the head. Other threads post through PostFromThread into a
 * separate ring of kThreadCapacity, whose messages reach the owner in posting order. Beyond
 * first-in first-out order, the queue merges consecutive mouse moves and keeps at most one paint
 * pending. It also holds quit apart, so quit comes last and survives a full ring.
 */
#include "platform/message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korvel::platform {
namespace {

// The builders fill type, wparam, lparam, x and y, in that order.
Message Key(uint32_t vk) {
    return Message{MessageType::kKeyDown, vk, 0, 0, 0};
}
Message Move(int x, int y) {
    return Message{MessageType::kMouseMove, 0, 0, x, y};
}
Message Paint() {
    return Message{MessageType::kPaint, 0, 0, 0, 0};
}

// Removes messages with Peek(m, true) until it reports none, and returns them in delivery order.
std::vector<Message> DrainAll(MessageQueue& q) {
    std::vector<Message> out;
    Message m;
    while (q.Peek(m, true)) {
        out.push_back(m);
    }
    return out;
}

TEST(MessageQueueTest, DeliversInPostingOrderAndPeekWithoutRemoveKeepsTheMessage) {
    MessageQueue q;
    Message m{MessageType::kChar, 0, 0, 0, 0};
    EXPECT_FALSE(q.Peek(m, false));
    EXPECT_EQ(m.type, MessageType::kChar) << "an empty peek must leave the output alone";
    EXPECT_TRUE(q.Empty());

    ASSERT_TRUE(q.Post(Key('A')));
    ASSERT_TRUE(q.Post(Message{MessageType::kLButtonDown, kMkLButton, 0, 10, 20}));
    ASSERT_TRUE(q.Post(Key('B')));

    // Peeking twice without removal returns the same head and leaves Size at 3.
    ASSERT_TRUE(q.Peek(m, false));
    EXPECT_EQ(m.wparam, uint32_t{'A'});
    ASSERT_TRUE(q.Peek(m, false));
    EXPECT_EQ(m.wparam, uint32_t{'A'});
    EXPECT_EQ(q.Size(), 3u);

    auto all = DrainAll(q);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].wparam, uint32_t{'A'});
    EXPECT_EQ(all[1].type, MessageType::kLButtonDown);
    EXPECT_EQ(all[1].x, 10);
    EXPECT_EQ(all[1].y, 20);
    EXPECT_EQ(all[2].wparam, uint32_t{'B'});
    EXPECT_TRUE(q.Empty());
}

TEST(MessageQueueTest, FullQueueRefusesPostsUntilSpaceIsFreed) {
    MessageQueue q;
    for (uint32_t i = 0; i < MessageQueue::kCapacity; ++i) {
        ASSERT_TRUE(q.Post(Key(i)));
    }
    // A full ring refuses the post and keeps its count; the refused message is not queued.
    EXPECT_FALSE(q.Post(Key(99999)));
    EXPECT_EQ(q.Size(), MessageQueue::kCapacity);

    Message m;
    ASSERT_TRUE(q.Peek(m, true));
    EXPECT_EQ(m.wparam, 0u);
    // Taking one head frees exactly one slot, so this key fits and the next post fails again; the
    // survivors are 1..kCapacity, which is why the check below expects i + 1.
    EXPECT_TRUE(q.Post(Key(MessageQueue::kCapacity)));
    EXPECT_FALSE(q.Post(Key(99999)));

    // Order survives the wrap-around of the ring.
    auto all = DrainAll(q);
    ASSERT_EQ(all.size(), MessageQueue::kCapacity);
    for (uint32_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].wparam, i + 1);
    }
}

TEST(MessageQueueTest, ManyRoundsThroughTheRingKeepOrder) {
    MessageQueue q;
    uint32_t next_in = 0, next_out = 0;
    Message m;
    // Each round posts 500 and takes 450, a net gain of 50. After nine rounds 450 remain, so the
    // tenth round peaks at 950 pending, while head and tail wrap the ring many times.
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 500; ++i) {
            ASSERT_TRUE(q.Post(Key(next_in++)));
        }
        for (int i = 0; i < 450; ++i) {
            ASSERT_TRUE(q.Peek(m, true));
            ASSERT_EQ(m.wparam, next_out++);
        }
    }
    while (q.Peek(m, true)) {
        ASSERT_EQ(m.wparam, next_out++);
    }
    EXPECT_EQ(next_out, next_in);
}

// Only a move posted right after a move replaces it; the key between the third and fourth move
// keeps Move(4, 4) as a separate message.
TEST(MessageQueueTest, ConsecutiveMouseMovesCollapseToTheLatest) {
    MessageQueue q;
    q.Post(Move(1, 1));
    q.Post(Move(2, 2));
    q.Post(Move(3, 3));
    q.Post(Key('K'));
    q.Post(Move(4, 4));
    auto all = DrainAll(q);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].x, 3);
    EXPECT_EQ(all[1].type, MessageType::kKeyDown);
    EXPECT_EQ(all[2].x, 4);
}

TEST(MessageQueueTest, MouseMoveStillCollapsesWhenTheQueueIsFull) {
    MessageQueue q;
    for (uint32_t i = 0; i + 1 < MessageQueue::kCapacity; ++i) {
        q.Post(Key(i));
    }
    // kCapacity - 1 keys plus this move fill the ring; the next move still succeeds because it
    // replaces the queued tail, but a key is refused.
    ASSERT_TRUE(q.Post(Move(1, 1)));
    EXPECT_TRUE(q.Post(Move(5, 6)));
    EXPECT_FALSE(q.Post(Key(0)));
    auto all = DrainAll(q);
    EXPECT_EQ(all.back().x, 5);
    EXPECT_EQ(all.back().y, 6);
}

// A second paint while one is queued is dropped, and the queued paint keeps its earlier place
// ahead of the key.
TEST(MessageQueueTest, AtMostOnePaintIsPending) {
    MessageQueue q;
    q.Post(Paint());
    q.Post(Key('A'));
    q.Post(Paint());
    auto all = DrainAll(q);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].type, MessageType::kPaint);
    EXPECT_EQ(all[1].type, MessageType::kKeyDown);

    // Once taken, a new paint is queued again.
    q.Post(Paint());
    EXPECT_EQ(DrainAll(q).size(), 1u);
}

TEST(MessageQueueTest, QuitComesAfterQueuedMessagesAndIsNeverLost) {
    MessageQueue q;
    for (uint32_t i = 0; i < MessageQueue::kCapacity; ++i) {
        q.Post(Key(i));
    }
    // Quit is accepted with the ring full, waits behind all kCapacity keys, and carries its code
    // in wparam.
    EXPECT_TRUE(q.Post(Message{MessageType::kQuit, 7, 0, 0, 0}));

    Message m;
    for (uint32_t i = 0; i < MessageQueue::kCapacity; ++i) {
        ASSERT_TRUE(q.Peek(m, true));
        ASSERT_EQ(m.type, MessageType::kKeyDown);
    }
    ASSERT_TRUE(q.Peek(m, false));
    EXPECT_EQ(m.type, MessageType::kQuit);
    ASSERT_TRUE(q.Peek(m, true));
    EXPECT_EQ(m.type, MessageType::kQuit);
    EXPECT_EQ(m.wparam, 7u);
    // Quit is delivered once; after it the queue is empty.
    EXPECT_FALSE(q.Peek(m, true));
}

TEST(MessageQueueTest, ClearDropsEverythingIncludingQuitAndThreadPosts) {
    MessageQueue q;
    q.Post(Key('A'));
    q.Post(Paint());
    q.PostQuit(0);
    q.PostFromThread(Key('B'));
    // Clear empties the main ring, the thread ring and the pending quit.
    q.Clear();
    EXPECT_TRUE(q.Empty());
    Message m;
    EXPECT_FALSE(q.Peek(m, true));
    // The paint flag went with it.
    q.Post(Paint());
    EXPECT_EQ(DrainAll(q).size(), 1u);
}

TEST(MessageQueueTest, ThreadPostsArriveInOrderBeforeLaterOwnerPosts) {
    MessageQueue q;
    std::thread t([&] {
        for (uint32_t i = 0; i < 10; ++i) {
            ASSERT_TRUE(q.PostFromThread(Key(100 + i)));
        }
    });
    t.join();
    // Empty already counts messages still in the thread ring, before any Peek has moved them.
    EXPECT_FALSE(q.Empty());
    // This owner post is delivered after all ten thread messages.
    q.Post(Key(1));

    auto all = DrainAll(q);
    ASSERT_EQ(all.size(), 11u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(all[i].wparam, 100 + i);
    }
    EXPECT_EQ(all[10].wparam, 1u);
}

TEST(MessageQueueTest, ThreadSideRingHasAFixedCapacity) {
    MessageQueue q;
    for (uint32_t i = 0; i < MessageQueue::kThreadCapacity; ++i) {
        ASSERT_TRUE(q.PostFromThread(Key(i)));
    }
    // With kThreadCapacity messages waiting, the thread ring refuses more until the owner's next
    // Peek.
    EXPECT_FALSE(q.PostFromThread(Key(999)));
    Message m;
    ASSERT_TRUE(q.Peek(m, true));  // drains the side ring into the main ring
    EXPECT_EQ(m.wparam, 0u);
    EXPECT_TRUE(q.PostFromThread(Key(999)));
}

TEST(MessageQueueTest, ThreadPostsWaitWhileTheMainRingIsFull) {
    MessageQueue q;
    for (uint32_t i = 0; i < MessageQueue::kCapacity; ++i) {
        q.Post(Key(i));
    }
    // With the main ring full, thread posts are still accepted. They come out after the kCapacity
    // keys and in order, with the quit last and its code 3.
    ASSERT_TRUE(q.PostFromThread(Key(5000)));
    ASSERT_TRUE(q.PostFromThread(Message{MessageType::kQuit, 3, 0, 0, 0}));
    auto all = DrainAll(q);
    ASSERT_EQ(all.size(), MessageQueue::kCapacity + 2);
    EXPECT_EQ(all[MessageQueue::kCapacity].wparam, 5000u);
    EXPECT_EQ(all.back().type, MessageType::kQuit);
    EXPECT_EQ(all.back().wparam, 3u);
}

TEST(MessageQueueTest, ConcurrentThreadPostsLoseNothingTheyReportedAccepted) {
    MessageQueue q;
    constexpr int kThreads = 4, kPerThread = 2000;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread retries a refused post after yielding, so every message is in the end
        // accepted while the owner drains at the same time.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                uint32_t v = static_cast<uint32_t>(t * kPerThread + i);
                while (!q.PostFromThread(Key(v))) {
                    std::this_thread::yield();
                }
                accepted.fetch_add(1);
            }
        });
    }
    std::vector<int> last(kThreads, -1);
    int received = 0;
    Message m;
    // The owner spins on Peek until all 8000 messages arrive. A value v decodes to thread v / 2000
    // and index v % 2000; for example 4001 is index 1 of thread 2.
    while (received < kThreads * kPerThread) {
        if (!q.Peek(m, true)) continue;
        int t = static_cast<int>(m.wparam) / kPerThread;
        int i = static_cast<int>(m.wparam) % kPerThread;
        // Only the order within one thread is checked; messages of different threads may
        // interleave.
        ASSERT_GT(i, last[t]) << "messages of one thread arrived out of order";
        last[t] = i;
        ++received;
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(accepted.load(), kThreads * kPerThread);
    EXPECT_FALSE(q.Peek(m, true));
}

struct KeyCase {
    const char* what;
    uint8_t scan;
    KeyFlags flags;
    uint32_t lparam;  // as Windows reports it
};

// Bits 0-15 hold repeat count 1, bits 16-23 the scan code, bit 24 extended, bit 29 Alt, bit 30
// previous state and bit 31 transition. A release sets both top bits, as in 0xC14D0001.
TEST(KeyLParamTest, MatchesTheWin32Layout) {
    const KeyCase cases[] = {
        {"A first press", 0x1E, {}, 0x001E0001},
        {"A auto-repeat", 0x1E, {.repeat = true}, 0x401E0001},
        {"A released", 0x1E, {.up = true}, 0xC01E0001},
        {"right arrow", 0x4D, {.extended = true}, 0x014D0001},
        {"right arrow released", 0x4D, {.extended = true, .up = true}, 0xC14D0001},
        {"Alt+F4", 0x3E, {.alt = true}, 0x203E0001},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t l = MakeKeyLParam(c.scan, c.flags);
        EXPECT_EQ(l, c.lparam);
        EXPECT_EQ(KeyScanCode(l), c.scan);
        EXPECT_EQ(KeyIsExtended(l), c.flags.extended);
        // KeyIsRepeat reads the previous-state bit, which a release also sets, so it is true for
        // up as well as for repeat.
        EXPECT_EQ(KeyIsRepeat(l), c.flags.repeat || c.flags.up);
    }
}

TEST(WheelWParamTest, CarriesASignedDeltaInTheHighWord) {
    const struct {
        int delta;
        uint32_t state;
        uint32_t wparam;
    } cases[] = {
        {kWheelDelta, 0, 0x00780000},
        {-kWheelDelta, kMkShift, 0xFF880004},
        {-3 * kWheelDelta, kMkLButton | kMkControl, 0xFE980009},
    };
    // The delta is a signed 16-bit word above the key state: -120 is 0xFF88 and -360 is 0xFE98,
    // and WheelDelta sign-extends it back.
    for (const auto& c : cases) {
        uint32_t w = MakeWheelWParam(c.delta, c.state);
        EXPECT_EQ(w, c.wparam) << c.delta;
        EXPECT_EQ(WheelDelta(w), c.delta);
        EXPECT_EQ(w & 0xFFFF, c.state);
    }
}

}  // namespace
}  // namespace korvel::platform
