/*
 * Implements the owner-thread message ring and the side ring that other threads write into. Post
 * and every non-trivial peek first move pending side-ring messages into the main ring through
 * Push, which coalesces paints and back-to-back mouse moves. Quit is kept as a flag apart from
 * both rings and is reported only once both are empty.
 */
#include "platform/message.h"

namespace korvel::platform {

bool MessageQueue::Push(const Message& m) {
    if (m.type == MessageType::kPaint) {
        if (paint_pending_) return true;  // the pending paint covers this one
    }
    if (m.type == MessageType::kMouseMove && count_ > 0) {
        // The newest entry sits at (head_ + count_ - 1) modulo the capacity; with head_ 1023 and
        // count_ 2 that is slot 0.
        Message& tail = ring_[(head_ + count_ - 1) % kCapacity];
        if (tail.type == MessageType::kMouseMove) {
            tail = m;
            return true;
        }
    }
    // Checked after coalescing, so a covered paint or a replaced mouse move still succeeds when
    // the ring is full.
    if (count_ == kCapacity) return false;
    ring_[(head_ + count_) % kCapacity] = m;
    ++count_;
    if (m.type == MessageType::kPaint) paint_pending_ = true;
    return true;
}

bool MessageQueue::Post(const Message& m) {
    if (m.type == MessageType::kQuit) {
        PostQuit(m.wparam);
        return true;
    }
    // Messages other threads posted earlier go first, so the order of arrival holds.
    if (thread_count_.load(std::memory_order_acquire) != 0) DrainThreadPosts();
    return Push(m);
}

void MessageQueue::PostQuit(uint32_t exit_code) {
    quit_pending_ = true;
    quit_code_ = exit_code;
}

bool MessageQueue::PeekSlow(Message& out, bool remove) {
    if (thread_count_.load(std::memory_order_acquire) != 0) DrainThreadPosts();
    if (count_ != 0) {
        out = ring_[head_];
        if (remove) {
            head_ = (head_ + 1) % kCapacity;
            --count_;
            // Taking the queued paint off clears the flag, so the next paint is queued again.
            if (out.type == MessageType::kPaint) paint_pending_ = false;
        }
        return true;
    }
    // Quit only once the thread posts are in too: they were sent before it was seen.
    if (quit_pending_ && thread_count_.load(std::memory_order_acquire) == 0) {
        out = Message{MessageType::kQuit, quit_code_, 0, 0, 0};
        if (remove) quit_pending_ = false;
        return true;
    }
    return false;
}

void MessageQueue::Clear() {
    head_ = 0;
    count_ = 0;
    paint_pending_ = false;
    quit_pending_ = false;
    // The side ring is reset under its mutex, so a concurrent PostFromThread sees either the old
    // count or zero.
    std::lock_guard<std::mutex> lock(thread_mutex_);
    thread_head_ = 0;
    thread_count_.store(0, std::memory_order_release);
}

bool MessageQueue::PostFromThread(const Message& m) {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    size_t n = thread_count_.load(std::memory_order_relaxed);
    if (n == kThreadCapacity) return false;
    thread_ring_[(thread_head_ + n) % kThreadCapacity] = m;
    thread_count_.store(n + 1, std::memory_order_release);
    return true;
}

void MessageQueue::DrainThreadPosts() {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    size_t n = thread_count_.load(std::memory_order_relaxed);
    while (n > 0) {
        const Message& m = thread_ring_[thread_head_];
        // A quit from another thread becomes the sticky flag, so a full main ring cannot drop it.
        if (m.type == MessageType::kQuit) {
            PostQuit(m.wparam);
        } else if (!Push(m)) {
            break;  // main ring full: the rest waits in the side ring
        }
        thread_head_ = (thread_head_ + 1) % kThreadCapacity;
        --n;
    }
    // After a break, the remaining count keeps the undrained messages in order at thread_head_ for
    // the next drain.
    thread_count_.store(n, std::memory_order_release);
}

}  // namespace korvel::platform
