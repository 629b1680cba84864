// The viewer, its marking view, the palette window and the coordinates box.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "common/codepage.h"
#include "piclib/tool.h"

namespace korvel::piclib {

namespace {

// The scroll steps of the viewer, in pixels.
constexpr int kLineStep = 1;
constexpr int kPageStep = 20;
// How much smaller than the screen a viewer too big for it is made.
constexpr int kScreenMargin = 20;

// Turns a decoded picture into the RGB32 image the view paints. A 24-bit picture is converted
// directly and leaves `palette` and `indexed` untouched. Any other depth is read as one index byte
// per pixel into a 256-entry table, and both the table and the indexed image are handed back for
// index lookups and the palette window.
QImage FromDecoded(const pictures::Picture& p, std::vector<QRgb>& palette, QImage& indexed) {
    // A zero or negative size gives a null image, so the view built from it has no area.
    if (p.width <= 0 || p.height <= 0) return {};
    if (p.bits == 24) {
        QImage image(p.width, p.height, QImage::Format_RGB32);
        const size_t row_bytes = p.row_bytes();
        for (int y = 0; y < p.height; ++y) {
            // Row offsets are computed in size_t from row_bytes, so a tall picture's offset does
            // not overflow int.
            const uint8_t* src = p.pixels.data() + row_bytes * static_cast<size_t>(y);
            auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
            // Each pixel takes three bytes stored blue, green, red, so src[2] is the red
            // component.
            for (int x = 0; x < p.width; ++x, src += 3)
                dst[x] = qRgb(src[2], src[1], src[0]);
        }
        return image;
    }
    // Exactly 256 entries are built, because the palette window paints and indexes all 256 cells.
    palette.resize(256);
    for (size_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | p.colors[i];
    indexed = QImage(p.width, p.height, QImage::Format_Indexed8);
    indexed.setColorTable(QList<QRgb>(palette.begin(), palette.end()));
    // Index rows are read p.width bytes apart, one byte per pixel.
    for (int y = 0; y < p.height; ++y)
        std::copy_n(p.pixels.data() + static_cast<size_t>(p.width) * y, p.width,
                    indexed.scanLine(y));
    // The shown image is always RGB32, so painting and ColorAt treat both depths alike.
    return indexed.convertToFormat(QImage::Format_RGB32);
}

// Maps the format Qt reports for the file to the depth recorded in the facts. Every format not
// listed, RGB32 included, counts as 24.
int32_t QtDepth(QImage::Format format) {
    switch (format) {
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
            return 1;
        case QImage::Format_Indexed8:
        case QImage::Format_Grayscale8:
            return 8;
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGBA8888:
            return 32;
        default:
            return 24;
    }
}

// The scroll area sets its steps from the viewport whenever it lays out; the viewer steps
// by fixed amounts instead.
class PagedScrollArea : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;

  protected:
    // The base handler runs first because it is the step that resets the steps to the viewport
    // size. Setting them afterwards lets the fixed 1- and 20-pixel steps win after every resize.
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        for (QScrollBar* s : {horizontalScrollBar(), verticalScrollBar()}) {
            s->setSingleStep(kLineStep);
            s->setPageStep(kPageStep);
        }
    }
};

}  // namespace

// A function-local static is built on the first call and shared by every caller for the rest of
// the program.
ToolState& Tool() {
    static ToolState state;
    return state;
}

// PNG and JPEG are decoded by Qt, and every other recognised type goes through LoadPicture. A file
// that cannot be opened yields a default ShownPicture with a null image.
ShownPicture LoadShown(const QString& host_path) {
    ShownPicture out;
    progfile::FileSource source;
    if (source.Open(host_path.toStdString()) != 0) return out;
    const int32_t type = RecogniseType(source);
    if (type == kTypePng || type == kTypeJpeg) {
        out.facts.type = type;
        // A file larger than INT32_MAX bytes reports INT32_MAX instead of wrapping to a negative
        // length.
        out.facts.length = static_cast<int32_t>(std::min<uint64_t>(source.Size(), INT32_MAX));
        QImageReader reader(host_path, type == kTypePng ? "png" : "jpeg");
        // The depth comes from the reader's header before read(), so it reflects the file and not
        // the decoded format.
        out.facts.depth = QtDepth(reader.imageFormat());
        QImage image = reader.read();
        // On a failed decode, type, length and depth are already set, but width and height keep
        // their defaults and the image stays null.
        if (image.isNull()) return out;
        out.facts.width = image.width();
        out.facts.height = image.height();
        // Only indexed images keep their index data. The palette is padded with black to 256
        // entries so the palette window can read every cell. Other images leave the palette empty,
        // which disables the palette command.
        if (image.format() == QImage::Format_Indexed8 && image.colorCount() <= 256) {
            out.indexed = image;
            const QList<QRgb> table = image.colorTable();
            out.palette.assign(table.begin(), table.end());
            out.palette.resize(256, qRgb(0, 0, 0));
        }
        out.image = image.convertToFormat(QImage::Format_RGB32);
        return out;
    }
    const LoadedPicture loaded = LoadPicture(source);
    out.facts = loaded.facts;
    // FromDecoded fills the palette and the indexed image only for pictures that are not 24-bit.
    if (loaded.decoded) out.image = FromDecoded(loaded.pixels, out.palette, out.indexed);
    return out;
}

// The widget is exactly the image's size, and the scroll area scrolls it. Mouse tracking delivers
// moves without a button held, so the info box follows the pointer. WA_OpaquePaintEvent tells Qt
// not to clear first, because paintEvent covers every exposed pixel with the image.
PictureView::PictureView(const ShownPicture& picture, Selection& selection, QWidget* parent)
    : QWidget(parent), picture_(picture), selection_(selection) {
    setObjectName("picture");
    setFixedSize(picture.image.size());
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Clamps the pointer into the widget, so a drag that leaves it reports edge pixels. With a width
// of 100, x = -5 gives 0 and x = 130 gives 99. The max with 0 keeps clamp's bounds ordered for a
// zero-sized view.
Point PictureView::At(const QMouseEvent* event) const {
    const QPoint p = event->position().toPoint();
    return {std::clamp(p.x(), 0, std::max(width() - 1, 0)),
            std::clamp(p.y(), 0, std::max(height() - 1, 0))};
}

void PictureView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    // Only the exposed rectangle is copied. Widget and image coordinates coincide because the view
    // has the image's size.
    painter.drawImage(area.topLeft(), picture_.image, area);
    if (!selection_.exists()) return;
    const Point a = selection_.lo();
    const Point b = selection_.ru();
    // A frame that shows on light and dark pictures alike: white under black dashes.
    const QRect frame(QPoint(a.x, a.y), QPoint(b.x, b.y));
    // A width-0 pen is cosmetic, one pixel wide. The white outline drawn first shows through the
    // gaps of the dashed black one drawn over it.
    painter.setPen(QPen(Qt::white, 0));
    painter.drawRect(frame);
    painter.setPen(QPen(Qt::black, 0, Qt::DashLine));
    painter.drawRect(frame);
}

// A left press starts a mark or a move through Press, and a right press normalises the selection.
// Any other button only updates the pointer. PointerChanged reaches ViewerWindow::UpdateInfo.
void PictureView::mousePressEvent(QMouseEvent* event) {
    pointer_ = At(event);
    if (event->button() == Qt::LeftButton) {
        selection_.Press(pointer_);
    } else if (event->button() == Qt::RightButton) {
        selection_.Normalise();
    }
    update();
    emit PointerChanged();
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
    pointer_ = At(event);
    // Plain hovering only moves the pointer. The selection changes, and is repainted, only while
    // it is being marked or moved.
    if (selection_.marking() || selection_.moving()) {
        selection_.Drag(pointer_);
        update();
    }
    emit PointerChanged();
}

// Only the left button ends a mark. Dragging to the release point first counts the last position
// even when no move event came in between.
void PictureView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pointer_ = At(event);
    selection_.Drag(pointer_);
    selection_.Release();
    update();
    emit PointerChanged();
}

// A non-modal box of value labels, each paired with a caption in a grid row of its group. The
// colour group and the hidden size group take turns in Show. The fixed-size constraint lets the
// dialog resize to whichever group is visible.
CoordsBox::CoordsBox(QWidget* parent) : QDialog(parent) {
    setObjectName("COORDSE");
    setWindowTitle(" Farb-Info");
    setModal(false);
    auto value = [this](const char* name) {
        auto* label = new QLabel("0", this);
        label->setObjectName(name);
        label->setMinimumWidth(32);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return label;
    };
    auto group = [this](const char* title, const char* name,
                        std::initializer_list<std::pair<const char*, QLabel*>> fields) {
        auto* box = new QGroupBox(title, this);
        box->setObjectName(name);
        auto* grid = new QGridLayout(box);
        int row = 0;
        // Rows follow the order of the given pairs. Adding a label to the grid moves it from the
        // dialog into the group box.
        for (const auto& [caption, label] : fields) {
            grid->addWidget(new QLabel(caption, box), row, 0);
            grid->addWidget(label, row, 1);
            ++row;
        }
        return box;
    };
    x_ = value("x");
    y_ = value("y");
    index_ = value("index");
    red_ = value("red");
    green_ = value("green");
    blue_ = value("blue");
    luma_ = value("luma");
    size_x_ = value("sizeX");
    size_y_ = value("sizeY");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group(" Coordinates ", "coordinates", {{"X", x_}, {"Y", y_}}));
    layout->addWidget(group(" Index ", "indexGroup", {{"C", index_}}));
    color_group_ =
        group(" R G B Y ", "rgby", {{"R", red_}, {"G", green_}, {"B", blue_}, {"Y", luma_}});
    size_group_ = group(" Size ", "size", {{"X", size_x_}, {"Y", size_y_}});
    layout->addWidget(color_group_);
    layout->addWidget(size_group_);
    size_group_->hide();
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CoordsBox::Show(Point pointer, int index, QRgb color, const Selection& selection) {
    x_->setNum(pointer.x);
    y_->setNum(pointer.y);
    // -1 from IndexAt, meaning no indexed image or a point off the picture, is shown as "-".
    index_->setText(index < 0 ? QString("-") : QString::number(index));
    // While a selection is being marked, its width and height replace the colour values, and the
    // function returns before the colour labels are touched.
    const bool sizing = selection.marking();
    color_group_->setVisible(!sizing);
    size_group_->setVisible(sizing);
    if (sizing) {
        size_x_->setNum(selection.width());
        size_y_->setNum(selection.height());
        return;
    }
    red_->setNum(qRed(color));
    green_->setNum(qGreen(color));
    blue_->setNum(qBlue(color));
    // The alpha byte is masked off before the brightness is computed.
    luma_->setNum(Brightness(color & 0xFFFFFFu));
}

// Holds a reference to the viewer's palette, which lives as long as the viewer that parents this
// window. Qt::Tool makes it a separate tool window.
PaletteWindow::PaletteWindow(const std::vector<QRgb>& palette, ViewerWindow* viewer)
    : QWidget(viewer, Qt::Tool), palette_(palette), viewer_(viewer) {
    setObjectName("PALWIN");
    setWindowTitle(" Palette ");
    setFixedSize(295, 218);
}

void PaletteWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    // The 16 by 16 grid puts entry i at column i % 16 and row i / 16, so entry 37 sits at column
    // 5, row 2. Each cell is one pixel smaller than its pitch, and the gap shows the window
    // background.
    for (int i = 0; i < 256; ++i) {
        const QRect cell(kPaletteLeft + (i % 16) * kPaletteCellWidth,
                         kPaletteTop + (i / 16) * kPaletteCellHeight, kPaletteCellWidth - 1,
                         kPaletteCellHeight - 1);
        painter.fillRect(cell, QColor::fromRgb(palette_[static_cast<size_t>(i)]));
    }
    // The frame for the chosen entry starts one pixel above and left of its cell and spans the
    // full pitch, so it encloses that cell.
    const QRect chosen(kPaletteLeft + (chosen_ % 16) * kPaletteCellWidth - 1,
                       kPaletteTop + (chosen_ / 16) * kPaletteCellHeight - 1, kPaletteCellWidth,
                       kPaletteCellHeight);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(chosen);
}

void PaletteWindow::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    const int entry = PaletteEntryAt(p.x(), p.y());
    // PaletteEntryAt gives a negative value outside the grid, and such clicks keep the current
    // choice.
    if (entry < 0) return;
    chosen_ = entry;
    update();
}

void PaletteWindow::keyPressEvent(QKeyEvent* event) {
    // F1 to F5 go to the viewer, so its commands work while this window has focus. Other keys take
    // the normal path.
    if (!viewer_->Key(event->key())) QWidget::keyPressEvent(event);
}

// The picture is moved in and kept at one address, because the view and the palette window hold
// references to picture_. The window deletes itself when closed. The shared selection is reset to
// the picture size before the view is made.
ViewerWindow::ViewerWindow(ShownPicture picture, const QString& title, std::string path,
                           Selection& selection, QWidget* parent)
    : QWidget(parent, Qt::Window),
      picture_(std::move(picture)),
      path_(std::move(path)),
      selection_(selection) {
    setObjectName("PICDLL4");
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    selection_.Reset(picture_.image.width(), picture_.image.height());

    auto* bar = new QMenuBar(this);
    QMenu* menu = bar->addMenu(" Picture ");
    // An entry with null text adds a separator. Each id is stored as the action's object name,
    // which is how action() finds it again.
    static const struct {
        int id;
        const char* text;
    } kItems[] = {
        {kCmdCoordinates, "Coordinates\tF1"},
        {kCmdPalette, "Palette\tF2"},
        {0, nullptr},
        {kCmdCopyCoordinates, "Copy coordinates    \tF3"},
        {kCmdCopyColors, "Copy colors\tF4"},
        {kCmdCopyPath, "Copy picture path\tF5"},
        {0, nullptr},
    };
    for (const auto& item : kItems) {
        if (!item.text) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(item.text);
        a->setObjectName(QString::number(item.id));
        // The id is captured by value, so each action runs its own command.
        connect(a, &QAction::triggered, this, [this, id = item.id] { Run(id); });
        actions_.push_back(a);
    }
    // The check mark tracks whether the coordinates box is open.
    action(kCmdCoordinates)->setCheckable(true);
    // Pictures without a palette, meaning 24-bit or non-indexed images, cannot open the palette
    // window from the menu.
    action(kCmdPalette)->setEnabled(!picture_.palette.empty());
    // Close is not in actions_ and has no id, so action() never returns it.
    menu->addAction("Close\tEsc", this, &QWidget::close);

    area_ = new PagedScrollArea(this);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // setWidget moves the view into the scroll area's viewport.
    view_ = new PictureView(picture_, selection_, area_);
    area_->setWidget(view_);
    connect(view_, &PictureView::PointerChanged, this, &ViewerWindow::UpdateInfo);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(bar);
    layout->addWidget(area_);

    // The picture at its own size when the screen has room for it, else the screen less
    // a margin with scroll bars.
    QSize want = picture_.image.size() + QSize(0, bar->sizeHint().height());
    // Without a primary screen, the natural size is kept.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize room = screen->availableGeometry().size();
        if (want.width() > room.width() || want.height() > room.height())
            want = room - QSize(kScreenMargin, kScreenMargin);
    }
    resize(want);
}

// A linear search that parses each object name as a number. An unknown command gives null.
QAction* ViewerWindow::action(int command) const {
    for (QAction* a : actions_)
        if (a->objectName().toInt() == command) return a;
    return nullptr;
}

// Returns -1 when there is no indexed image or the point lies outside it.
int ViewerWindow::IndexAt(Point p) const {
    if (picture_.indexed.isNull() || !picture_.indexed.valid(p.x, p.y)) return -1;
    return picture_.indexed.pixelIndex(p.x, p.y);
}

QRgb ViewerWindow::ColorAt(Point p) const {
    // Points outside the image read as black.
    if (!picture_.image.valid(p.x, p.y)) return qRgb(0, 0, 0);
    return picture_.image.pixel(p.x, p.y);
}

void ViewerWindow::UpdateInfo() {
    // Does nothing while the coordinates box is not open.
    if (!coords_) return;
    const Point p = view_->pointer();
    coords_->Show(p, IndexAt(p), ColorAt(p), selection_);
}

// The coordinates and palette commands toggle their windows, and the copy commands put text on the
// system clipboard.
void ViewerWindow::Run(int command) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    switch (command) {
        case kCmdCoordinates:
            if (coords_) {
                coords_->close();
            } else {
                coords_ = new CoordsBox(this);
                coords_->setAttribute(Qt::WA_DeleteOnClose);
                // The item as the receiver: when the viewer itself goes, its menu goes
                // before the box and takes the connection with it.
                QAction* item = action(kCmdCoordinates);
                // The box deletes itself when closed, including by its own close button, and this
                // clears the menu check at that moment.
                connect(coords_, &QObject::destroyed, item, [item] { item->setChecked(false); });
                UpdateInfo();
                // Beside the viewer, where it hides none of the picture.
                coords_->move(frameGeometry().topRight() + QPoint(kScreenMargin, 0));
                coords_->show();
            }
            action(kCmdCoordinates)->setChecked(coords_ != nullptr);
            break;
        case kCmdPalette:
            // This check matters because F2 reaches Run through Key, bypassing the disabled menu
            // item.
            if (picture_.palette.empty()) break;
            if (palette_window_) {
                palette_window_->close();
            } else {
                palette_window_ = new PaletteWindow(picture_.palette, this);
                palette_window_->setAttribute(Qt::WA_DeleteOnClose);
                palette_window_->move(frameGeometry().bottomLeft() + QPoint(0, kScreenMargin));
                palette_window_->show();
            }
            break;
        case kCmdCopyCoordinates:
            clipboard->setText(
                QString::fromStdString(CoordinatesText(selection_, view_->pointer())));
            break;
        case kCmdCopyColors: {
            QRgb color = ColorAt(view_->pointer());
            // For a picture with a palette, the colour copied is the chosen palette entry, not the
            // pixel under the pointer. It is entry 0 when the palette window is closed.
            if (!picture_.palette.empty()) {
                const int entry = palette_window_ ? palette_window_->chosen() : 0;
                color = picture_.palette[static_cast<size_t>(entry)];
            }
            // Only the low 24 bits, the RGB part, are formatted.
            clipboard->setText(QString::fromStdString(ColorText(color & 0xFFFFFFu)));
            break;
        }
        case kCmdCopyPath:
            // The stored path is Cp1252 and is converted to UTF-8 for the clipboard.
            clipboard->setText(QString::fromStdString(Cp1252ToUtf8(PathText(path_))));
            break;
        default:
            break;
    }
}

bool ViewerWindow::Key(int key) {
    // F1 to F5 map onto consecutive command ids starting at kCmdCoordinates, so F3 runs
    // kCmdCoordinates + 2. The mapping relies on the ids following that order. Returning true
    // tells callers the key was used.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F5) {
        Run(kCmdCoordinates + (key - Qt::Key_F1));
        return true;
    }
    return false;
}

void ViewerWindow::keyPressEvent(QKeyEvent* event) {
    // Esc closes the viewer, which deletes it because of WA_DeleteOnClose. Other unused keys go to
    // the base handler so they can propagate.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (!Key(event->key())) QWidget::keyPressEvent(event);
}

}  // namespace korvel::piclib
