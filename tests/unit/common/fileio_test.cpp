#include "common/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace korvel {
namespace {

std::atomic<int> g_alarms{0};
void CountAlarm(int) {
    g_alarms.fetch_add(1, std::memory_order_relaxed);
}

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131) >> 3);
    return s;
}

// A slow reader on a small pipe keeps the writer blocked inside write() while a timer
// interrupts it over and over: every interruption ends that write() either with EINTR
// (nothing moved yet) or short (part moved), and the loop must resume after both.
TEST(WriteAllTest, ResumesAfterSignalsAndShortWritesOnAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);

    struct sigaction on_alarm {};
    on_alarm.sa_handler = CountAlarm;
    sigemptyset(&on_alarm.sa_mask);
    on_alarm.sa_flags = 0;  // no SA_RESTART: the write must see the interruption
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &on_alarm, &previous), 0);
    g_alarms = 0;

    const std::string payload = Pattern(1 << 20);
    std::string received;
    std::thread reader([&] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the signals are for the writer
        char buf[1000];
        for (int reads = 1;; ++reads) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
            if (reads % 64 == 0) ::usleep(1000);
        }
    });
    itimerval every{{0, 300}, {0, 300}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    const bool ok = WriteAll(fds[1], payload.data(), payload.size());
    const int err = errno;
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    ::sigaction(SIGALRM, &previous, nullptr);

    EXPECT_TRUE(ok) << std::strerror(err);
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload) << "bytes lost, doubled or out of order";
    EXPECT_GT(g_alarms.load(), 0) << "the write was never interrupted";
}

TEST(WriteAllTest, FailuresReportTheErrno) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const int none = -1;
    const std::string data(100, 'x');
    const struct {
        const char* what;
        int fd;
        bool at_offset;
        int want_errno;
    } cases[] = {
        {"a full device", full, false, ENOSPC},
        {"a full device, positioned", full, true, ENOSPC},
        {"no descriptor", none, false, EBADF},
        {"no descriptor, positioned", none, true, EBADF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        const bool ok = c.at_offset ? WriteAllAt(c.fd, data.data(), data.size(), 10)
                                    : WriteAll(c.fd, data.data(), data.size());
        EXPECT_FALSE(ok);
        EXPECT_EQ(errno, c.want_errno);
    }
    ::close(full);
}

TEST(WriteAllTest, PositionedWritesLeaveTheFilePositionAlone) {
    char name[] = "/tmp/korvel-fileio-test-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    ASSERT_TRUE(WriteAll(fd, std::string_view("0123456789")));
    ASSERT_TRUE(WriteAllAt(fd, "abc", 3, 4));
    ASSERT_TRUE(WriteAllAt(fd, "XY", 2, 12));  // past the end: a hole in between
    ASSERT_TRUE(WriteAll(fd, "!", 1));         // still at 10, where the first write ended
    ASSERT_TRUE(WriteAll(fd, nullptr, 0));

    char back[14] = {};
    ASSERT_EQ(::pread(fd, back, sizeof back, 0), 14);
    EXPECT_EQ(std::string(back, sizeof back), std::string("0123abc789!\0XY", 14));
    ::close(fd);
}

}  // namespace
}  // namespace korvel
