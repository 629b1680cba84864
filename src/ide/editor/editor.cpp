/*
 * Edits text held as a LineList of numbered lines, keeping a cursor, a marked block, digit
 * bookmarks and the last search per editor; breakpoints, the clipboard and the copied-line buffer
 * sit in the EditorShared that all editors use. Typing changes a fixed-width copy of the cursor
 * line (work_), which Fetch loads and Store writes back. Code that reaches other lines must Store
 * and set work_line_ to 0 first, so the next Fetch reloads. Line insertions and deletions go
 * through InsertLines and DeleteLines, which move bookmarks, block and breakpoints with the text.
 * Questions and messages go to the EditorHost.
 */
#include "ide/editor/editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/codepage.h"

namespace korvel::ide {

namespace {

// The characters that end a word for Ctrl+Left/Right and "whole words only": blanks and
// the characters that end a number literal in a source.
bool IsSeparator(uint8_t c) {
    if (IsBlank(c)) return true;
    switch (c) {
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '[':
        case '\\':
        case ']':
        case '{':
        case '|':
        case '}':
            return true;
        default:
            return false;
    }
}

// Windows-1252 letters folded to lower case, for searches that ignore case.
uint8_t Fold(uint8_t c) {
    // Bytes not handled here come back unchanged, so folding both sides of a comparison only
    // merges a byte with its listed partner.
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    switch (c) {
        case 0x8A:
            return 0x9A;
        case 0x8C:
            return 0x9C;
        case 0x8E:
            return 0x9E;
        case 0x9F:
            return 0xFF;
        default:
            return c;
    }
}

bool operator<(const TextPos& a, const TextPos& b) {
    // Positions order by line, then by column; the block and search code relies on this to test
    // whether a position lies between two others.
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}
bool operator<=(const TextPos& a, const TextPos& b) {
    return !(b < a);
}

int EndColumn(std::string_view text) {
    // The column just behind the last character, capped at the editor's width: "abc" gives 4.
    return std::min<int>(static_cast<int>(text.size()) + 1, kMaxColumns);
}

// Returns 0 on success or the errno of the failing call, with EISDIR for a directory. A read
// interrupted by a signal is retried.
int ReadWholeFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    out.clear();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
}

// Splits text taken from the desktop clipboard or a file into the pieces a block insert
// takes: a trailing line end leaves a last, empty piece, so whole lines go in as lines.
std::vector<std::string> Segments(std::string_view text) {
    // Starts with one empty piece, so text without a line end yields a single segment. Each CR, LF
    // or CRLF starts a new piece, and each tab becomes one blank. Example: "ab\r\ncd\n" gives
    // "ab", "cd" and "".
    std::vector<std::string> out(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out.emplace_back();
        } else {
            out.back().push_back(c == '\t' ? ' ' : c);
        }
    }
    return out;
}

}  // namespace

// Maps a msg identifier to its English text; an unknown identifier gives an empty view. Some texts
// come in pairs that callers put around a value, as Find puts the search string between
// kSearchString and kNotFound.
std::string_view EditorText(int id) {
    switch (id) {
        case msg::kFileChanged:
            return "File ";
        case msg::kFileChangedSave:
            return "is changed. Save?";
        case msg::kFileError:
            return "File error.";
        case msg::kReplaceThis:
            return "Replace this string ''";
        case msg::kReplaceThisEnd:
            return "'' ?";
        case msg::kSearchString:
            return "Search string ''";
        case msg::kNotFound:
            return "'' not found.";
        case msg::kDeleteBlock:
            return "Delete block?";
        case msg::kReadBlock:
            return "Read file as block";
        case msg::kWriteBlock:
            return "Write selected block to file";
        case msg::kLineBetween:
            return "Line number between 1 and ";
        case msg::kLineBetweenEnd:
            return " .";
        default:
            return {};
    }
}

void SplitLines(std::string_view bytes, LineList& out) {
    std::string converted;
    // Bytes that look like UTF-8 are passed through Utf8ToCp1252 before splitting.
    if (LooksLikeUtf8(bytes)) {
        converted = Utf8ToCp1252(bytes);
        bytes = converted;
    }
    out.Clear();
    std::string line;
    bool open = false;  // characters since the last line end
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            // CR, LF and CRLF each end one line; for CRLF the CR skips its LF, so the pair gives
            // one line, not two.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            out.Append(line);
            line.clear();
            open = false;
            continue;
        }
        // A line that reaches kMaxColumns is cut there and continues as a new line, so no line
        // added here is wider than kMaxColumns.
        if (line.size() == static_cast<size_t>(kMaxColumns)) {
            out.Append(line);
            line.clear();
        }
        line.push_back(c == '\t' ? ' ' : c);
        open = true;
    }
    // A last line without a line end is kept, and empty input still yields one empty line, so the
    // list is never empty: "a\r\n" gives one line and "a\r\nb" gives two.
    if (open || out.empty()) out.Append(line);
}

Editor::Editor(EditorShared& shared, EditorHost& host) : shared_(shared), host_(host) {
    // An editor starts with one empty line. Line numbers run from 1, which leaves 0 free to mean
    // "no working line".
    lines_.Append("");
}

// --- Working line --------------------------------------------------------------------

void Editor::Fetch() {
    // Already holding the cursor line: its unsaved edits stay in the buffer.
    if (work_line_ == line_) return;
    // Pending edits of the previous working line are stored before the buffer is overwritten.
    Store();
    const std::string_view text = lines_.Text(line_);
    // The buffer is filled with blanks, so columns past the text read as spaces and typing beyond
    // the end of a line needs no padding.
    std::fill(work_.begin(), work_.end(), ' ');
    std::memcpy(work_.data(), text.data(), text.size());
    // original_ is what RestoreLine (Ctrl+Q L) brings back.
    original_.assign(text);
    work_line_ = line_;
    line_modified_ = false;
}

void Editor::Store() {
    if (work_line_ != 0 && line_modified_) {
        lines_.SetText(work_line_, std::string_view(work_.data(), work_.size()));
    }
    line_modified_ = false;
}

int Editor::WorkLength() const {
    // Length up to the last non-blank character; blanks at the end of the line do not count.
    return static_cast<int>(TrimRight(std::string_view(work_.data(), work_.size())).size());
}

// changed_ is the unsaved flag that Load and Save clear. edits_ is only ever increased, so a
// caller can compare it to tell whether any edit happened since it last looked.
void Editor::Changed() {
    changed_ = true;
    ++edits_;
}

std::string_view Editor::LineText(int line) const {
    // An edited working line is read from the buffer, not from the list, so Text, searches and
    // blocks see typing that has not been stored yet.
    if (line == work_line_ && line_modified_) {
        return TrimRight(std::string_view(work_.data(), work_.size()));
    }
    return lines_.Text(line);
}

// --- Text and files ----------------------------------------------------------------------

void Editor::SetText(std::string_view bytes) {
    // The working line is dropped without Store, because SplitLines replaces every line.
    work_line_ = 0;
    line_modified_ = false;
    SplitLines(bytes, lines_);
    line_ = column_ = top_ = left_ = 1;
    block_ = {};
    have_begin_ = have_end_ = false;
    bookmarks_ = {};
    prefix_ = 0;
    // Counts as an edit; Load then clears changed_, so a freshly loaded file is not flagged as
    // unsaved.
    Changed();
}

std::string Editor::Text() const {
    std::string out;
    for (int i = 1; i <= lines_.count(); ++i) {
        out.append(LineText(i));
        // Every line, the last one included, ends with CRLF, so a text loaded without a final line
        // end gains one when it is saved.
        out.append("\r\n");
    }
    return out;
}

int Editor::Load(const std::string& path) {
    std::string bytes;
    if (const int error = ReadWholeFile(path, bytes)) return error;
    SetText(bytes);
    file_name_ = path;
    changed_ = false;
    return 0;
}

int Editor::Save(const std::string& path) {
    Store();
    // With backups on and the file present, its current contents go to a name whose extension is
    // replaced by .bak. If the last path part has no dot, .bak is added instead: "src/prog.kvr"
    // gives "src/prog.bak", and "dir.v/file" gives "dir.v/file.bak".
    if (shared_.settings.backup && ::access(path.c_str(), F_OK) == 0) {
        // The previous version is copied, not moved, so a failed save still leaves the
        // file itself in place.
        std::string previous;
        if (const int error = ReadWholeFile(path, previous)) return error;
        std::string bak = path;
        const size_t slash = bak.find_last_of('/');
        const size_t dot = bak.find_last_of('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            bak.erase(dot);
        }
        bak += ".bak";
        if (const int error = ReplaceFileContents(bak, previous)) return error;
    }
    // A failed write returns its error and leaves file_name_ and changed_ as they were.
    if (const int error = ReplaceFileContents(path, Text())) return error;
    file_name_ = path;
    changed_ = false;
    return 0;
}

// --- Moving ---------------------------------------------------------------------------

void Editor::MoveTo(int line, int column) {
    line = std::clamp(line, 1, lines_.count());
    column = std::clamp(column, 1, kMaxColumns);
    // Leaving the line stores its edits and drops the working copy, so the next Fetch loads the
    // new line.
    if (line != line_) {
        Store();
        work_line_ = 0;
    }
    line_ = line;
    column_ = column;
    KeepInView();
}

void Editor::KeepInView() {
    const int rows = std::max(1, visible_lines_);
    const int cols = std::max(1, visible_columns_);
    if (line_ < top_) top_ = line_;
    if (line_ >= top_ + rows) top_ = line_ - rows + 1;
    top_ = std::clamp(top_, 1, lines_.count());
    if (column_ < left_) left_ = column_;
    if (column_ >= left_ + cols) left_ = column_ - cols + 1;
}

void Editor::SetViewSize(int visible_lines, int visible_columns) {
    visible_lines_ = std::max(1, visible_lines);
    visible_columns_ = std::max(1, visible_columns);
    KeepInView();
}

void Editor::ScrollTo(int top_line, int left_column) {
    // Unlike MoveTo, this only scrolls; the cursor may end up outside the view.
    top_ = std::clamp(top_line, 1, lines_.count());
    left_ = std::clamp(left_column, 1, kMaxColumns);
}

void Editor::WordLeft() {
    // At the start of a line the move goes to the end of the previous line.
    if (column_ == 1) {
        if (line_ > 1) MoveTo(line_ - 1, EndColumn(lines_.Text(line_ - 1)));
        return;
    }
    Fetch();
    int c = column_;
    // Skips the separators left of the cursor, then the word before them. In "foo  bar", starting
    // from column 6 it skips the two blanks and stops at column 1, the start of "foo".
    while (c > 1 && IsSeparator(static_cast<uint8_t>(work_[c - 2])))
        --c;
    while (c > 1 && !IsSeparator(static_cast<uint8_t>(work_[c - 2])))
        --c;
    MoveTo(line_, c);
}

void Editor::WordRight() {
    Fetch();
    const int length = WorkLength();
    // Past the last non-blank character, the move goes to the first column of the next line.
    if (column_ > length) {
        if (line_ < lines_.count()) MoveTo(line_ + 1, 1);
        return;
    }
    int c = column_;
    // Skips the rest of the current word, then the separators after it, landing on the next word's
    // first column or just behind the text.
    while (c <= length && !IsSeparator(static_cast<uint8_t>(work_[c - 1])))
        ++c;
    while (c <= length && IsSeparator(static_cast<uint8_t>(work_[c - 1])))
        ++c;
    MoveTo(line_, c);
}

void Editor::KeyDown(EditKey key, bool ctrl, bool alt) {
    // Any key cancels a pending Ctrl+K or Ctrl+Q prefix.
    prefix_ = 0;
    // A page keeps one line of overlap: with 20 visible lines it moves 19.
    const int page = std::max(1, visible_lines_ - 1);
    if (alt) {
        // Alt+Del copies the cursor line into the buffer shared by all editors. Alt+Ins inserts
        // that line below the cursor.
        if (key == EditKey::kDelete) {
            shared_.line_buffer.assign(LineText(line_));
            shared_.line_buffer_full = true;
        } else if (key == EditKey::kInsert && shared_.line_buffer_full) {
            Store();
            // InsertLines only moves marks and breakpoints; the text line itself is added by the
            // Insert call that follows.
            InsertLines(line_ + 1, 1);
            lines_.Insert(line_ + 1, shared_.line_buffer);
            MoveTo(line_ + 1, 1);
        }
        return;
    }
    if (ctrl) {
        switch (key) {
            case EditKey::kLeft:
                WordLeft();
                break;
            case EditKey::kRight:
                WordRight();
                break;
            // Ctrl+Home and Ctrl+End keep the column and go to the top or bottom line in view.
            case EditKey::kHome:
                MoveTo(top_, column_);
                break;
            case EditKey::kEnd:
                MoveTo(std::min(top_ + visible_lines_ - 1, lines_.count()), column_);
                break;
            case EditKey::kPageUp:
                MoveTo(1, 1);
                break;
            case EditKey::kPageDown:
                // Scrolls so that the last page is shown before moving, rather than leaving the
                // last line at the top.
                top_ = std::max(1, lines_.count() - visible_lines_ + 1);
                MoveTo(lines_.count(), column_);
                break;
            default:
                break;  // Ctrl+Up/Down do nothing; Ctrl+Ins/Del are the main window's
        }
        return;
    }
    switch (key) {
        case EditKey::kPageUp:
            if (line_ - page < 1) {
                top_ = 1;
                MoveTo(1, column_);
            } else {
                top_ = std::max(1, top_ - page);
                MoveTo(line_ - page, column_);
            }
            break;
        case EditKey::kPageDown:
            if (line_ + page > lines_.count()) {
                MoveTo(lines_.count(), column_);
            } else {
                top_ += page;
                MoveTo(line_ + page, column_);
            }
            break;
        case EditKey::kHome:
            MoveTo(line_, 1);
            break;
        case EditKey::kEnd:
            MoveTo(line_, EndColumn(LineText(line_)));
            break;
        case EditKey::kLeft:
            if (column_ > 1) {
                MoveTo(line_, column_ - 1);
            } else if (shared_.settings.left_step_line_jump && line_ > 1) {
                MoveTo(line_ - 1, EndColumn(LineText(line_ - 1)));
            }
            break;
        case EditKey::kRight:
            // Right is not limited by the text; MoveTo only caps it at kMaxColumns.
            MoveTo(line_, column_ + 1);
            break;
        case EditKey::kUp:
            MoveTo(line_ - 1, column_);
            break;
        case EditKey::kDown:
            MoveTo(line_ + 1, column_);
            break;
        case EditKey::kInsert:
            insert_ = !insert_;
            break;
        case EditKey::kDelete:
            Delete();
            break;
    }
}

// --- Typing ------------------------------------------------------------------------------

void Editor::Char(uint8_t c) {
    // The second key of a Ctrl+K or Ctrl+Q pair goes to PrefixCommand and does nothing else.
    if (prefix_ != 0) {
        const uint8_t prefix = prefix_;
        prefix_ = 0;
        PrefixCommand(prefix, c);
        return;
    }
    switch (c) {
        case ch::kCtrlK:
        case ch::kCtrlQ:
            prefix_ = c;
            return;
        case ch::kBackspace:
            // Backspace closes up the buffer and blanks its last column. At column 1 it does
            // nothing; lines are not joined here.
            if (column_ > 1) {
                Fetch();
                char* at = work_.data() + column_ - 2;
                std::memmove(at, at + 1, kMaxColumns - (column_ - 1));
                work_[kMaxColumns - 1] = ' ';
                line_modified_ = true;
                Changed();
                MoveTo(line_, column_ - 1);
                // CharsDeleted runs after the move, so column_ is already the column of the
                // removed character.
                CharsDeleted(line_, column_, 1);
            }
            return;
        case ch::kTab: {
            // Tab inserts three blanks even in overwrite mode, pushing the rest to the right and
            // dropping whatever falls off the buffer's end. Near the right edge fewer blanks fit
            // and the cursor stays where it is.
            Fetch();
            char* at = work_.data() + column_ - 1;
            const int room = kMaxColumns - (column_ - 1);
            const int shift = std::min(3, room);
            std::memmove(at + shift, at, room - shift);
            std::memset(at, ' ', shift);
            line_modified_ = true;
            Changed();
            if (column_ < 252) MoveTo(line_, column_ + 3);
            return;
        }
        case ch::kReturn:
            Return();
            return;
        default:
            break;
    }
    // Other control codes and DEL are ignored; every byte from 32 up, including those from 128 up,
    // is typed.
    if (c >= 32 && c != 127) TypeChar(c);
}

void Editor::TypeChar(uint8_t c) {
    Fetch();
    char* at = work_.data() + column_ - 1;
    // Insert mode shifts the rest one column to the right, losing the buffer's last column;
    // overwrite mode replaces the character under the cursor.
    if (insert_) std::memmove(at + 1, at, kMaxColumns - column_);
    *at = static_cast<char>(c);
    line_modified_ = true;
    Changed();
    MoveTo(line_, column_ + 1);
}

void Editor::Return() {
    // In overwrite mode, Return only moves to the start of the next line, and stays on the last
    // line when there is no next one.
    if (!insert_) {
        MoveTo(std::min(line_ + 1, lines_.count()), 1);
        return;
    }
    // At column 1 an empty line goes in above, and the cursor follows its text down one line.
    if (column_ == 1) {
        Store();
        InsertLines(line_, 1);
        lines_.Insert(line_, "");
        MoveTo(line_ + 1, 1);
        return;
    }
    Fetch();
    // Otherwise the line splits: everything from the cursor on, blanks included, becomes the new
    // next line and is blanked here before Store.
    const std::string rest(work_.data() + column_ - 1, kMaxColumns - (column_ - 1));
    std::fill(work_.begin() + column_ - 1, work_.end(), ' ');
    line_modified_ = true;
    Store();
    InsertLines(line_ + 1, 1);
    lines_.Insert(line_ + 1, rest);
    MoveTo(line_ + 1, 1);
}

void Editor::Delete() {
    Fetch();
    const int length = WorkLength();
    // Inside the text, Delete removes the character under the cursor.
    if (column_ <= length) {
        char* at = work_.data() + column_ - 1;
        std::memmove(at, at + 1, kMaxColumns - column_);
        work_[kMaxColumns - 1] = ' ';
        line_modified_ = true;
        Changed();
        CharsDeleted(line_, column_, 1);
        return;
    }
    // On a blank line at column 1, the whole line is deleted unless it is the only one.
    if (column_ == 1) {
        if (lines_.count() > 1) {
            DeleteLines(line_, 1);
            MoveTo(line_, 1);
        }
        return;
    }
    // Past the text on the last line there is nothing to join.
    if (line_ >= lines_.count()) return;
    // Joins as much of the next line as fits; what does not fit stays as the next line.
    const std::string next(lines_.Text(line_ + 1));
    const size_t room = static_cast<size_t>(kMaxColumns - (column_ - 1));
    const size_t take = std::min(next.size(), room);
    // The next line is copied into the buffer at the cursor, so the gap after the text stays
    // blank: "ab" with the cursor at column 5 and a next line "cd" gives "ab  cd".
    std::memcpy(work_.data() + column_ - 1, next.data(), take);
    line_modified_ = true;
    Store();
    Changed();
    if (take == next.size()) {
        DeleteLines(line_ + 1, 1);
    } else {
        lines_.SetText(line_ + 1, std::string_view(next).substr(take));
    }
}

void Editor::DeleteToEnd() {
    Fetch();
    // Blanks from the cursor to the buffer's end; CharsDeleted with kMaxColumns pulls marks that
    // lie behind the cursor back to it.
    std::fill(work_.begin() + column_ - 1, work_.end(), ' ');
    line_modified_ = true;
    Changed();
    CharsDeleted(line_, column_, kMaxColumns);
}

void Editor::RestoreLine() {
    Fetch();
    // Brings back the line as it was when the working copy was last loaded, and counts as an edit.
    std::fill(work_.begin(), work_.end(), ' ');
    std::memcpy(work_.data(), original_.data(), original_.size());
    line_modified_ = true;
    Changed();
}

// --- Prefix commands ------------------------------------------------------------------

void Editor::PrefixCommand(uint8_t prefix, uint8_t c) {
    // Ctrl+letter codes 1 to 26 and lower case letters both become upper case letters, so Ctrl+K
    // Ctrl+B, Ctrl+K b and Ctrl+K B are the same command.
    if (c >= 1 && c <= 26) c = static_cast<uint8_t>('A' + c - 1);  // Ctrl held down
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    const bool digit = c >= '0' && c <= '9';
    if (prefix == ch::kCtrlK) {
        switch (c) {
            case 'B': {
                // Begin and end are set one at a time; the block shows once both are.
                const bool end_known = block_.marked || have_end_;
                block_.begin = {line_, column_};
                have_begin_ = true;
                block_.marked = end_known;
                CheckBlock();
                break;
            }
            case 'K': {
                const bool begin_known = block_.marked || have_begin_;
                // The block end is inclusive, so K ends the block just before the cursor.
                block_.end = {line_, column_ - 1};
                have_end_ = true;
                block_.marked = begin_known;
                CheckBlock();
                break;
            }
            case 'L':
                // The whole line with its line end, as a double click marks it.
                block_ = line_ < lines_.count() ? Block{true, {line_, 1}, {line_ + 1, 0}}
                                                : Block{true, {line_, 1}, {line_, kMaxColumns}};
                break;
            case 'C':
                CopyBlock();
                break;
            case 'V':
                MoveBlock();
                break;
            case 'Y':
                DeleteBlock(true);
                break;
            case 'H':
                Unmark();
                break;
            case 'I':
                IndentRight();
                break;
            case 'U':
                IndentLeft();
                break;
            case 'R':
                if (auto name = host_.AskFileName(msg::kReadBlock, false)) ReadBlock(*name);
                break;
            case 'W':
                // Writing needs a marked block; a failed write is reported with the file-error
                // text.
                if (!block_.marked) break;
                if (auto name = host_.AskFileName(msg::kWriteBlock, true)) {
                    if (WriteBlock(*name) != 0) host_.Report(EditorText(msg::kFileError));
                }
                break;
            case 'S':
                host_.Requested(EditorHost::Request::kSave);
                break;
            default:
                // Ctrl+K with a digit sets that bookmark; Ctrl+Q with a digit, below, jumps to it.
                if (digit) SetBookmark(c - '0');
                break;
        }
        return;
    }
    switch (c) {
        case 'F':
            host_.Requested(EditorHost::Request::kFind);
            break;
        case 'A':
            host_.Requested(EditorHost::Request::kReplace);
            break;
        case 'L':
            RestoreLine();
            break;
        case 'Y':
            DeleteToEnd();
            break;
        case 'W':
            host_.Requested(EditorHost::Request::kShowLastError);
            break;
        default:
            if (digit) GoToBookmark(c - '0');
            break;
    }
}

void Editor::SetBookmark(int n) {
    Bookmark& mark = bookmarks_[n];
    // Setting a bookmark again on the line it already marks removes it. Line -1 means unset, which
    // GoToBookmark skips.
    if (mark.line == line_) {
        mark.line = -1;
    } else {
        mark = {line_, column_};
    }
}

void Editor::GoToBookmark(int n) {
    const Bookmark& mark = bookmarks_[n];
    if (mark.line >= 1) MoveTo(mark.line, mark.column);
}

// --- Keeping marks in step --------------------------------------------------------------

void Editor::InsertLines(int at, int how_many) {
    // Marks at or after `at` move down by how_many, and the caller inserts the text lines
    // afterwards. The working line is stored and dropped first, so later list changes are not
    // overwritten by an old copy.
    Store();
    work_line_ = 0;
    for (Bookmark& mark : bookmarks_) {
        if (mark.line >= at) mark.line += how_many;
    }
    if (block_.begin.line >= at) block_.begin.line += how_many;
    if (block_.end.line >= at) block_.end.line += how_many;
    shared_.breakpoints.LineInserted(at, how_many);
    Changed();
}

void Editor::DeleteLines(int at, int how_many) {
    Store();
    work_line_ = 0;
    // The count is cut to the lines that exist. Deleting nothing returns without touching marks or
    // counting an edit.
    how_many = std::min(how_many, lines_.count() - at + 1);
    if (how_many <= 0) return;
    lines_.Erase(at, how_many);
    // At least one line always remains.
    if (lines_.empty()) lines_.Append("");
    const int last = at + how_many - 1;
    const int count = lines_.count();
    for (Bookmark& mark : bookmarks_) {
        if (mark.line > last) {
            mark.line -= how_many;
        } else if (mark.line >= at) {
            mark = {std::min(at, count), 1};
        }
    }
    if (block_.begin.line > last) {
        block_.begin.line -= how_many;
    } else if (block_.begin.line >= at) {
        block_.begin = {at, 1};
    }
    if (block_.end.line > last) {
        block_.end.line -= how_many;
    } else if (block_.end.line >= at) {
        // A block end inside the deleted lines becomes column 0 of line `at`, meaning the block
        // ends at the line end just before that line.
        block_.end = {at, 0};
    }
    CheckBlock();
    shared_.breakpoints.LinesDeleted(at, how_many);
    // The cursor and the top line are only clamped here, without KeepInView.
    if (line_ > count) line_ = count;
    if (top_ > count) top_ = count;
    Changed();
}

void Editor::CharsDeleted(int line, int column, int how_many) {
    auto shift = [&](int& col) {
        // Columns right of the deleted span move left, but never before its start. Deleting 1
        // character at column 5 moves a mark at 8 to 7 and a mark at 6 to 5, and leaves a mark at
        // 5 alone.
        if (col > column) col = std::max(column, col - how_many);
    };
    for (Bookmark& mark : bookmarks_) {
        if (mark.line == line) shift(mark.column);
    }
    if (block_.begin.line == line) shift(block_.begin.column);
    if (block_.end.line == line) shift(block_.end.column);
    CheckBlock();
}

void Editor::CheckBlock() {
    const int count = lines_.count();
    // A block whose begin lies past the text is dropped. An end past the text is pulled to the
    // last line's full width, and an end before its begin unmarks the block.
    if (block_.begin.line > count) block_.marked = false;
    if (block_.end.line > count) block_.end = {count, kMaxColumns};
    if (block_.marked && block_.end.line < block_.begin.line) block_.marked = false;
    if (block_.marked && block_.end.line == block_.begin.line &&
        block_.end.column < block_.begin.column) {
        block_.marked = false;
    }
}

bool Editor::InBlock(int line, int column) const {
    if (!block_.marked) return false;
    const TextPos p{line, column};
    // Both ends are inclusive; an end column of 0 covers nothing on its line.
    return block_.begin <= p && p <= block_.end;
}

// --- Blocks ------------------------------------------------------------------------------

std::vector<std::string> Editor::BlockLines() const {
    std::vector<std::string> out;
    if (!block_.marked) return out;
    // Gives one string per block line, cut to the block's columns. An end column of 0 gives a
    // last, empty string, which makes a block running from line start to line end come back as
    // whole lines.
    for (int l = block_.begin.line; l <= block_.end.line && l <= lines_.count(); ++l) {
        const std::string_view text = LineText(l);
        size_t from = l == block_.begin.line ? static_cast<size_t>(block_.begin.column - 1) : 0;
        size_t to = l == block_.end.line ? static_cast<size_t>(std::max(block_.end.column, 0))
                                         : text.size();
        // Columns beyond the line's text give empty pieces rather than padding.
        from = std::min(from, text.size());
        to = std::min(to, text.size());
        out.emplace_back(text.substr(from, to > from ? to - from : 0));
    }
    return out;
}

std::string Editor::BlockText() const {
    std::string out;
    const std::vector<std::string> lines = BlockLines();
    for (size_t i = 0; i < lines.size(); ++i) {
        // Lines are joined with CRLF, with none after the last one.
        if (i) out += "\r\n";
        out += lines[i];
    }
    return out;
}

void Editor::InsertTextAt(TextPos at, const std::vector<std::string>& segments, TextPos* end) {
    if (segments.empty()) return;
    Store();
    work_line_ = 0;
    // The line is padded with blanks up to the insert column, so inserting beyond the text works.
    std::string text(lines_.Text(at.line));
    if (text.size() < static_cast<size_t>(at.column - 1)) text.resize(at.column - 1, ' ');
    const std::string left = text.substr(0, at.column - 1);
    const std::string right = text.substr(at.column - 1);
    std::vector<std::string> joined(segments.begin(), segments.end());
    // The first segment gets the text left of the insert point and the last segment the text right
    // of it; a single segment gets both.
    joined.front().insert(0, left);
    // Measured after the left part is added, so for a single segment it counts that part too:
    // inserting "ab" at column 5 of "xyz" gives "xyz ab" and an end at column 7.
    const size_t end_offset = joined.back().size();  // the inserted text ends here
    joined.back() += right;
    // A line the insert made too long continues on the next line, as in a loaded file.
    std::vector<std::string> out;
    int end_line = at.line;
    int end_column = 1;
    for (size_t i = 0; i < joined.size(); ++i) {
        const std::string& s = joined[i];
        const size_t first = out.size();
        size_t pos = 0;
        do {
            out.push_back(s.substr(pos, kMaxColumns));
            pos += kMaxColumns;
        } while (pos < s.size());
        if (i + 1 == joined.size()) {
            // Finds which cut piece of the last line holds the end, for the case where the joined
            // line ran past kMaxColumns.
            const size_t piece = std::min(end_offset / kMaxColumns, out.size() - first - 1);
            end_line = at.line + static_cast<int>(first + piece);
            end_column = static_cast<int>(end_offset - piece * kMaxColumns) + 1;
        }
    }
    lines_.SetText(at.line, out.front());
    if (out.size() > 1) {
        const int added = static_cast<int>(out.size() - 1);
        // Marks move first; then the extra lines go into the list below at.line.
        InsertLines(at.line + 1, added);
        for (int i = 1; i <= added; ++i)
            lines_.Insert(at.line + i, out[i]);
    }
    Changed();
    // end is exclusive, one column behind the inserted text.
    if (end) *end = {end_line, std::min(end_column, kMaxColumns + 1)};
}

void Editor::RemoveRange(TextPos from, TextPos to) {
    // Removes text from `from` up to, but not including, `to`, joining what lies left of `from`
    // with what lies from `to` on.
    Store();
    work_line_ = 0;
    std::string first(lines_.Text(from.line));
    if (first.size() < static_cast<size_t>(from.column - 1)) first.resize(from.column - 1, ' ');
    first.resize(from.column - 1);
    const std::string_view last = lines_.Text(to.line);
    const size_t keep_from = static_cast<size_t>(to.column - 1);
    const std::string right(keep_from < last.size() ? last.substr(keep_from) : std::string_view());
    const std::string joined = first + right;
    // The middle lines and the `to` line are deleted through DeleteLines so that marks and
    // breakpoints follow; the joined text then replaces the `from` line.
    if (to.line > from.line) DeleteLines(from.line + 1, to.line - from.line);
    lines_.SetText(from.line, std::string_view(joined).substr(0, kMaxColumns));
    // A join longer than kMaxColumns continues on a new line below.
    if (joined.size() > static_cast<size_t>(kMaxColumns)) {
        InsertLines(from.line + 1, 1);
        lines_.Insert(from.line + 1, std::string_view(joined).substr(kMaxColumns));
    }
    // Within one line, marks behind the removed columns are pulled back; across lines, DeleteLines
    // has already adjusted them.
    if (to.line == from.line) CharsDeleted(from.line, from.column, to.column - from.column);
    Changed();
}

bool Editor::DeleteBlock(bool ask) {
    if (!block_.marked) return false;
    if (ask && !host_.Confirm(EditorText(msg::kDeleteBlock))) return false;
    const TextPos begin = block_.begin;
    const TextPos after{block_.end.line, block_.end.column + 1};
    block_.marked = false;
    RemoveRange(begin, after);
    MoveTo(begin.line, std::max(begin.column, 1));
    return true;
}

void Editor::InsertAsBlock(const std::vector<std::string>& segments) {
    const TextPos at = cursor();
    TextPos end;
    InsertTextAt(at, segments, &end);
    // The inserted text becomes the marked block, ending one column before the insert's exclusive
    // end.
    block_ = {true, at, {end.line, end.column - 1}};
    CheckBlock();
}

void Editor::CopyBlock() {
    if (!block_.marked) return;
    const std::vector<std::string> segments = BlockLines();
    InsertAsBlock(segments);
}

void Editor::MoveBlock() {
    if (!block_.marked) return;
    const TextPos begin = block_.begin;
    const TextPos after{block_.end.line, block_.end.column + 1};
    TextPos at = cursor();
    // A target inside the block, or right behind it, leaves everything as it was.
    if (begin <= at && at <= after) return;  // onto itself
    const std::vector<std::string> segments = BlockLines();
    block_.marked = false;
    RemoveRange(begin, after);
    if (after <= at) {
        // The removal pulled the text behind the block up and left.
        if (at.line == after.line) {
            // On the same line, the target moves left by the removed width: a block from (2,3) to
            // (2,5) with the cursor at (2,10) gives a target of (2,7).
            at = {begin.line, begin.column + (at.column - after.column)};
        } else {
            // A target on a later line moves up by the number of lines the removal joined.
            at.line -= after.line - begin.line;
        }
    }
    TextPos end;
    InsertTextAt(at, segments, &end);
    block_ = {true, at, {end.line, end.column - 1}};
    CheckBlock();
    MoveTo(at.line, at.column);
}

std::pair<int, int> Editor::BlockLineRange() const {
    int last = block_.end.line;
    // An end at column 0 means the block stops at the previous line's end, so that previous line
    // is the last one taken.
    if (block_.end.column <= 0) --last;
    return {block_.begin.line, std::min(last, lines_.count())};
}

void Editor::IndentRight() {
    if (!block_.marked) return;
    Store();
    work_line_ = 0;
    const auto [first, last] = BlockLineRange();
    for (int l = first; l <= last; ++l) {
        const std::string_view text = lines_.Text(l);
        // Empty lines get no leading blank.
        if (text.empty()) continue;
        std::string shifted = " ";
        shifted += text;
        lines_.SetText(l, shifted);
    }
    // End columns from 1 to 254 follow their shifted text.
    if (block_.end.column >= 1 && block_.end.column <= 254) ++block_.end.column;
    if (line_ >= first && line_ <= last && column_ < kMaxColumns) ++column_;
    KeepInView();
    Changed();
}

void Editor::IndentLeft() {
    if (!block_.marked) return;
    Store();
    work_line_ = 0;
    const auto [first, last] = BlockLineRange();
    for (int l = first; l <= last; ++l) {
        const std::string_view text = lines_.Text(l);
        // Only lines that start with a blank lose one; the others keep their text.
        if (!text.empty() && text[0] == ' ') lines_.SetText(l, text.substr(1));
    }
    if (block_.begin.column > 0) --block_.begin.column;
    if (block_.end.column > 0) --block_.end.column;
    if (line_ >= first && line_ <= last && column_ > 1) --column_;
    KeepInView();
    Changed();
}

void Editor::Unmark() {
    block_.marked = false;
}

void Editor::MarkAll() {
    block_ = {true, {1, 1}, {lines_.count(), 253}};
}

void Editor::Copy() {
    if (!block_.marked) return;
    LineList copy;
    for (const std::string& s : BlockLines())
        copy.Append(s);
    // The shared clipboard is replaced, so a copy made in one editor can be pasted in any editor
    // that uses the same EditorShared.
    shared_.clipboard = std::move(copy);
}

void Editor::Cut() {
    if (!block_.marked) return;
    Copy();
    // No question is asked, because the text is already on the clipboard.
    DeleteBlock(false);
}

void Editor::Paste() {
    // An empty clipboard does nothing.
    if (shared_.clipboard.empty()) return;
    std::vector<std::string> segments;
    for (int i = 1; i <= shared_.clipboard.count(); ++i) {
        segments.emplace_back(shared_.clipboard.Text(i));
    }
    InsertAsBlock(segments);
}

void Editor::PasteText(std::string_view text) {
    if (text.empty()) return;
    // Desktop clipboard text goes in with tabs as blanks; a trailing line end makes its lines go
    // in as whole lines.
    InsertAsBlock(Segments(text));
}

bool Editor::ReadBlock(const std::string& path) {
    std::string bytes;
    if (ReadWholeFile(path, bytes) != 0) {
        host_.Report(EditorText(msg::kFileError));
        return false;
    }
    LineList lines;
    SplitLines(bytes, lines);
    std::vector<std::string> segments;
    for (int i = 1; i <= lines.count(); ++i)
        segments.emplace_back(lines.Text(i));
    segments.emplace_back();  // the file's lines go in as whole lines
    InsertAsBlock(segments);
    return true;
}

int Editor::WriteBlock(const std::string& path) {
    std::vector<std::string> lines = BlockLines();
    // A block ending at column 0 has a last, empty piece that stands for a line end already
    // written, so that piece is dropped; every written line ends with CRLF.
    if (!lines.empty() && block_.end.column <= 0) lines.pop_back();
    std::string out;
    for (const std::string& s : lines) {
        out += s;
        out += "\r\n";
    }
    return ReplaceFileContents(path, out);
}

// --- Mouse ---------------------------------------------------------------------------------

void Editor::MouseDown(TextPos at) {
    MoveTo(at.line, at.column);
    // The drag starts from the cursor's clamped position, not from the raw point.
    dragging_ = true;
    drag_start_ = cursor();
}

void Editor::MouseDrag(TextPos at) {
    if (!dragging_) return;
    MoveTo(at.line, at.column);
    const TextPos here = cursor();
    if (here == drag_start_) return;
    if (drag_start_ < here) {
        // The block runs from the earlier of the two positions to one column before the later one,
        // whichever way the drag went; back at the start, the last block stays.
        block_ = {true, drag_start_, {here.line, here.column - 1}};
    } else {
        block_ = {true, here, {drag_start_.line, drag_start_.column - 1}};
    }
    CheckBlock();
}

void Editor::MouseUp() {
    dragging_ = false;
}

void Editor::DoubleClickText(int line) {
    line = std::clamp(line, 1, lines_.count());
    // The last line has no line end to take, so its block ends at the right edge and the cursor
    // stays on that line.
    if (line < lines_.count()) {
        block_ = {true, {line, 1}, {line + 1, 0}};
        MoveTo(line + 1, 1);
    } else {
        block_ = {true, {line, 1}, {line, kMaxColumns}};
        MoveTo(line, 1);
    }
}

void Editor::DoubleClickMargin(int line) {
    // Toggles the breakpoint list shared by all modules, with the line clamped to this editor's
    // line range.
    shared_.breakpoints.Toggle(std::clamp(line, 1, lines_.count()));
}

// --- Searching ------------------------------------------------------------------------

namespace {

// The first (or, backward, the last) match in `text` that starts in [from, to).
std::optional<size_t> MatchIn(std::string_view text, const SearchOptions& o, size_t from,
                              size_t to) {
    const std::string_view pattern = o.text;
    // An empty pattern, or one longer than the line, never matches.
    if (pattern.empty() || pattern.size() > text.size()) return std::nullopt;
    // to is capped at the last start position where the whole pattern still fits.
    to = std::min(to, text.size() - pattern.size() + 1);
    auto matches_at = [&](size_t at) {
        for (size_t i = 0; i < pattern.size(); ++i) {
            uint8_t a = static_cast<uint8_t>(text[at + i]);
            uint8_t b = static_cast<uint8_t>(pattern[i]);
            if (!o.case_sensitive) {
                a = Fold(a);
                b = Fold(b);
            }
            if (a != b) return false;
        }
        if (o.whole_words) {
            // With whole_words set, the match must be bounded by separators or by the line's
            // edges.
            if (at > 0 && !IsSeparator(static_cast<uint8_t>(text[at - 1]))) return false;
            const size_t after = at + pattern.size();
            if (after < text.size() && !IsSeparator(static_cast<uint8_t>(text[after]))) {
                return false;
            }
        }
        return true;
    };
    if (from >= to) return std::nullopt;
    if (!o.backward) {
        const uint8_t first = static_cast<uint8_t>(pattern[0]);
        const uint8_t folded = Fold(first);
        for (size_t at = from; at < to; ++at) {
            const uint8_t c = static_cast<uint8_t>(text[at]);
            // Forward, a cheap first-byte test skips most positions before the full comparison.
            if (c != first && (o.case_sensitive || Fold(c) != folded)) continue;
            if (matches_at(at)) return at;
        }
    } else {
        // Backward, start positions are tried from to-1 down to from.
        for (size_t at = to; at-- > from;) {
            if (matches_at(at)) return at;
        }
    }
    return std::nullopt;
}

}  // namespace

bool Editor::Search(const SearchOptions& o, bool skip_current, TextPos* found) {
    TextPos first{1, 1};
    // last is exclusive; within a block it is one past the block's inclusive end.
    TextPos last{lines_.count(), kMaxColumns + 1};  // exclusive
    if (o.selected_only) {
        if (!block_.marked) return false;
        first = block_.begin;
        last = {block_.end.line, block_.end.column + 1};
    }
    TextPos start = o.backward ? last : first;
    if (o.from_cursor) {
        const TextPos here = cursor();
        // A cursor outside the range is ignored, and the search starts at the range's edge.
        if (first <= here && here <= last) start = here;
        // Forward, a match right at the cursor is the one found last time.
        if (skip_current && !o.backward && start.column <= kMaxColumns) ++start.column;
    }
    const int pattern = static_cast<int>(o.text.size());
    if (!o.backward) {
        for (int l = start.line; l <= last.line; ++l) {
            const std::string_view text = LineText(l);
            const size_t from = l == start.line ? static_cast<size_t>(start.column - 1) : 0;
            size_t to = text.size() + 1;
            if (l == last.line) {
                const int limit = last.column - pattern;  // the match must end before `last`
                // With last at column 11 and a 3-character pattern, matches may start up to column
                // 8, covering columns 8 to 10.
                to = limit > 0 ? static_cast<size_t>(limit) : 0;
            }
            if (auto at = MatchIn(text, o, from, to)) {
                *found = {l, static_cast<int>(*at) + 1};
                return true;
            }
        }
    } else {
        for (int l = start.line; l >= first.line; --l) {
            const std::string_view text = LineText(l);
            const size_t from = l == first.line ? static_cast<size_t>(first.column - 1) : 0;
            size_t to = text.size() + 1;
            if (l == start.line) {
                // Backward, the match must begin before the cursor and end by `last`.
                const int limit = start.column - 1;
                to = limit > 0 ? static_cast<size_t>(limit) : 0;
                if (start == last) {
                    const int end_limit = last.column - pattern;
                    to = end_limit > 0 ? static_cast<size_t>(end_limit) : 0;
                }
            }
            if (auto at = MatchIn(text, o, from, to)) {
                *found = {l, static_cast<int>(*at) + 1};
                return true;
            }
        }
    }
    return false;
}

bool Editor::Find(const SearchOptions& options) {
    last_search_ = options;
    // Remembered for FindAgain.
    searched_ = true;
    TextPos at;
    if (!Search(options, false, &at)) {
        std::string text(EditorText(msg::kSearchString));
        text += options.text;
        text += EditorText(msg::kNotFound);
        host_.Report(text);
        return false;
    }
    const int length = static_cast<int>(options.text.size());
    // The match becomes the marked block, unless the search was limited to a block, which then
    // stays as it was.
    if (!options.selected_only) block_ = {true, at, {at.line, at.column + length - 1}};
    // Forward, the cursor goes behind the match so that FindAgain starts after it. Backward, it
    // stays on the match's first column so that the next backward search looks before it.
    MoveTo(at.line, options.backward ? at.column : at.column + length);
    return true;
}

bool Editor::FindAgain() {
    if (!searched_) {
        // Without an earlier search, FindAgain asks the host for the search dialog.
        host_.Requested(EditorHost::Request::kFind);
        return false;
    }
    SearchOptions again = last_search_;
    again.from_cursor = true;
    return Find(again);
}

int Editor::Replace(const SearchOptions& options) {
    last_search_ = options;
    searched_ = true;
    SearchOptions o = options;
    bool ask = options.prompt;
    int replaced = 0;
    bool any = false;
    const int length = static_cast<int>(options.text.size());
    const int delta = static_cast<int>(options.replacement.size()) - length;
    TextPos at;
    while (Search(o, false, &at)) {
        any = true;
        // After the first hit, searches continue from the cursor, which each round moves past the
        // match just handled.
        o.from_cursor = true;
        std::string text(LineText(at.line));
        // A replacement that would push the line's text past kMaxColumns is skipped without
        // asking.
        const bool fits = static_cast<int>(TrimRight(text).size()) + delta <= kMaxColumns;
        bool replace = fits;
        if (ask) {
            // While asking, the match is marked and the cursor placed on it, so the host can show
            // it.
            block_ =
                options.selected_only ? block_ : Block{true, at, {at.line, at.column + length - 1}};
            MoveTo(at.line, at.column);
            std::string question(EditorText(msg::kReplaceThis));
            question += options.text;
            question += EditorText(msg::kReplaceThisEnd);
            const EditorHost::Answer answer = host_.AskReplace(question);
            // Cancel stops at once; No skips this match; All replaces this match and stops asking.
            if (answer == EditorHost::Answer::kCancel) break;
            if (answer == EditorHost::Answer::kNo) replace = false;
            if (answer == EditorHost::Answer::kAll) ask = false;
        }
        int next_column = at.column + (o.backward ? 0 : length);
        if (replace) {
            text.replace(at.column - 1, length, options.replacement);
            Store();
            work_line_ = 0;
            lines_.SetText(at.line, text);
            if (options.selected_only && block_.end.line == at.line &&
                block_.end.column >= at.column) {
                block_.end.column += delta;
            }
            Changed();
            ++replaced;
            // Forward, the search continues behind the replacement, so a replacement that contains
            // the pattern is not matched again: with replace_all, replacing "a" by "aa" in "aa"
            // gives "aaaa" and ends.
            next_column =
                at.column + (o.backward ? 0 : static_cast<int>(options.replacement.size()));
        }
        MoveTo(at.line, std::max(1, next_column));
        // Without replace_all, the loop ends after the first replacement; skipped matches keep it
        // going.
        if (!options.replace_all && replace) break;
        // Once the cursor is past the last column, the search goes on from the start of the next
        // line.
        if (!o.backward && next_column > kMaxColumns) {
            if (at.line >= lines_.count()) break;
            MoveTo(at.line + 1, 1);
        }
    }
    if (!any) {
        std::string text(EditorText(msg::kSearchString));
        text += options.text;
        text += EditorText(msg::kNotFound);
        host_.Report(text);
    }
    // After replacements, the block that asking left marked is unmarked, unless the block was the
    // search range.
    if (!options.selected_only && replaced > 0) block_.marked = false;
    return replaced;
}

bool Editor::GoToLine(int line) {
    // An out-of-range line is reported with the valid range, as in "Line number between 1 and 40
    // .".
    if (line < 1 || line > lines_.count()) {
        std::string text(EditorText(msg::kLineBetween));
        text += std::to_string(lines_.count());
        text += EditorText(msg::kLineBetweenEnd);
        host_.Report(text);
        return false;
    }
    MoveTo(line, 1);
    return true;
}

void Editor::PlaceCursor(int line, int column) {
    MoveTo(line, column);
}

std::string Editor::WordAt(TextPos at) const {
    if (at.line < 1 || at.line > lines_.count()) return {};
    const std::string_view text = LineText(at.line);
    size_t i = static_cast<size_t>(std::max(at.column, 1) - 1);
    // Standing just behind a word finds that word.
    if (i >= text.size() || IsSeparator(static_cast<uint8_t>(text[i]))) {
        // Example: in "abc def" at column 4, which is the blank, the word found is "abc"; on a
        // blank at column 1 nothing is found.
        if (i == 0 || i > text.size() || IsSeparator(static_cast<uint8_t>(text[i - 1]))) return {};
        --i;
    }
    size_t from = i, to = i;
    // Widens both ways to the nearest separators or the line's edges.
    while (from > 0 && !IsSeparator(static_cast<uint8_t>(text[from - 1])))
        --from;
    while (to < text.size() && !IsSeparator(static_cast<uint8_t>(text[to])))
        ++to;
    return std::string(text.substr(from, to - from));
}

}  // namespace korvel::ide
