// Command strings, one a line, through the interpreter with a device that accepts
// everything: every answer is success or an error code that has a text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mci.h"
#include "platform/message.h"
#include "support.h"

namespace p = korvel::platform;

namespace {

// A device that accepts every command except unknown time formats, so most error codes must come
// from the interpreter itself; its only state is whether a play is running.
class Device final : public p::MciDevice {
  public:
    uint32_t SetTimeFormat(std::string_view f) override {
        // Only "frames" and "milliseconds" succeed; any other format gives the bad-time-format
        // code, so that error's text is checked too.
        return f == "frames" || f == "milliseconds" ? 0u : uint32_t{p::kMciErrBadTimeFormat};
    }
    uint32_t Play(std::optional<int64_t>, std::optional<int64_t>) override {
        playing_ = true;
        return 0;
    }
    uint32_t Pause() override { return 0; }
    uint32_t Resume() override { return 0; }
    uint32_t Stop() override {
        playing_ = false;
        return 0;
    }
    uint32_t Seek(int64_t) override { return 0; }
    uint32_t Status(std::string_view item, std::string& out) override {
        out = std::string(item);
        return 0;
    }
    bool Playing() const override { return playing_; }
    // Reports the end of a play once: the first call after Play returns true and clears the flag,
    // and later calls return false until the next Play.
    bool TakeEnded() override {
        const bool e = playing_;
        playing_ = false;
        return e;
    }

  private:
    bool playing_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    p::MciInterpreter mci;
    mci.Register("fakedev", {"alias1"}, {"fak"},
                 [](const p::MciOpenRequest&, uint32_t&) -> std::unique_ptr<p::MciDevice> {
                     return std::make_unique<Device>();
                 });
    int steps = 0;
    // Returns true, true, false and so on, one value per call, so both outcomes of a wait step are
    // reached.
    mci.wait_step = [&] { return ++steps % 3 != 0; };
    p::MessageQueue queue;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        // A last line without a newline gives npos, and substr then takes the rest of the text;
        // the break below ends the loop after it.
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        std::string result;
        const uint32_t code = mci.Send(line, result);
        if (code != 0 && p::MciErrorText(code).empty()) Fail("code %u has no text", code);
        bool dirty = false;
        mci.Pump(nullptr, dirty, &queue);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
