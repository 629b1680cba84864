// The command-string interpreter: what each string answers (error code and return text)
// over a scripted device, the notices of plays that end, are superseded or aborted, and
// the movie device over a real file on the virtual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/mci.h"
#include "platform/message.h"
#include "platform/movie.h"

namespace korvel::platform {
namespace {

// A device that records what it was asked and plays for as long as the test says.
struct FakeLog {
    // Every command the device accepted, in order, as short text such as "play 10 500"; a command
    // the device rejects adds nothing.
    std::vector<std::string> calls;
    // All fake devices share this state, since each refers to the same log.
    bool playing = false;
    // Set by a test so that the next TakeEnded reports the play as finished on its own.
    bool ended = false;
};

class FakeDevice final : public MciDevice {
  public:
    explicit FakeDevice(FakeLog& log) : log_(log) {}
    uint32_t SetTimeFormat(std::string_view f) override {
        // Any other format is rejected before logging, so a failed set leaves the log as it was.
        if (f != "milliseconds" && f != "frames") return kMciErrBadTimeFormat;
        log_.calls.push_back("format " + std::string(f));
        return kMciOk;
    }
    uint32_t Play(std::optional<int64_t> from, std::optional<int64_t> to) override {
        // An absent bound is logged as "-", so "play clip to 7" shows as "play - 7".
        log_.calls.push_back("play " + (from ? std::to_string(*from) : "-") + " " +
                             (to ? std::to_string(*to) : "-"));
        log_.playing = true;
        return kMciOk;
    }
    uint32_t Pause() override {
        log_.playing = false;
        log_.calls.push_back("pause");
        return kMciOk;
    }
    // Unlike Play, this does not set playing.
    uint32_t Resume() override {
        log_.calls.push_back("resume");
        return kMciOk;
    }
    uint32_t Stop() override {
        log_.playing = false;
        log_.calls.push_back("stop");
        return kMciOk;
    }
    // The raw position is recorded; the table shows "to start" and "to end" arriving as -1 and -2.
    uint32_t Seek(int64_t to) override {
        log_.calls.push_back("seek " + std::to_string(to));
        return kMciOk;
    }
    // Only "length" and "number of tracks" are answered; any other item is an unrecognized
    // keyword, which reaches the sender as the command's error.
    uint32_t Status(std::string_view item, std::string& out) override {
        if (item == "length") {
            out = "1000";
        } else if (item == "number of tracks") {
            out = "1";
        } else {
            return kMciErrUnrecognizedKeyword;
        }
        return kMciOk;
    }
    bool Playing() const override { return log_.playing; }
    // An end is reported once: the flag is consumed, and the end also stops the play.
    bool TakeEnded() override {
        const bool e = log_.ended;
        log_.ended = false;
        if (e) log_.playing = false;
        return e;
    }

  private:
    FakeLog& log_;
};

class MciTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The type "fakedev" is opened by the name "fake" or by any element ending in ".fak";
        // "capability ... device type" answers with "fakedev".
        mci_.Register(
            "fakedev", {"fake"}, {"fak"},
            [this](const MciOpenRequest& r, uint32_t& error) -> std::unique_ptr<MciDevice> {
                // This failure comes from the factory itself, after the interpreter has already
                // picked this device type.
                if (r.element == "broken.fak") {
                    error = kMciErrInvalidFile;
                    return nullptr;
                }
                // Only elements the factory actually opened are kept, for the check at the end of
                // the table test.
                opened_.push_back(r.element);
                return std::make_unique<FakeDevice>(log_);
            });
    }
    // The local text is always copied out, so whatever a caller put in *result is replaced even on
    // an error.
    uint32_t Send(const std::string& s, std::string* result = nullptr) {
        std::string r;
        const uint32_t e = mci_.Send(s, r);
        if (result) *result = r;
        return e;
    }
    // The notices posted so far, as "flag:id".
    std::vector<std::string> Notices() {
        // Pump posts pending notices into queue_; the loop then takes messages from the queue and
        // keeps only MCI notices, each as its flag and device id.
        bool dirty = false;
        mci_.Pump(nullptr, dirty, &queue_);
        std::vector<std::string> out;
        Message m;
        while (queue_.Peek(m, true)) {
            if (m.type == MessageType::kMciNotify)
                out.push_back(std::to_string(m.wparam) + ":" + std::to_string(m.lparam));
        }
        return out;
    }

    MciInterpreter mci_;
    FakeLog log_;
    std::vector<std::string> opened_;
    MessageQueue queue_;
};

TEST_F(MciTest, CommandStringsAnswerWithTheirCodesAndTexts) {
    struct Case {
        const char* command;
        uint32_t error;
        const char* result;
        const char* call;  // what the device was asked last; "" for nothing new
    };
    // The cases run in order and depend on each other: devices opened early (clip as 1, second.fak
    // as 2, t as 3) are used, closed and then looked up again further down.
    static const Case kCases[] = {
        {"", kMciErrMissingCommandString, "", ""},
        {"   ", kMciErrMissingCommandString, "", ""},
        {"open", kMciErrMissingDeviceName, "", ""},
        {"play", kMciErrMissingDeviceName, "", ""},
        {"open nothing", kMciErrInvalidDeviceName, "", ""},
        {"open song.xyz", kMciErrExtensionNotFound, "", ""},
        {"open broken.fak", kMciErrInvalidFile, "", ""},
        {"open \"a b.fak", kMciErrNoClosingQuote, "", ""},
        {"open a.fak type", kMciErrMissingStringArgument, "", ""},
        {"open a.fak sideways", kMciErrUnrecognizedKeyword, "", ""},
        {"open a.fak type nosuchtype", kMciErrInvalidDeviceName, "", ""},
        {"OPEN \"A b.FAK\" ALIAS Clip", kMciOk, "1", ""},
        {"open other.fak alias clip", kMciErrDuplicateAlias, "", ""},
        {"open second.fak", kMciOk, "2", ""},
        {"open second.fak", kMciErrDeviceOpen, "", ""},
        {"open fake!third alias t", kMciOk, "3", ""},
        {"status clip length", kMciOk, "1000", ""},
        {"status 1 number of tracks", kMciOk, "1", ""},
        {"status CLIP Number  Of Tracks", kMciOk, "1", ""},
        {"status clip", kMciErrMissingParameter, "", ""},
        {"status clip colour", kMciErrUnrecognizedKeyword, "", ""},
        {"status ghost length", kMciErrInvalidDeviceName, "", ""},
        {"dance clip", kMciErrUnrecognizedCommand, "", ""},
        {"play clip from 10 to 500", kMciOk, "", "play 10 500"},
        {"play clip to 7", kMciOk, "", "play - 7"},
        {"play clip from 10 to 5", kMciErrOutOfRange, "", ""},
        {"play clip from ten", kMciErrBadInteger, "", ""},
        {"play clip from -3", kMciErrOutOfRange, "", ""},
        {"play clip from", kMciErrMissingParameter, "", ""},
        {"play clip from 1 from 2", kMciErrDuplicateFlags, "", ""},
        {"play clip backwards", kMciErrUnrecognizedKeyword, "", ""},
        {"pause clip", kMciOk, "", "pause"},
        {"resume clip", kMciOk, "", "resume"},
        {"stop clip", kMciOk, "", "stop"},
        {"seek clip to start", kMciOk, "", "seek -1"},
        {"seek clip to end", kMciOk, "", "seek -2"},
        {"seek clip to 42", kMciOk, "", "seek 42"},
        {"seek clip", kMciErrMissingParameter, "", ""},
        {"seek clip 42", kMciErrUnrecognizedKeyword, "", ""},
        {"set clip time format frames", kMciOk, "", "format frames"},
        {"set clip time format tmsf", kMciErrBadTimeFormat, "", ""},
        {"set clip door open", kMciErrUnrecognizedKeyword, "", ""},
        {"capability clip device type", kMciOk, "fakedev", ""},
        {"capability clip can record", kMciOk, "false", ""},
        {"stop all", kMciErrCannotUseAll, "", ""},
        {"close t", kMciOk, "", ""},
        {"status t length", kMciErrInvalidDeviceName, "", ""},
        {"close all", kMciOk, "", ""},
        {"status clip length", kMciErrInvalidDeviceName, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.command);
        // Counting calls before each command lets a case demand exactly one new device call, or
        // none.
        const size_t calls = log_.calls.size();
        // Send always overwrites "unchanged", so this checks that a failing command returns empty
        // text.
        std::string result = "unchanged";
        EXPECT_EQ(Send(c.command, &result), c.error);
        EXPECT_EQ(result, c.result);
        if (*c.call) {
            ASSERT_EQ(log_.calls.size(), calls + 1);
            EXPECT_EQ(log_.calls.back(), c.call);
        } else {
            EXPECT_EQ(log_.calls.size(), calls);
        }
    }
    // A duplicate alias and a file already open fail before the factory runs, and broken.fak fails
    // inside it, so none of the three is listed; "fake!third" hands the factory just "third".
    EXPECT_EQ(opened_, (std::vector<std::string>{"A b.FAK", "second.fak", "third"}));
}

TEST_F(MciTest, EveryCodeHasItsTextAndOthersNone) {
    for (uint32_t code : {kMciErrUnrecognizedCommand, kMciErrInvalidDeviceName, kMciErrFileNotFound,
                          kMciErrInvalidFile, kMciErrBadTimeFormat}) {
        EXPECT_FALSE(MciErrorText(code).empty()) << code;
    }
    EXPECT_EQ(MciErrorText(kMciErrUnrecognizedCommand), "The driver cannot recognize the command.");
    // Numbers that are no error code give an empty text.
    for (uint32_t code : {0u, 1u, 256u, 258u, 400u, 100000u})
        EXPECT_EQ(MciErrorText(code), "") << code;
}

TEST_F(MciTest, NoticesTellHowPlaysEnded) {
    // Opened first, so the device id in each notice is 1.
    ASSERT_EQ(Send("open a.fak alias a"), kMciOk);
    // A command that completes at once is noticed at once.
    EXPECT_EQ(Send("seek a to 3 notify"), kMciOk);
    EXPECT_EQ(Notices(), (std::vector<std::string>{"1:1"}));
    // A play with notify is noticed when it ends by itself.
    EXPECT_EQ(Send("play a notify"), kMciOk);
    // The device is still playing, so Pump posts nothing yet.
    EXPECT_EQ(Notices(), std::vector<std::string>{});
    log_.ended = true;
    EXPECT_EQ(Notices(), (std::vector<std::string>{"1:1"}));
    // A second play supersedes the first's notice; a stop aborts the second's.
    EXPECT_EQ(Send("play a notify"), kMciOk);
    EXPECT_EQ(Send("play a from 1 notify"), kMciOk);
    EXPECT_EQ(Send("stop a"), kMciOk);
    // The first play's notice comes with flag 2 when the second play replaces it, and the stop
    // then aborts the second play with flag 4.
    EXPECT_EQ(Notices(), (std::vector<std::string>{"2:1", "4:1"}));
    // A failed command with notify reports the failure.
    EXPECT_EQ(Send("status a colour notify"), kMciErrUnrecognizedKeyword);
    // A failed command with notify posts flag 8 and still returns its error code to the sender.
    EXPECT_EQ(Notices(), (std::vector<std::string>{"8:1"}));
}

TEST_F(MciTest, PlayWithWaitReturnsWhenThePlayEnds) {
    ASSERT_EQ(Send("open a.fak alias a"), kMciOk);
    int steps = 0;
    // Called over and over while Send waits for the play to end; on the fifth call the fake
    // reports the end and Pump lets the interpreter see it, while returning true keeps the wait
    // going.
    mci_.wait_step = [&] {
        if (++steps == 5) log_.ended = true;
        bool dirty = false;
        mci_.Pump(nullptr, dirty, nullptr);
        return true;
    };
    EXPECT_EQ(Send("play a wait"), kMciOk);
    // Send returns on the very step that ended the play.
    EXPECT_EQ(steps, 5);
    // An aborted wait stops the device.
    mci_.wait_step = [] { return false; };
    EXPECT_EQ(Send("play a wait"), kMciOk);
    EXPECT_EQ(log_.calls.back(), "stop");
}

TEST_F(MciTest, AFileNamedInPlayIsOpenedForItAndClosedAtTheEnd) {
    // No open came first: the extension picks the device type, and the device is opened for this
    // play alone.
    EXPECT_EQ(Send("play ding.fak"), kMciOk);
    EXPECT_FALSE(mci_.Empty());
    log_.ended = true;
    // Pumping takes the end and closes the device that was opened for the play.
    Notices();
    EXPECT_TRUE(mci_.Empty());
    // An unknown extension in play gives kMciErrInvalidDeviceName, whereas open gives
    // kMciErrExtensionNotFound.
    EXPECT_EQ(Send("play ding.xyz"), kMciErrInvalidDeviceName);
}

// The movie device over a file ffmpeg makes: length and position in frames and in
// milliseconds, the mode while it plays on the virtual clock, the end and its notice.
TEST(MciMovieDevice, PlaysAFileOnTheVirtualClock) {
    // The ffmpeg command line makes the file and the movie libraries decode it; without either the
    // test is skipped rather than failed.
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    if (!MovieLibrariesPresent()) GTEST_SKIP() << "no movie libraries";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("korvel-mci-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "m.avi").string();
    // One second of test pattern at 32 x 24 and 10 frames a second: 10 frames in all.
    const std::string make =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc=size=32x24:rate=10:duration=1 -c:v mjpeg " +
        path;
    ASSERT_EQ(std::system(make.c_str()), 0);

    VirtualClock clock;
    MciInterpreter mci;
    mci.Register("digitalvideo", {"avivideo"}, {"avi"},
                 [&](const MciOpenRequest& r, uint32_t& error) -> std::unique_ptr<MciDevice> {
                     std::string problem;
                     std::error_code ec;
                     // On a size error the file is opened with a size of 0.
                     const auto size = std::filesystem::file_size(r.element, ec);
                     auto player =
                         MoviePlayer::Open(OpenMovieFile(r.element, 0, ec ? 0 : size), problem);
                     if (!player) {
                         error = kMciErrInvalidFile;
                         return nullptr;
                     }
                     return MakeMciPlayerDevice(std::move(player), true,
                                                MciPlayerContext{&clock, true, nullptr, 0});
                 });
    std::string r;
    MessageQueue queue;
    // The virtual clock moves 1 ms at a time with a Pump after each step, so the device is driven
    // as it would be in real time.
    const auto pump = [&](int ms) {
        for (int i = 0; i < ms; ++i) {
            clock.Advance(1);
            bool dirty = false;
            mci.Pump(nullptr, dirty, &queue);
        }
    };
    ASSERT_EQ(mci.Send("open \"" + path + "\" alias m", r), kMciOk);
    // Before any play: 10 frames long, stopped, a source rectangle covering the whole picture, and
    // frames as the default time format.
    const std::pair<const char*, const char*> kStatus[] = {
        {"status m length", "10"},          {"status m frame rate", "10000"},
        {"status m mode", "stopped"},       {"where m source", "0 0 32 24"},
        {"status m time format", "frames"},
    };
    for (const auto& [command, want] : kStatus) {
        EXPECT_EQ(mci.Send(command, r), kMciOk) << command;
        EXPECT_EQ(r, want) << command;
    }
    // From here lengths and positions are in milliseconds: 10 frames at 10 a second are 1000 ms.
    ASSERT_EQ(mci.Send("set m time format ms", r), kMciOk);
    EXPECT_EQ(mci.Send("status m length", r), kMciOk);
    EXPECT_EQ(r, "1000");
    ASSERT_EQ(mci.Send("play m from 200 notify", r), kMciOk);
    pump(350);
    EXPECT_EQ(mci.Send("status m position", r), kMciOk);
    EXPECT_EQ(r, "500");
    EXPECT_EQ(mci.Send("status m mode", r), kMciOk);
    EXPECT_EQ(r, "playing");
    // Another 600 ms makes 950 ms of play from 200 ms, past the 800 ms that were left, so the play
    // has ended and posted its notice.
    pump(600);
    EXPECT_EQ(mci.Send("status m mode", r), kMciOk);
    EXPECT_EQ(r, "stopped");
    Message msg;
    ASSERT_TRUE(queue.Peek(msg, true));
    EXPECT_EQ(msg.type, MessageType::kMciNotify);
    EXPECT_EQ(msg.wparam, kMciNotifySuccessful);
    EXPECT_EQ(msg.lparam, 1u);
    // 2000 ms lies past the 1000 ms length.
    EXPECT_EQ(mci.Send("play m from 2000", r), kMciErrOutOfRange);

    // Cut short to its header, the file is no movie.
    std::filesystem::resize_file(path, 1500);
    // The factory's failed Open turns into kMciErrInvalidFile.
    EXPECT_EQ(mci.Send("open \"" + path + "\" alias cut", r), kMciErrInvalidFile);
    // Every device, m among them, is closed before the directory holding its file is removed.
    mci.CloseAll();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel::platform
