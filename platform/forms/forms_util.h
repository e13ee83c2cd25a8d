#pragma once
// Small services of the forms runtime (namespace `vb`): twips and pixels, the hourglass pointer, yielding
// to the event loop inside long commands without re-entering them, the beep and pauses.
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QByteArray>
#include <QString>

#include <utility>

class QAction;
class QColor;
class QWidget;

namespace vb {

// Twips: 1440 to the inch. Pixels follow the screen's logical resolution (15 twips a pixel at 96 dpi).
int TwipsPerPixelX();
int TwipsPerPixelY();
int twipsToPixelsX(double twips);
int twipsToPixelsY(double twips);
int pixelsToTwipsX(double pixels);
int pixelsToTwipsY(double pixels);
// The same at a given resolution in dots per inch.
int twipsToPixels(double twips, double dpi);
int pixelsToTwips(double pixels, double dpi);

// The hourglass pointer while the object lives: over one window, or over the whole program when no
// window is given. The pointer in force before comes back at the end.
class HourGlass
{
public:
    explicit HourGlass(QWidget *window = nullptr);
    ~HourGlass();
    HourGlass(const HourGlass &) = delete;
    HourGlass &operator=(const HourGlass &) = delete;

private:
    QPointer<QWidget> m_window;
    bool m_override;
    bool m_hadCursor = false;
    int m_shape = 0;
};

// Sets a window's pointer to the hourglass or back to the default, for commands that set it in one
// handler and reset it in another.
void setHourGlass(QWidget *window, bool busy);

// A control's ForeColor: the colour of its text, as a box (Text), a button (ButtonText) or a label
// (WindowText) draws it.
void setForeColor(QWidget *control, const QColor &color);

// Lets the pending window events run (repaints, clicks, timers).
void DoEvents();

// Paces the repaints and yields of a long loop: due() answers true at its first call and then each time
// at least `ms` milliseconds have passed since its last true answer. A loop over many rows updates its
// bar or caption and yields only when due, so the rows do not wait on the screen.
class Cadence
{
public:
    explicit Cadence(int ms = 50);
    bool due();
    // DoEvents() when due; answers whether it yielded.
    bool yield();

private:
    QElapsedTimer m_clock;
    int m_ms;
};

// The program speaks Italian: dates, month and day names and numbers shown by Qt's widgets and
// dialogs follow the Italian locale whatever the machine's locale (the formats the program fixes
// itself, such as dd/mm/yyyy, are not touched).
void useItalianLocale();
// Called before the application object exists: Qt's own dialogs (the file dialog's dates) take month
// and day names from the environment's time locale, which becomes Italian; the rest of the
// environment's locale is left as it is.
void prepareItalianEnvironment();
// While it lives, the process's locale variables are the user's own again, as they were before
// prepareItalianEnvironment(): every program the program starts (the installer, a new copy of itself,
// the opener of a workbook) gets the user's environment, not the program's Italian time locale.
class UserEnvironmentScope
{
public:
    UserEnvironmentScope();
    ~UserEnvironmentScope();
    UserEnvironmentScope(const UserEnvironmentScope &) = delete;
    UserEnvironmentScope &operator=(const UserEnvironmentScope &) = delete;

private:
    bool m_active = false;
    std::pair<bool, QByteArray> m_program[3];
};
// Called once the application object exists: numbers written by C functions (the workbook writer's)
// keep the point as decimal separator whatever the locale.
void keepCNumbers();

// Loads Qt's own Italian texts (buttons of the message boxes, the file dialogs) from `folder`, by default
// the folder of Qt's translations or else the copy in the program folder's "translations"; false, and
// nothing changed, when the file is not there.
bool installQtTranslations(const QString &folder = QString());
void removeQtTranslations();

// Keeps a command that yields to the event loop from being run again meanwhile. The first guard over a
// flag owns it (converts to true) until it is destroyed; a second guard over the same flag while the first
// lives converts to false, and the command returns at once. The guard also disables the controls and menu
// items given to disable() and gives each its former state back at the end.
//
//     ReentryGuard guard(m_searching);
//     if (!guard)
//         return;
//     guard.disable(Command1).disable(m_t11);
class ReentryGuard
{
public:
    explicit ReentryGuard(bool &busy);
    ~ReentryGuard();
    ReentryGuard(const ReentryGuard &) = delete;
    ReentryGuard &operator=(const ReentryGuard &) = delete;

    explicit operator bool() const { return m_owner; }
    ReentryGuard &disable(QWidget *control);
    ReentryGuard &disable(QAction *item);

private:
    bool &m_busy;
    bool m_owner;
    QList<QPair<QPointer<QWidget>, bool>> m_widgets;
    QList<QPair<QPointer<QAction>, bool>> m_actions;
};

// The system beep.
void Beep();
// Number of beeps since the program started (test hook).
int beepCount();

// Pauses the program for `ms` milliseconds after letting pending repaints run; clicks and keys wait.
void Sleep(int ms);
// Paints the widget at once, hands the picture to the screen and keeps it there for ms: a text shown
// for a moment (a red "ERRORE!!!") is seen even though the program then waits.
void ShowForAMoment(QWidget *widget, int ms);

}  // namespace vb
