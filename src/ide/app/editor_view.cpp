/*
 * Draws an Editor's text in a fixed-pitch grid and turns keyboard and mouse input into calls on
 * that Editor. The Editor holds the text, cursor, block, bookmarks and scroll position. The view
 * reads them when painting and, after every input, calls Changed. Changed sends the view size to
 * the Editor, resynchronises the scroll bars and repaints. Lines and columns are 1-based
 * throughout: a cell's x is the margin plus (column - left_column) column widths. Scroll-bar moves
 * go back to the Editor through scrollContentsBy, guarded by syncing_ so that programmatic updates
 * do not echo back.
 */
#include "ide/app/editor_view.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <array>

#include "common/codepage.h"

namespace korvel::ide {

namespace {

QString FromAnsi(std::string_view text) {
    return QString::fromStdString(Cp1252ToUtf8(text));
}

}  // namespace

// Each mark is drawn once and kept in a static cache of eleven pixmaps, with the index clamped
// into 0..10 to pick the slot. Index 10 is the red breakpoint circle, and 0 to 9 are numbered
// bookmark squares.
QPixmap MarginMark(int index) {
    static std::array<QPixmap, 11> marks;
    QPixmap& mark = marks[std::clamp(index, 0, 10)];
    if (!mark.isNull()) return mark;
    mark = QPixmap(16, 16);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 10) {
        p.setPen(QColor(128, 0, 0));
        p.setBrush(QColor(220, 0, 0));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    } else {
        p.setPen(QColor(0, 0, 128));
        p.setBrush(QColor(255, 255, 160));
        p.drawRect(QRectF(1.5, 1.5, 12, 12));
        QFont f;
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(1, 1, 13, 13), Qt::AlignCenter, QString::number(index));
    }
    return mark;
}

EditorView::EditorView(QWidget* parent) : QAbstractScrollArea(parent) {
    font_ = QFont("Fixedsys");
    font_.setStyleHint(QFont::Monospace);
    font_.setFixedPitch(true);
    font_.setPixelSize(13);
    const QFontMetrics metrics(font_);
    // Both metrics are kept at least 1 because every row and column calculation divides by them.
    line_height_ = std::max(1, metrics.height());
    column_width_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Input methods are turned off so that every key arrives as a plain key event for
    // keyPressEvent.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void EditorView::SetEditor(Editor* editor) {
    editor_ = editor;
    Refresh();
}

void EditorView::SetColours(const ViewColours& colours) {
    colours_ = colours;
    viewport()->update();
}

void EditorView::SetStoppedLine(int line) {
    stopped_line_ = line;
    viewport()->update();
}

int EditorView::visible_lines() const {
    return std::max(1, viewport()->height() / line_height_);
}

void EditorView::Refresh() {
    if (editor_) {
        // Columns fit in the width right of the margin. For example, 640 pixels past the margin at
        // 8 pixels per column gives 80.
        editor_->SetViewSize(visible_lines(),
                             std::max(1, (viewport()->width() - kMarginWidth) / column_width_));
    }
    SyncScrollBars();
    viewport()->update();
    emit CursorMoved();
}

void EditorView::Changed() {
    Refresh();
}

void EditorView::SyncScrollBars() {
    // syncing_ stops the setValue calls below from reaching scrollContentsBy and scrolling the
    // Editor back to a stale position.
    syncing_ = true;
    const int lines = editor_ ? editor_->line_count() : 1;
    // The ranges are 1-based to match the Editor's top_line and left_column. An empty or absent
    // editor still gets a range of 1..1.
    verticalScrollBar()->setRange(1, std::max(1, lines));
    verticalScrollBar()->setPageStep(visible_lines());
    horizontalScrollBar()->setRange(1, kMaxColumns);
    horizontalScrollBar()->setPageStep(
        std::max(1, (viewport()->width() - kMarginWidth) / column_width_));
    if (editor_) {
        verticalScrollBar()->setValue(editor_->top_line());
        horizontalScrollBar()->setValue(editor_->left_column());
    }
    syncing_ = false;
}

void EditorView::scrollContentsBy(int, int) {
    // Qt's pixel deltas are ignored. The scroll-bar values are taken as line and column and handed
    // to the Editor.
    if (syncing_ || !editor_) return;
    editor_->ScrollTo(verticalScrollBar()->value(), horizontalScrollBar()->value());
    viewport()->update();
}

void EditorView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    Refresh();
}

void EditorView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setFont(font_);
    const QRect area = viewport()->rect();
    p.fillRect(area, colours_.background);
    // The margin strip is painted light grey 2 pixels short of kMarginWidth, leaving a gap before
    // the text.
    p.fillRect(QRect(0, 0, kMarginWidth - 2, area.height()), QColor(236, 236, 236));
    if (!editor_) return;
    const Editor& e = *editor_;
    const int ascent = QFontMetrics(font_).ascent();
    // One extra column is included so that a partly visible cell at the right edge is still
    // painted.
    const int columns = std::max(1, (area.width() - kMarginWidth) / column_width_ + 1);
    const int left = e.left_column();
    const Breakpoints& breakpoints = e.shared().breakpoints;
    for (int row = 0; row * line_height_ < area.height(); ++row) {
        const int line = e.top_line() + row;
        if (line > e.line_count()) break;
        const int y = row * line_height_;
        const std::string_view text = e.LineText(line);
        const bool stopped = line == stopped_line_;
        if (stopped) {
            p.fillRect(QRect(kMarginWidth, y, area.width(), line_height_), QColor(0, 0, 255));
        }
        // The block's columns on this line, as a run of cells.
        int block_from = 0, block_to = -1;
        if (e.block().marked && line >= e.block().begin.line && line <= e.block().end.line) {
            block_from = line == e.block().begin.line ? e.block().begin.column : 1;
            block_to = line == e.block().end.line ? e.block().end.column : kMaxColumns;
            // A block running on past the line's end covers its line end too.
            if (line != e.block().end.line) block_to = std::max<int>(block_to, text.size() + 1);
        }
        // The block is clipped to the visible columns. For example, a block over columns 5..9 with
        // left 3 starts 2 cells into the text area and spans 5 cells. On the stopped line the blue
        // bar replaces the block colour.
        if (!stopped && block_to >= block_from) {
            const int from = std::max(block_from, left);
            const int to = std::min(block_to, left + columns);
            if (to >= from) {
                p.fillRect(QRect(kMarginWidth + (from - left) * column_width_, y,
                                 (to - from + 1) * column_width_, line_height_),
                           colours_.block);
            }
        }
        // The text is cut from column left onward (substr takes a 0-based offset, hence left - 1).
        // A line shorter than left shows nothing.
        if (static_cast<int>(text.size()) >= left) {
            const std::string_view shown = text.substr(left - 1, columns);
            p.setPen(stopped ? QColor(255, 255, 255) : colours_.text);
            // Cell by cell would be slow; one run per line keeps the grid because the font
            // is fixed-pitch.
            p.drawText(kMarginWidth, y + ascent, FromAnsi(shown));
        }
        // Margin: bookmarks on this line, then the breakpoint.
        int mx = 1;
        for (int n = 0; n < 10; ++n) {
            // Each bookmark on the line moves the next mark 4 pixels right, so several stay partly
            // visible. The breakpoint is drawn afterwards at x 1, on top of them.
            if (e.bookmarks()[n].line == line && mx < kMarginWidth) {
                p.drawPixmap(mx, y + (line_height_ - 16) / 2, MarginMark(n));
                mx += 4;
            }
        }
        if (breakpoints.IsSet(line)) p.drawPixmap(1, y + (line_height_ - 16) / 2, MarginMark(10));
    }
    // The caret: a bar when inserting, a block when overwriting.
    if (hasFocus()) {
        const TextPos c = e.cursor();
        const int x = kMarginWidth + (c.column - left) * column_width_;
        const int y = (c.line - e.top_line()) * line_height_;
        // The caret is skipped when the cursor is left of or above the view. Positions below or to
        // the right fall outside the viewport and are clipped.
        if (x >= kMarginWidth && y >= 0) {
            if (e.insert_mode()) {
                p.fillRect(QRect(x, y, 2, line_height_), colours_.text);
            } else {
                p.fillRect(QRect(x, y + line_height_ - 3, column_width_, 3), colours_.text);
            }
        }
    }
}

bool EditorView::event(QEvent* ev) {
    // The second key of a Ctrl+K / Ctrl+Q command belongs to the editor even when it is
    // also a menu accelerator (Ctrl+K L with Ctrl still held is not Find Again).
    if (ev->type() == QEvent::ShortcutOverride && editor_) {
        auto* key = static_cast<QKeyEvent*>(ev);
        // The keypad flag is masked out, so Ctrl counts as the only modifier whether or not the
        // key comes from the keypad.
        const bool ctrl_only = (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
        if (editor_->pending_prefix() ||
            (ctrl_only && (key->key() == Qt::Key_K || key->key() == Qt::Key_Q))) {
            // Accepting the override makes Qt deliver the key as a KeyPress to this view instead
            // of firing a menu shortcut.
            ev->accept();
            return true;
        }
    }
    if (ev->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(ev);
        // Tab and Backtab are taken before QAbstractScrollArea can use them to move focus.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(ev);
}

void EditorView::keyPressEvent(QKeyEvent* ev) {
    if (!editor_) return;
    Editor& e = *editor_;
    const Qt::KeyboardModifiers mods = ev->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    static const std::pair<int, EditKey> kKeys[] = {
        {Qt::Key_Left, EditKey::kLeft},     {Qt::Key_Right, EditKey::kRight},
        {Qt::Key_Up, EditKey::kUp},         {Qt::Key_Down, EditKey::kDown},
        {Qt::Key_Home, EditKey::kHome},     {Qt::Key_End, EditKey::kEnd},
        {Qt::Key_PageUp, EditKey::kPageUp}, {Qt::Key_PageDown, EditKey::kPageDown},
        {Qt::Key_Insert, EditKey::kInsert}, {Qt::Key_Delete, EditKey::kDelete},
    };
    for (const auto& [qt, key] : kKeys) {
        if (ev->key() == qt) {
            e.KeyDown(key, ctrl, alt);
            Changed();
            return;
        }
    }
    switch (ev->key()) {
        case Qt::Key_Backspace:
            e.Char(ch::kBackspace);
            Changed();
            return;
        case Qt::Key_Tab:
            e.Char(ch::kTab);
            Changed();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            e.Char(ch::kReturn);
            Changed();
            return;
        default:
            break;
    }
    if (ctrl && !alt && ev->key() >= Qt::Key_A && ev->key() <= Qt::Key_Z) {
        // Ctrl+letter becomes its control code: Ctrl+A is 1 and Ctrl+K is 11. Only Ctrl+K, Ctrl+Q
        // or a key after a pending prefix reaches the Editor. Any other Ctrl+letter is consumed
        // here without effect.
        const uint8_t code = static_cast<uint8_t>(ev->key() - Qt::Key_A + 1);
        if (e.pending_prefix() || code == ch::kCtrlK || code == ch::kCtrlQ) {
            e.Char(code);
            Changed();
        }
        return;
    }
    // While a prefix is pending, a digit key whose event carries no text is still passed on as its
    // ASCII digit, so a prefix-plus-digit command works with Ctrl held.
    if (e.pending_prefix() && ev->key() >= Qt::Key_0 && ev->key() <= Qt::Key_9 &&
        ev->text().isEmpty()) {
        e.Char(static_cast<uint8_t>('0' + ev->key() - Qt::Key_0));
        Changed();
        return;
    }
    const QString text = ev->text();
    // Alt combinations and keys without text are ignored, so they can travel on to the parent
    // widgets.
    if (text.isEmpty() || alt) {
        ev->ignore();
        return;
    }
    for (const uint8_t c : Utf8ToCp1252(text.toStdString())) {
        // The typed text is converted to single bytes, and control bytes below 32 are dropped.
        if (c >= 32) e.Char(c);
    }
    Changed();
}

TextPos EditorView::PosAt(const QPoint& pt) const {
    const int row = std::max(0, pt.y() / line_height_);
    int column = 1;
    if (pt.x() >= kMarginWidth) {
        // The first column whose text width reaches the mouse less 15 pixels.
        const int reach = pt.x() - 15;
        // Rounds up. For example, x 47 with 8-pixel columns gives a reach of 32 and column 4,
        // which is then offset by left_column - 1 and capped at kMaxColumns.
        column = std::max(1, (reach + column_width_ - 1) / column_width_);
    }
    return {editor_->top_line() + row, std::min(kMaxColumns, editor_->left_column() - 1 + column)};
}

void EditorView::mousePressEvent(QMouseEvent* ev) {
    if (!editor_) return;
    setFocus();
    // A middle click, or a right click while the left button is held, clears the block.
    if (ev->button() == Qt::MiddleButton ||
        (ev->button() == Qt::RightButton && (ev->buttons() & Qt::LeftButton))) {
        editor_->Unmark();
        Changed();
        return;
    }
    if (ev->button() == Qt::RightButton) {
        const TextPos at = PosAt(ev->pos());
        editor_->PlaceCursor(at.line, at.column);
        Changed();
        // A right click first moves the cursor to the clicked spot, so the help signal refers to
        // the word there.
        emit ContextHelp();
        return;
    }
    if (ev->button() == Qt::LeftButton) {
        left_down_ = true;
        editor_->MouseDown(PosAt(ev->pos()));
        Changed();
    }
}

void EditorView::mouseMoveEvent(QMouseEvent* ev) {
    if (!editor_) return;
    viewport()->setCursor(ev->pos().x() < kMarginWidth ? Qt::ArrowCursor : Qt::IBeamCursor);
    // Moves over the view only change the mouse pointer, an arrow over the margin. Dragging starts
    // only after a left press.
    if (!left_down_) return;
    editor_->MouseDrag(PosAt(ev->pos()));
    Changed();
}

void EditorView::mouseReleaseEvent(QMouseEvent* ev) {
    if (!editor_ || ev->button() != Qt::LeftButton) return;
    left_down_ = false;
    editor_->MouseUp();
}

void EditorView::mouseDoubleClickEvent(QMouseEvent* ev) {
    if (!editor_ || ev->button() != Qt::LeftButton) return;
    const TextPos at = PosAt(ev->pos());
    // A double-click in the margin goes to DoubleClickMargin with just the line. Anywhere else
    // goes to DoubleClickText, with the column discarded.
    if (ev->pos().x() < kMarginWidth) {
        editor_->DoubleClickMargin(at.line);
    } else {
        editor_->DoubleClickText(at.line);
    }
    Changed();
}

}  // namespace korvel::ide
