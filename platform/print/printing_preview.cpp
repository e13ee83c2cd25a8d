/*
 * Each drawing step is added to the widget's command list, and every repaint draws the whole list
 * at the screen's logical resolution, so twips become logical inches. The drawable area is the
 * sheet given by setSheetSize until a resize from elsewhere drops it; from then on it follows the
 * widget's size.
 */
#include "platform/print/printing_preview.h"

#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace printing {

PreviewSurface::PreviewSurface(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(false);
    // This holds because paintEvent fills every exposed rect with the base colour before it draws.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setForeColor(palette().color(QPalette::Text));
}

double PreviewSurface::dpiX() const { return logicalDpiX(); }
double PreviewSurface::dpiY() const { return logicalDpiY(); }

QSize PreviewSurface::pixelsFor(const QSizeF &twips) const
{
    // Example: 1440 x 2880 twips at 96 dpi gives 96 x 192 pixels, rounded to the nearest pixel.
    return QSize(int(std::lround(twips.width() * dpiX() / kTwipsPerInch)),
                 int(std::lround(twips.height() * dpiY() / kTwipsPerInch)));
}

QSizeF PreviewSurface::areaTwips() const
{
    if (m_sheetTwips.isValid())
        return m_sheetTwips;
    return QSizeF(width() * kTwipsPerInch / dpiX(), height() * kTwipsPerInch / dpiY());
}

void PreviewSurface::setSheetSize(const QSizeF &twips)
{
    m_sheetTwips = twips;
    // The resize reaches resizeEvent with a size equal to pixelsFor of the sheet, so the sheet is
    // kept.
    resize(pixelsFor(twips));
}

void PreviewSurface::resizeEvent(QResizeEvent *event)
{
    // Resized by someone else: the drawable area follows the widget again.
    if (m_sheetTwips.isValid() && size() != pixelsFor(m_sheetTwips))
        m_sheetTwips = QSizeF();
    QWidget::resizeEvent(event);
}

void PreviewSurface::cls()
{
    m_commands.clear();
    setCurrentX(0);
    setCurrentY(0);
    update();
}

void PreviewSurface::record(DrawCommand command)
{
    m_commands.push_back(std::move(command));
    update();
}

void PreviewSurface::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Base));
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintCommands(painter, m_commands, dpiX(), dpiY());
}

}
