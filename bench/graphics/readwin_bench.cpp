// A true-colour photo read into a window buffer on the 256-colour display against the
// same read on the true-colour display: `kor4play --headless` runs a program that reads
// a 640 x 480 24-bit BMP, Targa or PCX picture N times with READWIN, once with
// --display=640x480x8 and once with --display=640x480. An empty program's time on the
// same display is taken off each, so the ratio is the reads' own. Runs are interleaved
// and the best of each is kept, so a busy moment on the machine falls on every row
// alike.
// Run: build/bin/bench_readwin [--runs=N] [--reads=N] [--kor4play=PATH] [--max-ratio=R]
//      (exit status 1 when a picture on the 256-colour display takes more than R times
//      its time on the true-colour display)

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/child_cpu.h"
#include "../common/compile_program.h"
#include "../common/photo.h"
#include "../common/usage.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

void Put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Blue, green and red of the photo's row y.
std::string BgrRow(int y) {
    std::string row;
    for (int x = 0; x < kWidth; ++x) {
        const uint32_t rgb = korvel::bench::PhotoPixel(x, y);
        row += static_cast<char>(rgb & 0xFF);
        row += static_cast<char>((rgb >> 8) & 0xFF);
        row += static_cast<char>((rgb >> 16) & 0xFF);
    }
    return row;
}

std::string Bmp() {
    const uint32_t pixels = static_cast<uint32_t>(kWidth * 3 * kHeight);  // rows of 4n bytes
    std::string out = "BM";
    Put32(out, 54 + pixels);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, kWidth);
    Put32(out, kHeight);
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);
    Put32(out, pixels);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = kHeight - 1; y >= 0; --y)
        out += BgrRow(y);
    return out;
}

// Uncompressed true-colour Targa, bottom row first.
std::string Targa() {
    std::string out(3, '\0');
    out[2] = 2;
    out.append(9, '\0');
    Put16(out, kWidth);
    Put16(out, kHeight);
    out += static_cast<char>(24);
    out += '\0';
    for (int y = kHeight - 1; y >= 0; --y)
        out += BgrRow(y);
    return out;
}

// 24-bit PCX: each row as red, green and blue planes, run-length encoded.
std::string Pcx() {
    std::string out(128, '\0');
    out[0] = 10;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    auto put16_at = [&](size_t at, unsigned v) {
        out[at] = static_cast<char>(v & 0xFF);
        out[at + 1] = static_cast<char>(v >> 8);
    };
    put16_at(8, kWidth - 1);
    put16_at(10, kHeight - 1);
    put16_at(12, 72);
    put16_at(14, 72);
    out[65] = 3;
    put16_at(66, kWidth);
    put16_at(68, 1);
    for (int y = 0; y < kHeight; ++y) {
        const std::string bgr = BgrRow(y);
        for (int plane = 2; plane >= 0; --plane) {
            for (int x = 0; x < kWidth;) {
                const char v = bgr[static_cast<size_t>(3 * x + plane)];
                int n = 1;
                while (x + n < kWidth && n < 63 &&
                       bgr[static_cast<size_t>(3 * (x + n) + plane)] == v)
                    ++n;
                if (n > 1 || static_cast<uint8_t>(v) >= 0xC0) out += static_cast<char>(0xC0 | n);
                out += v;
                x += n;
            }
        }
    }
    return out;
}

struct Row {
    std::string name;
    fs::path program;
    bool eight = false;
    double best = 1e9;
};

}  // namespace

int main(int argc, char** argv) {
    if (korvel::bench::AnswerHelp(
            argc, argv,
            "Usage: bench_readwin [--runs=N] [--reads=N] [--kor4play=PATH] [--max-ratio=R]\n"
            "Reads a 640 x 480 24-bit BMP, Targa and PCX photo N times each (default 100)\n"
            "with READWIN in kor4play --headless, on the 256-colour display and on the\n"
            "true-colour display, best of --runs interleaved runs (default 5), less an empty\n"
            "program's time, and prints the time per read and the ratio of the two\n"
            "displays; with --max-ratio, exits 1 when a ratio is above R.\n"))
        return 0;
    int runs = 5;
    int reads = 100;
    double max_ratio = 0;
    std::string kor4play;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--runs=", 0) == 0) {
            runs = std::max(1, std::atoi(a.c_str() + 7));
        } else if (a.rfind("--reads=", 0) == 0) {
            reads = std::max(1, std::atoi(a.c_str() + 8));
        } else if (a.rfind("--kor4play=", 0) == 0) {
            kor4play = a.substr(11);
        } else if (a.rfind("--max-ratio=", 0) == 0) {
            max_ratio = std::atof(a.c_str() + 12);
        } else {
            std::fprintf(stderr,
                         "Usage: bench_readwin [--runs=N] [--reads=N] [--kor4play=PATH] "
                         "[--max-ratio=R]\n");
            return 2;
        }
    }
    if (kor4play.empty())
        kor4play = (fs::read_symlink("/proc/self/exe").parent_path() / "kor4play").string();

    const fs::path dir = fs::temp_directory_path() / ("korvel-readwin-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Picture {
        const char* name;
        const char* file;
        std::string bytes;
    };
    const Picture pictures[] = {
        {"BMP", "PHOTO.BMP", Bmp()}, {"Targa", "PHOTO.TGA", Targa()}, {"PCX", "PHOTO.PCX", Pcx()}};
    std::vector<Row> rows;
    bool ok = true;
    fs::path empty;
    ok = korvel::bench::CompileProgram(dir, "EMPTY", "BEGIN\nEND\n", empty);
    rows.push_back({"empty", empty, true});
    rows.push_back({"empty", empty, false});
    for (const Picture& p : pictures) {
        std::ofstream(dir / p.file, std::ios::binary) << p.bytes;
        fs::path program;
        ok = ok &&
             korvel::bench::CompileProgram(dir, p.name,
                                           "DEF(I)\nBEGIN\nFOR I := 1 TO " + std::to_string(reads) +
                                               " DO\nREADWIN('" + p.file + "')\nNEXT(I)\nEND\n",
                                           program);
        rows.push_back({p.name, program, true});
        rows.push_back({p.name, program, false});
    }
    int failures = 0;
    for (int i = 0; ok && i < runs && failures == 0; ++i) {
        for (Row& r : rows) {
            const double t = korvel::bench::ChildCpuSeconds(
                {kor4play, "--headless", r.eight ? "--display=640x480x8" : "--display=640x480",
                 r.program.string()});
            if (t < 0) {
                std::fprintf(stderr, "%s: a run failed\n", r.name.c_str());
                ++failures;
                break;
            }
            r.best = std::min(r.best, t);
        }
    }
    fs::remove_all(dir);
    if (!ok || failures != 0) return 1;

    std::printf("READWIN of a %dx%d 24-bit photo, CPU time per read (best of %d runs of %d)\n",
                kWidth, kHeight, runs, reads);
    std::printf("  %-8s %14s %14s %8s\n", "picture", "256 colours", "true colour", "ratio");
    const double empty8 = rows[0].best;
    const double empty32 = rows[1].best;
    bool over = false;
    for (size_t k = 2; k + 1 < rows.size(); k += 2) {
        const double eight = std::max(0.0, rows[k].best - empty8) / reads;
        const double full = std::max(0.0, rows[k + 1].best - empty32) / reads;
        const double ratio = full > 0 ? eight / full : 0;
        std::printf("  %-8s %11.3f ms %11.3f ms %7.2fx\n", rows[k].name.c_str(), eight * 1e3,
                    full * 1e3, ratio);
        if (max_ratio > 0 && ratio > max_ratio) over = true;
    }
    if (over) {
        std::printf("above the limit of %.2fx\n", max_ratio);
        return 1;
    }
    return 0;
}
