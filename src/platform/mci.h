// The media command-string interpreter (MCISENDSTR): "open", "play", "pause", "resume",
// "stop", "seek", "status", "set", "where", "put", "capability", "info", "close" over
// the devices this system has. A device is anything behind MciDevice; types are
// registered with a factory, so the movie and wave devices here and the CD and sequencer
// devices elsewhere plug in the same way. Results and error codes are the usual MCI ones;
// the completion of a command sent with "notify" comes back as the kMciNotify message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/movie.h"

namespace korvel::platform {

class Clock;
class MessageQueue;
struct Framebuffer;

// MCI error codes (MCIERR_BASE 256 + n).
enum MciError : uint32_t {
    kMciOk = 0,
    kMciErrInvalidDeviceId = 257,
    kMciErrUnrecognizedKeyword = 259,
    kMciErrUnrecognizedCommand = 261,
    kMciErrHardware = 262,
    kMciErrInvalidDeviceName = 263,
    kMciErrOutOfMemory = 264,
    kMciErrDeviceOpen = 265,
    kMciErrCannotLoadDriver = 266,
    kMciErrMissingCommandString = 267,
    kMciErrParamOverflow = 268,
    kMciErrMissingStringArgument = 269,
    kMciErrBadInteger = 270,
    kMciErrMissingParameter = 273,
    kMciErrUnsupportedFunction = 274,
    kMciErrFileNotFound = 275,
    kMciErrDeviceNotReady = 276,
    kMciErrInternal = 277,
    kMciErrCannotUseAll = 279,
    kMciErrExtensionNotFound = 281,
    kMciErrOutOfRange = 282,
    kMciErrFlagsNotCompatible = 284,
    kMciErrDeviceTypeRequired = 287,
    kMciErrDuplicateAlias = 289,
    kMciErrBadConstant = 290,
    kMciErrMissingDeviceName = 292,
    kMciErrBadTimeFormat = 293,
    kMciErrNoClosingQuote = 294,
    kMciErrDuplicateFlags = 295,
    kMciErrInvalidFile = 296,
    kMciErrNoElementAllowed = 301,
    kMciErrNonapplicableFunction = 302,
    kMciErrFilenameRequired = 304,
    kMciErrExtraCharacters = 305,
    kMciErrDeviceNotInstalled = 306,
    kMciErrNoInteger = 312,
};

// The text for an error code; empty for a code that has none.
std::string MciErrorText(uint32_t code);

// One opened device. Positions are in the units of the device's time format.
class MciDevice {
  public:
    virtual ~MciDevice() = default;
    // Reads a position as written in a command ("from 10", "to 1:02:03:04").
    virtual uint32_t ParsePosition(std::string_view text, int64_t& out) const;
    virtual uint32_t SetTimeFormat(std::string_view format) = 0;
    virtual uint32_t Play(std::optional<int64_t> from, std::optional<int64_t> to) = 0;
    virtual uint32_t Pause() = 0;
    virtual uint32_t Resume() = 0;
    virtual uint32_t Stop() = 0;
    static constexpr int64_t kSeekStart = -1;
    static constexpr int64_t kSeekEnd = -2;
    virtual uint32_t Seek(int64_t to) = 0;
    // `item` is lower case with single blanks ("number of tracks").
    virtual uint32_t Status(std::string_view item, std::string& out) = 0;
    // "set" items other than the time format (lower-case words).
    virtual uint32_t Set(const std::vector<std::string>& words);
    // Verbs this interpreter does not know itself ("where", "put", "window", ...).
    virtual uint32_t Other(std::string_view verb, const std::vector<std::string>& words,
                           std::string& out);
    virtual bool Playing() const = 0;
    // True once after a play reached its end by itself.
    virtual bool TakeEnded() = 0;
    // Shows the due picture of a device that has one.
    virtual void Pump(Framebuffer* /*fb*/, bool& /*dirty*/) {}
    virtual void Redraw(Framebuffer& /*fb*/) {}
};

struct MciOpenRequest {
    std::string type;     // lower case; empty when the element's extension decides
    std::string element;  // file name as written; empty for a device opened by type
};

using MciDeviceFactory =
    std::function<std::unique_ptr<MciDevice>(const MciOpenRequest& request, uint32_t& error)>;

// A device over the movie player: "digitalvideo" shows pictures, "waveaudio" only sound.
struct MciPlayerContext {
    const Clock* clock = nullptr;
    bool exact = false;  // the headless virtual clock
    MovieSoundBus* bus = nullptr;
    int rate_hz = 0;
};
std::unique_ptr<MciDevice> MakeMciPlayerDevice(std::unique_ptr<MoviePlayer> player, bool video,
                                               const MciPlayerContext& context);

class MciInterpreter {
  public:
    // `type` and every name in `aliases` open with `factory`; `extensions` (lower case,
    // without the dot) name the files that open as this type.
    void Register(const std::string& type, const std::vector<std::string>& aliases,
                  const std::vector<std::string>& extensions, MciDeviceFactory factory);

    // Runs one command string; `result` receives the return text. The error code or 0.
    uint32_t Send(std::string_view command, std::string& result);

    // Called while a command with "wait" waits: false aborts the wait.
    std::function<bool()> wait_step;

    // Between instructions: pictures of the playing devices, and the notices of plays
    // that ended (kMciNotify, lparam = the device id).
    void Pump(Framebuffer* fb, bool& dirty, MessageQueue* queue);
    void Redraw(Framebuffer& fb);
    void CloseAll();
    bool Empty() const { return open_.empty(); }

  private:
    struct Type {
        std::string name;
        std::vector<std::string> aliases;
        std::vector<std::string> extensions;
        MciDeviceFactory factory;
    };
    struct Open {
        uint32_t id = 0;
        std::string type;
        std::string alias;  // lower case
        std::unique_ptr<MciDevice> device;
        bool notify_pending = false;
        bool auto_close = false;
    };

    uint32_t DoOpen(const std::vector<std::string>& words, size_t at, bool notify,
                    std::string& result);
    uint32_t DoCommand(Open& dev, const std::string& verb, const std::vector<std::string>& words,
                       size_t at, std::string& result, bool& notify, bool& wait);
    const Type* FindType(std::string_view name) const;
    const Type* TypeForFile(std::string_view element) const;
    Open* Find(std::string_view name);
    void Notify(Open& dev, uint32_t flag);
    void CloseDevice(size_t index, bool aborted);

    std::vector<Type> types_;
    std::vector<Open> open_;
    uint32_t next_id_ = 1;
    std::vector<std::pair<uint32_t, uint32_t>> notices_;  // (flag, id) not yet posted
};

}  // namespace korvel::platform
