// Replays kept inputs through a fuzz target without libFuzzer: every regular file under
// the folders named on the command line is fed to LLVMFuzzerTestOneInput once. A crash or
// a sanitizer report ends the process; an input that takes longer than the limit fails
// the run, since a reader must not spend more than its data is worth. Exits non-zero when
// no input was found at all, so a target whose inputs went missing cannot pass quietly.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Generous for sanitizer builds on a loaded machine; the fuzzer itself runs with 1 s.
constexpr double kSecondsPerInput = 20.0;

std::vector<std::filesystem::path> InputsUnder(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (std::filesystem::is_regular_file(root, ec)) {
        files.push_back(root);
        return files;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::printf("Usage: %s FOLDER|FILE...\nFeeds every file to the fuzz target once.\n",
                    argv[0]);
        return argc < 2 ? 2 : 0;
    }
    // A target may change its working directory when it starts: find the inputs first.
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        for (auto& path : InputsUnder(std::filesystem::absolute(argv[i])))
            inputs.push_back(std::move(path));
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    int count = 0, slow = 0;
    {
        for (const auto& path : inputs) {
            std::ifstream in(path, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            auto start = std::chrono::steady_clock::now();
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (seconds > kSecondsPerInput) {
                std::fprintf(stderr, "%s: %.1f s (limit %.0f s)\n", path.c_str(), seconds,
                             kSecondsPerInput);
                ++slow;
            }
            ++count;
        }
    }
    std::printf("%d inputs replayed, %d too slow\n", count, slow);
    if (count == 0) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }
    return slow == 0 ? 0 : 1;
}
