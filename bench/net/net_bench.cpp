// Downloads over loopback: libkrvinet2 against the curl command line, the same 100 MB
// file from the same FTP and HTTP servers (tests/fixtures/inet/servers.py), wall time,
// the best of several interleaved runs each. The ratio is curl's time over the
// library's (the library's share of curl's speed): the goal is at least 0.70.
// Run: build/bin/bench_net [--runs=N] [--megabytes=N] [--source=DIR]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../tests/unit/inet/servers.h"
#include "inetlib/krvinet2.h"
#include "../common/usage.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times one download by wall clock. The download runs before its result is ANDed into ok, so every
// run still happens after a failure, and one failure leaves ok false for the rest of that case.
double Seconds(const std::function<bool()>& run, bool& ok) {
    const auto start = Clock::now();
    ok = run() && ok;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the curl command through the shell and counts only exit status 0 as success. -s hides the
// progress meter, -S still prints errors, and --noproxy '*' keeps the loopback address away from
// any configured proxy.
bool Curl(const std::string& url, const std::string& target) {
    const std::string cmd = "curl -s -S --noproxy '*' -o '" + target + "' '" + url + "'";
    return std::system(cmd.c_str()) == 0;
}

// Does one download through the library: connect, copy, then disconnect each time, so every timing
// includes the connection setup.
bool Library(int protocol, const std::string& server, const std::string& target) {
    // Both names are length-prefixed: byte 0 holds the length and the characters follow. For
    // example, "big.bin" becomes 7 followed by its 7 bytes.
    uint8_t from[256], to[256];
    const std::string name = "big.bin";
    from[0] = static_cast<uint8_t>(name.size());
    std::memcpy(from + 1, name.data(), name.size());
    to[0] = static_cast<uint8_t>(target.size());
    std::memcpy(to + 1, target.data(), target.size());
    if (INET_CONNECT(server.c_str(), "", "", protocol) != 0) return false;
    const int32_t r = INET_COPYFILE(from, to, 1, protocol, KRVINET_LOCAL);
    INET_DISCONNECT();
    // Success is judged per protocol: for FTP the copy must return -1, for HTTP any positive
    // result.
    return protocol == KRVINET_FTP ? r == -1 : r > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (korvel::bench::AnswerHelp(
            argc, argv,
            "Usage: bench_net [--runs=N] [--megabytes=M] [--source=DIR]\n"
            "Downloads one file of M megabytes (default 100) from local FTP and HTTP servers\n"
            "with the internet library and with the curl command, runs interleaved, and\n"
            "prints the best times of N runs (default 5) and curl's time over the library's.\n"))
        return 0;
    int runs = 5;
    long megabytes = 100;
    for (int i = 1; i < argc; ++i) {
        // Runs is kept at least 1 so each best time is set from a real run rather than staying at
        // 1e9.
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
        if (std::strncmp(argv[i], "--megabytes=", 12) == 0) megabytes = std::atol(argv[i] + 12);
        if (std::strncmp(argv[i], "--source=", 9) == 0)
            ::setenv("KORVEL_SOURCE_DIR", argv[i] + 9, 1);
    }
    // The built-in source directory is used only when neither the environment nor --source gave
    // one.
    if (!std::getenv("KORVEL_SOURCE_DIR")) ::setenv("KORVEL_SOURCE_DIR", KORVEL_SOURCE_DIR, 1);
    // Without a curl command there is nothing to compare against, so the benchmark reports a skip
    // and exits 0.
    if (std::system("curl --version > /dev/null 2>&1") != 0) {
        std::printf("bench_net: skipped, no curl command\n");
        return 0;
    }
    const std::string root = korvel::testing::MakeScratchFolder("bench-root");
    const std::string local = korvel::testing::MakeScratchFolder("bench-local");
    {
        // Writes megabytes blocks of 1 << 20 bytes each. For example, 100 gives a 104857600-byte
        // file, the size checked after each case.
        std::ofstream big(root + "/big.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 2654435761u >> 24);
        for (long i = 0; i < megabytes; ++i)
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    korvel::testing::TestServers servers;
    std::string problem;
    bool missing = false;
    // When the servers cannot start, the scratch folders are removed and the run counts as
    // skipped, not failed.
    if (!servers.Start(root, problem, missing)) {
        std::printf("bench_net: skipped, %s\n", problem.c_str());
        korvel::testing::RemoveTree(root);
        korvel::testing::RemoveTree(local);
        return 0;
    }
    ::setenv("XDG_DATA_HOME", (local + "/data").c_str(), 1);
    INET_OPEN("KORVEL", 1, nullptr, nullptr, 0);
    struct Case {
        const char* name;
        int protocol;
        int port;
        const char* scheme;
    };
    const Case cases[] = {{"FTP", KRVINET_FTP, servers.ftp_port(), "ftp"},
                          {"HTTP", KRVINET_HTTP, servers.http_port(), "http"}};
    std::printf("%-6s %12s %12s %8s   (%ld MB, best of %d)\n", "", "library s", "curl s", "ratio",
                megabytes, runs);
    bool all_ok = true;
    for (const Case& c : cases) {
        const std::string server = "127.0.0.1:" + std::to_string(c.port);
        const std::string url = std::string(c.scheme) + "://" + server + "/big.bin";
        // Both tools write the same target, so each download replaces the last one. The size check
        // sees the final curl download.
        const std::string target = local + "/out.bin";
        double lib = 1e9, cli = 1e9;
        bool ok = true;
        // Library and curl runs alternate, so a busy moment on the machine falls on both alike.
        for (int r = 0; r < runs; ++r) {
            lib = std::min(lib, Seconds([&] { return Library(c.protocol, server, target); }, ok));
            cli = std::min(cli, Seconds([&] { return Curl(url, target); }, ok));
        }
        const bool same = std::filesystem::file_size(target) == static_cast<uintmax_t>(megabytes)
                                                                    << 20;
        // The ratio is curl's best time over the library's. Above 1 means the library was faster.
        std::printf("%-6s %12.3f %12.3f %8.2f%s\n", c.name, lib, cli, cli / lib,
                    ok && same ? "" : "   (a download failed)");
        all_ok = all_ok && ok && same;
    }
    // The library is closed before the servers stop, and the folders are removed last.
    INET_CLOSE();
    servers.Stop();
    korvel::testing::RemoveTree(root);
    korvel::testing::RemoveTree(local);
    return all_ok ? 0 : 1;
}
