/*
 * Executes MCI command strings against devices made by registered factories. Send splits a command
 * into words and finds the device by alias, numeric id or a file's extension. It then passes the
 * command to DoOpen or DoCommand, which check keywords and call the MciDevice methods;
 * PlayerDevice maps those onto a MoviePlayer. Notifications are queued in notices_ and posted as
 * kMciNotify messages only by Pump. Pump must also run regularly so that playing devices advance,
 * ended plays report their pending success, and devices opened just for a play are closed.
 */
#include "platform/mci.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/message.h"

namespace korvel::platform {

// Maps an MCI error code to its message text; a code without a case here gives an empty string.
std::string MciErrorText(uint32_t code) {
    switch (code) {
        case kMciErrInvalidDeviceId:
            return "Invalid device ID. Use the ID the device was given when it was opened.";
        case kMciErrUnrecognizedKeyword:
            return "The driver cannot recognize the command parameter.";
        case kMciErrUnrecognizedCommand:
            return "The driver cannot recognize the command.";
        case kMciErrHardware:
            return "There is a problem with your media device. Make sure it is working correctly "
                   "or contact the device manufacturer.";
        case kMciErrInvalidDeviceName:
            return "The device is not open or is not recognized by MCI.";
        case kMciErrOutOfMemory:
            return "Not enough memory available for this task.";
        case kMciErrDeviceOpen:
            return "The device name is already being used as an alias by this application. Use "
                   "a unique alias.";
        case kMciErrCannotLoadDriver:
            return "The device driver cannot be loaded.";
        case kMciErrMissingCommandString:
            return "No command was given.";
        case kMciErrParamOverflow:
            return "The output string was too large to fit in the return buffer.";
        case kMciErrMissingStringArgument:
            return "The command requires a character-string parameter.";
        case kMciErrBadInteger:
            return "The integer is invalid for this command.";
        case kMciErrMissingParameter:
            return "The command requires a parameter.";
        case kMciErrUnsupportedFunction:
            return "The MCI device you are using does not support the command.";
        case kMciErrFileNotFound:
            return "Cannot find the file. Make sure the path and filename are correct.";
        case kMciErrDeviceNotReady:
            return "The device driver is not ready.";
        case kMciErrInternal:
            return "A problem occurred in initializing MCI.";
        case kMciErrCannotUseAll:
            return "The device name \"all\" is not allowed for this command.";
        case kMciErrExtensionNotFound:
            return "Cannot determine the device type from the given filename extension.";
        case kMciErrOutOfRange:
            return "The parameter is out of range for the command.";
        case kMciErrFlagsNotCompatible:
            return "The parameters cannot be used together.";
        case kMciErrDeviceTypeRequired:
            return "The device cannot be found. Make sure it is installed or that the device "
                   "name is spelled correctly.";
        case kMciErrDuplicateAlias:
            return "The alias is already being used in this application. Use a unique alias.";
        case kMciErrBadConstant:
            return "The value given for a parameter is unknown.";
        case kMciErrMissingDeviceName:
            return "No device name was given.";
        case kMciErrBadTimeFormat:
            return "The value for the time format is invalid.";
        case kMciErrNoClosingQuote:
            return "A closing double-quotation mark is missing from the parameter value.";
        case kMciErrDuplicateFlags:
            return "A parameter or value was given twice. Give it only once.";
        case kMciErrInvalidFile:
            return "The file cannot be played on this MCI device. The file may be corrupt, not in "
                   "the correct format, or no file handler is available for this format.";
        case kMciErrNoElementAllowed:
            return "The device does not use a filename.";
        case kMciErrNonapplicableFunction:
            return "The MCI command sequence cannot be performed in the given order.";
        case kMciErrFilenameRequired:
            return "A valid filename is required.";
        case kMciErrExtraCharacters:
            return "No characters may follow a string enclosed in quotation marks.";
        case kMciErrDeviceNotInstalled:
            return "The device is not installed on the system.";
        case kMciErrNoInteger:
            return "The parameter for this MCI command must be an integer value.";
        default:
            return {};
    }
}

namespace {

// Lowers ASCII only, so bytes outside A-Z, Windows-1252 letters included, stay as they are. Verbs,
// keywords, types and aliases go through this so they compare without regard to case.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Splits at blanks; a double-quoted part is one word (quotes removed, case kept).
uint32_t Tokenize(std::string_view text, std::vector<std::string>& words) {
    // Returns the first error found; words already split stay in `words`, and Send then discards
    // them. Example: 'play "My Song.wav" from 10' gives play, My Song.wav, from, 10.
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '"') {
            // An empty pair "" yields an empty word; a quote without its partner fails the whole
            // command.
            const size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) return kMciErrNoClosingQuote;
            words.emplace_back(text.substr(i + 1, close - i - 1));
            i = close + 1;
            // After a closing quote only a space or tab may follow, so 'play "a"b' is rejected
            // rather than read as two words.
            if (i < text.size() && text[i] != ' ' && text[i] != '\t') return kMciErrExtraCharacters;
            continue;
        }
        size_t end = i;
        // An unquoted word runs to the next blank; a quote inside it, as in a"b, stays part of the
        // word.
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
               text[end] != '\n')
            ++end;
        words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return kMciOk;
}

// Accepts only a whole string of decimal digits with an optional leading minus. "", "+5", "12ms"
// and values beyond int64 are all rejected.
bool ParseInt(std::string_view s, int64_t& out) {
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Returns the extension of the last path part, lower-cased. "C:\snd\TADA.WAV" gives "wav", while
// "dir.d/file" gives "" because the last dot comes before the last separator.
std::string Extension(std::string_view element) {
    const size_t slash = element.find_last_of("\\/:");
    const size_t dot = element.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return Lower(element.substr(dot + 1));
}

}  // namespace

// Positions must be non-negative integers: "abc" gives a bad-integer error and "-1" an
// out-of-range one.
uint32_t MciDevice::ParsePosition(std::string_view text, int64_t& out) const {
    if (!ParseInt(text, out)) return kMciErrBadInteger;
    return out < 0 ? kMciErrOutOfRange : kMciOk;
}

// Default for devices without set options: every set other than time format, which DoCommand
// routes elsewhere, is refused.
uint32_t MciDevice::Set(const std::vector<std::string>&) {
    return kMciErrUnrecognizedKeyword;
}

// Default for verbs the interpreter itself does not handle: they are reported as unknown commands.
uint32_t MciDevice::Other(std::string_view, const std::vector<std::string>&, std::string&) {
    return kMciErrUnrecognizedCommand;
}

// ---------------------------------------------------------------------------------------
// The movie and wave devices

namespace {

// Adapts a MoviePlayer to an MCI device, both for video and for sound alone. Positions enter and
// leave in the device's time format and are converted to and from player frames by ToFrames and
// FromFrames.
class PlayerDevice final : public MciDevice {
  public:
    PlayerDevice(std::unique_ptr<MoviePlayer> player, bool video, const MciPlayerContext& context)
        : player_(std::move(player)),
          video_(video && player_->Info().has_video),
          context_(context) {
        // Video starts in frames and sound in milliseconds; a device reports in those units until
        // set time format changes them.
        frames_ = !video_ ? false : true;
        player_->SetVideo(video_);
        player_->SetSoundBus(context.bus, context.rate_hz);
    }
    ~PlayerDevice() override = default;

    uint32_t SetTimeFormat(std::string_view format) override {
        // Milliseconds are allowed on every device, but frames only on video, so a sound device
        // refuses "frames" with a bad-time-format error.
        if (format == "milliseconds" || format == "ms") {
            frames_ = false;
        } else if ((format == "frames") && video_) {
            frames_ = true;
        } else {
            return kMciErrBadTimeFormat;
        }
        return kMciOk;
    }

    uint32_t Play(std::optional<int64_t> from, std::optional<int64_t> to) override {
        // The from and to positions are checked against the length after conversion; a position
        // equal to the length is allowed.
        const int64_t length = player_->Info().frames;
        if (from) {
            const int64_t f = ToFrames(*from);
            if (f > length) return kMciErrOutOfRange;
            player_->Seek(f);
        } else if (player_->Position() >= length && !player_->Playing()) {
            player_->Seek(0);
        }
        // -1 means play to the end.
        int64_t end = -1;
        if (to) {
            end = ToFrames(*to);
            if (end > length) return kMciErrOutOfRange;
        }
        // Pausing before Play means a device that is already playing is stopped and started again
        // at the position now set, with the new end.
        player_->Pause();
        player_->Play(*context_.clock, context_.exact, end);
        return kMciOk;
    }
    uint32_t Pause() override {
        player_->Pause();
        return kMciOk;
    }
    uint32_t Resume() override {
        // Resume after a play that reached the end does nothing, unlike play, which rewinds.
        if (!player_->Playing() && player_->Position() < player_->Info().frames)
            player_->Play(*context_.clock, context_.exact, -1);
        return kMciOk;
    }
    // Stop only pauses and keeps the position; status mode then reports paused or stopped from
    // that position alone.
    uint32_t Stop() override {
        player_->Pause();
        return kMciOk;
    }
    uint32_t Seek(int64_t to) override {
        const int64_t length = player_->Info().frames;
        int64_t f = 0;
        if (to == kSeekEnd) {
            f = length;
        } else if (to != kSeekStart) {
            f = ToFrames(to);
            if (f > length) return kMciErrOutOfRange;
        }
        player_->Seek(f);
        return kMciOk;
    }
    uint32_t Status(std::string_view item, std::string& out) override {
        const MovieInfo& info = player_->Info();
        std::string value;
        if (item == "length") {
            // For a 25 fps video in milliseconds, 100 frames report as 100 * 1000 / 25 = 4000.
            value = std::to_string(FromFrames(info.frames));
        } else if (item == "position") {
            value = std::to_string(FromFrames(player_->Position()));
        } else if (item == "start position") {
            value = "0";
        } else if (item == "mode") {
            // Mode is derived, not stored: a device that is not playing reports paused when its
            // position lies strictly inside the media, and stopped at 0 or at the end.
            value = player_->Playing() ? "playing" : paused_view() ? "paused" : "stopped";
        } else if (item == "ready" || item == "media present") {
            value = "true";
        } else if (item == "number of tracks") {
            value = "1";
        } else if (item == "current track") {
            value = "1";
        } else if (item == "time format") {
            value = frames_ ? "frames" : "milliseconds";
        } else if (item == "frame rate" || item == "nominal frame rate") {
            if (!video_) return kMciErrUnrecognizedKeyword;
            // Reported in thousandths of a frame per second: 29.97 fps gives 29970.
            value = std::to_string(std::llround(info.frame_rate * 1000.0));
        } else if (item == "speed") {
            value = "1000";
        } else {
            return kMciErrUnrecognizedKeyword;
        }
        out.swap(value);
        return kMciOk;
    }
    uint32_t Set(const std::vector<std::string>& words) override {
        // "audio [all] on|off", "video on|off"
        if (words.empty()) return kMciErrMissingParameter;
        // The value is the last word, so "audio all on" and "audio on" both read "on"; the words
        // in between are not checked.
        const std::string& what = words[0];
        const std::string& value = words.back();
        if ((what != "audio" && what != "video") || words.size() < 2)
            return kMciErrUnrecognizedKeyword;
        if (value != "on" && value != "off") return kMciErrBadConstant;
        // "video on" or "video off" on a sound-only device succeeds without changing anything.
        if (what == "audio")
            player_->SetSound(value == "on");
        else if (video_)
            player_->SetVideo(value == "on");
        return kMciOk;
    }
    uint32_t Other(std::string_view verb, const std::vector<std::string>& words,
                   std::string& out) override {
        if (verb == "where") {
            if (!video_) return kMciErrUnsupportedFunction;
            const MovieInfo& info = player_->Info();
            // "where destination" reports the placement last set by put as "left top width
            // height". Any other where reports the source rectangle, 0 0 width height.
            if (!words.empty() && words[0] == "destination") {
                out = std::to_string(place_.left) + " " + std::to_string(place_.top) + " " +
                      std::to_string(place_.width) + " " + std::to_string(place_.height);
            } else {
                out = "0 0 " + std::to_string(info.width) + " " + std::to_string(info.height);
            }
            return kMciOk;
        }
        if (verb == "put") {
            // put <dev> destination [at x y w h]
            if (!video_) return kMciErrUnsupportedFunction;
            if (words.empty() || words[0] != "destination") return kMciErrUnrecognizedKeyword;
            // Without "at", put destination resets the placement to the movie's own size at 0 0.
            MovieRect r{0, 0, player_->Info().width, player_->Info().height};
            // Words here are what follows the device name (destination, at, x, y, w, h), so "at"
            // must be second and at least six words are needed. Words after the sixth are not
            // checked.
            if (words.size() >= 6 && words[1] == "at") {
                int64_t v[4];
                for (int i = 0; i < 4; ++i)
                    if (!ParseInt(words[static_cast<size_t>(2 + i)], v[i]))
                        return kMciErrBadInteger;
                // Width and height must lie in 0..65535, while x and y are clamped to
                // -65535..65535 instead, so an x of 70000 becomes 65535.
                if (v[2] < 0 || v[3] < 0 || v[2] > 65535 || v[3] > 65535) return kMciErrOutOfRange;
                r = MovieRect{static_cast<int>(std::clamp<int64_t>(v[0], -65535, 65535)),
                              static_cast<int>(std::clamp<int64_t>(v[1], -65535, 65535)),
                              static_cast<int>(v[2]), static_cast<int>(v[3])};
            } else if (words.size() != 1) {
                return kMciErrUnrecognizedKeyword;
            }
            // A play that was running before the placement change is sought back to its position
            // and started again to the end (-1); an earlier to limit is not kept.
            const bool was_playing = player_->Playing();
            const int64_t at = player_->Position();
            player_->SetPlacement(r);
            place_ = r;
            if (was_playing) {
                player_->Seek(at);
                player_->Play(*context_.clock, context_.exact, -1);
            }
            return kMciOk;
        }
        if (verb == "window") return kMciOk;  // the pictures are drawn into the host window
        return kMciErrUnrecognizedCommand;
    }
    bool Playing() const override { return player_->Playing(); }
    // Reports a finished play once: the flag is cleared when read, so the interpreter's Pump sees
    // each end only one time.
    bool TakeEnded() override {
        const bool e = ended_;
        ended_ = false;
        return e;
    }
    void Pump(Framebuffer* fb, bool& dirty) override {
        // The player's Pump returning true marks the end of a play; the flag stays set until
        // TakeEnded reads it.
        if (player_->Pump(fb, dirty)) ended_ = true;
    }
    void Redraw(Framebuffer& fb) override { player_->Redraw(fb); }

  private:
    // True for a position strictly between 0 and the length.
    bool paused_view() const {
        const int64_t p = player_->Position();
        return p > 0 && p < player_->Info().frames;
    }
    // Positions in the current time format to player frames (for a sound: milliseconds).
    int64_t ToFrames(int64_t v) const {
        // In frames format, and on sound devices, positions pass through unchanged. At 25 fps in
        // milliseconds, 2000 ms gives 2000 * 25 / 1000 = 50 frames, rounded to nearest.
        if (frames_ || !video_) return v;
        return std::llround(static_cast<double>(v) * player_->Info().frame_rate / 1000.0);
    }
    int64_t FromFrames(int64_t f) const {
        // Inverse of ToFrames; because both directions round, 1 ms at 25 fps becomes 0 frames and
        // reads back as 0.
        if (frames_ || !video_) return f;
        return std::llround(static_cast<double>(f) * 1000.0 / player_->Info().frame_rate);
    }

    std::unique_ptr<MoviePlayer> player_;
    bool video_;
    bool frames_ = true;
    bool ended_ = false;
    // Destination last set by put, reported by where destination.
    MovieRect place_;
    // Its clock is dereferenced on every Play call, so it must be set whenever play, resume or a
    // put during play is used.
    MciPlayerContext context_;
};

}  // namespace

std::unique_ptr<MciDevice> MakeMciPlayerDevice(std::unique_ptr<MoviePlayer> player, bool video,
                                               const MciPlayerContext& context) {
    // A null player yields no device.
    if (!player) return nullptr;
    return std::make_unique<PlayerDevice>(std::move(player), video, context);
}

// ---------------------------------------------------------------------------------------
// The interpreter

void MciInterpreter::Register(const std::string& type, const std::vector<std::string>& aliases,
                              const std::vector<std::string>& extensions,
                              MciDeviceFactory factory) {
    // Types are searched in registration order, so when two types share a name, alias or
    // extension, the first one registered wins.
    types_.push_back(Type{type, aliases, extensions, std::move(factory)});
}

// Names and aliases compare exactly; the callers in this file pass lower-cased names.
const MciInterpreter::Type* MciInterpreter::FindType(std::string_view name) const {
    for (const Type& t : types_) {
        if (t.name == name) return &t;
        for (const std::string& a : t.aliases)
            if (a == name) return &t;
    }
    return nullptr;
}

const MciInterpreter::Type* MciInterpreter::TypeForFile(std::string_view element) const {
    // A name without an extension matches no type, even if some type lists an empty extension.
    const std::string ext = Extension(element);
    if (ext.empty()) return nullptr;
    for (const Type& t : types_)
        for (const std::string& e : t.extensions)
            if (e == ext) return &t;
    return nullptr;
}

// Aliases are stored lower-cased, so "Song" and "song" find the same device. A name that matches
// no alias is then tried as an id, so "3" finds device 3 unless some alias is "3".
MciInterpreter::Open* MciInterpreter::Find(std::string_view name) {
    const std::string key = Lower(name);
    for (Open& o : open_)
        if (o.alias == key) return &o;
    // A bare number names a device by its id.
    int64_t id = 0;
    if (ParseInt(key, id)) {
        for (Open& o : open_)
            if (o.id == id) return &o;
    }
    return nullptr;
}

// Only queues the notice; it reaches the program as a message at the next Pump.
void MciInterpreter::Notify(Open& dev, uint32_t flag) {
    notices_.emplace_back(flag, dev.id);
}

// A pending notification is reported as aborted only when `aborted` is set. Erasing shifts later
// devices down, so references into open_ taken before the call must not be used after it.
void MciInterpreter::CloseDevice(size_t index, bool aborted) {
    Open& dev = open_[index];
    if (aborted && dev.notify_pending) Notify(dev, kMciNotifyAborted);
    dev.device.reset();
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
}

uint32_t MciInterpreter::DoOpen(const std::vector<std::string>& words, size_t at, bool notify,
                                std::string& result) {
    // words[at] is the device or file name; the words after it are options.
    if (at >= words.size()) return kMciErrMissingDeviceName;
    std::string name = words[at++];
    std::string type, alias;
    for (; at < words.size(); ++at) {
        const std::string w = Lower(words[at]);
        // Type and alias each take the next word and may appear only once. The type is
        // lower-cased; the alias is kept as written until the key below lowers it.
        if (w == "type" || w == "alias") {
            if (at + 1 >= words.size()) return kMciErrMissingStringArgument;
            std::string& slot = w == "type" ? type : alias;
            if (!slot.empty()) return kMciErrDuplicateFlags;
            slot = w == "type" ? Lower(words[++at]) : words[++at];
        } else if (w == "shareable" || w == "wait" || w == "notify") {
        } else {
            return kMciErrUnrecognizedKeyword;
        }
    }
    // "type!element" names both at once.
    if (const size_t bang = name.find('!'); bang != std::string::npos && type.empty()) {
        type = Lower(name.substr(0, bang));
        name = name.substr(bang + 1);
    }
    MciOpenRequest request;
    const Type* t = nullptr;
    // The type is found in one of three ways. An explicit type makes the name the element, and a
    // name that is itself a type or alias opens that device with no element. Otherwise the file's
    // extension decides.
    if (!type.empty()) {
        t = FindType(type);
        if (!t) return kMciErrInvalidDeviceName;
        request.element = name;
    } else if ((t = FindType(Lower(name))) != nullptr) {
        // A device opened by its type alone.
    } else {
        t = TypeForFile(name);
        // A name with no extension counts as an unknown device, and one with an unknown extension
        // as an unrecognised file type.
        if (!t)
            return Extension(name).empty() ? kMciErrInvalidDeviceName : kMciErrExtensionNotFound;
        request.element = name;
    }
    request.type = t->name;
    // The device is keyed by its alias if one is given, else by its whole name, lower-cased. A
    // clash with an open device is an error, reported differently depending on which of the two
    // was used.
    const std::string key = Lower(alias.empty() ? name : alias);
    if (Find(key) != nullptr) return alias.empty() ? kMciErrDeviceOpen : kMciErrDuplicateAlias;
    uint32_t error = kMciOk;
    std::unique_ptr<MciDevice> device = t->factory(request, error);
    // A factory may set its own error; a null device with no error set is reported as a driver
    // that cannot be loaded.
    if (!device) return error ? error : kMciErrCannotLoadDriver;
    Open o;
    // Ids come from a counter that nothing here decrements, so an id is not handed out twice.
    o.id = next_id_++;
    o.type = t->name;
    o.alias = key;
    o.device = std::move(device);
    open_.push_back(std::move(o));
    // The open command's return string is the new device id in decimal.
    result = std::to_string(open_.back().id);
    if (notify) Notify(open_.back(), kMciNotifySuccessful);
    return kMciOk;
}

uint32_t MciInterpreter::DoCommand(Open& dev, const std::string& verb,
                                   const std::vector<std::string>& words, size_t at,
                                   std::string& result, bool& notify, bool& wait) {
    // Notify and wait are pulled out of the remaining words wherever they stand. The rest is
    // lower-cased, so keywords compare without case, and quoted arguments lose their case too.
    std::vector<std::string> rest;
    for (size_t i = at; i < words.size(); ++i) {
        std::string w = Lower(words[i]);
        if (w == "notify") {
            notify = true;
        } else if (w == "wait") {
            wait = true;
        } else {
            rest.push_back(std::move(w));
        }
    }
    MciDevice& d = *dev.device;
    if (verb == "play") {
        std::optional<int64_t> from, to;
        for (size_t i = 0; i < rest.size(); ++i) {
            // From and to each take a position in the device's time format and may each appear
            // once; "play from 10 to 5" is out of range.
            if (rest[i] == "from" || rest[i] == "to") {
                if (i + 1 >= rest.size()) return kMciErrMissingParameter;
                int64_t v = 0;
                if (const uint32_t e = d.ParsePosition(rest[i + 1], v)) return e;
                auto& slot = rest[i] == "from" ? from : to;
                if (slot) return kMciErrDuplicateFlags;
                slot = v;
                ++i;
            } else if (rest[i] == "fullscreen" || rest[i] == "window") {
            } else {
                return kMciErrUnrecognizedKeyword;
            }
        }
        if (from && to && *to < *from) return kMciErrOutOfRange;
        // A new play replaces an older play's pending notification, which is reported as
        // superseded.
        if (dev.notify_pending) {
            Notify(dev, kMciNotifySuperseded);
            dev.notify_pending = false;
        }
        // A play that fails leaves no pending notification.
        if (const uint32_t e = d.Play(from, to)) return e;
        // With notify, success is not reported now: the flag moves to the device, and Pump posts
        // it when the play ends.
        if (notify) {
            dev.notify_pending = true;
            notify = false;  // posted when the play ends
        }
        if (wait) {
            // With wait, the call returns only once the play stops. If wait_step is set it runs
            // each turn, and a false result stops the device; without it the device is pumped here
            // with no framebuffer.
            while (d.Playing()) {
                if (wait_step && !wait_step()) {
                    d.Stop();
                    break;
                }
                if (!wait_step) {
                    bool dirty = false;
                    d.Pump(nullptr, dirty);
                }
            }
        }
        return kMciOk;
    }
    // Pause and stop take no further words, and each aborts a pending play notification.
    if (verb == "pause" || verb == "stop") {
        if (!rest.empty()) return kMciErrUnrecognizedKeyword;
        if (dev.notify_pending) {
            Notify(dev, kMciNotifyAborted);
            dev.notify_pending = false;
        }
        return verb == "pause" ? d.Pause() : d.Stop();
    }
    if (verb == "resume") {
        if (!rest.empty()) return kMciErrUnrecognizedKeyword;
        return d.Resume();
    }
    // Only "seek to start", "seek to end" or "seek to <position>" are accepted; a bare seek
    // reports a missing parameter.
    if (verb == "seek") {
        if (rest.size() != 2 || rest[0] != "to")
            return rest.empty() ? kMciErrMissingParameter : kMciErrUnrecognizedKeyword;
        int64_t to = 0;
        if (rest[1] == "start") {
            to = MciDevice::kSeekStart;
        } else if (rest[1] == "end") {
            to = MciDevice::kSeekEnd;
        } else if (const uint32_t e = d.ParsePosition(rest[1], to)) {
            return e;
        }
        // The abort is reported only after the position has parsed, so a seek whose position does
        // not parse keeps the pending notification.
        if (dev.notify_pending) {
            Notify(dev, kMciNotifyAborted);
            dev.notify_pending = false;
        }
        return d.Seek(to);
    }
    // Status items can be several words, so they are joined with single spaces: "status x start
    // position" asks for "start position".
    if (verb == "status") {
        if (rest.empty()) return kMciErrMissingParameter;
        std::string item;
        for (const std::string& w : rest)
            item += (item.empty() ? "" : " ") + w;
        return d.Status(item, result);
    }
    if (verb == "set") {
        if (rest.empty()) return kMciErrMissingParameter;
        // Set time format is handled here for every device; any other set goes to the device's own
        // Set.
        if (rest[0] == "time") {
            if (rest.size() != 3 || rest[1] != "format") return kMciErrUnrecognizedKeyword;
            return d.SetTimeFormat(rest[2]);
        }
        return d.Set(rest);
    }
    if (verb == "capability") {
        if (rest.empty()) return kMciErrMissingParameter;
        std::string item;
        for (const std::string& w : rest)
            item += (item.empty() ? "" : " ") + w;
        // Capabilities are answered from the type name alone: only digitalvideo reports video, and
        // only cdaudio reports that it uses no files.
        if (item == "device type") {
            result = dev.type;
        } else if (item == "can play") {
            result = "true";
        } else if (item == "can record" || item == "can save" || item == "can eject") {
            result = "false";
        } else if (item == "uses files") {
            result = dev.type == "cdaudio" ? "false" : "true";
        } else if (item == "has video") {
            result = dev.type == "digitalvideo" ? "true" : "false";
        } else if (item == "has audio") {
            result = "true";
        } else {
            return kMciErrUnrecognizedKeyword;
        }
        return kMciOk;
    }
    if (verb == "info") {
        if (rest.size() != 1 || rest[0] != "product") return kMciErrUnrecognizedKeyword;
        // The product string is a fixed prefix plus the type name.
        result = "Korvel " + dev.type;
        return kMciOk;
    }
    // Verbs not listed here go to the device, together with the already lower-cased remaining
    // words.
    return d.Other(verb, rest, result);
}

uint32_t MciInterpreter::Send(std::string_view command, std::string& result) {
    // Result is cleared first, so a failing command returns an empty string.
    result.clear();
    std::vector<std::string> words;
    if (const uint32_t e = Tokenize(command, words)) return e;
    if (words.empty()) return kMciErrMissingCommandString;
    const std::string verb = Lower(words[0]);
    bool notify = false, wait = false;
    // Notify and wait are looked for from the third word on, after the verb and the device name,
    // for the notices sent below; DoCommand finds them again in its own words.
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string w = Lower(words[i]);
        if (w == "notify") notify = true;
        if (w == "wait") wait = true;
    }
    // Open is handled before the device-name check so that DoOpen can report a missing name
    // itself.
    if (verb == "open") return DoOpen(words, 1, notify, result);
    if (words.size() < 2) return kMciErrMissingDeviceName;
    if (verb == "close") {
        // Close all works from the last device back, reporting each pending notification as
        // aborted; it posts no notice of its own.
        if (Lower(words[1]) == "all") {
            while (!open_.empty())
                CloseDevice(open_.size() - 1, true);
            return kMciOk;
        }
        Open* dev = Find(words[1]);
        if (!dev) return kMciErrInvalidDeviceName;
        // A close takes no options other than wait and notify.
        for (size_t i = 2; i < words.size(); ++i) {
            const std::string w = Lower(words[i]);
            if (w != "wait" && w != "notify") return kMciErrUnrecognizedKeyword;
        }
        // The id is copied first because CloseDevice removes the entry that dev points to.
        const uint32_t id = dev->id;
        CloseDevice(static_cast<size_t>(dev - open_.data()), true);
        if (notify) notices_.emplace_back(kMciNotifySuccessful, id);
        return kMciOk;
    }
    // "all" is valid only with close.
    if (Lower(words[1]) == "all") return kMciErrCannotUseAll;
    Open* dev = Find(words[1]);
    bool auto_opened = false;
    if (!dev) {
        // A file named directly is opened for this command ("play tada.wav").
        if (verb != "play" || !TypeForFile(words[1])) return kMciErrInvalidDeviceName;
        std::string id;
        if (const uint32_t e = DoOpen({"open", words[1]}, 1, false, id)) return e;
        // DoOpen appended the new device last, so it is the back of open_.
        dev = &open_.back();
        dev->auto_close = true;
        auto_opened = true;
    }
    const uint32_t id = dev->id;
    const uint32_t e = DoCommand(*dev, verb, words, 2, result, notify, wait);
    // The device is looked up again by id rather than through dev, so a device that is no longer
    // open after the command is not touched.
    Open* still = nullptr;
    for (Open& o : open_)
        if (o.id == id) still = &o;
    // A device opened just for this command closes at once if the command failed or the play has
    // already stopped, as after play wait. One that is still playing stays open, and Pump closes
    // it when it ends.
    if (still && auto_opened && (e != kMciOk || !still->device->Playing()))
        CloseDevice(static_cast<size_t>(still - open_.data()), false);
    // Notify is still set here for every command except a successful play with notify, whose
    // success Pump reports when it ends. A command that fails with notify gets a failure notice.
    if (e == kMciOk && notify) notices_.emplace_back(kMciNotifySuccessful, id);
    if (e != kMciOk && notify) notices_.emplace_back(kMciNotifyFailure, id);
    return e;
}

void MciInterpreter::Pump(Framebuffer* fb, bool& dirty, MessageQueue* queue) {
    // The index advances only when no device was removed, so the device that moves into slot i
    // after a close is still pumped this time round.
    for (size_t i = 0; i < open_.size();) {
        Open& o = open_[i];
        o.device->Pump(fb, dirty);
        // Each end is taken once per play; it completes a pending notify and closes a device that
        // was opened just for this play.
        if (o.device->TakeEnded()) {
            if (o.notify_pending) {
                Notify(o, kMciNotifySuccessful);
                o.notify_pending = false;
            }
            if (o.auto_close) {
                CloseDevice(i, false);
                continue;
            }
        }
        ++i;
    }
    // Notices from commands and from ended plays are posted in the order queued, each carrying its
    // flag and device id. Without a queue they are dropped.
    if (queue) {
        for (const auto& [flag, id] : notices_)
            queue->Post(Message{MessageType::kMciNotify, flag, id, 0, 0});
    }
    notices_.clear();
}

void MciInterpreter::Redraw(Framebuffer& fb) {
    // Every open device draws into fb, in the order the devices were opened.
    for (Open& o : open_)
        o.device->Redraw(fb);
}

void MciInterpreter::CloseAll() {
    // Unlike close all, nothing is reported: devices go without aborted notices, and any queued
    // notices are discarded.
    open_.clear();
    notices_.clear();
}

}  // namespace korvel::platform
