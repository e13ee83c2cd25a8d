/*
 * Shows the start-up splash, a picture drawn once in code with labels and a bar laid over it.
 * Form_Load stores the program folder setting, shows the program file's date, opens sound.wav and
 * sets the bar's maximum. Each of these steps is wrapped in its own tryStep. Form_Activate plays
 * the sound and starts the 50 ms timer. Each tick moves the bar, by the sound's position when a
 * sound plays and by steps of 20 otherwise. fine stops the timer, shows the main window and
 * unloads the splash.
 */
#include "shell/about.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>

#include "platform/runtime/dates.h"
#include "platform/runtime/files.h"
#include "platform/forms/forms_util.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/vb.h"
#include "shell/Main.h"

namespace {

// The splash picture: a blue gradient with the program's name.
QPixmap disegnaSplash(const QSize &size)
{
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(18, 52, 120));
    g.setColorAt(1, QColor(90, 150, 215));
    p.fillRect(pixmap.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(255, 255, 255, 40));
    // Faint circles centred 60 pixels left of the right edge. Their radii are 40, 80, … and stay
    // below the width, so the 480-wide splash gets 11 circles.
    for (int r = 40; r < size.width(); r += 40)
        p.drawEllipse(QPoint(size.width() - 60, 40), r, r);
    QFont titolo(QStringLiteral("Arial"), 48, QFont::Bold);
    p.setFont(titolo);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 70, size.width(), 80), Qt::AlignCenter, QStringLiteral("NUVE"));
    QFont sotto(QStringLiteral("Arial"), 12);
    p.setFont(sotto);
    p.drawText(QRect(0, 145, size.width(), 26), Qt::AlignCenter, QStringLiteral("Programma di Gestione Schede"));
    return pixmap;
}

}  // namespace

about::about()
{
    setObjectName(QStringLiteral("about"));
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setFixedSize(480, 300);
    // Drawn once at the fixed size; paintEvent only copies it to the window.
    m_picture = disegnaSplash(size());

    Shape1 = new QFrame(this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setFrameShape(QFrame::Box);
    Shape1->setStyleSheet(QStringLiteral("color: white;"));
    Shape1->setGeometry(8, 8, width() - 16, height() - 16);

    Label3 = new QLabel(QStringLiteral("3.0"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setStyleSheet(QStringLiteral("color: white; font: bold 14pt Arial;"));
    Label3->setGeometry(20, 174, width() - 40, 26);
    Label3->setAlignment(Qt::AlignCenter);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setStyleSheet(QStringLiteral("color: white;"));
    Label1->setGeometry(20, 204, width() - 40, 20);
    Label1->setAlignment(Qt::AlignCenter);

    Vai = new QProgressBar(this);
    Vai->setObjectName(QStringLiteral("Vai"));
    Vai->setTextVisible(false);
    Vai->setRange(0, 100);
    Vai->setValue(0);
    // The bar runs from x = 20 to 410. Label2 sits at 416 to 460 and leaves a 20-pixel margin on
    // the right.
    Vai->setGeometry(20, 242, width() - 90, 20);

    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setStyleSheet(QStringLiteral("color: white;"));
    Label2->setGeometry(width() - 64, 242, 44, 20);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(50);
    connect(Timer1, &QTimer::timeout, this, &about::Timer1_Timer);

    MMControl1 = new vb::Sound(this);
    MMControl1->setObjectName(QStringLiteral("MMControl1"));
}

void about::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter(this).drawPixmap(0, 0, m_picture);
}

void about::Form_Load()
{
    // Stores the program folder under NUVE / Percorsi / Path_PRG.
    tryStep([] { vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"), vb::AppPath()); });
    tryStep([this] { vb::centreOnScreen(this); });
    tryStep([this] {
        Label1->setText(QString());
        // The program's own file in the program folder.
        const QString programma = vb::AppFile(QFileInfo(vb::ProgramFile()).fileName());
        Label1->setText(vb::GeneralDate(vb::FileDateTime(programma)));
    });
    tryStep([this] { MMControl1->open(vb::AppFile(QStringLiteral("sound.wav"))); });
    m_lunghezza = 0;
    // Left at 0 when no sound opened, which selects the silent stepping in Timer1_Timer.
    tryStep([this] { m_lunghezza = static_cast<qint32>(MMControl1->length()); });
    // With a sound, the bar counts its milliseconds. Without one it runs to 100 in five silent
    // ticks of 20.
    tryStep([this] { Vai->setMaximum(m_lunghezza < 1 ? 100 : m_lunghezza); });
}

void about::Form_Activate()
{
    tryStep([] { vb::DoEvents(); });
    tryStep([this] { MMControl1->play(); });
    Timer1->start();
}

void about::Timer1_Timer()
{
    tryStep([this] {
        if (m_lunghezza > 0) {
            const qint64 posizione = MMControl1->position();
            Vai->setValue(static_cast<int>(posizione));
            Label2->setText(QString::number(Vai->value()));
            // The splash ends when the sound's position reaches its length.
            if (MMControl1->length() == posizione) {
                fine();
                return;
            }
            ++m_contatore;
            // One second without the sound starting: the following ticks run silent.
            if (posizione < 1 && m_contatore == 20)
                m_lunghezza = 0;
            return;
        }
        // Silent mode with no sound at all gives 20, 40, 60, 80, 100, so fine comes on the fifth
        // tick, 250 ms after the start.
        m_contatore += 20;
        Vai->setValue(m_contatore);
        Label2->setText(QString::number(Vai->value()));
        if (m_contatore >= 100)
            fine();
    });
}

void about::fine()
{
    Timer1->setInterval(0);
    Timer1->stop();
    // The main window is shown before the splash unloads.
    Main::instance().Show();
    Unload();
}
