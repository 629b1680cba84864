// The file selector: an open-file dialog with a live preview and the picture's facts.
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>

#include "piclib/tool.h"

namespace korvel::piclib {

namespace {

constexpr int kPreviewWidth = 162;
constexpr int kPreviewHeight = 122;

// What the list shows, then the patterns in both letter cases: the files come from
// Windows as often as not, and the host's names are case-sensitive.
QString Filter(const char* text, std::initializer_list<const char*> extensions) {
    QStringList patterns;
    for (const char* e : extensions)
        patterns << QString("*.") + e << QString("*.") + QString(e).toLower();
    return QString(text) + " (" + patterns.join(' ') + ")";
}

}  // namespace

FileSelector::FileSelector(QWidget* parent, const QString& directory)
    : QFileDialog(parent, " Show pictures ", directory) {
    setObjectName("FILESEL1E");
    // The preview and the fields need the toolkit's own dialog, not the desktop's.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::HideNameFilterDetails);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setNameFilters({
        Filter("Pictures        (all Types) ",
               {"BMP", "PCX", "TGA", "GIF", "PCD", "RLE", "PNG", "JPG", "JPEG"}),
        Filter("Bitmaps       *.BMP;*.RLE", {"BMP", "RLE"}),
        Filter("Targa          *.TGA", {"TGA"}),
        Filter("PCX            *.PCX", {"PCX"}),
        Filter("GIF        *.GIF", {"GIF"}),
        Filter("Photo-CD    *.PCD", {"PCD"}),
        Filter("PNG, JPEG   *.PNG;*.JPG", {"PNG", "JPG", "JPEG"}),
    });

    auto* panel = new QGroupBox(this);
    panel->setObjectName("information");
    auto* form = new QFormLayout(panel);
    preview_ = new QLabel(panel);
    preview_->setObjectName("100");
    preview_->setFixedSize(kPreviewWidth, kPreviewHeight);
    preview_->setFrameShape(QFrame::Box);
    preview_->setAlignment(Qt::AlignCenter);
    form->addRow(preview_);
    auto field = [&](const char* id, const char* caption) {
        auto* label = new QLabel(panel);
        label->setObjectName(id);
        form->addRow(caption, label);
        return label;
    };
    type_ = field("112", "Image type");
    width_ = field("110", "Width (pixel)");
    height_ = field("111", "Height (pixel)");
    colors_ = field("113", "Colors");
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(panel, 0, grid->columnCount(), grid->rowCount(), 1);
    connect(this, &QFileDialog::currentChanged, this, &FileSelector::Preview);
}

void FileSelector::Preview(const QString& path) {
    preview_->clear();
    if (!QFileInfo(path).isFile()) {
        previewed_ = ShownPicture{};
        for (QLabel* l : {type_, width_, height_, colors_})
            l->clear();
        return;
    }
    previewed_ = LoadShown(path);
    Tool().last = previewed_.facts;
    type_->setText(TypeName(previewed_.facts.type));
    colors_->setText(DepthName(previewed_.facts.depth));
    width_->setNum(previewed_.facts.width);
    height_->setNum(previewed_.facts.height);
    if (previewed_.shown()) {
        // Stretched to the preview's size, whatever the picture's proportions.
        preview_->setPixmap(
            QPixmap::fromImage(previewed_.image.scaled(preview_->contentsRect().size())));
    }
}

}  // namespace korvel::piclib
