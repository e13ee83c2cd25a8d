/*
 * Holds the modal test script's state and the parts of the forms runtime that forms.h declares but
 * does not define inline. These are the no-translation marks, centring on a screen, the modal loop
 * of Show(), the multiple-document parent's unload of its children and the hidden message labels.
 * Each modal loop consumes one queued handler, in push order.
 */
#include "platform/forms/forms.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <deque>
#include <optional>

namespace vb {

namespace {
std::deque<ModalScript::Handler> g_modalHandlers;
QStringList g_modalLog;

// Kept as dynamic properties on the object itself; a control never marked reads as false.
const char *const kKeepTexts = "nuveKeepTexts";
const char *const kKeepCaption = "nuveKeepCaption";
}

void ModalScript::push(Handler handler) { g_modalHandlers.push_back(std::move(handler)); }

void ModalScript::reset()
{
    g_modalHandlers.clear();
    g_modalLog.clear();
}

QStringList ModalScript::log() { return g_modalLog; }
bool ModalScript::hasPending() { return !g_modalHandlers.empty(); }

ModalScript::Handler ModalScript::take()
{
    // An empty Handler, which runModalLoop's if treats as no script.
    if (g_modalHandlers.empty())
        return {};
    Handler h = std::move(g_modalHandlers.front());
    g_modalHandlers.pop_front();
    return h;
}

void ModalScript::record(const QString &className) { g_modalLog << className; }

void setKeepTexts(QObject *control, bool keep) { control->setProperty(kKeepTexts, keep); }
bool keepsTexts(const QObject *control) { return control && control->property(kKeepTexts).toBool(); }
void setKeepCaption(QWidget *form, bool keep) { form->setProperty(kKeepCaption, keep); }
bool keepsCaption(const QWidget *form) { return form && form->property(kKeepCaption).toBool(); }

void centreOnScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize size = window->frameGeometry().size();
    // A 1920x1080 screen at (0,0) and an 800x600 frame give a move to (560,240).
    window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

namespace detail {
void runModalLoop(QWidget *window, QPointer<QEventLoop> &loopSlot)
{
    ModalScript::record(QString::fromLatin1(window->metaObject()->className()));
    QEventLoop loop;
    // The form's slot holds the loop so that a hide, an unload or the form's destruction can quit
    // it.
    loopSlot = &loop;
    QPointer<QWidget> target(window);
    if (ModalScript::Handler handler = ModalScript::take()) {
        // Runs at the first turn of the loop, and only while the form still exists and is visible.
        QTimer::singleShot(0, window, [target, handler] {
            if (target && target->isVisible())
                handler(*target);
        });
    } else if (!isInteractive()) {
        // Nobody to answer: the form is closed as with its close box, or hidden when it refuses.
        QTimer::singleShot(0, window, [target] {
            // target is checked again after close(), since closing may delete the form.
            if (target && target->isVisible() && !target->close() && target)
                target->hide();
        });
    }
    // Only a window still visible enters the loop; one already hidden returns at once.
    if (window->isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (target)  // the slot is the form's own: gone with a form its owner destroyed meanwhile
        loopSlot = nullptr;
}
}

MdiForm::MdiForm(QWidget *parent) : FormT<QMainWindow>(parent), m_area(new QMdiArea(this))
{
    m_area->setObjectName(QStringLiteral("mdiArea"));
    setCentralWidget(m_area);
    setEscCloses(false);
}

bool MdiForm::unloadChildren(int mode)
{
    Q_UNUSED(mode);
    const QList<QMdiSubWindow *> subs = m_area->subWindowList();
    for (QMdiSubWindow *sub : subs) {
        // Windows that are not forms or not loaded are skipped. The first child that refuses stops
        // the loop, and the children after it stay loaded; each is unloaded with vbFormMDIForm
        // whatever the mode.
        auto *child = dynamic_cast<FormInterface *>(sub->widget());
        if (child && child->isFormLoaded() && !child->Unload(vbFormMDIForm))
            return false;
    }
    return true;
}

QWidget *addMessageTexts(QWidget *form, ControlArray<QLabel> &labels,
                         std::initializer_list<std::pair<int, QString>> texts, const QString &holderName)
{
    auto *holder = new QWidget(form);
    holder->setObjectName(holderName);
    // Hidden so the labels never show; the code reaches their texts through the labels array.
    holder->hide();
    for (const auto &[index, text] : texts)
        labels.add(index, new QLabel(text, holder));
    return holder;
}

}  // namespace vb
