#pragma once
#include "platform/print/printing.h"
#include <QWidget>

namespace printing {

// A picture box that keeps what is drawn on it (a list of drawing commands) and repaints it at
// printed size: one inch of paper is one logical inch of the screen. Its drawable area is the
// widget's client area, or the sheet size last given with setSheetSize (e.g. a printer's
// printable area, so the sheet shows a page as it will print). It paints on the window
// background colour and draws with the window text colour unless told otherwise.
class PreviewSurface : public QWidget, public Surface
{
    Q_OBJECT
public:
    explicit PreviewSurface(QWidget *parent = nullptr);

    double dpiX() const override;
    double dpiY() const override;
    QSizeF areaTwips() const override;

    // Sizes the widget to show `twips` at printed size; the drawable area is then exactly that.
    void setSheetSize(const QSizeF &twips);

    // Clears the drawing (the old Cls); the current position returns to 0, 0.
    void cls();
    const std::vector<DrawCommand> &commands() const { return m_commands; }

protected:
    void record(DrawCommand command) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QSize pixelsFor(const QSizeF &twips) const;

    std::vector<DrawCommand> m_commands;
    QSizeF m_sheetTwips;
};

}
