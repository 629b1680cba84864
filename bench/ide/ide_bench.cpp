// The editor's cost must not grow with the length of the source: typing, cursor and page
// movement, and block commands on a 20,000-line program against the same work on a
// 200-line one (goal: within 1.5x), in the editor core and through the Qt view drawn
// offscreen. And a search through the whole 20,000 lines against `grep -c` over the same
// file, side by side (goal: no slower).
// Run: build/bin/bench_ide [--rounds=N]

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/child_cpu.h"
#include "ide/app/editor_view.h"
#include "ide/editor/editor.h"

using namespace korvel;
using namespace korvel::ide;
using korvel::bench::ChildCpuSeconds;
using korvel::bench::FindOnPath;

namespace {

// Answers every editor prompt on the spot: every confirmation is yes, reports are dropped, no file
// name is offered and a replace prompt gets kAll, so the block and key commands in Work run
// through without stopping for input.
class QuietHost final : public EditorHost {
  public:
    bool Confirm(std::string_view) override { return true; }
    void Report(std::string_view) override {}
    std::optional<std::string> AskFileName(int, bool) override { return std::nullopt; }
    Answer AskReplace(std::string_view) override { return Answer::kAll; }
    void Requested(Request) override {}
};

// Builds a program of `lines` lines, cycling through four kinds by i % 4, each ending in CR LF;
// variable names run X0 to X96 by i % 97. For example, i = 5 gives 5 % 4 = 1 and so the line "  X5
// := X + 5 * 3".
std::string Program(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        switch (i % 4) {
            case 0:
                text += "IF X" + std::to_string(i % 97) + " > 10 THEN PRINTAT(10, 20, 'row')\r\n";
                break;
            case 1:
                text +=
                    "  X" + std::to_string(i % 97) + " := X + " + std::to_string(i) + " * 3\r\n";
                break;
            case 2:
                text += "// a comment line that says what the next lines do\r\n";
                break;
            default:
                text += "CALLME(" + std::to_string(i) + ", 'text', Y)\r\n";
                break;
        }
    }
    return text;
}

using Clock = std::chrono::steady_clock;

// Typing, cursor keys, paging and block commands in the middle of the text.
void Work(Editor& e, int rounds) {
    // Half the line count, which is 100 for 200 lines and 10000 for 20000 lines, so both sizes do
    // the same work at the same relative place in the text.
    const int middle = e.line_count() / 2;
    for (int r = 0; r < rounds; ++r) {
        e.PlaceCursor(middle, 1);
        for (const char c : std::string("DEF(NEWVAR)"))
            e.Char(static_cast<uint8_t>(c));
        e.Char(ch::kReturn);
        e.KeyDown(EditKey::kUp);
        e.KeyDown(EditKey::kPageDown);
        e.KeyDown(EditKey::kPageUp);
        e.KeyDown(EditKey::kDown);
        e.KeyDown(EditKey::kRight, true);
        // Mark three lines, copy them here, indent them, move them, delete them.
        e.Char(ch::kCtrlK);
        e.Char('B');
        e.KeyDown(EditKey::kDown);
        e.KeyDown(EditKey::kDown);
        e.KeyDown(EditKey::kDown);
        e.KeyDown(EditKey::kHome);
        e.Char(ch::kCtrlK);
        e.Char('K');
        e.Char(ch::kCtrlK);
        e.Char('C');
        e.Char(ch::kCtrlK);
        e.Char('I');
        e.KeyDown(EditKey::kDown);
        e.Char(ch::kCtrlK);
        e.Char('V');
        e.DeleteBlock(false);
        e.PlaceCursor(middle, 1);
        e.KeyDown(EditKey::kDelete);  // the empty line the Return made
        // Eleven is the length of "DEF(NEWVAR)", the text typed at this same place at the start of
        // the round.
        for (int i = 0; i < 11; ++i)
            e.KeyDown(EditKey::kDelete);
    }
}

// Wall time since `from` on the steady clock, in seconds.
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Each repeat builds a fresh editor and text, so every repeat starts from the same state. Only
// Work is inside the clock: SetText and SetViewSize come before it. The best repeat is kept, and
// 1e9 only seeds the minimum.
double TimeCore(int lines, int rounds, int repeats) {
    double best = 1e9;
    for (int k = 0; k < repeats; ++k) {
        EditorShared shared;
        QuietHost host;
        Editor e(shared, host);
        e.SetText(Program(lines));
        e.SetViewSize(40, 100);
        const auto t = Clock::now();
        Work(e, rounds);
        best = std::min(best, Seconds(t));
    }
    return best;
}

// Like TimeCore, but each round does one Work round and then refreshes the view and paints it into
// an 800 x 600 image, so the drawing cost is counted once per round.
double TimeView(int lines, int rounds, int repeats) {
    double best = 1e9;
    for (int k = 0; k < repeats; ++k) {
        EditorShared shared;
        QuietHost host;
        Editor e(shared, host);
        e.SetText(Program(lines));
        EditorView view;
        view.resize(800, 600);
        view.SetEditor(&e);
        QImage target(800, 600, QImage::Format_RGB32);
        const auto t = Clock::now();
        for (int r = 0; r < rounds; ++r) {
            Work(e, 1);
            view.Refresh();
            QPainter p(&target);
            view.render(&p);
        }
        best = std::min(best, Seconds(t));
    }
    return best;
}

}  // namespace

// The arguments are read before QApplication is built, so --help exits without starting Qt.
int main(int argc, char** argv) {
    int rounds = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("Usage: bench_ide [--rounds=N]");
            return 0;
        }
    }
    // This must be set before the QApplication exists; it selects Qt's offscreen platform, so the
    // view draws with no display attached.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const double small_core = TimeCore(200, rounds, 5);
    const double large_core = TimeCore(20000, rounds, 5);
    std::printf(
        "editor core, %d rounds: 200 lines %.2f ms, 20000 lines %.2f ms: ratio %.2f (goal <= "
        "1.5)\n",
        rounds, small_core * 1e3, large_core * 1e3, large_core / small_core);
    // The drawn runs take a tenth of the rounds, at least 1, and 3 repeats instead of 5; the
    // default 2000 gives 200 rounds.
    const int view_rounds = std::max(1, rounds / 10);
    const double small_view = TimeView(200, view_rounds, 3);
    const double large_view = TimeView(20000, view_rounds, 3);
    std::printf(
        "Qt view, %d rounds drawn: 200 lines %.2f ms, 20000 lines %.2f ms: ratio %.2f (goal <= "
        "1.5)\n",
        view_rounds, small_view * 1e3, large_view * 1e3, large_view / small_view);

    // Search: the whole text for a word on its last line, against grep -c on the file.
    const std::string text = Program(20000) + "LASTWORD\r\n";
    // The process id in the name keeps runs made at the same time from writing to the same file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("korvel_bench_ide_" + std::to_string(getpid()) + ".kvt");
    // Written in binary mode so the CR LF line ends reach grep unchanged.
    std::ofstream(file, std::ios::binary) << text;
    EditorShared shared;
    QuietHost host;
    Editor e(shared, host);
    e.SetText(text);
    SearchOptions o;
    o.text = "lastword";  // ignoring case, as grep -c -i
    o.from_cursor = false;
    double ours = 1e9, grep = 1e9;
    const std::string grep_path = FindOnPath("grep");
    // Seven tries with the best of each kept. Our figure is the wall time of Find alone, while
    // grep's is child CPU time, which includes its process start.
    for (int k = 0; k < 7; ++k) {
        // The cursor goes back to the top before each try, so every search covers the same ground.
        e.PlaceCursor(1, 1);
        const auto t = Clock::now();
        const bool found = e.Find(o);
        ours = std::min(ours, Seconds(t));
        if (!found) {
            std::fprintf(stderr, "bench_ide: the search found nothing\n");
            return 1;
        }
        // When grep is not on the path, `grep` stays at 1e9 and only our time is printed.
        if (!grep_path.empty())
            grep =
                std::min(grep, ChildCpuSeconds({grep_path, "-c", "-i", "lastword", file.string()}));
    }
    std::filesystem::remove(file);
    if (grep_path.empty()) {
        std::printf("search of 20000 lines: %.3f ms (grep not found)\n", ours * 1e3);
    } else {
        std::printf("search of 20000 lines: %.3f ms, grep -c %.3f ms: ratio %.2f (goal <= 1.0)\n",
                    ours * 1e3, grep * 1e3, ours / grep);
    }
    return 0;
}
