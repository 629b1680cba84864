// A movie's cost: a 640 x 480 MPEG-4 movie at 25 frames per second with AAC sound, made
// by ffmpeg, played in real time as the interpreter plays it: decoded on the player's
// worker thread, its due frames copied into a 640 x 480 client framebuffer by a pump
// every millisecond, its sound taken by a simulated device in 1024-frame blocks at
// 48000 Hz. Prints the process's CPU time as a share of one core over the play, and the
// frames shown; the goal is under half a core.
// Run: build/bin/bench_movie [--seconds=N] [--max-share=PERCENT]
//      (exit status 1 when the share is above PERCENT; 2 when the movie cannot be made)

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../common/process_cpu.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/movie.h"
#include "../common/usage.h"

namespace {

namespace p = korvel::platform;

constexpr int kRateHz = 48000;
constexpr size_t kBlockFrames = 1024;

}  // namespace

int main(int argc, char** argv) {
    if (korvel::bench::AnswerHelp(
            argc, argv,
            "Usage: bench_movie [--seconds=N] [--max-share=S]\n"
            "Makes an N-second movie (default 10) with ffmpeg, plays it through the movie\n"
            "player and prints the CPU share of one core it took; with --max-share, exits 1\n"
            "when the share is above S percent.\n"))
        return 0;
    int seconds = 10;
    double max_share = 0;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a.rfind("--seconds=", 0) == 0) seconds = std::stoi(a.substr(10));
        if (a.rfind("--max-share=", 0) == 0) max_share = std::stod(a.substr(12));
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("korvel-bench-movie-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "movie.mp4").string();
    const std::string make =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25:"
        "duration=" +
        std::to_string(seconds) +
        " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) +
        " -c:v mpeg4 -q:v 4 -c:a aac -shortest " + path;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench_movie: ffmpeg could not make the movie\n");
        return 2;
    }
    std::string problem;
    const auto size = std::filesystem::file_size(path);
    auto player = p::MoviePlayer::Open(p::OpenMovieFile(path, 0, size), problem);
    if (!player) {
        std::fprintf(stderr, "bench_movie: %s\n", problem.c_str());
        return 2;
    }
    p::Framebuffer fb;
    fb.Allocate(640, 480, 32);
    p::MovieSoundBus bus;
    player->SetSoundBus(&bus, kRateHz);
    player->SetPlacement(p::MovieRect{0, 0, 640, 480});
    player->SetSkip(true);

    std::atomic<bool> done{false};
    std::thread device([&] {
        std::vector<float> block(2 * kBlockFrames);
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::microseconds(1'000'000 * kBlockFrames / kRateHz);
        while (!done.load()) {
            std::fill(block.begin(), block.end(), 0.0f);
            bus.MixInto(block.data(), kBlockFrames, 1.0f);
            next += period;
            std::this_thread::sleep_until(next);
        }
    });

    p::RealClock clock;
    const double cpu_start = ProcessCpuSeconds();
    const auto wall_start = std::chrono::steady_clock::now();
    player->Play(clock, false);
    int shown = 0;
    while (player->Playing()) {
        bool dirty = false;
        player->Pump(&fb, dirty);
        shown += dirty ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double cpu = ProcessCpuSeconds() - cpu_start;
    done.store(true);
    device.join();
    player.reset();
    std::filesystem::remove_all(dir);

    const double share = 100.0 * cpu / wall;
    std::printf(
        "movie 640x480 MPEG-4 + AAC, %d s at 25 fps: played in %.2f s, %d of %d frames "
        "shown, CPU %.2f s = %.1f %% of one core (goal: under 50 %%)\n",
        seconds, wall, shown, seconds * 25, cpu, share);
    return max_share > 0 && share > max_share ? 1 : 0;
}
