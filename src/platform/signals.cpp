#include "platform/signals.h"

#include <csignal>

namespace korvel::platform {

namespace {

// A signal handler can reach only globals. Both are lock-free atomics, so touching them
// from the handler is safe.
std::atomic<int> g_signal{0};
std::atomic<std::atomic<uint32_t>*> g_wake{nullptr};
std::atomic<uint32_t> g_bit{0};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnTerminationSignal(int sig) {
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    if (std::atomic<uint32_t>* wake = g_wake.load()) wake->fetch_or(g_bit.load());
}

}  // namespace

void InstallTerminationSignals(std::atomic<uint32_t>* wake, uint32_t bit) {
    static_assert(std::atomic<int>::is_always_lock_free);
    static_assert(std::atomic<uint32_t>::is_always_lock_free);
    g_bit.store(bit);
    g_wake.store(wake);
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    // The second signal finds the default action again and ends the process.
    sa.sa_flags = SA_RESETHAND | SA_RESTART;
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

void RemoveTerminationSignals() {
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
    g_wake.store(nullptr);
}

int TerminationSignal() {
    return g_signal.load(std::memory_order_relaxed);
}

}  // namespace korvel::platform
