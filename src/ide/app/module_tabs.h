// The strip of module tabs along the bottom of the editor area: trapezoids, the current
// one raised, laid out left to right in module order.
#pragma once

#include <QStringList>
#include <QWidget>

namespace korvel::ide {

class ModuleTabs final : public QWidget {
    Q_OBJECT
  public:
    explicit ModuleTabs(QWidget* parent = nullptr);
    void SetTabs(const QStringList& labels, int current);
    int current() const { return current_; }
    QSize sizeHint() const override;
    // The tab under a point of the strip, -1 for none.
    int TabAt(const QPoint& p) const;

  signals:
    void Clicked(int index);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

  private:
    int TabWidth(int index) const;

    QStringList labels_;
    int current_ = 0;
};

// A tab's label: the name part of the file name, cut to 12 characters.
QString TabLabel(const QString& file);

}  // namespace korvel::ide
