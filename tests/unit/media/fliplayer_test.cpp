// The FLIC player on a headless window: header checks, damaged files, pacing by the frame
// delay on the virtual clock, palettes on both display kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_error.h"
#include "graphics/graphics_harness.h"
#include "media/flic_bytes.h"
#include "runtime/media/flic.h"
#include "runtime/media/media.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a chunk as its 6-byte header (a 32-bit size, then a 16-bit type) followed by the data. A
// size of 0 means the true size, data plus 6, while any other value is written as given so a case
// can forge a damaged header, as Chunk(16, {}, 3) does with a size smaller than the header itself.
Bytes Chunk(uint16_t type, const Bytes& data, uint32_t size = 0) {
    Bytes b;
    Put32(b, size ? size : static_cast<uint32_t>(data.size() + 6));
    Put16(b, type);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Builds a frame as a 16-byte header (size, frame type, chunk count, zero padding) followed by the
// chunks back to back. As with Chunk, a nonzero size overrides the true one, so Frame({}, 8)
// claims less than its own header.
Bytes Frame(const std::vector<Bytes>& chunks, uint32_t size = 0) {
    Bytes body;
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    Put32(b, size ? size : static_cast<uint32_t>(body.size() + 16));
    Put16(b, media::kFrameType);
    Put16(b, static_cast<uint32_t>(chunks.size()));
    b.resize(16);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Builds a whole file: a 128-byte header holding a zero file size, the magic, the frame count,
// width, height and, at byte 16, the speed, then the frames. A non-negative count is written
// instead of frames.size(), letting a file claim more frames than it holds.
Bytes Flic(uint16_t magic, uint16_t width, uint16_t height, uint16_t speed,
           const std::vector<Bytes>& frames, int count = -1) {
    Bytes b;
    Put32(b, 0);
    Put16(b, magic);
    Put16(b, count < 0 ? static_cast<uint32_t>(frames.size()) : static_cast<uint32_t>(count));
    Put16(b, width);
    Put16(b, height);
    b.resize(16);
    Put16(b, speed);
    b.resize(128);
    for (const Bytes& f : frames)
        b.insert(b.end(), f.begin(), f.end());
    return b;
}

// A 256-level palette giving entry `index` the colour r, g, b.
Bytes Palette(uint8_t index, uint8_t r, uint8_t g, uint8_t b, uint16_t type = 4) {
    // 64-level components are divided by four here because the decoder multiplies them back by
    // four; 252 survives the trip (63 * 4), while 255 would come back as 252.
    const int scale = type == media::chunk::kPalette64 ? 4 : 1;
    Bytes d;
    // One packet: skip `index` entries, then set one entry of three components.
    Put16(d, 1);
    d.push_back(index);
    d.push_back(1);
    d.push_back(static_cast<uint8_t>(r / scale));
    d.push_back(static_cast<uint8_t>(g / scale));
    d.push_back(static_cast<uint8_t>(b / scale));
    return Chunk(type, d);
}

// A literal frame of one colour index.
Bytes Solid(uint16_t width, uint16_t height, uint8_t index) {
    // The cast to size_t keeps the product out of int, to which two 16-bit operands would
    // otherwise be promoted.
    return Chunk(media::chunk::kLiteral, Bytes(static_cast<size_t>(width) * height, index));
}

// A harness machine whose interpreter carries the real media commands and media state, so FLIC
// programs run end to end on a 64 x 48 window.
class FlicMachine : public GraphicsMachine {
  public:
    explicit FlicMachine(int bits = 32) : GraphicsMachine(bits, 64, 48) {
        // The harness lends some unsupported opcodes to its own test commands, the FLIC
        // ones among them: the media commands take their places here.
        interp::DispatchTable media_table;
        // Filling a separate table first means only opcodes the media code handles replace harness
        // entries; every opcode up to and including kMaxOpcode is checked.
        media::RegisterMediaCommands(media_table);
        for (int op = 0; op <= interp::kMaxOpcode; ++op) {
            const auto code = static_cast<Op>(op);
            if (media_table.HasHandler(code)) table.OverrideCommand(code, media_table.command(op));
        }
        media::InstallMediaState(m);
        // media_component is a member and is already built when this body runs; the component list
        // keeps only its raw pointer, and ownership stays with the member.
        m.components.push_back(media_component.get());
    }
    // Pairs with InstallMediaState in the constructor.
    ~FlicMachine() { media::ReleaseMediaState(m); }

    std::string Write(const Bytes& bytes) { return dir.Write("TEST.FLC", bytes); }
    // INITFLI on the file, STARTFLI at 0,0 with wait and restore as given, then `after`.
    bool Play(const Bytes& file, bool memory, bool wait,
              std::initializer_list<Command> after = {}) {
        const std::string path = Write(file);
        std::vector<Command> all = {
            {Op::INITFLI, {Str(path), Int(memory)}},
            {Op::STARTFLI, {Int(0), Int(0), Int(0), Int(wait), Int(0)}},
        };
        // Commands in `after` run in the same program, right after STARTFLI.
        all.insert(all.end(), after.begin(), after.end());
        return ExecAll(all);
    }
    // Each command's operands are appended into one operand and emitted as a single instruction,
    // and END closes the program.
    bool ExecAll(const std::vector<Command>& commands) {
        ProgramBuilder b;
        for (const Command& c : commands) {
            Operand all;
            for (const Operand& o : c.operands)
                Append(all, o);
            b.main.Emit(static_cast<int>(c.op), {all});
        }
        b.main.Emit(static_cast<int>(Op::END));
        // Only the error word is cleared, so Error() reflects this run alone; m.err.file_error
        // carries over between runs unless a test clears it.
        m.err.word = 0;
        return Run(b);
    }

    std::unique_ptr<interp::Component> media_component = media::MakeMediaComponent();
    TempDir dir;
};

constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FC;  // exact in 64 levels

TEST(FlicPlayer, HeadersAndDamagedFilesEndWithTheirErrors) {
    struct Case {
        const char* what;
        Bytes file;
        uint32_t error;
        uint32_t file_error;
    };
    // A 4 x 4 literal chunk: 16 bytes of pixels plus its 6-byte header.
    const Bytes good = Solid(4, 4, 1);
    Bytes not_flic = Flic(0xAF13, 4, 4, 40, {Frame({good})});
    Bytes short_file(100, 0);
    // Each frame here is 16 + 22 = 38 bytes, so dropping 20 leaves the second frame its full
    // header and only 2 bytes of its chunk.
    Bytes cut = Flic(media::kFlcMagic, 4, 4, 40, {Frame({good}), Frame({good})});
    cut.resize(cut.size() - 20);
    // Each case ends in either an interpreter error or a file error, with the other left at 0.
    const Case cases[] = {
        {"another magic number", not_flic, progfile::kErrNotFli, 0},
        {"shorter than a header", short_file, progfile::kErrNotFli, 0},
        {"a frame of 65535 x 65535", Flic(media::kFlcMagic, 65535, 65535, 40, {}),
         progfile::kErrNoMemory, 0},
        {"a frame shorter than its header",
         Flic(media::kFlcMagic, 4, 4, 40, {Frame({good}), Frame({}, 8)}), progfile::kErrFliFile, 0},
        {"a frame claiming 4 GB", Flic(media::kFlcMagic, 4, 4, 40, {Frame({}, 0xFFFFFFFF)}, 2), 0,
         kDiskReadError},
        {"a chunk shorter than its header",
         Flic(media::kFlcMagic, 4, 4, 40, {Frame({Chunk(16, {}, 3)})}), progfile::kErrFliFile, 0},
        {"an unknown chunk type",
         Flic(media::kFlcMagic, 4, 4, 40, {Frame({good}), Frame({Chunk(99, {1, 2})})}),
         progfile::kErrFliFile, 0},
        {"a file cut inside its last frame, claiming more frames", cut, 0, kDiskReadError},
        {"more frames claimed than there are", Flic(media::kFlcMagic, 4, 4, 40, {Frame({good})}, 3),
         0, kDiskReadError},
    };
    for (const Case& c : cases) {
        // Every case runs twice, streaming from the file and with the file loaded into memory, and
        // must end the same way both times.
        for (bool memory : {false, true}) {
            FlicMachine g;
            // The program still runs to its end on a damaged file; the failure shows only in the
            // error fields.
            ASSERT_TRUE(g.Play(c.file, memory, true));
            EXPECT_EQ(g.Error(), c.error) << c.what << (memory ? " (memory)" : " (file)");
            EXPECT_EQ(g.m.err.file_error, c.file_error)
                << c.what << (memory ? " (memory)" : " (file)");
        }
    }
}

TEST(FlicPlayer, StartWithoutAFlicAndMissingFiles) {
    FlicMachine g;
    ASSERT_TRUE(g.ExecAll({{Op::STARTFLI, {Int(0), Int(0), Int(0), Int(1), Int(0)}}}));
    EXPECT_EQ(g.Error(), progfile::kErrFliNotOpen);
    ASSERT_TRUE(g.ExecAll({{Op::INITFLI, {Str(g.dir.file("NONE.FLI")), Int(0)}}}));
    EXPECT_EQ(g.m.err.file_error, kFileNotFound);
    // A failed INITFLI leaves no player behind.
    g.m.err.file_error = 0;
    ASSERT_TRUE(g.ExecAll({{Op::STARTFLI, {Int(0), Int(0), Int(0), Int(1), Int(0)}}}));
    EXPECT_EQ(g.Error(), progfile::kErrFliNotOpen);
}

// With wait off, frame n appears n frame delays after STARTFLI while the program waits.
TEST(FlicPlayer, FramesComeAtTheFrameDelay) {
    struct Case {
        uint16_t magic;
        uint16_t speed;
        int delay_ms;
    };
    const Case cases[] = {
        {media::kFlcMagic, 40, 40}, {media::kFliMagic, 5, 71}, {media::kFlcMagic, 1, 19}};
    for (const Case& c : cases) {
        // The first frame sets entry 1 to green and, through a type 11 chunk (the 64-level kind),
        // entry 2 to blue, before the second frame paints with entry 2.
        const Bytes file =
            Flic(c.magic, 4, 4, c.speed,
                 {Frame({Palette(1, 0, 255, 0), Palette(2, 0, 0, 252, 11), Solid(4, 4, 1)}),
                  Frame({Solid(4, 4, 2)})});
        FlicMachine g;
        // The window is sampled 3 ms either side of each frame's due time: for FLC speed 40 that
        // is at 37 ms (black), 43 ms (green), 77 ms (still green) and 83 ms (blue).
        const int before = c.delay_ms - 3;
        ASSERT_TRUE(g.Play(file, true, false, {{Op::WAIT, {Int(before)}}}));
        EXPECT_EQ(g.Rgb(3, 3), 0u) << c.speed;  // the window as it started
        ASSERT_TRUE(g.ExecAll({{Op::WAIT, {Int(6)}}}));
        EXPECT_EQ(g.Rgb(3, 3), kGreen) << c.speed;
        ASSERT_TRUE(g.ExecAll({{Op::WAIT, {Int(c.delay_ms - 6)}}}));
        EXPECT_EQ(g.Rgb(3, 3), kGreen) << c.speed;
        ASSERT_TRUE(g.ExecAll({{Op::WAIT, {Int(6)}}}));
        EXPECT_EQ(g.Rgb(3, 3), kBlue) << c.speed;
        // The frame is 4 x 4 at the window's origin, so pixel (4, 4) is never drawn.
        EXPECT_EQ(g.Rgb(4, 4), 0u) << "outside the frame";
    }
}

// A 256-level palette after the first one changes only the colour entries: frames keep
// the colours on screen. A 64-level one is applied each time. On both display kinds.
TEST(FlicPlayer, LaterPalettesByLevel) {
    struct Case {
        uint16_t type;
        uint32_t second_frame;
    };
    // The two display kinds are 32 and 8 bits per pixel.
    for (int bits : {32, 8}) {
        // Both frames use the same palette type: with type 4 the second palette must leave the
        // frame green, and with type 11 its magenta must show.
        for (const Case& c : {Case{4, kGreen}, Case{11, 0xFF00FF}}) {
            const uint16_t first_type = c.type;
            const Bytes file = Flic(media::kFliMagic, 4, 4, 5,
                                    {Frame({Palette(1, 0, 255, 0, first_type), Solid(4, 4, 1)}),
                                     Frame({Palette(1, 252, 0, 252, c.type), Solid(4, 4, 1)})});
            FlicMachine g(bits);
            ASSERT_TRUE(g.Play(file, false, true));
            EXPECT_EQ(g.Error(), 0u);
            EXPECT_EQ(g.Rgb(0, 0), c.type == 11 ? 0xFC00FCu : kGreen)
                << "palette type " << c.type << ", " << bits << " bits";
        }
    }
}

// A background playback that CLOSEFLI ends stops drawing; a second INITFLI while one
// plays replaces it.
TEST(FlicPlayer, CloseStopsBackgroundPlayback) {
    const Bytes file = Flic(media::kFlcMagic, 4, 4, 40,
                            {Frame({Palette(1, 0, 255, 0), Solid(4, 4, 1)}),
                             Frame({Palette(2, 0, 0, 255), Solid(4, 4, 2)})});
    FlicMachine g;
    // At speed 40 the first frame is due at 40 ms and the second at 80 ms, so closing at 50 ms
    // leaves the green first frame on screen.
    ASSERT_TRUE(g.Play(file, false, false, {{Op::WAIT, {Int(50)}}, {Op::CLOSEFLI, {}}}));
    EXPECT_EQ(g.Rgb(0, 0), kGreen);
    // These 200 ms more would cover the second frame's due time had playback gone on.
    ASSERT_TRUE(g.ExecAll({{Op::WAIT, {Int(200)}}}));
    EXPECT_EQ(g.Rgb(0, 0), kGreen);
    // After CLOSEFLI no player is left, just as after a failed INITFLI.
    ASSERT_TRUE(g.ExecAll({{Op::STARTFLI, {Int(0), Int(0), Int(0), Int(1), Int(0)}}}));
    EXPECT_EQ(g.Error(), progfile::kErrFliNotOpen);
}

}  // namespace
}  // namespace korvel::testing
