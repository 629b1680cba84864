// The editor of one module: its text, cursor, block, bookmarks and the key and mouse
// commands that change them. No window system here: the main window routes keys and
// mouse positions (as lines and columns) in, draws from what it reads back, and answers
// the few questions a command asks through EditorHost.
//
// Columns run from 1 to 255. The cursor's line is edited in a working buffer padded
// with blanks to 255 columns, so the cursor may stand behind the end of the text
// ("virtual space"); the line is stored back, without its trailing blanks, when the
// cursor leaves it or a command needs the text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide/editor/breakpoints.h"
#include "ide/editor/lines.h"

namespace korvel::ide {

// Message numbers and texts of the editor's questions and reports.
namespace msg {
inline constexpr int kFileChanged = 1027;      // "File "
inline constexpr int kFileChangedSave = 1028;  // "is changed. Save?"
inline constexpr int kFileError = 1036;        // "File error."
inline constexpr int kReplaceThis = 1037;      // "Replace this string ''"
inline constexpr int kReplaceThisEnd = 1038;   // "'' ?"
inline constexpr int kSearchString = 1039;     // "Search string ''"
inline constexpr int kNotFound = 1040;         // "'' not found."
inline constexpr int kDeleteBlock = 1048;      // "Delete block?"
inline constexpr int kReadBlock = 1061;        // "Read file as block"
inline constexpr int kWriteBlock = 1062;       // "Write selected block to file"
inline constexpr int kLineBetween = 1080;      // "Line number between 1 and "
inline constexpr int kLineBetweenEnd = 1081;   // " ."
}  // namespace msg
// The text of an editor message number; empty for another number.
std::string_view EditorText(int id);

struct EditorSettings {
    bool left_step_line_jump = true;  // Left at column 1 goes to the previous line's end
    bool backup = false;              // saving keeps the previous file as ".bak"
};

// What the IDE keeps once for all modules.
struct EditorShared {
    EditorSettings settings;
    Breakpoints breakpoints;
    LineList clipboard;       // the last copied or cut block
    std::string line_buffer;  // Alt+Delete / Alt+Insert
    bool line_buffer_full = false;
};

// Positions in the text: line 1.., column 1..255 (column 0 only as a block's end).
struct TextPos {
    int line = 1;
    int column = 1;
    friend bool operator==(const TextPos&, const TextPos&) = default;
};

// The marked block runs from `begin` to `end`, both columns included; an end at column 0
// takes nothing of its line (a whole-line block ends at column 0 of the next line).
struct Block {
    bool marked = false;
    TextPos begin;
    TextPos end;
    friend bool operator==(const Block&, const Block&) = default;
};

struct Bookmark {
    int line = -1;  // -1: not set
    int column = 1;
};

struct SearchOptions {
    std::string text;
    bool case_sensitive = false;
    bool whole_words = false;
    bool backward = false;
    bool selected_only = false;  // scope: the marked block instead of the whole text
    bool from_cursor = true;     // origin: the cursor instead of the scope's start
    // Replace only.
    std::string replacement;
    bool prompt = true;
    bool replace_all = false;
};

class EditorHost {
  public:
    enum class Answer { kYes, kNo, kCancel, kAll };
    enum class Request { kFind, kReplace, kSave, kShowLastError };

    virtual ~EditorHost() = default;
    // A yes/no question (Delete block?); true for yes.
    virtual bool Confirm(std::string_view text) = 0;
    // A report (nothing found, a file error).
    virtual void Report(std::string_view text) = 0;
    // A file name from a file dialog titled by the message `title_id`; nothing to cancel.
    virtual std::optional<std::string> AskFileName(int title_id, bool for_writing) = 0;
    // Each replacement with prompting on: yes, skip, stop, or replace the rest unasked.
    virtual Answer AskReplace(std::string_view text) = 0;
    // Commands the main window carries out with its own dialogs (Ctrl+Q F, Ctrl+Q A,
    // Ctrl+K S, Ctrl+Q W).
    virtual void Requested(Request request) = 0;
};

enum class EditKey {
    kLeft,
    kRight,
    kUp,
    kDown,
    kHome,
    kEnd,
    kPageUp,
    kPageDown,
    kInsert,
    kDelete,
};

// Control characters the character events carry.
namespace ch {
inline constexpr uint8_t kBackspace = 8;
inline constexpr uint8_t kTab = 9;
inline constexpr uint8_t kReturn = 13;
inline constexpr uint8_t kCtrlK = 11;
inline constexpr uint8_t kCtrlQ = 17;
}  // namespace ch

class Editor {
  public:
    Editor(EditorShared& shared, EditorHost& host);

    // --- Text and files ---------------------------------------------------------
    // Replaces the text with `bytes` split into lines as a loaded file is.
    void SetText(std::string_view bytes);
    // The whole text, each line followed by CR LF.
    std::string Text() const;
    // 0 or errno. Loading a missing file is an error; the text stays as it was.
    int Load(const std::string& path);
    // 0 or errno; with the backup setting on the previous file is kept as ".bak".
    int Save(const std::string& path);
    const std::string& file_name() const { return file_name_; }
    void set_file_name(std::string name) { file_name_ = std::move(name); }

    int line_count() const { return lines_.count(); }
    // A line as it is now (the cursor's line with its unsaved edits), without trailing blanks.
    std::string_view LineText(int line) const;

    // --- Input ------------------------------------------------------------------
    void KeyDown(EditKey key, bool ctrl = false, bool alt = false);
    void Char(uint8_t c);
    // Mouse, in text positions the view worked out.
    void MouseDown(TextPos at);
    void MouseDrag(TextPos at);
    void MouseUp();
    void DoubleClickText(int line);
    void DoubleClickMargin(int line);
    void Unmark();

    // --- Commands of the main window -----------------------------------------------
    void MarkAll();
    void Copy();                            // the block to the clipboard list
    void Cut();                             // copy, then delete without asking
    void Paste();                           // the clipboard list at the cursor
    void PasteText(std::string_view text);  // text from the desktop clipboard
    bool DeleteBlock(bool ask);             // false when nothing was deleted
    void CopyBlock();                       // Ctrl+K C
    void MoveBlock();                       // Ctrl+K V
    void IndentRight();
    void IndentLeft();
    bool ReadBlock(const std::string& path);  // Ctrl+K R after the dialog
    int WriteBlock(const std::string& path);  // Ctrl+K W after the dialog, 0 or errno
    std::string BlockText() const;            // CR LF between lines, for the desktop clipboard
    bool Find(const SearchOptions& options);
    bool FindAgain();
    int Replace(const SearchOptions& options);  // replacements made
    bool GoToLine(int line);
    void PlaceCursor(int line, int column = 1);  // stepping and error display
    void RestoreLine();

    // --- State for drawing and the status line -------------------------------------
    TextPos cursor() const { return {line_, column_}; }
    int top_line() const { return top_; }
    int left_column() const { return left_; }
    void SetViewSize(int visible_lines, int visible_columns);
    void ScrollTo(int top_line, int left_column);
    bool insert_mode() const { return insert_; }
    bool changed() const { return changed_; }
    void set_changed(bool changed) { changed_ = changed; }
    // Counts every change, so the main window sees edits since its last compile.
    uint64_t edits() const { return edits_; }
    const Block& block() const { return block_; }
    bool InBlock(int line, int column) const;
    const std::array<Bookmark, 10>& bookmarks() const { return bookmarks_; }
    bool pending_prefix() const { return prefix_ != 0; }
    const EditorShared& shared() const { return shared_; }
    // The word at a position (the characters between separators), for context help.
    std::string WordAt(TextPos at) const;

  private:
    // Working line.
    void Fetch();
    void Store();
    int WorkLength() const;
    void Changed();

    void MoveTo(int line, int column);
    void KeepInView();
    void WordLeft();
    void WordRight();
    void PrefixCommand(uint8_t prefix, uint8_t c);
    void TypeChar(uint8_t c);
    void Return();
    void Delete();
    void DeleteToEnd();
    void SetBookmark(int n);
    void GoToBookmark(int n);

    // Edits that keep block, bookmarks and breakpoints in step.
    void InsertLines(int at, int how_many);
    void DeleteLines(int at, int how_many);
    void CharsDeleted(int line, int column, int how_many);
    void CheckBlock();

    // Block helpers.
    std::vector<std::string> BlockLines() const;
    void InsertTextAt(TextPos at, const std::vector<std::string>& segments, TextPos* end);
    // Inserts at the cursor and marks what went in as the block.
    void InsertAsBlock(const std::vector<std::string>& segments);
    void RemoveRange(TextPos from, TextPos to_exclusive);
    std::pair<int, int> BlockLineRange() const;

    bool Search(const SearchOptions& options, bool skip_current, TextPos* found);

    EditorShared& shared_;
    EditorHost& host_;
    LineList lines_;
    std::string file_name_ = "Noname.kvt";

    std::array<char, kMaxColumns> work_{};
    std::string original_;  // the line before editing, for restore
    int work_line_ = 0;     // the line held in work_; 0: none
    bool line_modified_ = false;

    int line_ = 1;
    int column_ = 1;
    int top_ = 1;
    int left_ = 1;
    int visible_lines_ = 25;
    int visible_columns_ = 80;
    bool insert_ = true;
    bool changed_ = false;
    uint64_t edits_ = 0;
    Block block_;
    bool have_begin_ = false;  // Ctrl+K B / Ctrl+K K seen since the text was set
    bool have_end_ = false;
    std::array<Bookmark, 10> bookmarks_{};
    uint8_t prefix_ = 0;
    bool dragging_ = false;
    TextPos drag_start_;
    SearchOptions last_search_;
    bool searched_ = false;
};

// The rules for a file's text: lines end at CR (a following LF is skipped) or LF, a TAB
// becomes one blank, a line longer than 255 characters continues on the next line, and
// a UTF-8 text is converted to Windows-1252.
void SplitLines(std::string_view bytes, LineList& out);

}  // namespace korvel::ide
