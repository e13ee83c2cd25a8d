/*
 * Runs the about box: the constructor builds a hidden list of lines, the plate label, a caption,
 * the ">>>" button and two timers, and Form_Load fills the list and starts the timers. Timer1
 * moves the plate to a random spot every 500 ms, while Timer2 steps to the next line and asks for
 * a repaint. paintEvent then draws the splash picture with that line over it in two colours, and
 * the button unloads the form.
 */
#include "shell/About1.h"

#include <QDateTime>
#include <QPainter>

#include <cmath>

#include "platform/forms/forms_util.h"
#include "shell/about.h"

namespace {

// The moving picture: the program's name on a small plate, 68 x 18 pixels.
QPixmap disegnaTarga()
{
    QPixmap pixmap(68, 18);
    pixmap.fill(QColor(18, 52, 120));
    QPainter p(&pixmap);
    p.setPen(Qt::yellow);
    p.setFont(QFont(QStringLiteral("Arial"), 9, QFont::Bold));
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("NUVE"));
    return pixmap;
}

QFont fontRighe()
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(32);
    f.setBold(true);
    return f;
}

}  // namespace

About1::About1()
{
    setObjectName(QStringLiteral("About1"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(640, 400);

    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->hide();

    NUVEp = new QLabel(this);
    NUVEp->setObjectName(QStringLiteral("NUVEp"));
    NUVEp->setPixmap(disegnaTarga());
    NUVEp->setGeometry(20, 240, 68, 18);

    Label1 = new QLabel(QStringLiteral("Realizzato dai volontari dei consigli"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setStyleSheet(QStringLiteral("color: white;"));
    Label1->setGeometry(16, height() - 40, width() - 140, 24);

    Command1 = new QPushButton(QStringLiteral(">>>"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(width() - 110, height() - 44, 94, 30);
    connect(Command1, &QPushButton::clicked, this, &About1::Command1_Click);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &About1::Timer1_Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(1000);
    connect(Timer2, &QTimer::timeout, this, &About1::Timer2_Timer);
}

void About1::Form_Load()
{
    vb::centreOnScreen(this);

    // The splash's picture; the splash is loaded for it (its load steps run) but never shown.
    const bool splashAttivo = about::isLoaded();
    // splashAttivo was read before instance(), which loads the splash, so the unload below drops
    // only a splash that this call loaded.
    m_sfondo = about::instance().Picture();
    if (!splashAttivo)
        about::unload();

    List1->addItems({
        QStringLiteral("Organizzazione dei Consigli"),
        QStringLiteral("NUVE ver 3.0"),
        QStringLiteral("Insieme si cresce"),
        QStringLiteral("Ensemble on grandit"),
        QStringLiteral("Juntos se crece"),
        QStringLiteral("Together we grow"),
    });
    Timer1->start();
    Timer2->start();
}

void About1::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter p(this);
    p.drawPixmap(rect(), m_sfondo);
    if (m_riga.isEmpty())
        return;
    p.setFont(fontRighe());
    const QFontMetricsF metriche(p.font());
    // The line is centred across the form, and y is its top, so the baseline sits at y plus the
    // ascent.
    const double x = (width() - metriche.horizontalAdvance(m_riga)) / 2.0;
    const double y = 300.0 / vb::TwipsPerPixelY();  // 300 twips
    const double dx = 10.0 / vb::TwipsPerPixelX();  // the red copy 10 twips right and down
    const double dy = 10.0 / vb::TwipsPerPixelY();
    p.setPen(QColor(0, 0, 255));
    p.drawText(QPointF(x, y + metriche.ascent()), m_riga);
    // Drawn second, the red copy lies over the blue one, which shows only as an edge up and to the
    // left.
    p.setPen(QColor(255, 0, 0));
    p.drawText(QPointF(x + dx, y + dy + metriche.ascent()), m_riga);
}

void About1::Timer1_Timer()
{
    // The generator is reseeded from the clock on each tick, so two ticks in one millisecond land
    // on the same spot.
    m_caso.seed(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));
    const double r1 = m_caso.generateDouble();
    const double r2 = m_caso.generateDouble();
    const int altezza = vb::pixelsToTwipsY(height());
    const int larghezza = vb::pixelsToTwipsX(width());
    // Positions run in twips from 1 to the size minus 999. With a 6000-twip height and r1 = 0.5,
    // top is floor(5000 × 0.5 + 1) = 2501.
    const int top = static_cast<int>(std::floor((altezza - 1000) * r1 + 1));
    const int left = static_cast<int>(std::floor((larghezza - 1000) * r2 + 1));
    NUVEp->move(vb::twipsToPixelsX(left), vb::twipsToPixelsY(top));
}

void About1::Timer2_Timer()
{
    // Only the first tick comes after 1 s; from here on the line changes every 4 s.
    Timer2->setInterval(4000);
    m_riga.clear();
    const int corrente = List1->currentRow();
    // No current row (-1, on the first tick) or the last row gives row 0. With six lines, row 5
    // wraps to 0 and row 2 goes to 3.
    const int prossima = (corrente < 0 || corrente >= List1->count() - 1) ? 0 : corrente + 1;
    List1->setCurrentRow(prossima);
    if (QListWidgetItem *item = List1->item(prossima))
        m_riga = item->text();
    update();
}

void About1::Command1_Click() { Unload(); }
