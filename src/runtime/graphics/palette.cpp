// The screen palette: the standard palette, SETALLPAL, SETPVGA/SETPSTD, READPAL, SAVEPAL,
// SHOWPALETTE, GETNEAREST, SETRGBCOLOR, GETRGBCOLOR, GRADATION, SETGAMMA, PALMODE,
// KEYCOL, KEY.
#include <algorithm>
#include <climits>
#include <cmath>

#include "common/counted_string.h"
#include "common/file_error.h"
#include "interp/engine.h"
#include "interp/operands.h"
#include "platform/paths.h"
#include "progfile/opcodes.h"
#include "runtime/data/data.h"
#include "runtime/data/fileio.h"
#include "runtime/graphics/state.h"

namespace korvel::graphics {

using interp::Machine;

namespace {

// 256 colours of three bytes each. READPAL reads at most this many bytes; SAVEPAL always writes
// exactly this many.
constexpr size_t kPaletteFileBytes = 768;

// Fills all 256 entries in order: 10 fixed colours (0..9), the 210-colour cube (10..219), 13 greys
// (220..232), 13 extra colours (233..245) and 10 fixed colours (246..255). The count comes out at
// exactly 256.
PaletteEntries BuildStandardPalette() {
    PaletteEntries p{};
    const uint8_t first[10][3] = {{0, 0, 0},       {128, 0, 0},    {0, 128, 0},   {128, 128, 0},
                                  {0, 0, 128},     {128, 0, 128},  {0, 128, 128}, {192, 192, 192},
                                  {192, 220, 192}, {166, 202, 240}};
    for (size_t i = 0; i < 10; ++i)
        p[i] = {first[i][0], first[i][1], first[i][2], 0};
    // The 6 x 6 x 6 cube without its grey diagonal, red fastest.
    const uint8_t levels[6] = {0, 48, 96, 148, 200, 252};
    size_t at = 10;
    for (int b = 0; b < 6; ++b) {
        for (int g = 0; g < 6; ++g) {
            for (int r = 0; r < 6; ++r) {
                // The six grey corners of the cube (r == g == b) are skipped, which leaves 216 - 6
                // = 210 cube entries.
                if (r == g && g == b) continue;
                p[at++] = {levels[r], levels[g], levels[b], gdi::kPcNoCollapse};
            }
        }
    }
    const uint8_t greys[13] = {16, 36, 52, 72, 88, 108, 124, 144, 160, 180, 196, 216, 232};
    for (uint8_t v : greys)
        p[at++] = {v, v, v, gdi::kPcNoCollapse};
    const uint8_t extra[13][3] = {{0, 0, 0},       {0, 0, 124},   {0, 124, 0},   {0, 124, 124},
                                  {124, 0, 0},     {124, 0, 124}, {124, 124, 0}, {168, 168, 168},
                                  {104, 104, 104}, {0, 0, 252},   {0, 252, 0},   {0, 252, 252},
                                  {252, 0, 0}};
    for (const auto& c : extra)
        p[at++] = {c[0], c[1], c[2], gdi::kPcNoCollapse};
    const uint8_t last[10][3] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},
                                 {0, 255, 0},     {255, 255, 0},   {0, 0, 255},     {255, 0, 255},
                                 {0, 255, 255},   {255, 255, 255}};
    for (const auto& c : last)
        p[at++] = {c[0], c[1], c[2], 0};
    // Index 247 is the second of the last ten entries ({160, 160, 164}). It is the only fixed
    // entry that gets the no-collapse flag.
    p[247].flags = gdi::kPcNoCollapse;
    return p;
}

// Rounding as the floating-point unit does it: to nearest, ties to even.
uint8_t RoundToByte(double v) {
    // std::nearbyint follows the current rounding mode, which by default rounds ties to even: 2.5
    // gives 2 and 3.5 gives 4.
    return static_cast<uint8_t>(static_cast<int64_t>(std::nearbyint(v)));
}

// Rebuilds the palette object from `screen_entries` before selecting it, so the palette that gets
// selected and realized already holds the new entries. SETRGBCOLOR, GRADATION and SETGAMMA all end
// here.
void SetAndRealize(Machine& m) {
    RebuildScreenPalette(m);
    SelectScreenPalette(m);
}

// SETALLPAL only selects and realizes the palette object as it stands; it does not rebuild it from
// the entries.
void OpSetAllPal(Machine& m) {
    SelectScreenPalette(m);
}

// Restores the standard entries, rebuilds the palette object and stamps it as standard.
// SelectScreenPalette is not called here.
void OpStandardPalette(Machine& m) {
    G(m).screen_entries = StandardPalette();
    RebuildScreenPalette(m);
    G(m).screen_stamp = kStampStandard;
}

// The file size is rounded down to whole colours and capped at 768. A 100-byte file reads 99
// bytes, which is 33 entries. Record entries past those read keep their earlier values, and the
// whole record is then copied into the screen entries. An empty file reads nothing but still
// copies the record.
void OpReadPal(Machine& m) {
    CountedString name;
    interp::ReadString(m, name);
    const std::string full = data::PrefixedName(m, name.view());
    data::ReadFile file;
    if (!data::OpenForReading(m, full, file)) return;
    const uint64_t size = file.Size();
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(size - size % 3, kPaletteFileBytes));
    uint8_t bytes[kPaletteFileBytes];
    uint32_t error = 0;
    if (count > 0 && !file.ReadAt(0, bytes, count, error)) {
        interp::SetFileError(m, error);
        return;
    }
    PaletteEntries& rec = G(m).record;
    // The file holds blue, green, red per colour: what SAVEPAL writes comes back with red
    // and blue exchanged, as it always has.
    for (size_t k = 0; k < count / 3; ++k)
        rec[k] = {bytes[3 * k + 2], bytes[3 * k + 1], bytes[3 * k], 0};
    G(m).screen_entries = rec;
    RebuildScreenPalette(m);
}

void OpSavePal(Machine& m) {
    CountedString name;
    interp::ReadString(m, name);
    const std::string full = data::PrefixedName(m, name.view());
    // The name is recorded before the empty-name check, so a file-not-found error for an empty
    // name still carries the prefixed name.
    m.err.last_file_name = full;
    if (name.empty()) {
        interp::SetFileError(m, kFileNotFound);
        return;
    }
    uint8_t bytes[kPaletteFileBytes];
    const PaletteEntries& p = G(m).screen_entries;
    for (size_t i = 0; i < 256; ++i) {
        bytes[3 * i] = p[i].red;
        bytes[3 * i + 1] = p[i].green;
        bytes[3 * i + 2] = p[i].blue;
    }
    data::ReplacingFile out;
    uint32_t e = out.Create(platform::MapPath(full));
    // Each step runs only if the one before it succeeded, so the first error code is the one
    // reported.
    if (e == kFileOk) e = out.Write(bytes, sizeof bytes);
    if (e == kFileOk) e = out.Commit();
    if (e != kFileOk) interp::SetFileError(m, e);
}

// Size 2 draws 8 x 5 cells with a 1-pixel border; any other size draws 16 x 10 cells with a
// 3-pixel border. The grey backing is 16 * 18 + 6 - 2 = 292 by 196 pixels in the large form and
// 160 by 112 in the small one. Colour i sits in column i % 16 and row i / 16.
void OpShowPalette(Machine& m) {
    const int x = interp::ReadInt(m);
    const int y = interp::ReadInt(m);
    const int size = interp::ReadWord(m);
    const bool small = size == 2;
    const int cw = small ? 8 : 16;
    const int ch = small ? 5 : 10;
    const int border = small ? 1 : 3;
    const int64_t w = 16 * (cw + 2) + 2 * border - 2;
    const int64_t h = 16 * (ch + 2) + 2 * border - 2;
    gdi::Dc& dc = DrawDc(m);
    // Coordinates are computed in 64 bits and clamped to the int range, so a position near INT_MAX
    // cannot overflow when the cell offsets are added.
    auto rect = [](int64_t l, int64_t t, int64_t r, int64_t b) {
        auto c = [](int64_t v) {
            return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        };
        return gdi::Rect{c(l), c(t), c(r), c(b)};
    };
    dc.FillRect(rect(x, y, int64_t{x} + w, int64_t{y} + h),
                gdi::Brush::Solid(gdi::RgbColor(128, 128, 128)));
    const PaletteEntries& p = G(m).screen_entries;
    for (int i = 0; i < 256; ++i) {
        const int64_t left = int64_t{x} + border + (i % 16) * (cw + 2);
        const int64_t top = int64_t{y} + border + (i / 16) * (ch + 2);
        const gdi::PaletteEntry& e = p[static_cast<size_t>(i)];
        dc.FillRect(rect(left, top, left + cw, top + ch),
                    gdi::Brush::Solid(gdi::RgbColor(e.red, e.green, e.blue)));
    }
    DrawingDone(m);
}

// Each component is cast to uint8_t, so 256 becomes 0. The lookup goes through the palette object,
// which reflects the entries as of the last rebuild.
void OpGetNearest(Machine& m) {
    const int r = interp::ReadNat(m);
    const int g = interp::ReadNat(m);
    const int b = interp::ReadNat(m);
    const interp::Ref v = interp::ReadRef(m);
    const gdi::Color c =
        gdi::RgbColor(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
    StoreInt(m, v, G(m).screen_palette.NearestIndex(c));
}

// Components keep only their low byte. An index outside 0..255 returns without setting an error,
// whereas GETRGBCOLOR clamps its index instead.
void OpSetRgbColor(Machine& m) {
    const int r = interp::ReadInt(m);
    const int g = interp::ReadInt(m);
    const int b = interp::ReadInt(m);
    const int n = interp::ReadInt(m);
    // Entries outside the palette are not there to be set.
    if (n < 0 || n > 255) return;
    G(m).screen_entries[static_cast<size_t>(n)] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                                   static_cast<uint8_t>(b), 0};
    SetAndRealize(m);
}

void OpGetRgbColor(Machine& m) {
    const int n = interp::ReadIntClamped(m, 0, 255);
    const interp::Ref vr = interp::ReadRef(m);
    const interp::Ref vg = interp::ReadRef(m);
    const interp::Ref vb = interp::ReadRef(m);
    const gdi::PaletteEntry& e = G(m).screen_entries[static_cast<size_t>(n)];
    StoreInt(m, vr, e.red);
    StoreInt(m, vg, e.green);
    StoreInt(m, vb, e.blue);
}

// The eight words are two palette indexes, a start colour and an end colour. The range runs from
// the lower index to the higher one, capped at 255, and is filled upward from the start colour.
// For example, indexes 10 and 20 with red going 0 to 100 give steps of 10, so entries 10..20 get
// red 0, 10, ..., 100. Equal indexes set one entry to the start colour. The colours are
// accumulated in float steps, so the last entry can differ from the end colour by rounding.
void OpGradation(Machine& m) {
    int v[8];
    for (int& x : v)
        x = interp::ReadWord(m);
    const int lo = std::min(v[0], v[1]);
    const int hi = std::min(std::max(v[0], v[1]), 255);
    // Reached only when both indexes are above 255; then nothing is changed.
    if (lo > 255) return;
    const float n = static_cast<float>(hi == lo ? 1 : hi - lo);
    const float dr = static_cast<float>(v[5] - v[2]) / n;
    const float dg = static_cast<float>(v[6] - v[3]) / n;
    const float db = static_cast<float>(v[7] - v[4]) / n;
    float r = static_cast<float>(v[2]);
    float g = static_cast<float>(v[3]);
    float b = static_cast<float>(v[4]);
    PaletteEntries& p = G(m).screen_entries;
    for (int k = 0; k <= hi - lo; ++k) {
        p[static_cast<size_t>(lo + k)] = {RoundToByte(r), RoundToByte(g), RoundToByte(b), 0};
        r += dr;
        g += dg;
        b += db;
    }
    SetAndRealize(m);
}

// The operand is divided by 10 and clamped to 0.1..10, and each channel is mapped to 255 *
// x^(1/gamma). With operand 20 (gamma 2), channel 64 becomes 255 * sqrt(64 / 255), about 127.75,
// which rounds to 128. An operand of 10 leaves channels unchanged up to float error. The mapping
// is applied to the current entries, so repeated calls compound.
void OpSetGamma(Machine& m) {
    const float g = interp::ReadFloat(m);
    double gamma = static_cast<double>(g) / 10.0;
    // Written as a negated comparison so that a NaN, for which every comparison is false, also
    // falls to 0.1.
    if (!(gamma >= 0.1)) gamma = 0.1;  // NaN too
    if (gamma > 10.0) gamma = 10.0;
    uint8_t table[256];
    table[0] = 0;
    // x is accumulated by float steps rather than computed as i / 255, so the table follows float
    // rounding along the way.
    float x = 0.0f;
    const float step = 1.0f / 255.0f;
    for (int i = 1; i < 256; ++i) {
        x += step;
        table[i] = RoundToByte(
            std::min(255.0, 255.0 * std::exp(std::log(static_cast<double>(x)) / gamma)));
    }
    for (auto& e : G(m).screen_entries) {
        e.red = table[e.red];
        e.green = table[e.green];
        e.blue = table[e.blue];
    }
    SetAndRealize(m);
}

void OpPalMode(Machine& m) {
    G(m).pal_mode = interp::ReadSwitch(m);
}

void OpKeyCol(Machine& m) {
    const auto value = static_cast<uint32_t>(interp::ReadInt(m));
    // On the 256-colour display an RGB key stays a colour: each buffer finds it in its own
    // palette when its pixels are compared (KeyValueIn), so the key works whatever palette
    // is on screen when KEYCOL runs.
    const bool explicit_rgb = (value >> 24) != 0;
    G(m).key_color =
        !RgbMode(m) && explicit_rgb ? gdi::Color{value & 0xFFFFFF} : ResolveColor(m, value);
}

void OpKey(Machine& m) {
    G(m).key_on = interp::ReadSwitch(m);
}

}  // namespace

// Built once on the first call and shared by every caller after that.
const PaletteEntries& StandardPalette() {
    static const PaletteEntries kStandard = BuildStandardPalette();
    return kStandard;
}

// SETPVGA and SETPSTD both map to the same routine.
void RegisterPaletteCommands(interp::DispatchTable& table) {
    using progfile::Op;
    static constexpr interp::CommandEntry kCommands[] = {
        {Op::SETALLPAL, OpSetAllPal},
        {Op::SETPVGA, OpStandardPalette},
        {Op::SETPSTD, OpStandardPalette},
        {Op::READPAL, OpReadPal},
        {Op::SAVEPAL, OpSavePal},
        {Op::SHOWPALETTE, OpShowPalette},
        {Op::GETNEAREST, OpGetNearest},
        {Op::SETRGBCOLOR, OpSetRgbColor},
        {Op::GETRGBCOLOR, OpGetRgbColor},
        {Op::GRADATION, OpGradation},
        {Op::SETGAMMA, OpSetGamma},
        {Op::PALMODE, OpPalMode},
        {Op::KEYCOL, OpKeyCol},
        {Op::KEY, OpKey},
        // Accepted and ignored, reading nothing.
        {Op::FADEIN, interp::NoOperation},
        {Op::FADEOUT, interp::NoOperation},
    };
    table.Register(kCommands);
}

}  // namespace korvel::graphics
