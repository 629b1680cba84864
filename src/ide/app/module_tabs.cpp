/*
 * Draws the module names as a row of trapezoid tabs and turns a mouse press into the index of the
 * tab under it. SetTabs replaces the labels and the current index, then schedules a repaint.
 * paintEvent and TabAt walk the same layout, starting at x = 2 and advancing by TabWidth, so a
 * click maps to the tab drawn at that spot. A press outside every tab emits nothing.
 */
#include "ide/app/module_tabs.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

namespace korvel::ide {

QString TabLabel(const QString& file) {
    return QFileInfo(file).fileName().left(12);
}

ModuleTabs::ModuleTabs(QWidget* parent) : QWidget(parent) {
    setObjectName("FUSSLEISTE");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ModuleTabs::sizeHint() const {
    // One line of the widget font plus 8 pixels of padding; the width of 200 is only a hint, since
    // the horizontal size policy is Expanding.
    return {200, fontMetrics().height() + 8};
}

void ModuleTabs::SetTabs(const QStringList& labels, int current) {
    labels_ = labels;
    current_ = current;
    update();
}

int ModuleTabs::TabWidth(int index) const {
    // The label's text width plus 10 pixels, which leaves room for the 6-pixel text inset and the
    // slanted sides.
    return fontMetrics().horizontalAdvance(labels_[index]) + 10;
}

int ModuleTabs::TabAt(const QPoint& p) const {
    int x = 2;
    for (int i = 0; i < labels_.size(); ++i) {
        const int w = TabWidth(i);
        if (p.x() >= x && p.x() < x + w) return i;
        x += w;
    }
    return -1;
}

void ModuleTabs::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    int x = 2;
    const int h = height() - 2;
    for (int i = 0; i < labels_.size(); ++i) {
        const int w = TabWidth(i);
        // Wider at the top: the bottom corners come in by 3 pixels.
        const QPolygon shape(
            {QPoint(x, 0), QPoint(x + w - 1, 0), QPoint(x + w - 4, h), QPoint(x + 3, h)});
        const bool raised = i == current_;
        p.setPen(Qt::NoPen);
        p.setBrush(raised ? QColor(196, 196, 196) : QColor(255, 255, 255));
        p.drawPolygon(shape);
        if (raised) {
            p.setPen(QColor(255, 255, 255));
            p.drawLine(x, 0, x + 3, h);
            p.setPen(QColor(96, 96, 96));
            p.drawLine(x + 3, h, x + w - 4, h);
            p.drawLine(x + w - 4, h, x + w - 1, 0);
        } else {
            p.setPen(QColor(128, 128, 128));
            p.drawPolyline(shape);
        }
        p.setPen(Qt::black);
        p.drawText(QRect(x + 6, 0, w - 6, h), Qt::AlignVCenter | Qt::AlignLeft, labels_[i]);
        x += w;
    }
}

void ModuleTabs::mousePressEvent(QMouseEvent* e) {
    const int index = TabAt(e->pos());
    if (index >= 0) emit Clicked(index);
}

}  // namespace korvel::ide
