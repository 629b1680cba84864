#include "interp/runonly.h"

#include <cstdlib>

#include "interp/engine.h"

namespace korvel::interp {

namespace {

using platform::Message;
using platform::MessageType;

void StopAndQuit(Machine& m) {
    Stop(m);
    m.queue.PostQuit(0);
}

// The stand-alone program has no IDE: of the "KORVEL" messages only the restore request
// means something to it, trace requests must never start stepping.
class ExeStubHost final : public WindowHost {
  public:
    void DispatchMessage(Machine& m, const Message& msg) override {
        if (msg.type == MessageType::kKorvel && (msg.wparam & 0xFFFF) != kBusRestore) return;
        WindowHost::DispatchMessage(m, msg);
    }
};

// A screen saver ends as soon as the user touches keyboard or mouse; a jittery mouse
// (up to kSaverMouseSlack pixels) does not count, and neither does the first move event,
// which only tells where the pointer rests.
class SaverHost final : public WindowHost {
  public:
    void DispatchMessage(Machine& m, const Message& msg) override {
        switch (msg.type) {
            case MessageType::kMouseMove:
            case MessageType::kLButtonDown:
            case MessageType::kLButtonUp:
            case MessageType::kRButtonDown:
            case MessageType::kRButtonUp:
            case MessageType::kMButtonDown:
            case MessageType::kMButtonUp:
                WindowHost::DispatchMessage(m, msg);
                if (msg.type == MessageType::kLButtonDown ||
                    msg.type == MessageType::kRButtonDown ||
                    msg.type == MessageType::kMButtonDown) {
                    Stop(m);
                } else if (msg.type == MessageType::kMouseMove) {
                    if (last_x_ != 0 && (std::abs(msg.x - last_x_) > kSaverMouseSlack ||
                                         std::abs(msg.y - last_y_) > kSaverMouseSlack)) {
                        Stop(m);
                    }
                    last_x_ = msg.x;
                    last_y_ = msg.y;
                }
                return;
            case MessageType::kKeyDown:
                Stop(m);
                return;
            case MessageType::kKeyUp:
            case MessageType::kChar:
            case MessageType::kMouseWheel:
            case MessageType::kLButtonDblClk:
            case MessageType::kRButtonDblClk:
            case MessageType::kMButtonDblClk:
                return;
            case MessageType::kSysCommand:
                if (msg.wparam == platform::kScScreenSave) return;
                if (msg.wparam == platform::kScClose) {
                    StopAndQuit(m);
                    return;
                }
                break;
            case MessageType::kKorvel:
                if ((msg.wparam & 0xFFFF) == kBusSingleInstance) StopAndQuit(m);
                return;
            default:
                break;
        }
        WindowHost::DispatchMessage(m, msg);
    }

  private:
    int last_x_ = 0, last_y_ = 0;
};

}  // namespace

std::unique_ptr<WindowHost> MakeWindowHost(PlayerFlavor flavor) {
    switch (flavor) {
        case PlayerFlavor::kExeStub:
            return std::make_unique<ExeStubHost>();
        case PlayerFlavor::kScreenSaver:
            return std::make_unique<SaverHost>();
        case PlayerFlavor::kInterpreter:
            break;
    }
    return std::make_unique<WindowHost>();
}

}  // namespace korvel::interp
