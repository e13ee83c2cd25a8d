/*
 * Draws each button picture with QPainter into transparent pixmaps and packs them into a QIcon.
 * toolIcon asks disegna for one pixmap 24 pixels wide and one 48 pixels wide. disegna scales the
 * painter from the 24-unit grid to the requested side, then picks one drawing routine by the
 * ToolIcon value. Each routine sets its own pen and brush before every shape, through riempi,
 * tratto or directly, so no routine depends on what the previous one left. Shapes drawn later
 * cover earlier ones, so the order of the calls inside a routine decides what lies on top.
 */
#include "platform/forms/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vb {

namespace {

// Every picture is drawn on a 24 x 24 grid; 1-unit lines lie on half units so they fall on whole pixels.
constexpr int kGriglia = 24;

// The default outline colour for riempi; the pencil in matita also uses it to fill its lead.
const QColor kContorno(45, 45, 50);

// Rounded caps and joins make line ends and corners round, not square. The default width of one
// grid unit becomes 1 pixel at 24 and 2 pixels at 48.
QPen tratto(const QColor &c, qreal width = 1.0)
{
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Sets both pen and brush, so the next closed shape is filled with `fill` and outlined with
// `line`.
void riempi(QPainter &p, const QColor &fill, const QColor &line = kContorno)
{
    p.setPen(tratto(line));
    p.setBrush(fill);
}

// Draws the left and bottom axes with a thicker 1.5 pen. barre ends its bars at 20.5, so their
// bottoms sit on the x axis.
void assi(QPainter &p)
{
    p.setPen(tratto(kContorno, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(3.5, 3), QPointF(3.5, 20.5), QPointF(21.5, 20.5)}));
}

void casa(QPainter &p)
{
    // The chimney is drawn before the roof, so the roof triangle hides its lower end and only its
    // top shows.
    riempi(p, QColor(150, 40, 30));
    p.drawRect(QRectF(15.5, 4.5, 3, 6));  // chimney
    riempi(p, QColor(240, 222, 175));
    p.drawRect(QRectF(5.5, 11.5, 13, 9));  // walls
    riempi(p, QColor(205, 65, 45));
    p.drawPolygon(QPolygonF({QPointF(2, 12.5), QPointF(12, 3.5), QPointF(22, 12.5)}));
    riempi(p, QColor(135, 85, 40));
    p.drawRect(QRectF(9.5, 14.5, 4, 6));  // door
    riempi(p, QColor(150, 200, 240));
    p.drawRect(QRectF(15.5, 14.5, 2, 2));  // window
}

void tessera(QPainter &p)
{
    riempi(p, QColor(252, 250, 240), QColor(40, 70, 130));
    p.drawRoundedRect(QRectF(1.5, 4.5, 21, 15), 1.5, 1.5);
    // fillRect ignores the pen. The band starts half a unit inside the outline (2 against 1.5, 5
    // against 4.5), so it fills up to the edge of the 1-unit stroke without covering it.
    p.fillRect(QRectF(2, 5, 20, 3), QColor(70, 110, 190));
    // the photo: head and shoulders
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 100, 135));
    p.drawEllipse(QPointF(7, 11.5), 2, 2);
    // The chord angles are in sixteenths of a degree: 0 to 180*16 keeps the upper half of the 7 x
    // 8 ellipse, the shoulders from y 14 to 18.
    p.drawChord(QRectF(3.5, 14, 7, 8), 0, 180 * 16);
    // the written lines
    p.setPen(tratto(QColor(110, 110, 115)));
    p.drawLine(QPointF(12.5, 11), QPointF(19.5, 11));
    p.drawLine(QPointF(12.5, 13.5), QPointF(19.5, 13.5));
    p.drawLine(QPointF(12.5, 16), QPointF(17, 16));
}

void libro(QPainter &p)
{
    riempi(p, QColor(50, 90, 170));
    // The cover is drawn first; the two pages drawn over it leave it showing at the sides and
    // along the bottom.
    p.drawPolygon(QPolygonF(
        {QPointF(1.5, 8), QPointF(1.5, 20.5), QPointF(12, 21.5), QPointF(22.5, 20.5), QPointF(22.5, 8)}));
    // Each page is a closed path: a curve from the spine at (12,7) out to the top corner, a
    // straight outer edge, then a curve back to the spine at (12,20).
    QPainterPath sinistra;
    sinistra.moveTo(12, 7);
    sinistra.cubicTo(9, 5, 5.5, 4.5, 2.5, 5.5);
    sinistra.lineTo(2.5, 19);
    sinistra.cubicTo(5.5, 18, 9, 18.5, 12, 20);
    sinistra.closeSubpath();
    QPainterPath destra;
    destra.moveTo(12, 7);
    destra.cubicTo(15, 5, 18.5, 4.5, 21.5, 5.5);
    destra.lineTo(21.5, 19);
    destra.cubicTo(18.5, 18, 15, 18.5, 12, 20);
    destra.closeSubpath();
    riempi(p, Qt::white);
    p.drawPath(sinistra);
    p.drawPath(destra);
    p.setPen(tratto(QColor(140, 140, 150)));
    // The lines slope down toward the spine. For y 9.5 the left line runs from (4.5,8.5) to
    // (10,9.5), and the right one mirrors it.
    for (qreal y : {9.5, 12.0, 14.5}) {
        p.drawLine(QPointF(4.5, y - 1), QPointF(10, y));
        p.drawLine(QPointF(14, y), QPointF(19.5, y - 1));
    }
}

void scatola(QPainter &p)
{
    riempi(p, QColor(200, 150, 90), QColor(95, 60, 25));
    p.drawRect(QRectF(3.5, 10.5, 17, 10));  // body
    riempi(p, QColor(225, 180, 120), QColor(95, 60, 25));
    p.drawRect(QRectF(2.5, 6.5, 19, 4));  // lid
    riempi(p, QColor(245, 230, 190), QColor(95, 60, 25));
    // The tape runs from 6.5 to 20.5, across both lid and body, so it is drawn after both.
    p.drawRect(QRectF(10.5, 6.5, 3, 14));  // tape
    riempi(p, Qt::white, QColor(95, 60, 25));
    p.drawRect(QRectF(5.5, 13.5, 3, 3));  // label
}

void andamento(QPainter &p)
{
    assi(p);
    const QPolygonF punti({QPointF(5.5, 17.5), QPointF(9.5, 13), QPointF(13, 15), QPointF(16.5, 9.5),
                           QPointF(20.5, 5)});
    p.setPen(tratto(QColor(20, 140, 60), 2));
    p.drawPolyline(punti);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(10, 100, 40));
    // The dots are drawn with no pen, so each is a plain filled circle over the line.
    for (const QPointF &q : punti)
        p.drawEllipse(q, 1.4, 1.4);
}

void cestino(QPainter &p)
{
    riempi(p, QColor(150, 155, 160));
    p.drawRect(QRectF(9.5, 2.5, 5, 2));  // handle
    p.drawRect(QRectF(4.5, 4.5, 15, 3));  // lid
    riempi(p, QColor(195, 200, 205));
    // The body is a trapezoid, 13 units wide at the lid and 11 at the bottom. It starts at y 7.5,
    // the lid's lower edge.
    p.drawPolygon(QPolygonF({QPointF(5.5, 7.5), QPointF(18.5, 7.5), QPointF(17.5, 21.5), QPointF(6.5, 21.5)}));
    p.setPen(tratto(QColor(90, 95, 100)));
    for (qreal x : {9.5, 12.0, 14.5})
        p.drawLine(QPointF(x, 10), QPointF(x, 19));
}

void matita(QPainter &p)
{
    // the rows being changed
    riempi(p, QColor(205, 220, 245), QColor(80, 100, 145));
    // Rows start at y 3.5, 9.5 and 15.5, each 4 units high, leaving a 2-unit gap between them.
    for (qreal y : {3.5, 9.5, 15.5})
        p.drawRect(QRectF(1.5, y, 15, 4));
    // the pencil, its point at the bottom left
    p.save();
    // The origin moves to the pencil's point. rotate(-45) turns the +x axis up and to the right,
    // so the pencil, drawn along +x, leans toward the upper right. Its 18 units of length reach
    // about 12.7 grid units in each axis, ending near (20.2,8.8).
    p.translate(7.5, 21.5);
    p.rotate(-45);
    riempi(p, QColor(240, 205, 165));
    p.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(4, -2.2), QPointF(4, 2.2)}));
    p.setPen(Qt::NoPen);
    p.setBrush(kContorno);
    // The lead is the first 1.5 units of the wooden cone, painted over it in the outline colour.
    p.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(1.5, -0.8), QPointF(1.5, 0.8)}));
    riempi(p, QColor(245, 195, 40));
    p.drawRect(QRectF(4, -2.2, 11, 4.4));
    riempi(p, QColor(230, 125, 135));
    p.drawRect(QRectF(15, -2.2, 3, 4.4));
    // restore undoes the translate and rotate, leaving only the scale set by disegna.
    p.restore();
}

void stampante(QPainter &p)
{
    riempi(p, Qt::white);
    // The paper going in is drawn before the body, so only its top shows. The paper coming out is
    // drawn after, so it lies in front.
    p.drawRect(QRectF(6.5, 2.5, 11, 7));  // paper going in
    riempi(p, QColor(150, 150, 158));
    p.drawRoundedRect(QRectF(2.5, 8.5, 19, 9), 1.5, 1.5);  // body
    riempi(p, Qt::white);
    p.drawRect(QRectF(6.5, 13.5, 11, 8));  // paper coming out
    p.setPen(tratto(QColor(120, 120, 130)));
    p.drawLine(QPointF(8.5, 16.5), QPointF(15.5, 16.5));
    p.drawLine(QPointF(8.5, 18.5), QPointF(15.5, 18.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 200, 60));
    p.drawEllipse(QPointF(18.5, 11), 1.1, 1.1);  // lamp
}

// Draws a head of radius `testa` whose top is at `top`, over the upper half of an ellipse
// 3.2·testa wide. For testa 2.5 and top 3.5, the head spans y 3.5 to 8.5 and the shoulders are 8
// wide, from y 9 to 15.4.
void persona(QPainter &p, qreal x, qreal top, qreal testa, const QColor &c)
{
    riempi(p, c, QColor(25, 35, 70));
    const qreal spalle = testa * 3.2;
    p.drawChord(QRectF(x - spalle / 2, top + testa * 2 + 0.5, spalle, spalle * 1.6), 0, 180 * 16);
    p.drawEllipse(QPointF(x, top + testa), testa, testa);
}

void gruppo(QPainter &p)
{
    persona(p, 6.5, 3.5, 2.5, QColor(120, 150, 200));
    persona(p, 17.5, 3.5, 2.5, QColor(120, 150, 200));
    // The middle figure is drawn last, larger and lower, so it covers the inner edges of the other
    // two.
    persona(p, 12, 6.5, 3, QColor(45, 90, 175));
}

void barre(QPainter &p)
{
    assi(p);
    const struct {
        qreal x, top;
        QColor c;
    } colonne[] = {{5.5, 12.5, QColor(215, 70, 60)},
                   {10.5, 5.5, QColor(60, 110, 205)},
                   {15.5, 9.5, QColor(40, 160, 80)}};
    for (const auto &b : colonne) {
        riempi(p, b.c);
        // The height 20.5 - top makes every bar end on the x axis; top 5.5 gives a bar 15 units
        // tall.
        p.drawRect(QRectF(b.x, b.top, 4, 20.5 - b.top));
    }
}

void foglio(QPainter &p)
{
    const QColor verde(25, 105, 55);
    riempi(p, Qt::white, verde);
    p.drawRect(QRectF(2.5, 3.5, 19, 17));
    // The fills are inset half a unit from the outline, like the card's band, so the grid lines
    // drawn after them stay on top.
    p.fillRect(QRectF(3, 4, 18, 3.5), QColor(60, 165, 95));     // heading row
    p.fillRect(QRectF(3, 7.5, 4.5, 12.5), QColor(200, 235, 210)); // first column
    p.setPen(tratto(verde));
    for (qreal x : {7.5, 12.5, 17.0})
        p.drawLine(QPointF(x, 3.5), QPointF(x, 20.5));
    for (qreal y : {7.5, 11.5, 15.5})
        p.drawLine(QPointF(2.5, y), QPointF(21.5, y));
}

void marchio(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(18, 52, 120));
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 4, 4);
    // Square caps and miter joins, unlike tratto, keep the letter's corners sharp.
    QPen n(Qt::yellow, 2.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    p.setPen(n);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(7, 17.5), QPointF(7, 6.5), QPointF(17, 17.5), QPointF(17, 6.5)}));
}

QPixmap disegna(ToolIcon which, int side)
{
    QPixmap pm(side, side);
    // A newly made QPixmap holds undefined pixels, so it is cleared to transparent before
    // painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // At side 48 the factor is 2: grid point (12,12) lands on pixel (24,24), and a 1-unit pen
    // becomes 2 pixels wide.
    p.scale(qreal(side) / kGriglia, qreal(side) / kGriglia);
    // With no default case, a value outside the listed ones leaves the pixmap fully transparent.
    switch (which) {
    case ToolIcon::Premises: casa(p); break;
    case ToolIcon::Card: tessera(p); break;
    case ToolIcon::Publications: libro(p); break;
    case ToolIcon::Materials: scatola(p); break;
    case ToolIcon::StructureHistory: andamento(p); break;
    case ToolIcon::Delete: cestino(p); break;
    case ToolIcon::MassChange: matita(p); break;
    case ToolIcon::Print: stampante(p); break;
    case ToolIcon::Census: gruppo(p); break;
    case ToolIcon::Statistics: barre(p); break;
    case ToolIcon::Spreadsheet: foglio(p); break;
    case ToolIcon::Logo: marchio(p); break;
    }
    return pm;
}

}  // namespace

QIcon toolIcon(ToolIcon which)
{
    QIcon icon;
    icon.addPixmap(disegna(which, kGriglia));
    // Both sizes go into one icon; QIcon picks the pixmap closest to the size asked for.
    icon.addPixmap(disegna(which, 2 * kGriglia));
    return icon;
}

}  // namespace vb
