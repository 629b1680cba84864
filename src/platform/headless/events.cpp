/*
 * Turns a text script into timed batches of window messages for a headless run, plus queued
 * message-box answers and file names. Each line holds an optional time in milliseconds, a verb and
 * its arguments, and may end in a '#' comment. A line without a time takes the time of the last
 * event before it. Answers and file names are collected in script order and do not set that time.
 * Parsing stops at the first bad line with a numbered message; otherwise the events are sorted by
 * time, stably, so equal times keep script order.
 */
#include "platform/headless/events.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "common/codepage.h"
#include "platform/keys.h"
#include "platform/msgbox.h"

namespace korvel::platform {

namespace {

std::string Lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts only an optional sign followed by decimal digits, so "1e3", " 5" or a bare "-" fail.
// from_chars rejects a leading '+', hence the skip, and reports values beyond long long as an
// error.
bool ParseInt(const std::string& s, long long& out) {
    if (s.empty()) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    }
    // A number too large for any time or coordinate is a malformed line, not a crash.
    const auto [end, ec] =
        std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Button names match in any case; any other word is read as a numeric id. -1 means neither, and
// the caller rejects every negative result.
int AnswerId(const std::string& word) {
    static const std::pair<const char*, int> kIds[] = {
        {"ok", kIdOk},         {"cancel", kIdCancel}, {"abort", kIdAbort}, {"retry", kIdRetry},
        {"ignore", kIdIgnore}, {"yes", kIdYes},       {"no", kIdNo},
    };
    std::string w = Lower(word);
    for (auto [name, id] : kIds) {
        if (w == name) return id;
    }
    long long n;
    return ParseInt(word, n) ? static_cast<int>(n) : -1;
}

// wParam holds the virtual key; lParam packs the scan code with the extended and key-up flags.
Message Key(MessageType type, const KeyInfo& k, bool up) {
    KeyFlags f;
    f.extended = k.extended;
    f.up = up;
    return {type, k.vk, MakeKeyLParam(k.scan, f), 0, 0};
}

// state goes into wParam as the held-button bits, alongside the point.
Message Mouse(MessageType type, uint32_t state, int x, int y) {
    return {type, state, 0, x, y};
}

}  // namespace

bool ParseEventScript(const std::string& text, EventScript& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    uint64_t last_time = 0;
    while (std::getline(in, line)) {
        ++number;
        // Lines from CRLF files lose their trailing carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The comment position is taken from the whole line, but the body is only cut once the
        // verb is known, because text keeps '#' as part of its text.
        size_t hash = line.find('#');
        std::string body = line;
        std::istringstream words(body);
        std::string first;
        // Blank lines and lines whose first word starts with '#' are skipped. A successful read
        // makes first non-empty, so first[0] is valid.
        if (!(words >> first) || first[0] == '#') continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        long long t = 0;
        std::string verb = first;
        // A numeric first word is the time, and a verb must follow it.
        if (ParseInt(first, t)) {
            if (t < 0) return fail("negative time");
            if (!(words >> verb)) return fail("event expected after the time");
        } else {
            // No time given: the event inherits the last event's time, or 0 before any event.
            t = static_cast<long long>(last_time);
        }
        verb = Lower(verb);
        // Comments may follow events except text, whose rest of line is the text.
        if (verb != "text" && hash != std::string::npos) {
            // Re-reads the line up to '#', skipping the time (if any) and the verb again, so the
            // argument reads below stop at the comment.
            words = std::istringstream(body.substr(0, hash));
            std::string skip;
            words >> skip;
            if (ParseInt(skip, t)) words >> skip;
        }
        ScriptedEvent ev;
        ev.time_ms = static_cast<uint64_t>(t);
        auto& msgs = ev.messages;
        // Answers ignore the time, do not become events and leave last_time unchanged.
        if (verb == "answer") {
            std::string w;
            if (!(words >> w) || AnswerId(w) < 0) return fail("answer needs a button name or id");
            out.answers.push_back(AnswerId(w));
            continue;
        }
        // A file name is the rest of the line with leading spaces trimmed, so it may contain
        // spaces; an empty rest gives an empty name.
        if (verb == "file") {
            std::string rest;
            std::getline(words, rest);
            size_t b = rest.find_first_not_of(' ');
            out.files.push_back(b == std::string::npos ? std::string() : rest.substr(b));
            continue;
        }
        if (verb == "key" || verb == "keydown" || verb == "keyup") {
            std::string name;
            if (!(words >> name)) return fail("key needs a name");
            auto k = KeyByName(name);
            if (!k) return fail("unknown key '" + name + "'");
            // keydown sends the key-down and any character, keyup sends only the key-up, and key
            // sends all three in that order. A key with no virtual key yields only its character.
            if (verb != "keyup") {
                if (k->vk) msgs.push_back(Key(MessageType::kKeyDown, *k, false));
                if (k->ch)
                    msgs.push_back({MessageType::kChar, k->ch, MakeKeyLParam(k->scan, {}), 0, 0});
            }
            if (verb != "keydown" && k->vk) msgs.push_back(Key(MessageType::kKeyUp, *k, true));
        } else if (verb == "text") {
            std::string rest;
            std::getline(words, rest);
            // Only the one separating space is dropped; further spaces and any '#' belong to the
            // text. Each byte of its cp1252 form becomes a character message with lParam 1.
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            for (char c : Utf8ToCp1252(rest)) {
                msgs.push_back({MessageType::kChar, static_cast<uint8_t>(c), 1, 0, 0});
            }
        } else if (verb == "move" || verb == "click" || verb == "down" || verb == "up" ||
                   verb == "dblclick") {
            long long x, y;
            std::string sx, sy, button = "left";
            if (!(words >> sx >> sy) || !ParseInt(sx, x) || !ParseInt(sy, y)) {
                return fail(verb + " needs X and Y");
            }
            // The button word is optional; if it is absent, button keeps its default of "left".
            words >> button;
            button = Lower(button);
            MessageType dn, upm;
            uint32_t bit;
            if (button == "left") {
                dn = MessageType::kLButtonDown, upm = MessageType::kLButtonUp, bit = kMkLButton;
            } else if (button == "right") {
                dn = MessageType::kRButtonDown, upm = MessageType::kRButtonUp, bit = kMkRButton;
            } else if (button == "middle") {
                dn = MessageType::kMButtonDown, upm = MessageType::kMButtonUp, bit = kMkMButton;
            } else {
                return fail("unknown button '" + button + "'");
            }
            int ix = static_cast<int>(x), iy = static_cast<int>(y);
            // Every mouse verb first moves the pointer to the point, so the button messages that
            // follow arrive where the pointer is.
            msgs.push_back(Mouse(MessageType::kMouseMove, 0, ix, iy));
            if (verb == "click" || verb == "down") msgs.push_back(Mouse(dn, bit, ix, iy));
            if (verb == "click" || verb == "up") msgs.push_back(Mouse(upm, 0, ix, iy));
            // A double click always uses the left button, whatever word was given: down, up,
            // double-click, up.
            if (verb == "dblclick") {
                msgs.push_back(Mouse(MessageType::kLButtonDown, kMkLButton, ix, iy));
                msgs.push_back(Mouse(MessageType::kLButtonUp, 0, ix, iy));
                msgs.push_back(Mouse(MessageType::kLButtonDblClk, kMkLButton, ix, iy));
                msgs.push_back(Mouse(MessageType::kLButtonUp, 0, ix, iy));
            }
        } else if (verb == "wheel") {
            std::string sn;
            long long n;
            if (!(words >> sn) || !ParseInt(sn, n)) return fail("wheel needs a notch count");
            // The message carries the distance as a 16-bit count of 120ths of a notch.
            constexpr long long kMaxNotches = 32767 / kWheelDelta;
            // With 120ths of a notch, 32767 / 120 = 273, and 273 * 120 = 32760 still fits in 16
            // bits.
            if (n < -kMaxNotches || n > kMaxNotches) {
                return fail("wheel notch count out of range (-" + std::to_string(kMaxNotches) +
                            ".." + std::to_string(kMaxNotches) + ")");
            }
            msgs.push_back({MessageType::kMouseWheel,
                            MakeWheelWParam(static_cast<int>(n) * kWheelDelta, 0), 0, 0, 0});
        } else if (verb == "close") {
            msgs.push_back({MessageType::kSysCommand, kScClose, 0, 0, 0});
        } else if (verb == "quit") {
            msgs.push_back({MessageType::kClose, 0, 0, 0, 0});
        } else if (verb == "activate" || verb == "deactivate") {
            msgs.push_back(
                {MessageType::kActivate, verb == "activate" ? kActive : kInactive, 0, 0, 0});
        } else if (verb == "minimize" || verb == "restore") {
            msgs.push_back(
                {MessageType::kSysCommand, verb == "minimize" ? kScMinimize : kScRestore, 0, 0, 0});
        } else if (verb == "korvel") {
            std::string sw, sl;
            long long w, l = 0;
            if (!(words >> sw) || !ParseInt(sw, w)) return fail("korvel needs a value");
            // The second value is optional and defaults to 0, but if present it must be a number.
            // Both values are cast to uint32_t, so negative values wrap.
            if (words >> sl && !ParseInt(sl, l))
                return fail("korvel's second value is not a number");
            msgs.push_back(
                {MessageType::kKorvel, static_cast<uint32_t>(w), static_cast<uint32_t>(l), 0, 0});
        } else {
            return fail("unknown event '" + verb + "'");
        }
        // Only events set last_time, which later lines without a time inherit.
        last_time = static_cast<uint64_t>(t);
        out.events.push_back(std::move(ev));
    }
    // Lines need not be in time order. The stable sort keeps events with equal times in script
    // order.
    std::stable_sort(
        out.events.begin(), out.events.end(),
        [](const ScriptedEvent& a, const ScriptedEvent& b) { return a.time_ms < b.time_ms; });
    return true;
}

}  // namespace korvel::platform
