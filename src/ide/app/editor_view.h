// The editor area: draws the current module's text, block, bookmarks and breakpoints and
// routes keys and the mouse to its editor.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>

#include "ide/editor/editor.h"

namespace korvel::ide {

struct ViewColours {
    QColor text{0, 0, 0};
    QColor background{255, 255, 255};
    QColor block{255, 64, 0};
};

class EditorView final : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit EditorView(QWidget* parent = nullptr);

    void SetEditor(Editor* editor);
    Editor* editor() const { return editor_; }
    void SetColours(const ViewColours& colours);
    // The line the started program stopped at (0: none); drawn on blue.
    void SetStoppedLine(int line);
    // After a change from outside (a command of the main window).
    void Refresh();
    int visible_lines() const;

    static constexpr int kMarginWidth = 19;

  signals:
    void CursorMoved();
    // The right button placed the cursor on a word to look up.
    void ContextHelp();

  protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    TextPos PosAt(const QPoint& p) const;
    void SyncScrollBars();
    void Changed();

    Editor* editor_ = nullptr;
    QFont font_;
    int line_height_ = 16;
    int column_width_ = 8;
    ViewColours colours_;
    int stopped_line_ = 0;
    bool syncing_ = false;
    bool left_down_ = false;
};

// The margin marks: digits 0..9 for bookmarks and the breakpoint mark, 16 x 16 each.
QPixmap MarginMark(int index);

}  // namespace korvel::ide
