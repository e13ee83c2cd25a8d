#pragma once
// Forms runtime of the program, namespace `vb`.
//
// Every window is a class derived from `vb::Form` (a top-level QWidget window), `vb::MdiForm` (the one
// multiple-document parent, a QMainWindow with a QMdiArea) or another `vb::FormT<QtBase>`. A form class
// that the program reaches through its default instance also derives from `vb::DefaultInstance<T>`:
//
//     class Lista : public vb::Form, public vb::DefaultInstance<Lista> { Q_OBJECT ... };
//     Lista::instance().filtro();     // creates the form on first use and runs its load steps
//     Lista::isLoaded();              // true between the first use and the unload
//     Lista::unload();                // runs Form_QueryUnload / Form_Unload; false when one cancelled
//
// Life of a form: the constructor builds the controls; `Load()` (run by `instance()` and by `Show()`) runs
// `Form_Load` once, then gives every text box of the form the behaviour of platform/forms/textboxes.h;
// `Show()` shows it, runs `Form_Activate` each time it goes from hidden to visible and,
// with `vbModal`, blocks in a local event loop until the form is hidden or unloaded; `Unload()` (also
// reached by the window's close box) runs `Form_QueryUnload` and `Form_Unload`, either of which may cancel,
// then closes the window and deletes the object later, never before a modal `Show()` of it has returned.
// The next `instance()` then builds a fresh form. Esc closes a secondary window as its close box does.
//
// Control arrays (`msTesto(5)`, `Text1(i)`, `recenti(1..n)`) are `vb::ControlArray<T>`: sparse indices,
// `count()`, `lbound()`, `ubound()`, `load(i)` to create an element at run time from the lowest one.
//
// Test hooks: `ModalScript` drives modal forms; with no script queued, a modal form shown while the program
// is not interactive (offscreen or minimal platform) is closed at once as with its close box, so that a test
// never waits for a user.
#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <map>
#include <type_traits>

#include "platform/runtime/error.h"
#include "platform/runtime/interactive.h"
#include "platform/forms/textboxes.h"

namespace vb {

// How a form is shown.
enum FormShowMode : int { vbModeless = 0, vbModal = 1 };

// Why a form is being unloaded (second argument of Form_QueryUnload).
enum UnloadMode : int {
    vbFormControlMenu = 0,  // the user closed the window
    vbFormCode = 1,         // the code called Unload
    vbAppWindows = 2,
    vbAppTaskManager = 3,
    vbFormMDIForm = 4,      // the multiple-document parent is closing
    vbFormOwner = 5,
};

// Test hook for modal forms. Each modal Show() takes the next queued handler and runs it once the form is
// on screen inside its modal loop; the handler drives the form (clicks, keys) and normally closes it.
// Every modal Show() is logged with the form's class name.
class ModalScript
{
public:
    using Handler = std::function<void(QWidget &form)>;
    static void push(Handler handler);
    static void reset();                   // drops queued handlers and the log
    static QStringList log();              // class names of the forms shown modally, in order
    static bool hasPending();
    // Used by the forms runtime.
    static Handler take();
    static void record(const QString &className);
};

// No-translation marks: a control that keeps all its texts (tooltip, caption, list items, headings), and a
// form that keeps its own caption. The translation of a form skips what carries them.
void setKeepTexts(QObject *control, bool keep = true);
bool keepsTexts(const QObject *control);
void setKeepCaption(QWidget *form, bool keep = true);
bool keepsCaption(const QWidget *form);

// The cancel button of a form (a button's Cancel property): Esc that no control of the form took presses
// it, as in a dialog, while it is visible and enabled.
inline void setCancel(QPushButton *button, bool cancel = true) { button->setProperty("vbCancel", cancel); }
inline bool isCancel(const QPushButton *button) { return button->property("vbCancel").toBool(); }

// Centres a window on its screen: left = (screen width - window width) / 2, top likewise.
void centreOnScreen(QWidget *window);

// What every form kind offers without knowing its Qt base class.
class FormInterface
{
public:
    virtual ~FormInterface() = default;
    virtual void Load() = 0;
    virtual bool Unload(int mode = vbFormCode) = 0;
    virtual bool isFormLoaded() const = 0;
};

namespace detail {
// Runs one modal loop over `window` until it is hidden: queued ModalScript handler first, otherwise
// (program not interactive) a close as with the close box, and a plain hide when the form refuses.
void runModalLoop(QWidget *window, QPointer<QEventLoop> &loopSlot);
}

template <class Base>
class FormT : public Base, public FormInterface
{
    static_assert(std::is_base_of_v<QWidget, Base>, "a form is a widget");

public:
    explicit FormT(QWidget *parent = nullptr) : Base(parent)
    {
        if (!parent)
            Base::setWindowFlag(Qt::Window, true);
    }
    // A form destroyed by its owner while shown modally ends its modal loop.
    ~FormT() override
    {
        if (m_modalLoop)
            m_modalLoop->quit();
    }

    // Runs the load steps once; further calls do nothing. Touching a default instance calls it.
    void Load() override
    {
        if (m_loaded)
            return;
        m_loaded = true;
        Form_Load();
        fitTextBoxes(this);
    }

    bool isFormLoaded() const override { return m_loaded && !m_unloaded; }
    bool isUnloaded() const { return m_unloaded; }

    // Shows the form (loading it first). vbModal blocks until the form is hidden or unloaded.
    void Show(int mode = vbModeless)
    {
        Load();
        if (m_unloaded)
            return;
        if (mode == vbModal && Base::isVisible() && !m_modalLoop)
            throw VbError(QStringLiteral("Form already displayed; can't show modally"), 400);
        const bool wasHidden = !Base::isVisible();
        if (mode == vbModal)
            Base::setWindowModality(Qt::ApplicationModal);
        if (m_mdiArea) {
            if (!m_subWindow) {
                m_subWindow = m_mdiArea->addSubWindow(this);
                m_subWindow->setAttribute(Qt::WA_DeleteOnClose);
            }
            m_subWindow->show();
        }
        Base::show();
        if (isInteractive())
            Base::raise();
        Base::activateWindow();
        if (wasHidden)
            Form_Activate();
        if (mode == vbModal && !m_unloaded && Base::isVisible() && !m_modalLoop) {
            QPointer<QWidget> self(this);
            ++m_modalShows;
            detail::runModalLoop(this, m_modalLoop);
            if (!self)
                return;  // destroyed by its owner meanwhile
            --m_modalShows;
            Base::setWindowModality(Qt::NonModal);
            if (m_deletePending && m_modalShows == 0)
                deleteNow();
        }
    }

    // Hides the form; a modal Show() returns.
    void Hide() { Base::hide(); }

    // Unloads the form: Form_QueryUnload, then Form_Unload; either may cancel (answer false). Then the
    // window closes and the object is deleted once control is back in the event loop.
    bool Unload(int mode = vbFormCode) override
    {
        if (!m_loaded || m_unloaded)
            return true;
        if (!runUnloadSteps(mode))
            return false;
        finishUnload();
        m_closingFromCode = true;
        Base::close();
        return true;
    }

    QString Caption() const { return Base::windowTitle(); }
    void setCaption(const QString &caption) { Base::setWindowTitle(caption); }

    // A form lives on the heap and its unload deletes it; a form owned elsewhere (a member, the stack)
    // turns that off.
    void setDeleteOnUnload(bool remove) { m_deleteOnUnload = remove; }

    // Makes the form a child window of a multiple-document parent: Show() puts it in the area.
    void setMdiChildOf(QMdiArea *area) { m_mdiArea = area; }
    QMdiSubWindow *mdiSubWindow() const { return m_subWindow; }

protected:
    virtual void Form_Load() {}
    virtual void Form_Activate() {}
    virtual void Form_QueryUnload(bool &cancel, int unloadMode)
    {
        Q_UNUSED(cancel);
        Q_UNUSED(unloadMode);
    }
    virtual void Form_Unload(bool &cancel) { Q_UNUSED(cancel); }
    // Unloads child windows before the form's own unload step (the multiple-document parent's children).
    virtual bool unloadChildren(int mode)
    {
        Q_UNUSED(mode);
        return true;
    }

    void closeEvent(QCloseEvent *event) override
    {
        if (m_closingFromCode || !m_loaded || m_unloaded) {
            m_closingFromCode = false;
            event->accept();
            return;
        }
        if (runUnloadSteps(vbFormControlMenu)) {
            finishUnload();
            event->accept();
        } else {
            event->ignore();
        }
    }

    // Enter that no control of the form took presses the form's default button, Esc its cancel button,
    // as in a dialog. A secondary window without a cancel button closes on Esc as with its close box.
    void keyPressEvent(QKeyEvent *event) override
    {
        const bool invio = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const bool esc = event->key() == Qt::Key_Escape;
        if ((invio || esc) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            for (QPushButton *b : Base::template findChildren<QPushButton *>()) {
                if ((invio ? b->isDefault() : isCancel(b)) && b->window() == this && b->isVisible() && b->isEnabled()) {
                    b->click();
                    return;
                }
            }
            if (esc && escCloses()) {
                Base::close();
                return;
            }
        }
        Base::keyPressEvent(event);
    }

    // Whether Esc closes the window as its close box does: on for a top-level window that has a close
    // box, off for the multiple-document parent, its child windows and a form that turned it off (a
    // program's only window).
    void setEscCloses(bool closes) { m_escCloses = closes; }
    bool escCloses() const
    {
        if (!m_escCloses || m_mdiArea || m_subWindow || !Base::isWindow())
            return false;
        const Qt::WindowFlags flags = Base::windowFlags();
        if (flags & Qt::FramelessWindowHint || (flags & Qt::WindowType_Mask) == Qt::SplashScreen)
            return false;
        return !(flags & Qt::CustomizeWindowHint) || (flags & Qt::WindowCloseButtonHint);
    }

    void hideEvent(QHideEvent *event) override
    {
        Base::hideEvent(event);
        if (!event->spontaneous() && m_modalLoop)
            m_modalLoop->quit();
    }

private:
    bool runUnloadSteps(int mode)
    {
        if (m_unloading)
            return false;
        m_unloading = true;
        struct Reset {
            bool &flag;
            ~Reset() { flag = false; }
        } reset{m_unloading};
        bool cancel = false;
        Form_QueryUnload(cancel, mode);
        if (cancel)
            return false;
        if (!unloadChildren(mode))
            return false;
        Form_Unload(cancel);
        return !cancel;
    }

    void finishUnload()
    {
        m_unloaded = true;
        if (m_modalLoop)
            m_modalLoop->quit();
        if (m_subWindow)
            m_subWindow->hide();
        if (!m_deleteOnUnload)
            return;
        // A form unloaded while its modal Show() runs (its own handler, a window it opened, its close
        // box, Esc) goes only once that Show() has returned: the modal loop and the code after it still
        // use the object, and events run before the loop ends.
        if (m_modalShows > 0)
            m_deletePending = true;
        else
            deleteNow();
    }

    // The object goes once control is back in the event loop that the unloading code ran from.
    void deleteNow()
    {
        m_deletePending = false;
        if (m_subWindow)
            m_subWindow->deleteLater();
        Base::deleteLater();
    }

    bool m_loaded = false;
    bool m_unloaded = false;
    bool m_unloading = false;
    bool m_closingFromCode = false;
    bool m_deleteOnUnload = true;
    bool m_deletePending = false;  // unloaded inside a modal Show(): deleted when it returns
    int m_modalShows = 0;          // modal Show() calls running
    bool m_escCloses = true;
    QPointer<QEventLoop> m_modalLoop;
    QPointer<QMdiArea> m_mdiArea;
    QPointer<QMdiSubWindow> m_subWindow;
};

// A plain top-level window.
using Form = FormT<QWidget>;

// The multiple-document parent: a main window whose central widget is the area of its child forms. When it
// unloads, its query step runs first, then every child form is unloaded (each may cancel, which cancels
// the parent's unload), then its own unload step.
class MdiForm : public FormT<QMainWindow>
{
public:
    explicit MdiForm(QWidget *parent = nullptr);
    QMdiArea *mdiArea() const { return m_area; }

protected:
    bool unloadChildren(int mode) override;

private:
    QMdiArea *m_area;
};

// The default instance of a form class: created and loaded on first use, a fresh one after an unload.
template <class T>
class DefaultInstance
{
public:
    static T &instance()
    {
        if (!s_form || s_form->isUnloaded()) {
            s_form = new T;
            s_form->Load();
        }
        return *s_form;
    }
    // The loaded default instance, or nullptr; never creates it.
    static T *existing() { return (s_form && !s_form->isUnloaded()) ? s_form.data() : nullptr; }
    static bool isLoaded() { return existing() != nullptr; }
    // Unloads the default instance when it is loaded; false when its unload steps cancelled.
    static bool unload(int mode = vbFormCode)
    {
        T *form = existing();
        return form ? form->Unload(mode) : true;
    }

private:
    static inline QPointer<T> s_form;
};

// A control array: elements addressed by index, gaps allowed. Design-time elements are added with add();
// load() creates a run-time element as a copy of the element with the lowest index (the template), hidden,
// and unload() removes it again. Errors are those of the old runtime: 340 (no such element), 360 (element
// already loaded), 362 (design-time element cannot be unloaded).
template <class T>
class ControlArray
{
public:
    // Builds the new element at `index` from the template element.
    using Factory = std::function<T *(T &model, int index)>;
    // Runs for every element added or loaded: typically connects its events with the index.
    using Connector = std::function<void(T *element, int index)>;

    explicit ControlArray(QString name = QString()) : m_name(std::move(name)) {}

    void setFactory(Factory factory) { m_factory = std::move(factory); }
    void setConnector(Connector connector)
    {
        m_connector = std::move(connector);
        if (m_connector)
            for (auto &[i, e] : m_items)
                if (e.element)
                    m_connector(e.element, i);
    }

    // Adds a design-time element.
    T &add(int index, T *element)
    {
        if (exists(index))
            throw VbError(QStringLiteral("Object already loaded"), 360);
        m_items[index] = Entry{element, true};
        name(element, index);
        if (m_connector)
            m_connector(element, index);
        return *element;
    }

    // Creates a run-time element at `index` from the template; the new element starts hidden.
    T &load(int index)
    {
        if (exists(index))
            throw VbError(QStringLiteral("Object already loaded"), 360);
        T *model = first();
        if (!model)
            throw VbError(QStringLiteral("Control array element '%1' doesn't exist").arg(index), 340);
        T *element = m_factory ? m_factory(*model, index) : defaultCopy(*model, index);
        m_items[index] = Entry{element, false};
        name(element, index);
        if (m_connector)
            m_connector(element, index);
        return *element;
    }

    // Removes a run-time element.
    void unload(int index)
    {
        auto it = m_items.find(index);
        if (it == m_items.end() || !it->second.element)
            throw VbError(QStringLiteral("Control array element '%1' doesn't exist").arg(index), 340);
        if (it->second.designTime)
            throw VbError(QStringLiteral("Can't unload controls created at design time"), 362);
        T *element = it->second.element;
        m_items.erase(it);
        if constexpr (std::is_base_of_v<QAction, T>) {
            for (QObject *o : element->associatedObjects())
                if (auto *w = qobject_cast<QWidget *>(o))
                    w->removeAction(element);
        }
        element->deleteLater();
    }

    bool exists(int index) const
    {
        auto it = m_items.find(index);
        return it != m_items.end() && it->second.element;
    }
    T *at(int index) const
    {
        auto it = m_items.find(index);
        return it == m_items.end() ? nullptr : it->second.element.data();
    }
    T &operator[](int index) const
    {
        T *element = at(index);
        if (!element)
            throw VbError(QStringLiteral("Control array element '%1' doesn't exist").arg(index), 340);
        return *element;
    }

    int count() const
    {
        int n = 0;
        for (auto &[i, e] : m_items)
            if (e.element)
                ++n;
        return n;
    }
    // Lowest and highest index in use; -1 when the array is empty.
    int lbound() const
    {
        for (auto &[i, e] : m_items)
            if (e.element)
                return i;
        return -1;
    }
    int ubound() const
    {
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
            if (it->second.element)
                return it->first;
        return -1;
    }
    QList<int> indices() const
    {
        QList<int> out;
        for (auto &[i, e] : m_items)
            if (e.element)
                out << i;
        return out;
    }
    // The index of the element that is this object; -1 when none is.
    int indexOf(const QObject *object) const
    {
        for (auto &[i, e] : m_items)
            if (e.element && e.element == object)
                return i;
        return -1;
    }
    const QString &arrayName() const { return m_name; }

private:
    struct Entry {
        QPointer<T> element;
        bool designTime = true;
    };

    T *first() const { return at(lbound()); }

    void name(T *element, int index)
    {
        if (!m_name.isEmpty())
            element->setObjectName(m_name);
        element->setProperty("vbIndex", index);
    }

    // Previous element in index order, to place a new menu item after it.
    T *before(int index) const
    {
        T *prev = nullptr;
        for (auto &[i, e] : m_items)
            if (i < index && e.element)
                prev = e.element;
        return prev;
    }

    T *defaultCopy(T &model, int index)
    {
        if constexpr (std::is_base_of_v<QAction, T>) {
            auto *a = new T(model.parent());
            a->setText(model.text());
            a->setCheckable(model.isCheckable());
            a->setSeparator(model.isSeparator());
            a->setVisible(false);
            T *prev = before(index);
            for (QObject *o : model.associatedObjects()) {
                auto *w = qobject_cast<QWidget *>(o);
                if (!w)
                    continue;
                const QList<QAction *> acts = w->actions();
                QAction *next = nullptr;
                const qsizetype pos = acts.indexOf(prev ? static_cast<QAction *>(prev) : &model);
                if (pos >= 0 && pos + 1 < acts.size())
                    next = acts.at(pos + 1);
                w->insertAction(next, a);
            }
            return a;
        } else if constexpr (std::is_base_of_v<QWidget, T> && std::is_constructible_v<T, QWidget *>) {
            Q_UNUSED(index);
            auto *w = new T(model.parentWidget());
            w->setGeometry(model.geometry());
            w->setFont(model.font());
            w->setToolTip(model.toolTip());
            w->setEnabled(model.isEnabled());
            if constexpr (std::is_base_of_v<QLabel, T>)
                w->setText(model.text());
            w->setVisible(false);
            return w;
        } else {
            Q_UNUSED(index);
            throw VbError(QStringLiteral("Control array '%1' cannot load new elements").arg(m_name), 360);
        }
    }

    QString m_name;
    std::map<int, Entry> m_items;
    Factory m_factory;
    Connector m_connector;
};

// The hidden message texts of a form (`msTesto` in the hidden picture box `MSGBOXxxx`): creates the hidden
// holder in `form` and one label per text, each added to `labels` at its index. The labels are children of
// the form, so the form's translation covers them. Answers the holder.
QWidget *addMessageTexts(QWidget *form, ControlArray<QLabel> &labels,
                         std::initializer_list<std::pair<int, QString>> texts,
                         const QString &holderName = QStringLiteral("MSGBOXxxx"));

}  // namespace vb
