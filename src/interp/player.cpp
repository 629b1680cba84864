/*
 * Takes an interpreter from process start to its exit code. RunPlayer starts a thread with a
 * kRunStackBytes stack, builds a Player on it and calls Run. Run parses the arguments, makes
 * user-given paths absolute, and answers help, version, preview and bad options before anything is
 * created. It then registers the commands, creates the window system, clock, timers and audio,
 * installs the components, loads the program, opens the host window and runs the command loop.
 * Machine m and WindowState window are linked to those services by raw pointers, so the services
 * must exist first. The exit code is read before ExitProcedure, because that procedure reports and
 * clears the errors.
 */
#include "interp/player.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/codepage.h"
#include "common/version.h"
#include "interp/core.h"
#include "interp/errors.h"
#include "interp/frames.h"
#include "interp/window.h"
#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "platform/tempdir.h"
#include "platform/timers.h"

namespace korvel::interp {

namespace {

// Message numbers broadcast on the bus: one when a /CALL run starts, one at the end of a /CALL
// run, and one at the end of every run that reaches the exit procedure.
constexpr uint32_t kBusStarted = 64000;
constexpr uint32_t kBusEndingCalled = 64001;
constexpr uint32_t kBusEnding = 64002;

// Options are compared in upper case. The cast to unsigned char keeps bytes above 127 valid input
// for std::toupper.
std::string Upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Succeeds only when strtol consumes the whole string: "12" and "-5" pass, while "12a" and ""
// fail. The long is narrowed to int without a range check.
bool ParseNumber(const std::string& s, int& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0') return false;
    out = static_cast<int>(v);
    return true;
}

// "800x600" matches three fields and keeps 32 bits per pixel. "800x600x8" matches five and gives
// 8. A depth of 16 or 24 is accepted but stored as 32, so only x8 selects the palette display.
// Width and height must each be 64..16384.
bool ParseDisplay(const std::string& v, PlayerOptions& o) {
    int w = 0, h = 0, bpp = 32;
    char x1 = 0, x2 = 0;
    int n = std::sscanf(v.c_str(), "%d%c%d%c%d", &w, &x1, &h, &x2, &bpp);
    if (n < 3 || (x1 != 'x' && x1 != 'X') || w < 64 || h < 64 || w > 16384 || h > 16384)
        return false;
    if (n == 5 && (x2 != 'x' && x2 != 'X')) return false;
    if (n == 5 && bpp != 8 && bpp != 32 && bpp != 24 && bpp != 16) return false;
    o.display_width = w;
    o.display_height = h;
    o.display_bpp = n == 5 && bpp == 8 ? 8 : 32;
    o.display_given = true;
    return true;
}

// "out.bmp" -> "out": the moments' screenshots are named "out-<ms>.bmp" beside it.
std::string ScreenshotStem(const std::string& screenshot) {
    // A dot counts as the extension only after the last slash. "shots/out.bmp" gives "shots/out",
    // but "dir.v/out" stays whole.
    if (screenshot.empty()) return "screenshot";
    const size_t slash = screenshot.find_last_of('/');
    const size_t dot = screenshot.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return screenshot.substr(0, dot);
    return screenshot;
}

// "500,1500,3000" -> ascending moments; false on anything else.
bool ParseMoments(const std::string& v, std::vector<uint64_t>& out) {
    out.clear();
    size_t start = 0;
    // The loop also runs at start == size, so a trailing comma yields an empty item and fails, as
    // does ",,". "1500,500,500" ends as {500, 1500}. The 12-digit limit keeps std::stoull within
    // range.
    while (start <= v.size()) {
        size_t comma = v.find(',', start);
        std::string item =
            v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos ||
            item.size() > 12)
            return false;
        out.push_back(std::stoull(item));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return !out.empty();
}

// If std::filesystem cannot resolve the path, the name comes back unchanged. Otherwise "./" and
// ".." parts are folded away.
std::string Absolute(const std::string& host_path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(host_path, ec);
    return ec ? host_path : p.lexically_normal().string();
}

// The trailing slash is kept so a file name can be appended directly. A bare name such as
// "prog.kv" gives "./".
std::string DirectoryOf(const std::string& host_path) {
    size_t cut = host_path.find_last_of('/');
    if (cut == std::string::npos) return "./";
    return host_path.substr(0, cut + 1);
}

// Holds everything one run needs. The PlayerSetup is only referenced, so it must outlive the
// Player.
struct Player {
    const PlayerSetup& setup;
    PlayerOptions opt;
    DispatchTable table;
    std::unique_ptr<platform::Clock> clock;
    // Set only on headless runs. It points at the object owned by clock and is not owned itself.
    platform::VirtualClock* virtual_clock = nullptr;
    std::unique_ptr<platform::WindowSystem> ws;
    std::unique_ptr<platform::TimerService> timers;
    std::unique_ptr<platform::AudioOutput> audio;
    platform::MessageBus bus;
    std::unique_ptr<WindowHost> host;
    WindowState window;
    Machine m;
    bool loaded = false;

    explicit Player(const PlayerSetup& s) : setup(s), host(MakeWindowHost(s.flavor)) {}

    void CreateWindowSystem() {
        // A run is headless when --headless is given, when the setup has no window system factory,
        // or when KORVEL_HEADLESS is set to anything but "" or "0". A factory that returns null
        // also falls back to headless below.
        bool headless = opt.headless || !setup.create_window_system;
        if (const char* env = std::getenv("KORVEL_HEADLESS");
            env && *env && std::string(env) != "0") {
            headless = true;
        }
        if (!headless) {
            clock = std::make_unique<platform::RealClock>();
            ws = setup.create_window_system(opt.scale, *clock);
            if (!ws) {
                std::fprintf(stderr, "%s: no window system available; running headless\n",
                             setup.name.c_str());
                headless = true;
            }
        }
        if (headless) {
            // The virtual clock drives the headless window system's event file, timed screenshots
            // and audio capture. Ownership moves to clock, and virtual_clock keeps a plain
            // pointer.
            auto vc = std::make_unique<platform::VirtualClock>();
            virtual_clock = vc.get();
            clock = std::move(vc);
            platform::HeadlessOptions ho;
            ho.display_width = opt.display_width;
            ho.display_height = opt.display_height;
            ho.bits_per_pixel = opt.display_bpp;
            ho.events_file = opt.events_file;
            ho.screenshot_at_ms = opt.screenshot_at_ms;
            ho.screenshot_stem = ScreenshotStem(opt.screenshot);
            ho.clock = virtual_clock;
            ws = platform::CreateHeadlessWindowSystem(ho);
        }
        // Audio goes to the opt.audio_out capture only on a virtual clock. A real window uses the
        // window system's device, and --audio-out is then only warned about.
        if (virtual_clock) {
            audio = std::make_unique<platform::AudioOutput>(*virtual_clock, opt.audio_out);
        } else {
            if (!opt.audio_out.empty()) {
                std::fprintf(stderr, "%s: --audio-out captures headless runs only\n",
                             setup.name.c_str());
            }
            audio = std::make_unique<platform::AudioOutput>(ws->CreateAudioDevice());
        }
        // Timers report by setting kEventTimer in window.pending and raising m.events_pending, the
        // same counter the termination signals use.
        platform::TimerTarget target{&window.pending, &m.events_pending, kEventTimer};
        if (virtual_clock) {
            timers = platform::CreateVirtualTimerService(*virtual_clock, target);
        } else {
            timers = platform::CreateRealTimerService(*clock, target);
        }
    }

    // Creates the host window from the program header's settings.
    void CreateHostWindow() {
        const progfile::ProgramHeader& h = m.prog.program.header;
        platform::DisplayInfo d = ws->Display();
        platform::WindowSpec layout;
        // A header size of zero stands for the default client size of 640×480.
        int cw = h.width ? h.width : 640;
        int ch = h.height ? h.height : 480;
        int mode = h.window_mode;
        // The screen saver knows only full screen and plain windows, always centred.
        const bool saver = setup.flavor == PlayerFlavor::kScreenSaver;
        // A window (mode 1) exactly as large as the display becomes full screen (mode 0). The
        // screen saver also folds every mode above 1 into full screen in that case.
        if ((mode == 1 || (saver && mode > 1)) && cw == d.width && ch == d.height) mode = 0;
        if (h.absolute_screen) {
            cw = d.width;
            ch = d.height;
            mode = 0;
        }
        // Frame sizes count only for windowed modes. Example: on a 1024×768 display, a 640×480
        // client with 3×3 frames centres at x = (1024 − 646) / 2 = 189 and y = (768 − 483) / 2 =
        // 142.
        int dfx = mode == 0 ? 0 : d.dialog_frame_x;
        int dfy = mode == 0 ? 0 : d.dialog_frame_y;
        int x = 0, y = 0;
        bool placed = false;
        if (h.position_mode == 0 || saver) {
            x = (d.width - (cw + 2 * dfx)) / 2;
            y = (d.height - (ch + dfy)) / 2;
            placed = true;
        } else if (h.position_mode == 2) {
            x = h.position_x;
            y = h.position_y;
            placed = true;
        }
        int draw_w = cw, draw_h = ch;
        if (mode >= 1) {
            // The /X= and /Y= overrides apply only to windowed modes, and they override the
            // header's position mode.
            if (opt.x) x = *opt.x, placed = true;
            if (opt.y) y = *opt.y, placed = true;
            layout.frame_style = h.frame_style;
            bool framed = h.frame_style >= 2;
            layout.caption = framed && h.caption;
            layout.system_menu = layout.caption && h.system_menu;
            // A caption needs frame style 2 or more. Bit 1 of caption_buttons gives the minimize
            // box and bit 2 the maximize box, each only with a caption.
            layout.minimize_box = layout.caption && (h.caption_buttons & 1);
            layout.maximize_box = layout.caption && (h.caption_buttons & 2);
            // A maximized window draws across the display width minus both side frames and the
            // full height, and its client size follows.
            if (mode >= 2 && !saver) {
                layout.maximized = true;
                draw_w = d.width - 2 * d.dialog_frame_x;
                draw_h = d.height;
                cw = draw_w;
                ch = draw_h;
            }
        } else {
            layout.full_screen = true;
            // A saver covering the display stays below the desktop's own dialogs (the
            // unlock prompt); a smaller one must not disappear behind other windows.
            layout.topmost = !saver || ch != d.height || cw != d.width;
            layout.frame_style = 0;
            // A full-screen layout as tall as the display is pinned to the origin and may keep a
            // caption.
            if (draw_h == d.height) {
                x = 0;
                y = 0;
                placed = true;
                layout.caption = h.caption != 0;
                layout.system_menu = layout.caption && h.system_menu;
            }
        }
        layout.client_width = cw;
        layout.client_height = ch;
        layout.x = x;
        layout.y = y;
        layout.position_given = placed;
        // Any display of 8 bits or fewer gets a palette window. Every other depth gets 32 bits.
        layout.bits_per_pixel = d.bits_per_pixel <= 8 ? 8 : 32;
        // --display=...x8 emulates the palette display in a real window too.
        if (opt.display_given && opt.display_bpp == 8) layout.bits_per_pixel = 8;
        // Only the low 24 bits of the start colour are passed on.
        if (h.start_color != progfile::kNoStartColor) layout.start_color = h.start_color & 0xFFFFFF;
        layout.title = "Korvel ZQ";
        layout.icon = setup.window_icon;
        layout.foreign_window = setup.foreign_window;
        window.client_width = cw;
        window.client_height = ch;
        window.drawing_width = draw_w;
        window.drawing_height = draw_h;
        window.window_mode = mode;
        window.placement_free = h.placement_free != 0;
        window.minimize_box = layout.minimize_box;
        ws->CreateHostWindow(layout);
        if (d.mouse_present) ws->ShowCursor(true);
        // A counter frequency of 0 falls back to 1000. The synchronisation base is taken after the
        // window exists.
        window.counter_frequency = clock->CounterFrequency() ? clock->CounterFrequency() : 1000;
        window.sync_base = clock->Counter();
    }

    void SaveBufferFile() {
        // The first component whose SaveScreenBuffer succeeds writes the file. Only if none does
        // is the window client saved as a BMP to the same path.
        std::string path = platform::TempDir() + "BUFFER.TMP";
        for (Component* c : m.components) {
            if (c->SaveScreenBuffer(m, path)) return;
        }
        if (ws && ws->HasWindow()) ws->Client().SaveBmp(path);
    }

    // Runs once, however the run ended, in the order the system has always used.
    void ExitProcedure() {
        // Only the stop flag is cleared here. The error bits stay for ReportErrors below.
        m.err.word &= ~kStopFlag;
        if (timers) timers->StopAll();
        LeaveAllChains(m);
        DropFrames(m);
        // The screen buffer is the graphics component's: save it while that still exists.
        if (opt.call && opt.asbuf && m.err.file_error == 0) SaveBufferFile();
        // Components are released in the reverse of their install order.
        for (auto it = m.components.rbegin(); it != m.components.rend(); ++it)
            (*it)->Release(m);
        if (ws && ws->HasWindow()) {
            // The client is presented before the screenshot is written from it.
            ws->Present(true);
            if (!opt.screenshot.empty() && !ws->Client().SaveBmp(opt.screenshot)) {
                std::fprintf(stderr, "%s: cannot write screenshot %s\n", setup.name.c_str(),
                             opt.screenshot.c_str());
            }
            if (window.cursor_clip) ws->ClipCursor(std::nullopt);
            ws->ShowCursor(true);
        }
        // What was heard is complete once the components have let go of their sounds.
        if (audio) audio->Close();
        // Runs after audio->Close and before the end broadcasts and the window's destruction.
        if (!opt.no_errors) ReportErrors(m);
        // A /CALL run sends its own end message before the general one.
        if (opt.call) bus.Broadcast(kBusEndingCalled, 0);
        bus.Broadcast(kBusEnding, 0);
        if (ws) ws->DestroyHostWindow();
    }

    int Run(int argc, char** argv) {
        opt = ParsePlayerArgs(argc, argv, setup.flavor);
        // The run changes into the program's directory: names the user gave relative to
        // where the interpreter was started must not move with it.
        for (std::string* name : {&opt.screenshot, &opt.events_file, &opt.audio_out}) {
            if (!name->empty()) *name = Absolute(*name);
        }
        // The media runtime opens the CD named by KORVEL_CD; --cd names it for this run.
        if (const char* cd = std::getenv("KORVEL_CD"); opt.cd_dir.empty() && cd && *cd)
            opt.cd_dir = cd;
        // The result is written back absolute, overwriting the environment variable, so the media
        // runtime finds the CD after the directory change.
        if (!opt.cd_dir.empty()) setenv("KORVEL_CD", Absolute(opt.cd_dir).c_str(), 1);
        // Help, version and preview are answered before option errors are checked, so "--help
        // --bogus" still prints the usage and returns 0.
        if (opt.help) {
            std::fputs(setup.usage.c_str(), stdout);
            return 0;
        }
        if (opt.version) {
            std::string text = VersionText(setup.name);
            if (setup.library_versions) text += "with " + setup.library_versions() + "\n";
            std::fputs(text.c_str(), stdout);
            return 0;
        }
        // The system's preview request: a screen saver draws nothing and ends.
        if (opt.preview) return 0;
        if (!opt.error.empty()) {
            std::fprintf(stderr, "%s: %s\n%s", setup.name.c_str(), opt.error.c_str(),
                         setup.usage.c_str());
            // A malformed option exits with 2 and prints the usage after the message.
            return 2;
        }
        // The dispatch table is filled and attached, and m and window are linked, before anything
        // can run.
        RegisterAllCommands(table, setup.components);
        table.Attach(m);
        m.host = host.get();
        m.window = &window;
        m.called_by_ide = opt.call;
        m.screen_saver = setup.flavor == PlayerFlavor::kScreenSaver;
        window.asbuf = opt.asbuf;
        window.x_override = opt.x;
        window.y_override = opt.y;
        window.bus = &bus;

        // Signals are installed before the window system, so a termination during start-up is
        // already counted in events_pending.
        platform::InstallTerminationSignals(&m.events_pending, kEventSignal);
        CreateWindowSystem();
        // Only a failed headless window system leaves ws null at this point.
        if (!ws) return 2;
        m.clock = clock.get();
        window.ws = ws.get();
        window.timers = timers.get();
        window.audio = audio.get();

        bus.Open();
        std::string program_path = setup.program_override;
        // Under /CALL the program is always KORANI.KV45 in the temp directory, even with a program
        // override. If that file is missing, program_path becomes empty and the information box
        // below is shown.
        if (opt.call) {
            bus.Broadcast(kBusStarted, 0);
            std::string run_file = platform::TempDir() + "KORANI.KV45";
            program_path = std::filesystem::exists(run_file) ? run_file : std::string();
        } else if (program_path.empty() && !opt.program.empty()) {
            program_path = Absolute(platform::MapPath(opt.program));
        }
        if (program_path.empty()) {
            platform::MessageBoxRequest info = platform::MessageBoxRequest::FromStyle(
                "INFORMATION",
                " Korvel ZQ Vistabox Interpreter   \r\n\r\n Version 4.5.0.0 - I  English",
                platform::kMbTaskModal | platform::kMbSetForeground);
            ws->ShowMessageBox(info);
            // With no program, the run ends with 255 before the directory change and before any
            // component is installed.
            return kExitNoProgram;
        }
        // Relative names resolve in the program's own directory, also under /CALL where
        // the IDE names the program's source first.
        std::string first = opt.program.empty() || !setup.program_override.empty()
                                ? program_path
                                : Absolute(platform::MapPath(opt.program));
        // A failed chdir is only reported. The run goes on in the current directory.
        m.prog.directory = DirectoryOf(first);
        if (::chdir(m.prog.directory.c_str()) != 0) {
            std::fprintf(stderr, "%s: cannot change to %s\n", setup.name.c_str(),
                         m.prog.directory.c_str());
        }
        m.prog.params = opt.params;
        // The machine is reset first, then each component is installed in setup order, then the
        // program is loaded.
        ResetMachine(m);
        for (const auto& c : setup.components) {
            m.components.push_back(c.get());
            c->Install(m);
        }
        // On a load failure the exit procedure still runs, so components are released and errors
        // reported, and the run ends with 254.
        if (!LoadProgram(m, program_path, setup.program_base)) {
            std::fprintf(stderr, "%s: cannot load %s: %s\n", setup.name.c_str(),
                         program_path.c_str(), m.prog.load_detail.c_str());
            ExitProcedure();
            return kExitCannotLoad;
        }
        loaded = true;
        // A stand-alone program that must run alone ends a running screen saver.
        if (setup.flavor == PlayerFlavor::kExeStub &&
            m.prog.program.header.multiple_instances == 0) {
            bus.Broadcast(kBusSingleInstance, 0);
        }
        CreateHostWindow();
        for (Component* c : m.components)
            c->WindowCreated(m);
        m.trace.stepping = opt.step;
        interp::Run(m);
        // The exit procedure clears the errors it reports: decide first.
        const int exit_code = ExitCodeOf(m, platform::TerminationSignal());
        ExitProcedure();
        return exit_code;
    }
};

}  // namespace

void RegisterAllCommands(DispatchTable& table,
                         const std::vector<std::unique_ptr<Component>>& components) {
    RegisterCore(table);
    RegisterWindowCommands(table);
    for (const auto& c : components)
        c->RegisterCommands(table);
}

int ExitCodeOf(const Machine& m, int termination_signal) {
    // A fault of the interpreter itself exits with its run-time library error number.
    if (m.err.library_error != 0) return static_cast<int>(m.err.library_error & 0xFF);
    // A termination by signal 15 gives 143. A library fault ranks above a signal.
    if (termination_signal != 0) return 128 + termination_signal;
    // A run ended by an error is no success, unless the program chose its exit code.
    const bool failed =
        (m.err.word & kErrorMask) != 0 || m.err.file_error != 0 || m.err.unsupported;
    // exit_code_set lets a program keep its own EXITCODE even after an error ended the run.
    if (failed && !m.err.exit_code_set) return kExitRunFailed;
    return m.err.exit_code;
}

PlayerOptions ParsePlayerArgs(int argc, char** argv, PlayerFlavor flavor) {
    PlayerOptions o;
    const bool ide_options = flavor == PlayerFlavor::kInterpreter;
    const bool saver = flavor == PlayerFlavor::kScreenSaver;
    // params[0] is argv[0] as a Windows path in cp1252, or "kor4play" when argc is 0.
    o.params.push_back(Utf8ToCp1252(argc > 0 ? platform::ToWindowsPath(argv[0]) : "kor4play"));
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string u = Upper(a);
        // The prefix is cut from the original argument, so the value keeps its case while the
        // option name matches in any case. A repeated option overwrites the earlier value, and
        // o.error keeps the last message.
        auto value_of = [&](const char* prefix) { return a.substr(std::strlen(prefix)); };
        if (u == "--HELP" || u == "-H" || u == "/?") {
            o.help = true;
            continue;
        }
        if (u == "--VERSION") {
            o.version = true;
            continue;
        }
        if (u.rfind("--SCREENSHOT-AT=", 0) == 0) {
            if (!ParseMoments(value_of("--screenshot-at="), o.screenshot_at_ms))
                o.error = "bad --screenshot-at value '" + a + "' (milliseconds, comma-separated)";
            continue;
        }
        if (u == "--HEADLESS") {
            o.headless = true;
            continue;
        }
        if (u.rfind("--DISPLAY=", 0) == 0) {
            if (!ParseDisplay(value_of("--display="), o))
                o.error = "bad --display value '" + a + "' (WxH or WxHx8)";
            continue;
        }
        if (u.rfind("--EVENTS=", 0) == 0) {
            o.events_file = value_of("--events=");
            continue;
        }
        if (u.rfind("--SCREENSHOT=", 0) == 0) {
            o.screenshot = value_of("--screenshot=");
            continue;
        }
        if (u.rfind("--AUDIO-OUT=", 0) == 0) {
            o.audio_out = value_of("--audio-out=");
            continue;
        }
        if (u.rfind("--CD=", 0) == 0) {
            o.cd_dir = value_of("--cd=");
            continue;
        }
        if (u.rfind("--SCALE=", 0) == 0) {
            int s = 0;
            if (!ParseNumber(value_of("--scale="), s) || s < 1 || s > 8)
                o.error = "bad --scale value (1..8)";
            else
                o.scale = s;
            continue;
        }
        // Any other "--" option is an error and never reaches params.
        if (u.rfind("--", 0) == 0) {
            o.error = "unknown option " + a;
            continue;
        }
        // From here on the parameter is one the program sees too.
        const std::string ansi = Utf8ToCp1252(a);
        o.params.push_back(ansi);
        if (saver) {
            // Windows starts a screen saver with /S (run), /C (configure) or /P (preview);
            // run and configure both simply run the program.
            int n;
            // "/S" and "/C" fall through unnoticed. /X0= and /Y0= take effect only with the number
            // attached, and u[1] chooses between x and y.
            if (u == "/P") {
                o.preview = true;
            } else if ((u.rfind("/X0=", 0) == 0 || u.rfind("/Y0=", 0) == 0) &&
                       ParseNumber(a.substr(4), n)) {
                (u[1] == 'X' ? o.x : o.y) = n;
            }
            continue;
        }
        if (u == "/NOERRORS") {
            o.no_errors = true;
        } else if (ide_options && u == "/CALL") {
            o.call = true;
        } else if (ide_options && u == "/STEP") {
            o.step = true;
        } else if (ide_options && u == "/ASBUF") {
            o.asbuf = true;
        } else if (u.rfind("/X=", 0) == 0 || u.rfind("/Y=", 0) == 0) {
            std::string v = a.substr(3);
            // "/X=" followed by the number as a parameter of its own.
            if (v.empty() && i + 1 < argc) {
                int probe;
                if (ParseNumber(argv[i + 1], probe)) {
                    v = argv[++i];
                    o.params.push_back(v);
                }
            }
            int n;
            if (ParseNumber(v, n)) (u[1] == 'X' ? o.x : o.y) = n;
        } else if (o.program.empty() && ide_options) {
            o.program = a;
        }
    }
    return o;
}

namespace {

// exit_code is written by the run thread and read only after pthread_join, or after the direct
// call.
struct RunRequest {
    const PlayerSetup* setup;
    int argc;
    char** argv;
    int exit_code = 0;
};

void* RunOnThread(void* arg) {
    auto* r = static_cast<RunRequest*>(arg);
    // The Player is created and destroyed inside the thread function, so its whole run uses the
    // large stack when the thread started.
    auto player = std::make_unique<Player>(*r->setup);
    r->exit_code = player->Run(r->argc, r->argv);
    return nullptr;
}

}  // namespace

int RunPlayer(const PlayerSetup& setup, int argc, char** argv) {
    RunRequest request{&setup, argc, argv};
    // Recursive functions nest the command loop on the machine stack; the main thread's
    // few megabytes would end them long before procedures, which recurse in frames.
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    // If setting up the attributes, the stack size or the thread fails, the run happens on the
    // calling thread instead.
    if (pthread_attr_init(&attr) == 0) {
        started = pthread_attr_setstacksize(&attr, kRunStackBytes) == 0 &&
                  pthread_create(&thread, &attr, RunOnThread, &request) == 0;
        pthread_attr_destroy(&attr);
    }
    if (started) {
        pthread_join(thread, nullptr);
    } else {
        RunOnThread(&request);  // no room for the large stack: recursion ends sooner
    }
    // Signal handlers are removed after the run on either path.
    platform::RemoveTerminationSignals();
    return request.exit_code;
}

}  // namespace korvel::interp
