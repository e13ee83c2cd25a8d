#include "platform/forms/archivewait.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/db/db.h"
#include "platform/forms/msgbox.h"

namespace vb {

namespace {

QPointer<QDialog> g_window;
QPointer<QLabel> g_next;  // what follows the wait
bool g_stopped = false;

// The code that waited: the level of the event loop it ran from (QThread::loopLevel when the wait
// began; 0 outside any), and whether it has returned to that loop since the wait ended.
int g_level = 0;
bool g_back = true;
// The program's own commands that close or replace the archive under way (OwnArchiveWork).
int g_ownWork = 0;

// Work put off until the wait is over (afterArchiveWait), in the order asked.
struct Afterwards {
    QPointer<QObject> context;
    QString what;  // "" for the keys typed during the wait
    std::function<void()> action;
    QPointer<QWidget> modal;  // the modal window up when it was asked (a register): it runs under it
};
std::vector<Afterwards> g_afterwards;
// The modal window that was up when the wait began (a register writing its row), if any.
QPointer<QWidget> g_modalAtStart;

// A modal window opened while the wait lasts, above the waiting one (a message given by code that ran
// during the wait): the user must be able to answer it.
bool inNestedModal(const QObject *o)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!o || !modal || modal == g_window || modal == g_modalAtStart)
        return false;
    if (o->isWidgetType()) {
        const auto *w = static_cast<const QWidget *>(o);
        return w == modal || modal->isAncestorOf(w);
    }
    return o->isWindowType() && static_cast<const QWindow *>(o) == modal->windowHandle();
}

bool inWindow(const QObject *o)
{
    if (!g_window || !o)
        return false;
    if (o->isWidgetType()) {
        const auto *w = static_cast<const QWidget *>(o);
        return w == g_window || g_window->isAncestorOf(w);
    }
    return o->isWindowType() && static_cast<const QWindow *>(o) == g_window->windowHandle();
}

// The keys typed while the wait lasts, kept for the control that had the focus when it began; the
// clicks outside the waiting window, dropped. Esc in the window goes to it (it stops the wait).
// Where the cursor stood in the text box that had the focus when the wait began.
struct Where {
    bool kept = false;
    QString text;
    int position = 0, anchor = 0;

    void take(QWidget *w)
    {
        if (auto *line = qobject_cast<QLineEdit *>(w)) {
            kept = true;
            text = line->text();
            position = line->cursorPosition();
            anchor = line->hasSelectedText() ? (line->selectionStart() == position ? line->selectionEnd()
                                                                                   : line->selectionStart())
                                             : position;
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
            kept = true;
            text = plain->toPlainText();
            position = plain->textCursor().position();
            anchor = plain->textCursor().anchor();
        }
    }
    // Back where it stood, when the box holds the same text (a card shown again after its save): the
    // focus coming back from the waiting window may have selected the whole text meanwhile.
    void putBack(QWidget *w) const
    {
        if (!kept)
            return;
        if (auto *line = qobject_cast<QLineEdit *>(w); line && line->text() == text) {
            line->setCursorPosition(anchor);
            line->cursorForward(true, position - anchor);
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(w); plain && plain->toPlainText() == text) {
            QTextCursor c = plain->textCursor();
            c.setPosition(anchor);
            c.setPosition(position, QTextCursor::KeepAnchor);
            plain->setTextCursor(c);
        }
    }
};

class Typing : public QObject
{
public:
    QPointer<QWidget> focus;
    Where where;
    std::vector<std::unique_ptr<QEvent>> keys;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (inNestedModal(o))
            return false;
        switch (e->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto *k = static_cast<const QKeyEvent *>(e);
            if (inWindow(o) && k->key() == Qt::Key_Escape)
                return false;
            if (e->type() == QEvent::ShortcutOverride) {
                e->accept();  // a key to keep, not a shortcut to run
                return true;
            }
            keys.emplace_back(e->clone());
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            return !inWindow(o);
        default:
            return false;
        }
    }
};
Typing *g_typing = nullptr;

using Keys = std::shared_ptr<std::vector<std::unique_ptr<QEvent>>>;

void lookAgain(int ms = 50);

// A step of the kept keys that must wait for the window to become active, looked at again a little
// later: as the event loop turns (or, outside any, by a timer), never inside other code's DoEvents where
// the timer fires, and under the modal window up when the keys were kept.
void retryLater(QPointer<QWidget> focus, QPointer<QWidget> modal, std::function<void()> step)
{
    QTimer::singleShot(50, qApp, [focus, modal, step = std::move(step)] {
        if (!focus)
            return;
        g_afterwards.push_back({focus.data(), QString(), step, modal});
        lookAgain();
    });
}

// Lets what the last step set going run to its end before the next one: the card shown again after its
// save, a move of the focus that Enter puts off (vb::SendTabLater), the selection a box makes of its
// text on taking the focus in a queued call of its own, and whatever these queue in turn. The user's own
// keys and clicks meanwhile wait for after.
void settle()
{
    QAbstractEventDispatcher *events = QAbstractEventDispatcher::instance();
    for (int i = 0; i < 100 && events->processEvents(QEventLoop::ExcludeUserInputEvents); ++i) {
    }
}

// Whether the window of `focus` is the active one, asking for it when not (the desktop may take a while:
// `tries` counts the looks left). A hidden control, or one whose window never became active, takes the
// keys all the same.
bool activeFor(QWidget *focus, int &tries)
{
    QWidget *window = focus->window();
    if (!focus->isVisible() || QApplication::activeWindow() == window || tries <= 0)
        return true;
    window->activateWindow();
    settle();
    if (QApplication::activeWindow() == window)
        return true;
    --tries;
    return false;
}

// One key after the other, each to the control that has the focus in that window once everything the
// keys before it set going has run (Enter or Tab moves on to the next box, which selects its text, as it
// would have): the window that had the focus active again if something else took it meanwhile.
void typeNext(QPointer<QWidget> focus, QPointer<QWidget> modal, Keys keys, size_t next, int tries)
{
    while (focus && next < keys->size()) {
        if (!activeFor(focus, tries)) {
            retryLater(focus, modal, [focus, modal, keys, next, tries] { typeNext(focus, modal, keys, next, tries); });
            return;
        }
        QWidget *now = QApplication::focusWidget();
        QWidget *target = now && now->window() == focus->window() ? now : focus.data();
        const std::unique_ptr<QEvent> key = std::move((*keys)[next++]);
        QCoreApplication::sendEvent(target, key.get());
        settle();
    }
}

// The keys typed during the wait handed to the control that had the focus, once what the code that
// waited set going has run, its window has the focus again (its own focus handlers run first) and its
// cursor is back where it stood.
void typeInto(QPointer<QWidget> focus, QPointer<QWidget> modal, Keys keys, Where where, int tries)
{
    settle();
    if (!focus)
        return;
    if (!activeFor(focus, tries)) {
        retryLater(focus, modal, [focus, modal, keys, where, tries] { typeInto(focus, modal, keys, where, tries); });
        return;
    }
    if (focus->isVisible() && QApplication::focusWidget() != focus) {
        focus->setFocus(Qt::OtherFocusReason);
        settle();
    }
    if (!focus)
        return;
    where.putBack(focus);
    typeNext(focus, modal, keys, 0, tries);
}

void showNext()
{
    if (!g_next)
        return;
    QStringList lines;
    for (const Afterwards &a : g_afterwards)
        if (!a.what.isEmpty() && a.context && !lines.contains(a.what))
            lines << a.what;
    g_next->setText(lines.isEmpty() ? QString()
                                    : QStringLiteral("Finita l'attesa: ") + lines.join(QStringLiteral("; ")) + u'.');
    g_next->setVisible(!lines.isEmpty());
}

int loopLevel() { return QThread::currentThread()->loopLevel(); }

// The code that waited has returned to the event loop it ran from: that loop has turned since, or has
// ended (the code returned with it).
bool returned() { return g_back || loopLevel() < g_level; }

// Runs what was put off, once the wait is over (no wait lasts and the code that waited has returned)
// and no modal window is up but the one that was up when it was asked. `turn`: an event loop is about
// to wait for events, nothing but it runs. Inside an event loop only such a turn runs it, never a timer
// that may fire in the middle of other code (its DoEvents); outside any (level 0: code called straight,
// as the tests do) there is no turn to wait for, and the first turn of events runs it.
void runAfterwards(bool turn)
{
    if (g_afterwards.empty() || db::waitingForArchive() || !returned() || (!turn && loopLevel() > 0)) {
        lookAgain();
        return;
    }
    QWidget *modal = QApplication::activeModalWidget();
    std::vector<Afterwards> due, later;
    for (Afterwards &a : g_afterwards)
        (!modal || modal == a.modal ? due : later).push_back(std::move(a));
    g_afterwards.swap(later);
    for (Afterwards &a : due)
        if (a.context)
            a.action();
    lookAgain();
}

// Outside any event loop nothing tells its turns: a timer looks again a little later (one at a time).
bool g_looking = false;
void lookAgain(int ms)
{
    if (g_looking || g_afterwards.empty() || loopLevel() != 0)
        return;
    g_looking = true;
    QTimer::singleShot(ms, qApp, [] {
        g_looking = false;
        runAfterwards(false);
    });
}

// An event loop is about to wait for events: the code it ran has returned to it, and so has any code of
// a loop inside it.
void loopTurns()
{
    if (!g_back && !db::waitingForArchive() && loopLevel() <= g_level)
        g_back = true;
    if (!g_afterwards.empty())
        runAfterwards(true);
}

QDialog *create(const QString &archive)
{
    // Above every window of the program, the card kept on top included: a wait nobody sees cannot be
    // stopped.
    auto *w = new QDialog(QApplication::activeWindow(),
                          Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    w->setObjectName(QStringLiteral("AttesaArchivio"));
    w->setWindowTitle(programTitle());
    w->setWindowModality(Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(w);
    auto *text = new QLabel(QStringLiteral("L'archivio è in uso da un'altra copia del programma o da un altro processo, "
                                           "che lo sta leggendo o vi sta scrivendo:\n%1\n\nSi attende che si liberi, "
                                           "poi si prosegue da sé. Smettendo di attendere, l'operazione non è fatta, "
                                           "nulla è registrato e ciò che è stato scritto nelle finestre vi resta.")
                                .arg(archive),
                            w);
    text->setWordWrap(true);
    text->setMinimumWidth(380);
    layout->addWidget(text);
    g_next = new QLabel(w);
    g_next->setObjectName(QStringLiteral("DopoAttesa"));
    g_next->setWordWrap(true);
    g_next->hide();
    layout->addWidget(g_next);
    auto *stop = new QPushButton(QStringLiteral("Smetti di attendere"), w);
    stop->setObjectName(QStringLiteral("SmettiDiAttendere"));
    // Not the default button: Enter typed for the window behind (a card) does not stop the wait.
    stop->setAutoDefault(false);
    stop->setDefault(false);
    layout->addWidget(stop, 0, Qt::AlignHCenter);
    // The button, Esc and the close box all end the wait.
    QObject::connect(stop, &QPushButton::clicked, w, [] { g_stopped = true; });
    QObject::connect(w, &QDialog::rejected, w, [] { g_stopped = true; });
    return w;
}

void over()
{
    if (QDialog *w = g_window) {
        g_window = nullptr;
        w->hide();
        delete w;
    }
    if (g_typing) {
        qApp->removeEventFilter(g_typing);
        // The keys go to the control that had the focus, after the code that waited has finished.
        if (!g_typing->keys.empty() && g_typing->focus) {
            Keys keys = std::make_shared<std::vector<std::unique_ptr<QEvent>>>(std::move(g_typing->keys));
            QPointer<QWidget> focus = g_typing->focus;
            const Where where = g_typing->where;
            const QPointer<QWidget> modal = g_modalAtStart;
            g_afterwards.push_back(
                {focus.data(), QString(), [focus, modal, keys, where] { typeInto(focus, modal, keys, where, 20); }, modal});
        }
        delete g_typing;
        g_typing = nullptr;
        g_modalAtStart = nullptr;
    }
    // Code called outside any event loop has no loop to return to: for it the wait is over now.
    if (g_level == 0)
        g_back = true;
    lookAgain(0);
}

bool waiting(const QString &archive)
{
    if (!g_window) {
        g_stopped = false;
        if (!g_typing) {
            // The wait begins: what it puts off waits for the code that waited to return to its loop.
            static const bool watched = QObject::connect(QAbstractEventDispatcher::instance(),
                                                         &QAbstractEventDispatcher::aboutToBlock, qApp, &loopTurns);
            Q_UNUSED(watched);
            // (A wait that begins before an earlier one is over, in a loop above the one that code runs
            // from, keeps that lower loop: both are over once that code has returned.)
            g_level = g_back ? loopLevel() : std::min(g_level, loopLevel());
            g_back = false;
            // From here on what is typed is kept: the keys typed before the window shows, still on their
            // way, would otherwise be lost to a window the waiting one blocks.
            g_typing = new Typing;
            g_modalAtStart = QApplication::activeModalWidget();
            g_typing->focus = QApplication::focusWidget();
            g_typing->where.take(g_typing->focus);
            qApp->installEventFilter(g_typing);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        g_window = create(archive);
        showNext();
        g_window->show();
        g_window->raise();
        g_window->activateWindow();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!g_window || !g_window->isVisible())
        g_stopped = true;  // closed by any other way
    return !g_stopped;
}

}  // namespace

void showArchiveWaits()
{
    db::setLockWaitWindow({&waiting, &over});
}

QDialog *archiveWaitWindow() { return g_window; }

bool archiveWaitNotOver() { return db::waitingForArchive() || !returned(); }

bool closingOwnArchive() { return g_ownWork > 0 && !db::waitingForArchive(); }

OwnArchiveWork::OwnArchiveWork() { ++g_ownWork; }
OwnArchiveWork::~OwnArchiveWork() { --g_ownWork; }

bool afterArchiveWait(QObject *context, const QString &what, std::function<void()> action)
{
    if (!archiveWaitNotOver() && g_afterwards.empty()) {
        action();
        return true;
    }
    g_afterwards.push_back(
        {context, what, std::move(action), g_typing ? g_modalAtStart.data() : QApplication::activeModalWidget()});
    showNext();
    if (!db::waitingForArchive())
        lookAgain();
    return false;
}

}  // namespace vb
