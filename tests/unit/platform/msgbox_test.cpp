/*
 * Covers the headless message box used when no window is shown. FormatHeadlessMessageBox turns a
 * request into one "[MessageBox] title: text" line. HeadlessMessageBox writes such lines to a
 * stream and answers from a queue of preset answers, falling back to the default button once the
 * queue is empty. MessageBoxRequest::FromStyle decodes a Win32 style word into buttons, icon,
 * default index, modality and window flags, and DefaultAnswer and ButtonIds turn the decoded
 * buttons into the command ids a caller gets back.
 */
#include "platform/msgbox.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace korvel::platform {
namespace {

// Each case pairs a title and text with the exact line expected. Every lone CR, lone LF or CR LF
// pair becomes the two characters backslash and n, so "LF CR" gives two of them. Titles are
// escaped the same way, leading and trailing blanks are kept, and single-byte code page bytes come
// out as UTF-8 sequences. An empty title and text still give the prefix, a colon and a space.
TEST(HeadlessMessageBoxTest, FormatsOneUtf8LineWithLineBreaksSpelledOut) {
    const struct {
        const char* title;
        const char* text;
        const char* line;
    } cases[] = {
        {"INFORMATION", " Korvel ZQ Vistabox Interpreter   \r\n\r\n Version 4.5.0.0 - I  English",
         "[MessageBox] INFORMATION:  Korvel ZQ Vistabox Interpreter   \\n\\n Version 4.5.0.0 - "
         "I  English"},
        {" Error", "Connection to internet not initialised \r\nor not possible!",
         "[MessageBox]  Error: Connection to internet not initialised \\nor not possible!"},
        {"T", "lone CR\rlone LF\nCR LF\r\nLF CR\n\rend",
         "[MessageBox] T: lone CR\\nlone LF\\nCR LF\\nLF CR\\n\\nend"},
        {" Fehler", "Winsocket nicht verf\xFCgbar!",
         "[MessageBox]  Fehler: Winsocket nicht verf\xC3\xBCgbar!"},
        {"Line\r\nTitle", "x", "[MessageBox] Line\\nTitle: x"},
        {"", "", "[MessageBox] : "},
        {"Quote \x84"
         "x\x93",
         "\x80 5", "[MessageBox] Quote \xE2\x80\x9Ex\xE2\x80\x9C: \xE2\x82\xAC 5"},
    };
    for (const auto& c : cases) {
        MessageBoxRequest r;
        r.title = c.title;
        r.text = c.text;
        // Only title and text are set; every other request field keeps its default, so the line
        // depends on these two strings alone.
        EXPECT_EQ(FormatHeadlessMessageBox(r), c.line);
    }
}

TEST(HeadlessMessageBoxTest, WritesEachBoxAsALineAndAnswersTheDefaultButton) {
    std::ostringstream out;
    HeadlessMessageBox box(out);
    // kMbDefButton2 on a Yes/No box makes the second button the default, so with nothing queued
    // the answer is kIdNo. The OK box has one button and answers kIdOk, and each Show call appends
    // exactly one newline-terminated line.
    int a = box.Show(MessageBoxRequest::FromStyle("Q", "Sure?", kMbYesNo | kMbDefButton2));
    int b = box.Show(MessageBoxRequest::FromStyle("I", "Done", kMbOk | kMbIconInformation));
    EXPECT_EQ(a, kIdNo);
    EXPECT_EQ(b, kIdOk);
    EXPECT_EQ(out.str(), "[MessageBox] Q: Sure?\n[MessageBox] I: Done\n");
}

TEST(HeadlessMessageBoxTest, QueuedAnswersComeFirstInOrderThenTheDefault) {
    std::ostringstream out;
    HeadlessMessageBox box(out);
    box.QueueAnswer(kIdCancel);
    box.QueueAnswer(kIdYes);
    MessageBoxRequest r = MessageBoxRequest::FromStyle("t", "x", kMbYesNoCancel);
    std::vector<int> answers;
    // Two answers are queued for three calls. The first two come out in the order queued (Cancel,
    // then Yes), and the third falls back to the default, which for Yes/No/Cancel without a
    // default-button flag is the first button, Yes.
    for (int i = 0; i < 3; ++i) {
        answers.push_back(box.Show(r));
    }
    EXPECT_EQ(answers, (std::vector<int>{kIdCancel, kIdYes, kIdYes}));
    // The count is zero after the calls, so each queued answer is used once and then removed.
    EXPECT_EQ(box.QueuedAnswers(), 0u);
    // A queued answer the box has no button for is passed through unchanged.
    box.QueueAnswer(kIdRetry);
    EXPECT_EQ(box.Show(MessageBoxRequest::FromStyle("t", "x", kMbOk)), kIdRetry);
}

TEST(MessageBoxStyleTest, Win32StyleWordsDecode) {
    const struct {
        uint32_t style;
        MessageBoxButtons buttons;
        MessageBoxIcon icon;
        int default_button;
        MessageBoxModality modality;
        bool topmost, foreground;
        int answer;  // the default button's id
    } cases[] = {
        {0, MessageBoxButtons::kOk, MessageBoxIcon::kNone, 0, MessageBoxModality::kApplication,
         false, false, kIdOk},
        // stop icon, task-modal, foreground, topmost: the interpreter's error boxes
        {kMbIconStop | kMbTaskModal | kMbSetForeground | kMbTopmost, MessageBoxButtons::kOk,
         MessageBoxIcon::kStop, 0, MessageBoxModality::kTask, true, true, kIdOk},
        {kMbOkCancel | kMbIconExclamation | kMbDefButton2, MessageBoxButtons::kOkCancel,
         MessageBoxIcon::kExclamation, 1, MessageBoxModality::kApplication, false, false,
         kIdCancel},
        {kMbYesNoCancel | kMbIconQuestion | kMbDefButton3 | kMbSystemModal,
         MessageBoxButtons::kYesNoCancel, MessageBoxIcon::kQuestion, 2, MessageBoxModality::kSystem,
         false, false, kIdCancel},
        {kMbAbortRetryIgnore | kMbDefButton2, MessageBoxButtons::kAbortRetryIgnore,
         MessageBoxIcon::kNone, 1, MessageBoxModality::kApplication, false, false, kIdRetry},
        {kMbRetryCancel | kMbIconInformation, MessageBoxButtons::kRetryCancel,
         MessageBoxIcon::kInformation, 0, MessageBoxModality::kApplication, false, false, kIdRetry},
        {kMbCancelTryContinue | kMbDefButton3, MessageBoxButtons::kCancelTryContinue,
         MessageBoxIcon::kNone, 2, MessageBoxModality::kApplication, false, false, kIdContinue},
        // default beyond the last button: the first, as Windows does
        {kMbYesNo | kMbDefButton4, MessageBoxButtons::kYesNo, MessageBoxIcon::kNone, 3,
         MessageBoxModality::kApplication, false, false, kIdYes},
        // unknown button type and icon: shown with OK and no icon
        {0x7 | 0x50, MessageBoxButtons::kOk, MessageBoxIcon::kNone, 0,
         MessageBoxModality::kApplication, false, false, kIdOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "style 0x" << std::hex << c.style);
        // Each row gives a style word and every field FromStyle should derive from it, and the
        // trace prints the style in hex so a failing row can be found. default_button is a
        // zero-based index, and answer is the id DefaultAnswer returns for it: OK/Cancel with
        // kMbDefButton2 gives index 1 and so kIdCancel.
        MessageBoxRequest r = MessageBoxRequest::FromStyle("t", "x", c.style);
        EXPECT_EQ(r.buttons, c.buttons);
        EXPECT_EQ(r.icon, c.icon);
        EXPECT_EQ(r.default_button, c.default_button);
        EXPECT_EQ(r.modality, c.modality);
        EXPECT_EQ(r.topmost, c.topmost);
        EXPECT_EQ(r.foreground, c.foreground);
        // The stored index may lie past the last button, as index 3 does on the two-button Yes/No
        // row. DefaultAnswer then gives the first button's id (kIdYes), while default_button keeps
        // the 3.
        EXPECT_EQ(DefaultAnswer(r), c.answer);
    }
}

TEST(MessageBoxStyleTest, ButtonIdsLeftToRight) {
    const struct {
        MessageBoxButtons buttons;
        std::vector<int> ids;
    } cases[] = {
        {MessageBoxButtons::kOk, {kIdOk}},
        {MessageBoxButtons::kOkCancel, {kIdOk, kIdCancel}},
        {MessageBoxButtons::kAbortRetryIgnore, {kIdAbort, kIdRetry, kIdIgnore}},
        {MessageBoxButtons::kYesNoCancel, {kIdYes, kIdNo, kIdCancel}},
        {MessageBoxButtons::kYesNo, {kIdYes, kIdNo}},
        {MessageBoxButtons::kRetryCancel, {kIdRetry, kIdCancel}},
        {MessageBoxButtons::kCancelTryContinue, {kIdCancel, kIdTryAgain, kIdContinue}},
    };
    for (const auto& c : cases) {
        // The ids are copied into a std::vector so they can be compared with the expected
        // left-to-right list in one check.
        auto ids = ButtonIds(c.buttons);
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), c.ids);
    }
}

}  // namespace
}  // namespace korvel::platform
