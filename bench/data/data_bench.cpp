// The data commands on big inputs, side by side with Python 3 doing the same work by plain
// file parsing with its standard library: each case writes its input files, a Korvel ZQ
// program and a Python script, and both run as whole programs (`kor4play --headless`
// against `python3`), CPU time of the child (user + system, start-up included), the best
// of several interleaved runs each. Work no command does on its own (sorting a string
// list, as sorted directory listings do) runs the runtime's routines in this process.
// The ratio is Python's time over Korvel's: the goal is at least 3.
// Run: build/bin/bench_data [--runs=N] [--records=N] [--kor4play=PATH] [--python=PATH]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../common/child_cpu.h"
#include "compiler/compiler.h"
#include "runtime/data/lists.h"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

constexpr double kGoal = 3.0;

struct Case {
    const char* name;
    // Writes the case's input files into the folder.
    std::function<void(const fs::path&, long size)> prepare;
    std::string korvel;  // whole program, run in the folder
    std::string python;  // whole script, run in the folder
    // Instead of a program: work the language has no command for, done in this process
    // by the runtime's own routines (sorting is what sorted listings do).
    std::function<void()> in_process = nullptr;
};

// `count` lines of words in no order, some differing from others only in case.
void WriteLines(const fs::path& path, long count) {
    std::string out;
    out.reserve(static_cast<size_t>(count) * 24);
    uint32_t x = 12345;
    char line[64];
    for (long i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        const uint32_t n = (x >> 8) % 1000000;
        std::snprintf(line, sizeof line, "%s item %06u of %s\r\n", n % 3 ? "Entry" : "entry", n,
                      n % 2 ? "LIST" : "list");
        out += line;
    }
    std::ofstream(path, std::ios::binary) << out;
}

// The lines of LINES.TXT sorted as sorted listings sort, saved as a list is saved.
void SortAndSaveLines() {
    std::ifstream in("LINES.TXT", std::ios::binary);
    std::string text(fs::file_size("LINES.TXT"), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    data::StringList lines;
    data::SplitFileLines(text, lines.items);
    // The order applied in place, cycle by cycle.
    std::vector<uint32_t> order = data::OrderNoCase(lines.items);
    for (uint32_t start = 0; start < order.size(); ++start) {
        uint32_t at = start;
        while (order[at] != start) {
            std::swap(lines.items[at], lines.items[order[at]]);
            const uint32_t next = order[at];
            order[at] = at;
            at = next;
        }
        order[at] = at;
    }
    if (data::SaveListFile(lines, "SORTED.TXT") != 0) std::exit(1);
}

double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void PutLE(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A dBase III table of `records` records over five fields of the usual kinds.
void WriteTable(const fs::path& path, long records) {
    struct Field {
        const char* name;
        char type;
        int length, decimals;
    };
    const Field fields[] = {{"ID", 'N', 8, 0},
                            {"NAME", 'C', 20, 0},
                            {"CITY", 'C', 15, 0},
                            {"BORN", 'D', 8, 0},
                            {"AMOUNT", 'N', 10, 2}};
    const int n = static_cast<int>(std::size(fields));
    int record_size = 1;
    for (const Field& f : fields)
        record_size += f.length;
    std::string out = {3, 126, 12, 15};
    PutLE(out, static_cast<uint32_t>(records), 4);
    PutLE(out, static_cast<uint32_t>(32 + 32 * n + 1), 2);
    PutLE(out, static_cast<uint32_t>(record_size), 2);
    out.append(20, '\0');
    for (const Field& f : fields) {
        std::string d(32, '\0');
        std::memcpy(d.data(), f.name, std::strlen(f.name));
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        out += d;
    }
    out += '\r';
    static const char* kCities[] = {"Berlin", "Hamburg", "Koeln", "Muenchen", "Leipzig"};
    char record[128];
    for (long i = 0; i < records; ++i) {
        std::snprintf(record, sizeof record, "%c%8ld%-20s%-15s%04ld%02ld%02ld%10.2f",
                      i % 17 == 0 ? '*' : ' ', i + 1, ("Customer " + std::to_string(i)).c_str(),
                      kCities[i % 5], 1940 + i % 60, 1 + i % 12, 1 + i % 28, (i % 100000) / 7.0);
        out.append(record, static_cast<size_t>(record_size));
    }
    out += '\x1a';
    std::ofstream(path, std::ios::binary) << out;
}

std::vector<Case> Cases() {
    return {
        {"dbase: every field of every record",
         [](const fs::path& dir, long size) { WriteTable(dir / "BENCH.DBF", size); },
         "DEF(I)\nDEF(N)\nDEF(V)\nDEFS(S)\nBEGIN\n"
         "OPENDBANK('BENCH.DBF', 1)\n"
         "N := DBCTR\n"
         "FOR I := 1 TO N DO\n"
         "  READDBENTRY(I)\n"
         "  V := DBVALID\n"
         "  GETDBLINE(1, S)\n  GETDBLINE(2, S)\n  GETDBLINE(3, S)\n"
         "  GETDBLINE(4, S)\n  GETDBLINE(5, S)\n"
         "NEXT(I)\n"
         "CLOSEDBANK(1)\nEND\n",
         "import struct\n"
         "with open('BENCH.DBF', 'rb') as f:\n"
         "    data = f.read()\n"
         "count, header_size, record_size = struct.unpack_from('<IHH', data, 4)\n"
         "fields, pos, offset = [], 32, 1\n"
         "while data[pos] != 13:\n"
         "    length = data[pos + 16]\n"
         "    fields.append((offset, offset + length))\n"
         "    offset += length\n"
         "    pos += 32\n"
         "for i in range(count):\n"
         "    start = header_size + i * record_size\n"
         "    record = data[start:start + record_size]\n"
         "    valid = record[0] == 32\n"
         "    for a, b in fields:\n"
         "        text = record[a:b].strip()\n"},
        {"string list: load and save 10 x size lines",
         [](const fs::path& dir, long size) { WriteLines(dir / "LINES.TXT", size * 10); },
         "DEFLIST(L)\nBEGIN\nNEW(L)\n"
         "LISTLOAD(L, 'LINES.TXT')\n"
         "LISTSAVE(L, 'OUT.TXT')\nEND\n",
         "with open('LINES.TXT', 'rb') as f:\n"
         "    lines = f.read().split(b'\\r\\n')\n"
         "if lines and lines[-1] == b'':\n"
         "    lines.pop()\n"
         "with open('OUT.TXT', 'wb') as f:\n"
         "    f.write(b''.join(line + b'\\r\\n' for line in lines))\n"},
        {"string list: sort and save 10 x size",
         [](const fs::path& dir, long size) { WriteLines(dir / "LINES.TXT", size * 10); }, "",
         "with open('LINES.TXT', 'rb') as f:\n"
         "    lines = f.read().split(b'\\r\\n')\n"
         "if lines and lines[-1] == b'':\n"
         "    lines.pop()\n"
         "lines.sort(key=bytes.lower)\n"
         "with open('SORTED.TXT', 'wb') as f:\n"
         "    f.write(b''.join(line + b'\\r\\n' for line in lines))\n",
         SortAndSaveLines},
    };
}

// The interpreter binary behind `python3` on the PATH: version managers put a shell script
// there, whose own start-up would be charged to Python.
std::string RealPython(const std::string& on_path) {
    std::string command = "'" + on_path + "' -c 'import sys; print(sys.executable)'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return on_path;
    char line[4096] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    std::string path = got ? line : "";
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return path.empty() ? on_path : path;
}

bool CompileProgram(const fs::path& dir, const Case& c, fs::path& program) {
    const fs::path source = dir / "BENCH.KVT";
    program = dir / "BENCH.KV4";
    std::ofstream(source, std::ios::binary) << c.korvel;
    compiler::Options o;
    o.source = source.string();
    o.output = program.string();
    const compiler::Result r = compiler::Compile(o);
    if (!r.ok)
        std::fprintf(stderr, "%s: compile error %d %s\n", c.name, r.error, r.message.c_str());
    return r.ok;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    long size = 100'000;
    std::string kor4play, python;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::puts(
                "Usage: bench_data [--runs=N] [--records=N] [--kor4play=PATH] [--python=PATH]\n"
                "Runs each data case as a Korvel ZQ program and as a Python 3 script on the same\n"
                "files and prints the CPU times and Python's time over Korvel's (goal: 3 or "
                "more).");
            return 0;
        }
        if (a.rfind("--runs=", 0) == 0)
            runs = std::max(1, std::atoi(a.c_str() + 7));
        else if (a.rfind("--records=", 0) == 0)
            size = std::max(1L, std::atol(a.c_str() + 10));
        else if (a.rfind("--kor4play=", 0) == 0)
            kor4play = a.substr(11);
        else if (a.rfind("--python=", 0) == 0)
            python = a.substr(9);
        else {
            std::fprintf(stderr, "bench_data: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (kor4play.empty())
        kor4play = (fs::read_symlink("/proc/self/exe").parent_path() / "kor4play").string();
    if (python.empty()) {
        python = bench::FindOnPath("python3");
        if (python.empty()) {
            std::puts("python3 not found: no side-by-side figures");
            return 0;
        }
        python = RealPython(python);
    }
    const fs::path dir =
        fs::temp_directory_path() / ("korvel-bench-data-" + std::to_string(getpid()));
    std::printf("side by side with %s (CPU time, best of %d runs, size %ld)\n", python.c_str(),
                runs, size);
    std::printf("%-40s %10s %10s %8s\n", "case", "korvel s", "python s", "ratio");
    int failures = 0;
    for (const Case& c : Cases()) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.prepare(dir, size);
        std::ofstream(dir / "peer.py", std::ios::binary) << c.python;
        fs::path program;
        if (!c.in_process && !CompileProgram(dir, c, program)) {
            ++failures;
            continue;
        }
        // Both run in the case's folder, where its files are.
        const fs::path saved = fs::current_path();
        fs::current_path(dir);
        double best_k = 1e9, best_p = 1e9;
        for (int i = 0; i < runs; ++i) {
            double k = 0;
            if (c.in_process) {
                const double before = OwnCpuSeconds();
                c.in_process();
                k = OwnCpuSeconds() - before;
            } else {
                k = bench::ChildCpuSeconds({kor4play, "--headless", program.string()});
            }
            const double p = bench::ChildCpuSeconds({python, (dir / "peer.py").string()});
            if (k < 0 || p < 0) {
                std::fprintf(stderr, "%s: a run failed\n", c.name);
                ++failures;
                break;
            }
            best_k = std::min(best_k, k);
            best_p = std::min(best_p, p);
        }
        fs::current_path(saved);
        const double ratio = best_k > 0 ? best_p / best_k : 0.0;
        std::printf("%-40s %10.4f %10.4f %7.2fx%s\n", c.name, best_k, best_p, ratio,
                    ratio >= kGoal ? "" : "  (below the goal)");
    }
    fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
