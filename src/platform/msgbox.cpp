/*
 * Reads a Win32 MB_* style word into a MessageBoxRequest and maps each button set to its Win32
 * ids, left to right. FromStyle takes the button type, icon, default index and modality from
 * separate bit fields of the word. DefaultAnswer then uses ButtonIds to turn the stored default
 * index into the id a headless box answers with.
 */
#include "platform/msgbox.h"

#include <array>

namespace korvel::platform {

MessageBoxRequest MessageBoxRequest::FromStyle(std::string title, std::string text,
                                               uint32_t style) {
    MessageBoxRequest r;
    r.title = std::move(title);
    r.text = std::move(text);
    uint32_t type = style & kMbTypeMask;
    // Types 0..6 cast directly because the enumerators are declared in the same order as the MB_*
    // values. For example, style 0x24 gives type 4 (YesNo) and icon 0x20 (question).
    r.buttons = type <= kMbCancelTryContinue ? static_cast<MessageBoxButtons>(type)
                                             : MessageBoxButtons::kOk;
    switch (style & kMbIconMask) {
        case kMbIconStop:
            r.icon = MessageBoxIcon::kStop;
            break;
        case kMbIconQuestion:
            r.icon = MessageBoxIcon::kQuestion;
            break;
        case kMbIconExclamation:
            r.icon = MessageBoxIcon::kExclamation;
            break;
        case kMbIconInformation:
            r.icon = MessageBoxIcon::kInformation;
            break;
        default:
            r.icon = MessageBoxIcon::kNone;
            break;
    }
    // The default field is shifted down to an index: 0x200 gives 2, the third button. The mask
    // lets values up to 15 through, and DefaultAnswer handles indices past the last button.
    r.default_button = static_cast<int>((style & kMbDefMask) >> 8);
    // Both mode bits set (0x3000) match neither case and count as application modal.
    switch (style & kMbModeMask) {
        case kMbSystemModal:
            r.modality = MessageBoxModality::kSystem;
            break;
        case kMbTaskModal:
            r.modality = MessageBoxModality::kTask;
            break;
        default:
            r.modality = MessageBoxModality::kApplication;
            break;
    }
    r.topmost = (style & kMbTopmost) != 0;
    r.foreground = (style & kMbSetForeground) != 0;
    return r;
}

// The arrays are static constexpr, so the returned spans point at storage that outlives the call.
std::span<const int> ButtonIds(MessageBoxButtons buttons) {
    static constexpr std::array<int, 1> kOkOnly{kIdOk};
    static constexpr std::array<int, 2> kOkCancel{kIdOk, kIdCancel};
    static constexpr std::array<int, 3> kAbortRetryIgnore{kIdAbort, kIdRetry, kIdIgnore};
    static constexpr std::array<int, 3> kYesNoCancel{kIdYes, kIdNo, kIdCancel};
    static constexpr std::array<int, 2> kYesNo{kIdYes, kIdNo};
    static constexpr std::array<int, 2> kRetryCancel{kIdRetry, kIdCancel};
    static constexpr std::array<int, 3> kCancelTryContinue{kIdCancel, kIdTryAgain, kIdContinue};
    switch (buttons) {
        case MessageBoxButtons::kOk:
            return kOkOnly;
        case MessageBoxButtons::kOkCancel:
            return kOkCancel;
        case MessageBoxButtons::kAbortRetryIgnore:
            return kAbortRetryIgnore;
        case MessageBoxButtons::kYesNoCancel:
            return kYesNoCancel;
        case MessageBoxButtons::kYesNo:
            return kYesNo;
        case MessageBoxButtons::kRetryCancel:
            return kRetryCancel;
        case MessageBoxButtons::kCancelTryContinue:
            return kCancelTryContinue;
    }
    return kOkOnly;
}

int DefaultAnswer(const MessageBoxRequest& request) {
    std::span<const int> ids = ButtonIds(request.buttons);
    // A negative index counts as 0. An index past the end gives the first id; for example, YesNo
    // with default 3 answers kIdYes.
    size_t i = request.default_button >= 0 ? static_cast<size_t>(request.default_button) : 0;
    return i < ids.size() ? ids[i] : ids[0];
}

}  // namespace korvel::platform
