// CD positions: the TMSF word, milliseconds to frames and back by the drive's rules, and
// the virtual CD playing, pausing, seeking and crossing tracks on the virtual clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "media/capture.h"
#include "platform/audio.h"
#include "platform/cdaudio.h"
#include "platform/clock.h"
#include "runtime/media/cd.h"

namespace korvel {
namespace {

using media::Tmsf;
using platform::CdMode;
using platform::VirtualCd;

TEST(CdPositions, MillisecondsBecomeTmsf) {
    struct Case {
        uint32_t track, ms;
        Tmsf expected;
    };
    const Case cases[] = {
        {3, 1500, {3, 0, 1, 37}},  // CDSTART 3, 1500, 2000 starts at 0:01 frame 37
        {3, 3500, {3, 0, 3, 37}},  // ... and ends at 0:03 frame 37
        {1, 0, {1, 0, 0, 0}},
        {1, 13, {1, 0, 0, 0}},  // frames truncate: 13 ms is 0.975 of a frame
        {1, 14, {1, 0, 0, 1}},
        {2, 59999, {2, 0, 59, 74}},
        {2, 60000, {2, 1, 0, 0}},
        {99, 200199, {99, 3, 20, 14}},
        // Past what a TMSF word can hold it stays at its last position.
        {1, 4'000'000'000u, {1, 255, 59, 74}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(media::MsToTmsf(c.track, c.ms), c.expected);
    }
}

TEST(CdPositions, TmsfWordPacksTrackMinutesSecondsFrames) {
    const struct {
        Tmsf t;
        uint32_t word;
    } cases[] = {
        {{3, 0, 1, 37}, 0x25'01'00'03u},
        {{1, 255, 59, 74}, 0x4A'3B'FF'01u},
        {{0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media::PackTmsf(c.t), c.word);
        EXPECT_EQ(media::UnpackTmsf(c.word), c.t);
    }
}

TEST(CdPositions, LengthsAndInfoValuesFollowTheDriveRules) {
    const struct {
        Tmsf msf;
        int32_t length_ms;      // CDTRACKLEN
        int32_t within_minute;  // CDINFO's third value
    } cases[] = {
        {{1, 3, 20, 15}, 200199, 20200},
        {{1, 0, 0, 74}, 986, 987},
        {{1, 0, 0, 1}, 13, 13},
        {{1, 0, 0, 0}, 0, 0},
        {{1, 74, 59, 74}, 4499986, 59987},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media::TrackLengthMs(c.msf), c.length_ms);
        EXPECT_EQ(media::MsWithinMinute(c.msf), c.within_minute);
    }
    EXPECT_EQ(media::FramesToMsf(2, 15015), (Tmsf{2, 3, 20, 15}));
    EXPECT_EQ(media::DiscMs(75 * 61 + 74), 61986u);
}

TEST(CdTrackFiles, AudioFilesInNameOrderWhateverTheirCase) {
    testing::ScratchDir dir;
    for (const char* name : {"Track03.MP3", "track01.wav", "track02.flac", "cover.jpg", "notes.txt",
                             ".hidden.wav", "track10.ogg"}) {
        std::FILE* f = std::fopen((dir.path() + "/" + name).c_str(), "wb");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    // Neither a folder nor a pipe is a track, whatever its name.
    ASSERT_EQ(mkdir((dir.path() + "/track04.wav").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir.path() + "/track05.wav").c_str(), 0600), 0);
    std::vector<std::string> names;
    for (const std::string& p : platform::ListCdTrackFiles(dir.path()))
        names.push_back(p.substr(dir.path().size() + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"track01.wav", "track02.flac", "Track03.MP3",
                                               "track10.ogg"}));
}

// Two tracks made here: 1 s of 1000 Hz, then 2 s of 2000 Hz at another rate, mono.
class VirtualCdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteTone("track01.wav", 1000, 44100, 1000, 2);
        WriteTone("track02.wav", 2000, 22050, 2000, 1);
        WriteTone("track03.txt", 500, 8000, 100, 1);  // not a track by its name
        std::string problem;
        cd_ = VirtualCd::Open(dir_.path(), problem);
        ASSERT_TRUE(cd_) << problem;
    }

    void WriteTone(const char* name, int ms, int rate, double hz, int channels) {
        std::vector<int16_t> samples;
        for (int k = 0; k < ms * rate / 1000; ++k) {
            const auto v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * hz * k / rate));
            samples.insert(samples.end(), static_cast<size_t>(channels), v);
        }
        ASSERT_TRUE(platform::WriteWav(dir_.path() + "/" + name, samples.data(), samples.size(),
                                       channels, rate));
    }

    testing::ScratchDir dir_;
    std::unique_ptr<VirtualCd> cd_;
};

TEST_F(VirtualCdTest, TracksFollowOneAnotherByTheirLengths) {
    ASSERT_EQ(cd_->Tracks().size(), 2u);
    EXPECT_EQ(cd_->Tracks()[0].start, 0u);
    EXPECT_EQ(cd_->Tracks()[0].length, 75u);
    EXPECT_EQ(cd_->Tracks()[1].start, 75u);
    EXPECT_EQ(cd_->Tracks()[1].length, 150u);
    EXPECT_EQ(cd_->DiscLength(), 225u);
}

TEST_F(VirtualCdTest, PlaysPausesSeeksAndCrossesTracksOnTheClock) {
    platform::VirtualClock clock;
    const std::string capture = dir_.path() + "/capture.wav";
    platform::AudioOutput out(clock, capture);
    ASSERT_TRUE(out.Open());
    cd_->Connect(out.RateHz(), out.FollowsClock());
    out.Attach(platform::VolumeLine::kCd, cd_.get());
    const auto at = [&](uint64_t ms) {
        clock.Advance(ms);
        out.Sync();
    };

    EXPECT_EQ(cd_->Mode(), CdMode::kStopped);
    // 0:00.60 to 0:01.60: the last 0.4 s of track 1, then 0.6 s of track 2.
    ASSERT_TRUE(cd_->Play(45, 120));
    EXPECT_EQ(cd_->Mode(), CdMode::kPlaying);
    at(200);
    EXPECT_EQ(cd_->Position(), 60u);
    cd_->Pause();  // at 200 ms
    EXPECT_EQ(cd_->Mode(), CdMode::kPaused);
    at(300);
    EXPECT_EQ(cd_->Position(), 60u);
    ASSERT_TRUE(cd_->Play(cd_->Position(), 120));  // at 500 ms, 0.8 s left
    at(1000);
    EXPECT_EQ(cd_->Mode(), CdMode::kStopped);
    EXPECT_EQ(cd_->Position(), 120u);
    cd_->Seek(100);  // at 1500 ms
    EXPECT_EQ(cd_->Position(), 100u);
    EXPECT_FALSE(cd_->Play(225, 300));  // past the end of the disc
    cd_->SetDoorOpen(true);
    EXPECT_EQ(cd_->Mode(), CdMode::kOpen);
    EXPECT_FALSE(cd_->Play(0, 75));
    cd_->SetDoorOpen(false);
    EXPECT_EQ(cd_->Mode(), CdMode::kStopped);
    at(100);
    out.Attach(platform::VolumeLine::kCd, nullptr);
    ASSERT_TRUE(out.Close());

    const std::vector<float> s = testing::ReadCaptureLeft(capture);
    const int rate = platform::kCaptureRateHz;
    const struct {
        double from, to, hz;  // 0: silence
    } spans[] = {
        {5, 195, 1000},    // track 1 from 0.6 s
        {205, 495, 0},     // paused
        {505, 695, 1000},  // resumed at 0.8 s: track 1's last 0.2 s
        {705, 1295, 2000}, {1305, 1600, 0},
    };
    for (const auto& sp : spans) {
        SCOPED_TRACE(sp.from);
        const testing::Stretch st = testing::Measure(s, rate, sp.from, sp.to);
        if (sp.hz == 0) {
            EXPECT_LT(st.peak, 0.001f);
        } else {
            EXPECT_NEAR(st.hz, sp.hz, sp.hz * 0.02);
            EXPECT_GT(st.peak, 0.3f);
        }
    }
}

TEST(VirtualCd, AFolderWithoutTracksIsNoDrive) {
    testing::ScratchDir dir;
    std::string problem;
    EXPECT_EQ(VirtualCd::Open(dir.path(), problem), nullptr);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(VirtualCd::Open(dir.path() + "/missing", problem), nullptr);
}

}  // namespace
}  // namespace korvel
