/*
 * Converts between twips and pixels from the primary screen's logical dpi, shows the wait cursor,
 * and yields to the event loop at a paced rate. It also guards commands against re-entry while
 * disabling their controls, and manages the Italian locale and Qt's translations.
 * prepareItalianEnvironment saves the user's LC_ALL, LANG and LC_TIME once before changing them.
 * UserEnvironmentScope puts those saved values back while it lives and restores the program's own
 * values when destroyed. Beep counts its calls for tests.
 */
#include "platform/forms/forms_util.h"

#include <QAction>
#include <QApplication>

#include <clocale>
#include <QCursor>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QTranslator>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <cmath>

#include "platform/runtime/files.h"

namespace vb {

namespace {
double screenDpiX()
{
    QScreen *s = QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchX() : 96.0;
}
double screenDpiY()
{
    QScreen *s = QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchY() : 96.0;
}
// Twips per pixel, rounded and at least 1: 96 dpi gives 1440/96 = 15, 120 dpi gives 12, and 2000
// dpi gives 0.72, clamped to 1. A zero or negative dpi falls back to 15.
int perPixel(double dpi) { return dpi > 0 ? std::max(1, static_cast<int>(std::lround(1440.0 / dpi))) : 15; }
int g_beeps = 0;
}

// The divisor is the rounded twips per pixel, so 1000 twips at 96 dpi gives 1000/15 = 66.7, which
// rounds to 67.
int twipsToPixels(double twips, double dpi) { return static_cast<int>(std::lround(twips / perPixel(dpi))); }
int pixelsToTwips(double pixels, double dpi) { return static_cast<int>(std::lround(pixels * perPixel(dpi))); }

int TwipsPerPixelX() { return perPixel(screenDpiX()); }
int TwipsPerPixelY() { return perPixel(screenDpiY()); }
int twipsToPixelsX(double twips) { return twipsToPixels(twips, screenDpiX()); }
int twipsToPixelsY(double twips) { return twipsToPixels(twips, screenDpiY()); }
int pixelsToTwipsX(double pixels) { return pixelsToTwips(pixels, screenDpiX()); }
int pixelsToTwipsY(double pixels) { return pixelsToTwips(pixels, screenDpiY()); }

HourGlass::HourGlass(QWidget *window) : m_window(window), m_override(window == nullptr)
{
    if (window) {
        // Without WA_SetCursor the window was inheriting its pointer, so the destructor unsets it
        // instead of fixing the shape it happened to show.
        m_hadCursor = window->testAttribute(Qt::WA_SetCursor);
        m_shape = window->cursor().shape();
        window->setCursor(Qt::WaitCursor);
    } else {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

HourGlass::~HourGlass()
{
    if (m_override) {
        QGuiApplication::restoreOverrideCursor();
    } else if (m_window) {
        if (m_hadCursor)
            m_window->setCursor(static_cast<Qt::CursorShape>(m_shape));
        else
            m_window->unsetCursor();
    }
}

void setForeColor(QWidget *control, const QColor &color)
{
    QPalette p = control->palette();
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    p.setColor(QPalette::WindowText, color);
    control->setPalette(p);
}

void setHourGlass(QWidget *window, bool busy)
{
    if (!window)
        return;
    if (busy)
        window->setCursor(Qt::WaitCursor);
    else
        window->unsetCursor();
}

void DoEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void ShowForAMoment(QWidget *widget, int ms)
{
    if (widget && widget->isVisible())
        widget->repaint();
    // User input is excluded so a click cannot run a handler during the pause; sync() pushes the
    // painted picture to the display before the thread sleeps.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QApplication::sync();
    Sleep(ms);
}

Cadence::Cadence(int ms) : m_ms(ms) {}

bool Cadence::due()
{
    // A clock never started is invalid, so the first call is due. With m_ms 50, an elapsed 30
    // answers false, while 50 answers true and restarts the clock.
    if (m_clock.isValid() && m_clock.elapsed() < m_ms)
        return false;
    m_clock.start();
    return true;
}

bool Cadence::yield()
{
    if (!due())
        return false;
    DoEvents();
    return true;
}

namespace {
QTranslator *g_qtTranslator = nullptr;
}

void useItalianLocale()
{
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
}

namespace {
// The locale variables as the user set them, before prepareItalianEnvironment() changed them.
struct VariabileUtente {
    const char *nome;
    bool impostata = false;
    QByteArray valore;
};
struct AmbienteUtente {
    bool salvato = false;
    // The constructor and destructor of UserEnvironmentScope walk these three entries by index, in
    // this order.
    VariabileUtente variabili[3] = {{"LC_ALL"}, {"LANG"}, {"LC_TIME"}};
};
AmbienteUtente &ambienteUtente()
{
    static AmbienteUtente a;
    return a;
}
void metti(const char *nome, bool impostata, const QByteArray &valore)
{
    if (impostata)
        qputenv(nome, valore);
    else
        qunsetenv(nome);
}
}  // namespace

UserEnvironmentScope::UserEnvironmentScope()
{
    AmbienteUtente &a = ambienteUtente();
    // Before prepareItalianEnvironment() nothing differs from the user's values, so the scope
    // stays inactive and its destructor does nothing.
    if (!a.salvato)
        return;
    m_active = true;
    for (int i = 0; i < 3; ++i) {
        const char *nome = a.variabili[i].nome;
        // The program's current values are kept so the destructor can put them back.
        m_program[i] = {qEnvironmentVariableIsSet(nome), qgetenv(nome)};
        metti(nome, a.variabili[i].impostata, a.variabili[i].valore);
    }
}

UserEnvironmentScope::~UserEnvironmentScope()
{
    if (!m_active)
        return;
    AmbienteUtente &a = ambienteUtente();
    for (int i = 0; i < 3; ++i)
        metti(a.variabili[i].nome, m_program[i].first, m_program[i].second);
}

void prepareItalianEnvironment()
{
    AmbienteUtente &a = ambienteUtente();
    // Only the first call saves, so a second call does not record the already changed values as
    // the user's.
    if (!a.salvato) {
        for (VariabileUtente &v : a.variabili) {
            v.impostata = qEnvironmentVariableIsSet(v.nome);
            v.valore = qgetenv(v.nome);
        }
        a.salvato = true;
    }
    // LC_ALL would override the time locale: its value becomes the general one.
    if (qEnvironmentVariableIsSet("LC_ALL")) {
        const QByteArray tutto = qgetenv("LC_ALL");
        // For example, LC_ALL=de_DE.UTF-8 becomes LANG, keeping the general locale while letting
        // LC_TIME take effect; an empty LC_ALL is removed and LANG is left alone.
        if (!tutto.isEmpty())
            qputenv("LANG", tutto);
        qunsetenv("LC_ALL");
    }
    qputenv("LC_TIME", "it_IT.UTF-8");
}

void keepCNumbers()
{
    std::setlocale(LC_NUMERIC, "C");
}

bool installQtTranslations(const QString &folder)
{
    // Qt's own folder first (its catalogue matches the running library), then the copy the program ships
    // in its folder's "translations".
    const QStringList where = folder.isEmpty()
                                  ? QStringList{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                                vb::AppFile(QStringLiteral("translations"))}
                                  : QStringList{folder};
    // The parent is the application, so a loaded translator lives until removed; one that loads
    // nothing is deleted below.
    auto *translator = new QTranslator(QCoreApplication::instance());
    bool trovato = false;
    for (const QString &cartella : where)
        if ((trovato = translator->load(QStringLiteral("qtbase_it"), cartella)))
            break;
    if (!trovato) {
        delete translator;
        return false;
    }
    // The previous translator is removed only after the new one has loaded, so a failure leaves it
    // in place.
    removeQtTranslations();
    QCoreApplication::installTranslator(translator);
    g_qtTranslator = translator;
    return true;
}

void removeQtTranslations()
{
    if (!g_qtTranslator)
        return;
    QCoreApplication::removeTranslator(g_qtTranslator);
    delete g_qtTranslator;
    g_qtTranslator = nullptr;
}

// Only a guard that finds the flag false owns it; a nested guard changes nothing and restores
// nothing.
ReentryGuard::ReentryGuard(bool &busy) : m_busy(busy), m_owner(!busy)
{
    if (m_owner)
        m_busy = true;
}

ReentryGuard::~ReentryGuard()
{
    if (!m_owner)
        return;
    // Each item gets back its recorded state rather than being enabled, and any item deleted
    // meanwhile is skipped through its QPointer.
    for (auto &[w, enabled] : m_widgets)
        if (w)
            w->setEnabled(enabled);
    for (auto &[a, enabled] : m_actions)
        if (a)
            a->setEnabled(enabled);
    m_busy = false;
}

ReentryGuard &ReentryGuard::disable(QWidget *control)
{
    if (m_owner && control) {
        m_widgets.append({QPointer<QWidget>(control), control->isEnabled()});
        control->setEnabled(false);
    }
    return *this;
}

ReentryGuard &ReentryGuard::disable(QAction *item)
{
    if (m_owner && item) {
        m_actions.append({QPointer<QAction>(item), item->isEnabled()});
        item->setEnabled(false);
    }
    return *this;
}

void Beep()
{
    ++g_beeps;
    QApplication::beep();
}

int beepCount() { return g_beeps; }

void Sleep(int ms)
{
    // Pending non-input events run even when ms is zero or negative; the sleep then blocks the
    // whole thread.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

}  // namespace vb
