// A headless window machine with the graphics component wired in as the interpreter
// wires it, and helpers to run a few commands and look at the window's pixels.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "interp/window_harness.h"
#include "progfile/opcodes.h"
#include "runtime/data/data.h"
#include "runtime/graphics/graphics.h"

namespace korvel::testing {

using progfile::Op;

struct Command {
    Op op;
    std::vector<Operand> operands;
};

class GraphicsMachine : public WindowMachine {
  public:
    // `script`: scripted input events, as WindowMachine takes them.
    explicit GraphicsMachine(int bits_per_pixel = 32, int width = 64, int height = 48,
                             const std::string& script = {})
        : WindowMachine(script, width, height, bits_per_pixel) {
        graphics::RegisterGraphicsCommands(table);
        data::InstallDataState(m);
        graphics::InstallGraphics(m);
        graphics::GraphicsWindowCreated(m);
        m.components.push_back(component.get());
    }
    ~GraphicsMachine() {
        graphics::ReleaseGraphics(m);
        data::ReleaseDataState(m);
    }

    // Answers the window events as an interpreter's graphics component does.
    std::unique_ptr<interp::Component> component = graphics::MakeGraphicsComponent();

    // Runs the commands as one program (a numeric variable per `vars`), then END.
    bool Exec(std::initializer_list<Command> commands, int vars = 0) {
        ProgramBuilder b;
        for (int i = 0; i < vars; ++i)
            b.AddInt();
        for (const Command& c : commands) {
            Segment& s = b.main;
            Operand all;
            for (const Operand& o : c.operands)
                Append(all, o);
            s.Emit(static_cast<int>(c.op), {all});
        }
        b.main.Emit(static_cast<int>(Op::END));
        m.err.word = 0;  // a run ends with the stop flag; the next one starts afresh
        return Run(b);
    }

    uint32_t Rgb(int x, int y) { return ws->Client().PixelRgb(x, y); }
    uint32_t Value(int x, int y) {
        const platform::Framebuffer& fb = ws->Client();
        if (fb.bits_per_pixel == 8) return fb.Row(y)[x];
        return Rgb(x, y);
    }
    std::vector<uint8_t> Pixels() {
        const auto& pixels = ws->Client().pixels;
        return {pixels.begin(), pixels.end()};
    }
    // The pixels (x, y) whose colour is `rgb`.
    std::vector<std::pair<int, int>> Where(uint32_t rgb) {
        std::vector<std::pair<int, int>> out;
        const platform::Framebuffer& fb = ws->Client();
        for (int y = 0; y < fb.height; ++y)
            for (int x = 0; x < fb.width; ++x)
                if (Rgb(x, y) == rgb) out.push_back({x, y});
        return out;
    }
    uint32_t Error() const { return m.err.word & interp::kErrorMask; }
    // Value of numeric variable n (1-based, after the two the builder keeps).
    int32_t Var(int n) const {
        const uint8_t* p = m.values.numeric.data() + 4u * static_cast<unsigned>(n + 2);
        return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                    (static_cast<uint32_t>(p[3]) << 24));
    }
};

// Colours as programs write them: bit 24 set, red in the low byte.
inline Operand Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return Int32(0x01000000 | r | (g << 8) | (b << 16));
}
inline constexpr uint32_t kWhite = 0xFFFFFF;
inline constexpr uint32_t kRed = 0xFF0000;  // as pixels: 0x00RRGGBB

}  // namespace korvel::testing

namespace korvel::testing {
// Numeric variable n of a program run with Exec(..., vars), as an operand.
inline Operand V(int n) {
    return IVar(static_cast<uint8_t>(n + 2));
}
}  // namespace korvel::testing
