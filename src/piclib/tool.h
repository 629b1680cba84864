// The picture tool's windows (Qt Widgets): the file selector with its preview, the viewer
// with the marking view, the palette window and the coordinates box, and the state the
// exports share. Controls carry their identifiers as object names.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "piclib/picinfo.h"

class QAction;
class QLabel;
class QGroupBox;
class QScrollArea;

namespace korvel::piclib {

class ViewerWindow;

// Menu items and their keys F1 to F5.
enum Command : int {
    kCmdCoordinates = 1000,
    kCmdPalette = 1001,
    kCmdCopyCoordinates = 1002,
    kCmdCopyColors = 1003,
    kCmdCopyPath = 1004,
};

// A picture ready to show: the facts the GET exports report and, when it could be
// decoded, its pixels.
struct ShownPicture {
    PictureFacts facts;
    QImage image;               // RGB32, what is drawn; null when nothing can be shown
    QImage indexed;             // Indexed8 for palette pictures, else null
    std::vector<QRgb> palette;  // 256 entries for palette pictures, empty for true colour
    bool shown() const { return !image.isNull(); }
};

// Reads a picture file (host path): types 1 to 6 through our readers, PNG and JPEG
// through the toolkit's.
ShownPicture LoadShown(const QString& host_path);

// What the exports keep between calls.
struct ToolState {
    std::string ini_directory;  // Windows-1252, as SETINIPATH and GETINIPATH pass it
    PictureFacts last;
    Selection selection;
    bool busy = false;
    QPointer<ViewerWindow> viewer;
};
ToolState& Tool();

// The picture at its own size: marking and moving rectangles, the pointer's pixel.
class PictureView : public QWidget {
    Q_OBJECT
  public:
    PictureView(const ShownPicture& picture, Selection& selection, QWidget* parent);
    Point pointer() const { return pointer_; }

  signals:
    void PointerChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    Point At(const QMouseEvent* event) const;

    const ShownPicture& picture_;
    Selection& selection_;
    Point pointer_;
};

// " Farb-Info": the pointer's position and pixel, or the size while a rectangle is marked.
class CoordsBox : public QDialog {
    Q_OBJECT
  public:
    explicit CoordsBox(QWidget* parent);
    // `index` is -1 for true-colour pictures.
    void Show(Point pointer, int index, QRgb color, const Selection& selection);

  private:
    QGroupBox* color_group_;
    QGroupBox* size_group_;
    QLabel* x_;
    QLabel* y_;
    QLabel* index_;
    QLabel* red_;
    QLabel* green_;
    QLabel* blue_;
    QLabel* luma_;
    QLabel* size_x_;
    QLabel* size_y_;
};

// The 256 palette entries; a click chooses the colour "Copy colors" takes.
class PaletteWindow : public QWidget {
    Q_OBJECT
  public:
    PaletteWindow(const std::vector<QRgb>& palette, ViewerWindow* viewer);
    int chosen() const { return chosen_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    const std::vector<QRgb>& palette_;
    ViewerWindow* viewer_;
    int chosen_ = 0;
};

class ViewerWindow : public QWidget {
    Q_OBJECT
  public:
    // `path` is the picture's path as programs write it (Windows-1252); the title is the
    // path as the desktop shows it, or the buffer's caption.
    ViewerWindow(ShownPicture picture, const QString& title, std::string path, Selection& selection,
                 QWidget* parent);

    void Run(int command);
    QAction* action(int command) const;
    PictureView* view() const { return view_; }
    CoordsBox* coords_box() const { return coords_; }
    PaletteWindow* palette_window() const { return palette_window_; }
    // The key the menu item stands for, as typed in the viewer or the palette window.
    bool Key(int key);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void UpdateInfo();
    int IndexAt(Point p) const;
    QRgb ColorAt(Point p) const;

    ShownPicture picture_;
    std::string path_;
    Selection& selection_;
    QScrollArea* area_;
    PictureView* view_;
    QPointer<CoordsBox> coords_;
    QPointer<PaletteWindow> palette_window_;
    std::vector<QAction*> actions_;
};

// " Show pictures ": an open-file dialog with the preview and the four information fields.
class FileSelector : public QFileDialog {
    Q_OBJECT
  public:
    FileSelector(QWidget* parent, const QString& directory);
    // What the preview last showed.
    const ShownPicture& previewed() const { return previewed_; }

  private:
    void Preview(const QString& path);

    ShownPicture previewed_;
    QLabel* preview_;
    QLabel* type_;
    QLabel* colors_;
    QLabel* width_;
    QLabel* height_;
};

}  // namespace korvel::piclib
