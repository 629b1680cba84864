// A runtime component plugged into the interpreter (graphics, data, later media): its
// commands, the life of its state and the window events it answers. The interpreter
// never includes a runtime: the binary's main creates the components, and the machine
// calls them through this interface, in the order they were installed. Every hook has a
// default that does nothing, so a component overrides only what it takes part in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/counted_string.h"

namespace korvel::interp {

class DispatchTable;
struct Machine;

class Component {
  public:
    virtual ~Component() = default;

    virtual void RegisterCommands(DispatchTable&) {}
    // Creates the component's state; the machine has just been reset.
    virtual void Install(Machine&) {}
    // The host window exists.
    virtual void WindowCreated(Machine&) {}
    // Frees the component's state, in the exit procedure (components in reverse order).
    virtual void Release(Machine&) {}

    // A chain is entered / left, after the core has swapped its own state, so the
    // component can set aside and bring back what a chain must not see.
    virtual void ChainEntered(Machine&) {}
    virtual void ChainLeft(Machine&) {}

    // Window events.
    virtual void OfferClick(Machine&, int /*x*/, int /*y*/) {}
    virtual void ButtonCommand(Machine&, uint32_t /*id*/) {}
    virtual void Repaint(Machine&) {}
    virtual void SaveRestore(Machine&) {}
    virtual void RealizePalette(Machine&) {}
    virtual void MciNotify(Machine&, uint32_t /*wparam*/, uint32_t /*lparam*/) {}
    // Called by the message pump between instructions and in every wait, before the
    // sound is mixed: a playing movie shows its due picture and feeds its sound here.
    virtual void Pump(Machine&) {}
    virtual void WaveDone(Machine&) {}
    // The window system was polled (every few hundred instructions) or a wait idled: work
    // that goes on while the program runs and must stay on the interpreter's thread.
    virtual void Tick(Machine&) {}
    // Saves the screen buffer as a bitmap file (/ASBUF); false when the component has
    // none, and the window's content is saved instead.
    virtual bool SaveScreenBuffer(Machine&, const std::string& /*host_path*/) { return false; }
};

// The component that keeps string lists (operand kind 0xD2); the machine asks it for the
// elements a program reads and writes.
class ListStore {
  public:
    virtual ~ListStore() = default;
    virtual bool ReadEntry(Machine&, int list, uint32_t index, CountedString& out) = 0;
    virtual void StoreEntry(Machine&, int list, uint32_t index, std::string_view value) = 0;
    virtual void New(Machine&, int list) = 0;
    virtual void Dispose(Machine&, int list) = 0;
};

}  // namespace korvel::interp
