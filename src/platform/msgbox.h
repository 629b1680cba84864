// Message boxes: the system box of opcode 306, the error and information boxes of the
// interpreter, the builder and the IDE.
//
// A request carries what every back end needs (title, text, icon, buttons, default
// button, how modal, whether it goes on top); FromStyle reads the Win32 MB_* flag word
// programs pass, and answers are the Win32 button ids programs compare against. The SDL
// back end shows a real box; the headless one prints a line and answers at once.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <span>
#include <string>

namespace korvel::platform {

// Win32 MB_* style bits.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbAbortRetryIgnore = 0x2;
inline constexpr uint32_t kMbYesNoCancel = 0x3;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbRetryCancel = 0x5;
inline constexpr uint32_t kMbCancelTryContinue = 0x6;
inline constexpr uint32_t kMbTypeMask = 0xF;
inline constexpr uint32_t kMbIconStop = 0x10;  // MB_ICONHAND, MB_ICONERROR
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconExclamation = 0x30;  // MB_ICONWARNING
inline constexpr uint32_t kMbIconInformation = 0x40;  // MB_ICONASTERISK
inline constexpr uint32_t kMbIconMask = 0xF0;
inline constexpr uint32_t kMbDefButton1 = 0x000;
inline constexpr uint32_t kMbDefButton2 = 0x100;
inline constexpr uint32_t kMbDefButton3 = 0x200;
inline constexpr uint32_t kMbDefButton4 = 0x300;
inline constexpr uint32_t kMbDefMask = 0xF00;
inline constexpr uint32_t kMbApplModal = 0x0000;
inline constexpr uint32_t kMbSystemModal = 0x1000;
inline constexpr uint32_t kMbTaskModal = 0x2000;
inline constexpr uint32_t kMbModeMask = 0x3000;
inline constexpr uint32_t kMbSetForeground = 0x10000;
inline constexpr uint32_t kMbTopmost = 0x40000;

// Win32 button ids (the answer).
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kIdTryAgain = 10;
inline constexpr int kIdContinue = 11;

enum class MessageBoxIcon { kNone, kStop, kQuestion, kExclamation, kInformation };

enum class MessageBoxButtons {
    kOk,
    kOkCancel,
    kAbortRetryIgnore,
    kYesNoCancel,
    kYesNo,
    kRetryCancel,
    kCancelTryContinue,
};

enum class MessageBoxModality { kApplication, kSystem, kTask };

struct MessageBoxRequest {
    std::string title;  // Windows-1252
    std::string text;   // Windows-1252; lines end in CR LF as programs write them
    MessageBoxIcon icon = MessageBoxIcon::kNone;
    MessageBoxButtons buttons = MessageBoxButtons::kOk;
    int default_button = 0;  // index into ButtonIds(buttons)
    MessageBoxModality modality = MessageBoxModality::kApplication;
    bool topmost = false;
    bool foreground = false;

    // From a Win32 style word. A button type Windows does not know (7..15) is shown with
    // OK rather than refused, so the message is not lost; an icon value it does not
    // know shows no icon; MB_HELP and the other bits are ignored.
    static MessageBoxRequest FromStyle(std::string title, std::string text, uint32_t style);
};

// The buttons of a box, left to right, as their ids.
std::span<const int> ButtonIds(MessageBoxButtons buttons);
// The id of the default button; a default index beyond the last button means the first,
// as Windows does.
int DefaultAnswer(const MessageBoxRequest& request);

class MessageBoxService {
  public:
    virtual ~MessageBoxService() = default;
    // Shows the box and returns the id of the button chosen.
    virtual int Show(const MessageBoxRequest& request) = 0;
};

// The line the headless box prints, without its line end:
// "[MessageBox] <title>: <text>" in UTF-8, every line break of the text (CR LF, or a
// lone CR or LF) shown as the two characters "\n", so one box is always one line.
std::string FormatHeadlessMessageBox(const MessageBoxRequest& request);

// Writes each box as one line to a stream (standard error by default) and answers with
// the next queued answer, or with the default button when none is queued. Queued answers
// are returned as given, even an id the box has no button for, so a test script that
// gets out of step shows up as a wrong answer instead of being silently corrected.
class HeadlessMessageBox final : public MessageBoxService {
  public:
    HeadlessMessageBox();
    explicit HeadlessMessageBox(std::ostream& out);

    void QueueAnswer(int id) { answers_.push_back(id); }
    size_t QueuedAnswers() const { return answers_.size(); }
    int Show(const MessageBoxRequest& request) override;

  private:
    // Null for standard error, written with stdio: a run that shows no box need not
    // start the C++ streams.
    std::ostream* out_;
    std::deque<int> answers_;
};

}  // namespace korvel::platform
