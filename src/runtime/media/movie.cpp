// MOVIEINIT .. MOVIECLOSE, FULLSCREEN, MCISENDSTR and MCIGETERRSTR. The movie is the
// platform's movie player drawing into the host window; the interpreter keeps the flags a
// program can see and waits, serving its timers, while a movie plays with "wait".
#include <algorithm>
#include <cmath>
#include <string>

#include "interp/core.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "interp/window.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "progfile/opcodes.h"
#include "progfile/runtime_errors.h"
#include "progfile/sysvars.h"
#include "runtime/data/data.h"
#include "runtime/data/fileio.h"
#include "runtime/graphics/graphics.h"
#include "runtime/media/state.h"

namespace korvel::media {

using interp::Machine;
using progfile::SysVar;

namespace {

// The MOVIE... commands' device in notices; command-string devices count from 1.
constexpr uint32_t kMovieDeviceId = 0x10000;
// Longest text MCISENDSTR and MCIGETERRSTR store in a string; StoreCut cuts any longer reply to
// this many bytes.
constexpr size_t kMaxMciText = 254;
// Runtime error NoDriver raises when the movie libraries cannot be found.
constexpr uint32_t kErrNoVideoDriver = 712;
constexpr const char* kVideoFailureCaption = " Video for Windows ";
// Stored by MCIGETERRSTR for a code of 0 or below, or for a code the platform has no text for.
constexpr const char* kUnknownMciError = "unknown MCI error-code.";

// Null unless the host window exists; callers read null as headless and skip drawing, the cursor
// and the restore.
platform::WindowSystem* Ws(Machine& m) {
    return m.window && m.window->ws && m.window->ws->HasWindow() ? m.window->ws : nullptr;
}

// One bus for the process: the mixer may still hold it for a block after a run detaches
// it, so it is never freed.
platform::MovieSoundBus& SoundBus() {
    // A function-local static, built on the first call and kept until the process exits.
    static platform::MovieSoundBus bus;
    return bus;
}

// True when the machine runs on a virtual clock; passed as the exact flag to Play and to the
// command-string player devices.
bool Exact(const Machine& m) {
    return dynamic_cast<const platform::VirtualClock*>(m.clock) != nullptr;
}

// The sound output with the movie-sound channel attached; rate 0 without one.
platform::MovieSoundBus* MovieSound(Machine& m, int& rate_hz) {
    // Cleared first so the no-output return reports rate 0.
    rate_hz = 0;
    platform::AudioOutput* audio = OpenAudio(m);
    if (!audio) return nullptr;
    // The single bus is attached on the wave volume line, the line SETVOL sets; every open
    // attaches the same bus.
    audio->Attach(platform::VolumeLine::kWave, &SoundBus());
    rate_hz = audio->RateHz();
    return &SoundBus();
}

// Undoes the hide done by a full-screen MOVIESTART, at most once per hide; the cursor comes back
// only if the program itself has it visible.
void ShowCursorAgain(Machine& m, MediaState& s) {
    if (!s.movie_cursor_hidden) return;
    s.movie_cursor_hidden = false;
    if (platform::WindowSystem* ws = Ws(m); ws && m.window->cursor_visible) ws->ShowCursor(true);
}

std::string Trimmed(std::string_view name) {
    const size_t first = name.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const size_t last = name.find_last_not_of(' ');
    return std::string(name.substr(first, last - first + 1));
}

// Opens a file (a linked resource or a plain file) for the player; the MCI error when
// that fails.
std::unique_ptr<platform::MoviePlayer> OpenPlayer(Machine& m, std::string_view name,
                                                  uint32_t& error) {
    data::ReadFile file;
    // Any nonzero result from OpenLocal is reported as file-not-found, whatever its cause.
    if (data::OpenLocal(m, name, file) != 0) {
        error = platform::kMciErrFileNotFound;
        return nullptr;
    }
    std::string problem;
    // The player is given the host path with the file's start offset and size, not the name; the
    // `problem` text is dropped and only the error code is kept.
    auto player = platform::MoviePlayer::Open(
        platform::OpenMovieFile(file.host_path(), file.start(), file.Size()), problem);
    if (!player) error = platform::kMciErrInvalidFile;
    return player;
}

// Drops the player, clears the playing flag and reshows a hidden cursor. With restore, and only if
// MOVIESTART asked for it and graphics and the window exist, buffer 0 is shown again over the
// movie's area: the whole drawing area in full screen, otherwise the stored movie rectangle.
void CloseMovie(Machine& m, bool restore) {
    MediaState& s = State(m);
    // No open movie: nothing happens, not even a cursor or screen restore.
    if (!s.movie) return;
    s.movie.reset();
    s.movie_playing = false;
    ShowCursorAgain(m, s);
    if (!restore || !s.movie_restore || !m.graphics || !Ws(m)) return;
    graphics::ShowRequest r;
    if (s.full_screen) {
        r.width = m.window->drawing_width;
        r.height = m.window->drawing_height;
    } else {
        r.src_x = r.dst_x = s.movie_rect.left;
        r.src_y = r.dst_y = s.movie_rect.top;
        r.width = s.movie_rect.width;
        r.height = s.movie_rect.height;
    }
    r.buffer = 0;
    graphics::ShowBuffer(m, r);
}

// The driver: the movie libraries can be loaded.
bool NoDriver(Machine& m) {
    // True, after raising the runtime error, when the libraries are missing, so callers return at
    // once; MOVIESEEK and MOVIECLOSE test the libraries themselves and return without the error.
    if (platform::MovieLibrariesPresent()) return false;
    interp::SetRuntimeError(m, kErrNoVideoDriver);
    return true;
}

void OpMovieInit(Machine& m) {
    CountedString operand;
    // The operand is read before any check, so the command uses up its operand whether or not it
    // goes on.
    interp::ReadString(m, operand);
    if (NoDriver(m)) return;
    const std::string name = Trimmed(data::PrefixedName(m, operand.view()));
    // The old movie closes without restoring the screen before the new file is tried, so a failed
    // open leaves no movie at all.
    CloseMovie(m, false);
    MediaState& s = State(m);
    uint32_t error = 0;
    auto player = OpenPlayer(m, name, error);
    // A failed open shows the error text and the name in a message box but sets no runtime error;
    // without a host nothing is shown.
    if (!player) {
        if (m.host) {
            m.host->MessageBox(
                m, kVideoFailureCaption, platform::MciErrorText(error) + "\r\n\r\n" + name,
                platform::kMbIconExclamation | platform::kMbTaskModal | platform::kMbSetForeground);
        }
        return;
    }
    const platform::MovieInfo& info = player->Info();
    // Until MOVIESTART places it, the rectangle is the video's own size at 0,0.
    s.movie_rect = platform::MovieRect{0, 0, info.width, info.height};
    s.video_width = info.width;
    s.video_height = info.height;
    s.movie_length = info.frames;
    // Kept in thousandths of a frame per second: 29.97 fps gives llround(29970.0) = 29970.
    s.movie_frame_rate = static_cast<int32_t>(std::llround(info.frame_rate * 1000.0));
    int rate = 0;
    // With no audio output the bus is null and the rate 0.
    platform::MovieSoundBus* bus = MovieSound(m, rate);
    player->SetSoundBus(bus, rate);
    s.movie = std::move(player);
}

// The placement rectangle of MOVIESTART's modes over the drawing area.
platform::MovieRect Placement(const MediaState& s, int x, int y, int mode, int dw, int dh) {
    const int vw = s.video_width, vh = s.video_height;
    switch (mode) {
        case 1:
            return {x, y, 2 * vw, 2 * vh};
        case 2:
            return {0, 0, dw, dh};
        case 3: {
            // A video without a size, or an area without width, falls back to stretching, which
            // also keeps dw out of the divisor.
            if (vw <= 0 || vh <= 0 || dw <= 0) return {0, 0, dw, dh};
            const float ratio = static_cast<float>(vh) / static_cast<float>(vw);
            // The area is relatively taller than the video: full width, height scaled, centred
            // vertically.
            if (static_cast<float>(dh) / static_cast<float>(dw) >= ratio) {
                const int h = static_cast<int>(std::nearbyint(static_cast<float>(dw) * ratio));
                return {0, std::max(0, (dh - h) / 2), dw, h};
            }
            const int w = static_cast<int>(std::nearbyint(static_cast<float>(dh) / ratio));
            return {std::max(0, (dw - w) / 2), 0, w, dh};
        }
        default:
            return {x, y, vw, vh};
    }
}

// Loops while the movie plays and the run goes on; a key or click returns at once and leaves the
// movie playing. movie_playing falls when MovieNotice handles the notice PumpMovies posts. Idle is
// called only while the queue is empty; without a host the wait does not happen.
void WaitForMovie(Machine& m) {
    MediaState& s = State(m);
    if (!m.host) return;
    while (s.movie_playing && m.running()) {
        if (m.host->PollKeyOrClick(m)) return;
        if (m.queue.Empty()) m.host->Idle(m);
    }
}

void OpMovieStart(Machine& m) {
    // All eight operands are read, in this order, before any check.
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    const bool video = interp::ReadSwitch(m);
    const bool audio = interp::ReadSwitch(m);
    const int mode = interp::ReadInt(m);
    const bool skip = interp::ReadSwitch(m);
    const bool wait = interp::ReadSwitch(m);
    const bool restore = interp::ReadSwitch(m);
    if (NoDriver(m)) return;
    MediaState& s = State(m);
    if (!s.movie) {
        interp::SetRuntimeError(m, progfile::kErrAviNotOpen);
        return;
    }
    platform::MoviePlayer& player = *s.movie;
    player.SetSound(audio);
    // Skipping is set only when video is on.
    if (video) player.SetSkip(skip);
    player.SetVideo(video);

    const int dw = m.window ? m.window->drawing_width : 0;
    const int dh = m.window ? m.window->drawing_height : 0;
    const platform::MovieRect rect = Placement(s, x, y, mode, dw, dh);
    s.movie_rect.left = rect.left;
    s.movie_rect.top = rect.top;
    // Only modes 1 to 3 change the stored size; other modes move the rectangle and keep the size
    // left by MOVIEINIT or an earlier MOVIESTART, so after a mode 1 start a mode 0 start still
    // reports the doubled size.
    if (mode >= 1 && mode <= 3) {
        s.movie_rect.width = rect.width;
        s.movie_rect.height = rect.height;
    }
    // Full screen: the picture fills the client area with its proportions kept.
    player.SetPlacement(s.full_screen && m.window
                            ? Placement(s, 0, 0, 3, m.window->client_width, m.window->client_height)
                            : rect);
    // Kept for CloseMovie, which repaints only when this was on.
    s.movie_restore = restore;
    // Every start rewinds to position 0 before playing.
    player.Seek(0);
    // Play takes the clock; Exact tells it whether that clock is virtual.
    if (m.clock) player.Play(*m.clock, Exact(m));
    // Full screen blanks the client area to 0, hides the cursor and records the hide so
    // ShowCursorAgain can undo it.
    if (s.full_screen) {
        if (platform::WindowSystem* ws = Ws(m)) {
            ws->Client().Fill(0);
            ws->MarkDirty();
            ws->ShowCursor(false);
            s.movie_cursor_hidden = true;
        }
    }
    // Cleared again by MovieNotice, MOVIEPAUSE, MOVIESEEK, MOVIESTEP and closing.
    s.movie_playing = true;
    if (wait) WaitForMovie(m);
}

// ON pauses a playing movie, OFF calls Play on one that is not playing; a switch that matches the
// current state does nothing. After a seek or step the flag is off, so OFF plays from there.
void OpMoviePause(Machine& m) {
    const bool on = interp::ReadSwitch(m);
    if (NoDriver(m)) return;
    MediaState& s = State(m);
    if (!s.movie) return;
    if (on && s.movie_playing) {
        s.movie->Pause();
        s.movie_playing = false;
    } else if (!on && !s.movie_playing) {
        if (m.clock) s.movie->Play(*m.clock, Exact(m));
        s.movie_playing = true;
    }
}

void OpMovieSeek(Machine& m) {
    const int32_t frame = interp::ReadInt(m);
    // Missing libraries make this return silently, without the runtime error NoDriver would raise.
    if (!platform::MovieLibrariesPresent()) return;
    MediaState& s = State(m);
    if (!s.movie) return;
    const int64_t length = s.movie->Info().frames;
    // Clamped to 1..frames, with at least 1 as the top: in a 100-frame movie, frame 0 seeks to 1
    // and 500 to 100.
    s.movie->Seek(std::clamp<int64_t>(frame, 1, std::max<int64_t>(length, 1)));
    s.movie_playing = false;
}

void OpMovieStep(Machine& m) {
    const int32_t n = interp::ReadInt(m);
    if (NoDriver(m)) return;
    MediaState& s = State(m);
    if (!s.movie) return;
    // n < 1 steps -n frames back, so 0 steps nowhere.
    const int64_t at = s.movie->Position() + n;
    s.movie->Seek(at);
    s.movie_playing = false;
}

void OpMovieClose(Machine& m) {
    if (!platform::MovieLibrariesPresent()) return;
    // Closes with restore, so the screen under the movie is repainted if MOVIESTART asked for it.
    CloseMovie(m, true);
}

void OpFullScreen(Machine& m) {
    // Only the flag is stored; MOVIESTART and CloseMovie read it.
    State(m).full_screen = interp::ReadSwitch(m);
}

void StoreCut(Machine& m, std::string text, const interp::Ref& ref) {
    // Cut to kMaxMciText bytes before it is stored.
    if (text.size() > kMaxMciText) text.resize(kMaxMciText);
    interp::StoreString(m, text, ref);
}

// Sends the command to the interpreter, built on first use; the return code becomes MCIERR and the
// reply text goes to the target string.
void OpMciSendStr(Machine& m) {
    CountedString command;
    interp::ReadString(m, command);
    const interp::Ref ref = interp::ReadStringTarget(m);
    std::string result;
    const uint32_t code = MciDevices(m).Send(command.view(), result);
    State(m).mci_result = static_cast<int32_t>(code);
    StoreCut(m, std::move(result), ref);
}

void OpMciGetErrStr(Machine& m) {
    const int32_t code = interp::ReadInt(m);
    const interp::Ref ref = interp::ReadStringTarget(m);
    // A code of 0 or below, and a code with no text, both store the unknown-error text.
    std::string text = code > 0 ? platform::MciErrorText(static_cast<uint32_t>(code)) : "";
    StoreCut(m, text.empty() ? kUnknownMciError : std::move(text), ref);
}

// A wait of a command string: one message or a pause, as long as the run goes on.
bool MciWaitStep(Machine& m) {
    // False ends the wait: no run or no host, a quit message (which also stops the run) or the run
    // stopping while a message is handled. Each call dispatches one waiting message or idles the
    // host when none waits.
    if (!m.running() || !m.host) return false;
    platform::Message msg;
    if (m.queue.Peek(msg, true)) {
        if (msg.type == platform::MessageType::kQuit) {
            interp::Stop(m);
            return false;
        }
        m.host->DispatchMessage(m, msg);
    } else {
        m.host->Idle(m);
    }
    return m.running();
}

// Checks in turn the libraries, a file name, that the file opens and a clock, each failure
// returning null with its MCI error; the clock is tested after the file is opened and the bus
// attached, so a missing clock discards the opened player.
std::unique_ptr<platform::MciDevice> OpenMciPlayer(Machine& m,
                                                   const platform::MciOpenRequest& request,
                                                   bool video, uint32_t& error) {
    if (!platform::MovieLibrariesPresent()) {
        error = platform::kMciErrCannotLoadDriver;
        return nullptr;
    }
    if (request.element.empty()) {
        error = platform::kMciErrFilenameRequired;
        return nullptr;
    }
    auto player = OpenPlayer(m, request.element, error);
    if (!player) return nullptr;
    platform::MciPlayerContext context;
    context.clock = m.clock;
    context.exact = Exact(m);
    context.bus = MovieSound(m, context.rate_hz);
    if (!context.clock) {
        error = platform::kMciErrDeviceNotReady;
        return nullptr;
    }
    return platform::MakeMciPlayerDevice(std::move(player), video, context);
}

}  // namespace

// Built once and kept in the media state until ReleaseMovies; the wait hook and the open callbacks
// capture m by reference.
platform::MciInterpreter& MciDevices(Machine& m) {
    MediaState& s = State(m);
    if (s.mci) return *s.mci;
    s.mci = std::make_unique<platform::MciInterpreter>();
    s.mci->wait_step = [&m] { return MciWaitStep(m); };
    // The digitalvideo type, its two alias names and the file extensions that select it; its
    // players draw video.
    s.mci->Register("digitalvideo", {"avivideo", "mpegvideo"},
                    {"avi", "mpg", "mpeg", "mpe", "mp4", "m4v", "mov", "qt", "mkv", "webm", "wmv",
                     "asf", "flv", "ogv", "3gp", "vob", "ts", "m1v", "m2v"},
                    [&m](const platform::MciOpenRequest& r, uint32_t& error) {
                        return OpenMciPlayer(m, r, true, error);
                    });
    // The waveaudio type uses the same player code with video off.
    s.mci->Register("waveaudio", {},
                    {"wav", "mp3", "mp2", "ogg", "oga", "opus", "flac", "au", "snd", "aif", "aiff",
                     "aifc", "voc", "wma", "m4a"},
                    [&m](const platform::MciOpenRequest& r, uint32_t& error) {
                        return OpenMciPlayer(m, r, false, error);
                    });
    RegisterMciCd(m, *s.mci);
    RegisterMciSequencer(m, *s.mci);
    return *s.mci;
}

// Advances the MOVIE... player and every command-string device, drawing into the client
// framebuffer or into none when headless, then marks the window dirty once if anything drew. When
// the player's Pump returns true a successful notice with the movie's device id is posted, which
// MovieNotice turns into not-playing.
void PumpMovies(Machine& m) {
    if (!m.media) return;
    MediaState& s = State(m);
    // Nothing open: nothing to advance.
    if (!s.movie && (!s.mci || s.mci->Empty())) return;
    platform::WindowSystem* ws = Ws(m);
    platform::Framebuffer* fb = ws ? &ws->Client() : nullptr;
    bool dirty = false;
    if (s.movie && s.movie->Pump(fb, dirty)) {
        m.queue.Post(platform::Message{platform::MessageType::kMciNotify,
                                       platform::kMciNotifySuccessful, kMovieDeviceId, 0, 0});
    }
    // Command-string devices get the queue so they can post notices of their own.
    if (s.mci) s.mci->Pump(fb, dirty, &m.queue);
    if (dirty && ws) ws->MarkDirty();
}

// Redraws the current pictures into the client area; without a window it does nothing.
void RedrawMovies(Machine& m) {
    if (!m.media) return;
    MediaState& s = State(m);
    platform::WindowSystem* ws = Ws(m);
    if (!ws) return;
    if (s.movie) s.movie->Redraw(ws->Client());
    if (s.mci) s.mci->Redraw(ws->Client());
}

void MovieNotice(Machine& m, uint32_t /*flag*/, uint32_t device) {
    // Other device ids belong to command-string devices, so only kMovieDeviceId is handled here.
    if (!m.media || device != kMovieDeviceId) return;
    MediaState& s = State(m);
    // Success or failure alike: the movie no longer plays.
    s.movie_playing = false;
    ShowCursorAgain(m, s);
}

// Closes the movie without restoring, then closes every command-string device and drops the
// interpreter, so the next MCISENDSTR builds a fresh one.
void ReleaseMovies(Machine& m) {
    if (!m.media) return;
    MediaState& s = State(m);
    CloseMovie(m, false);
    if (s.mci) {
        s.mci->CloseAll();
        s.mci.reset();
    }
}

void InstallMovieVariables(Machine& m) {
    auto& v = m.system_variables;
    // Each system variable gets a reader called whenever the program reads that variable.
    const auto set = [&v](SysVar var, int32_t (*reader)(Machine&)) {
        v[static_cast<size_t>(var)] = reader;
    };
    set(SysVar::MOVIEX, [](Machine& mm) { return State(mm).video_width; });
    set(SysVar::MOVIEY, [](Machine& mm) { return State(mm).video_height; });
    set(SysVar::MCIERR, [](Machine& mm) {
        // MCIERR reads once: the read returns the last code and resets it to 0.
        const int32_t r = State(mm).mci_result;
        State(mm).mci_result = 0;
        return r;
    });
    set(SysVar::MVPLAYING, [](Machine& mm) { return State(mm).movie_playing ? 1 : 0; });
    set(SysVar::MOVIEXVIS, [](Machine& mm) {
        // The visible size, frame count and frame rate read 0 without the movie libraries; MOVIEX,
        // MOVIEY and MOVIEPOSITION do not test them.
        return platform::MovieLibrariesPresent() ? State(mm).movie_rect.width : 0;
    });
    set(SysVar::MOVIEYVIS, [](Machine& mm) {
        return platform::MovieLibrariesPresent() ? State(mm).movie_rect.height : 0;
    });
    set(SysVar::MOVIEFRAMES, [](Machine& mm) {
        return static_cast<int32_t>(platform::MovieLibrariesPresent() ? State(mm).movie_length : 0);
    });
    set(SysVar::MOVIEPOSITION, [](Machine& mm) {
        const MediaState& s = State(mm);
        // Taken from the open player, 0 with none.
        return static_cast<int32_t>(s.movie ? s.movie->Position() : 0);
    });
    set(SysVar::MOVIEFRAMERATE, [](Machine& mm) {
        return platform::MovieLibrariesPresent() ? State(mm).movie_frame_rate : 0;
    });
}

void RegisterMovieCommands(interp::DispatchTable& table) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::MOVIEINIT, OpMovieInit},       {Op::MOVIESTART, OpMovieStart},
        {Op::MOVIEPAUSE, OpMoviePause},     {Op::MOVIESEEK, OpMovieSeek},
        {Op::MOVIESTEP, OpMovieStep},       {Op::MOVIECLOSE, OpMovieClose},
        {Op::FULLSCREEN, OpFullScreen},     {Op::MCISENDSTR, OpMciSendStr},
        {Op::MCIGETERRSTR, OpMciGetErrStr},
    };
    // Maps each MOVIE..., FULLSCREEN and MCI opcode to its handler.
    table.Register(kCommands);
}

}  // namespace korvel::media
