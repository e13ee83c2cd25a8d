// Forms: default instances, load and unload with cancel, modal shows, the multiple-document parent,
// control arrays and message texts, the translation marks.
#include <gtest/gtest.h>

#include "tests/common/printers.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "platform/forms/forms.h"

using namespace vb;

namespace {

// A form that records what the runtime made it do.
class Probe : public Form, public DefaultInstance<Probe>
{
    Q_OBJECT
public:
    Probe()
    {
        ++built;
        ok = new QPushButton(QStringLiteral("OK"), this);
        QObject::connect(ok, &QPushButton::clicked, this, [this] { Hide(); });
    }
    QPushButton *ok;
    static inline int built = 0;
    int loads = 0, activations = 0, queries = 0, unloads = 0;
    int lastMode = -1;
    bool refuse = false;       // Form_Unload cancels
    bool refuseQuery = false;  // Form_QueryUnload cancels

protected:
    void Form_Load() override { ++loads; }
    void Form_Activate() override { ++activations; }
    void Form_QueryUnload(bool &cancel, int mode) override
    {
        ++queries;
        lastMode = mode;
        cancel = refuseQuery;
    }
    void Form_Unload(bool &cancel) override
    {
        ++unloads;
        cancel = refuse;
    }
};

class Child : public Form, public DefaultInstance<Child>
{
public:
    bool refuse = false;
    int lastMode = -1;
    static inline int unloads = 0;

protected:
    void Form_QueryUnload(bool &, int mode) override { lastMode = mode; }
    void Form_Unload(bool &cancel) override
    {
        ++unloads;
        cancel = refuse;
    }
};

class Parent : public MdiForm, public DefaultInstance<Parent>
{
public:
    std::vector<QString> order;

protected:
    void Form_QueryUnload(bool &, int) override { order.push_back(QStringLiteral("query")); }
    void Form_Unload(bool &) override { order.push_back(QStringLiteral("unload")); }
};

void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

struct FormsTest : ::testing::Test {
    void SetUp() override { ModalScript::reset(); }
    void TearDown() override
    {
        for (auto *f : {static_cast<QWidget *>(Probe::existing()), static_cast<QWidget *>(Child::existing())})
            if (auto *fi = dynamic_cast<FormInterface *>(f)) {
                if (auto *p = dynamic_cast<Probe *>(f))
                    p->refuse = p->refuseQuery = false;
                if (auto *c = dynamic_cast<Child *>(f))
                    c->refuse = false;
                fi->Unload();
            }
        Parent::unload();
        flushDeletes();
        ModalScript::reset();
    }
};
}

TEST_F(FormsTest, FirstUseCreatesAndLoadsTheDefaultInstanceOnce)
{
    EXPECT_FALSE(Probe::isLoaded());
    const int before = Probe::built;
    Probe &p = Probe::instance();
    EXPECT_TRUE(Probe::isLoaded());
    EXPECT_EQ(&Probe::instance(), &p);
    EXPECT_EQ(Probe::built, before + 1);
    EXPECT_EQ(p.loads, 1);
    EXPECT_FALSE(p.isVisible());  // loaded, not shown
    EXPECT_EQ(p.activations, 0);

    p.Show();
    p.Show();  // already visible: no second activation
    EXPECT_TRUE(p.isVisible());
    EXPECT_EQ(p.loads, 1);
    EXPECT_EQ(p.activations, 1);
    p.Hide();
    p.Show();
    EXPECT_EQ(p.activations, 2);
}

TEST_F(FormsTest, UnloadRunsItsStepsAndACancelKeepsTheFormLoaded)
{
    Probe &p = Probe::instance();
    p.Show();
    p.refuse = true;
    EXPECT_FALSE(Probe::unload());
    EXPECT_TRUE(Probe::isLoaded());
    EXPECT_TRUE(p.isVisible());
    EXPECT_EQ(p.queries, 1);
    EXPECT_EQ(p.unloads, 1);
    EXPECT_EQ(p.lastMode, vbFormCode);

    p.refuse = false;
    p.refuseQuery = true;
    EXPECT_FALSE(Probe::unload());
    EXPECT_EQ(p.unloads, 1);  // the query step cancelled first

    p.refuseQuery = false;
    EXPECT_TRUE(Probe::unload());
    EXPECT_FALSE(Probe::isLoaded());
    EXPECT_FALSE(p.isVisible());
    EXPECT_EQ(Probe::existing(), nullptr);

    // Touching the form again builds a fresh one and runs its load steps again.
    Probe &again = Probe::instance();
    EXPECT_EQ(again.loads, 1);
    EXPECT_EQ(again.unloads, 0);
    EXPECT_TRUE(Probe::unload());
    EXPECT_TRUE(Probe::unload());  // not loaded: nothing to do
}

TEST_F(FormsTest, CloseBoxRunsTheUnloadStepsAndMayBeRefused)
{
    Probe &p = Probe::instance();
    p.Show();
    p.refuse = true;
    EXPECT_FALSE(p.close());
    EXPECT_TRUE(p.isVisible());
    EXPECT_EQ(p.lastMode, vbFormControlMenu);

    p.refuse = false;
    QPointer<Probe> watch(&p);
    EXPECT_TRUE(p.close());
    EXPECT_FALSE(Probe::isLoaded());
    flushDeletes();
    EXPECT_TRUE(watch.isNull());
}

TEST_F(FormsTest, ModalShowBlocksUntilTheFormHides)
{
    bool handled = false;
    ModalScript::push([&](QWidget &w) {
        auto &p = dynamic_cast<Probe &>(w);
        EXPECT_TRUE(p.isVisible());
        EXPECT_EQ(p.activations, 1);
        handled = true;
        QTest::mouseClick(p.ok, Qt::LeftButton);  // its handler hides the form
    });
    Probe::instance().Show(vbModal);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(Probe::isLoaded());  // hidden, not unloaded: the caller reads its controls
    EXPECT_FALSE(Probe::instance().isVisible());
    EXPECT_EQ(ModalScript::log(), QStringList{QStringLiteral("Probe")});
}

TEST_F(FormsTest, ModalShowWithNobodyToAnswerClosesTheFormAsWithItsCloseBox)
{
    Probe::instance().Show(vbModal);
    EXPECT_FALSE(Probe::isLoaded());

    // A form that refuses to close is hidden instead, so the caller never waits.
    Probe &p = Probe::instance();
    p.refuse = true;
    p.Show(vbModal);
    EXPECT_TRUE(Probe::isLoaded());
    EXPECT_FALSE(p.isVisible());
    EXPECT_EQ(p.lastMode, vbFormControlMenu);
}

TEST_F(FormsTest, UnloadFromInsideAModalShowEndsIt)
{
    ModalScript::push([](QWidget &) { EXPECT_TRUE(Probe::unload()); });
    Probe::instance().Show(vbModal);
    EXPECT_FALSE(Probe::isLoaded());
}

TEST_F(FormsTest, MdiParentUnloadsItsChildrenFirstAndAChildMayRefuse)
{
    Parent &main = Parent::instance();
    main.Show();
    Child &child = Child::instance();
    child.setMdiChildOf(main.mdiArea());
    child.Show();
    ASSERT_EQ(main.mdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(main.mdiArea()->subWindowList().first()->widget(), &child);

    child.refuse = true;
    EXPECT_FALSE(Parent::unload());
    EXPECT_TRUE(Parent::isLoaded());
    EXPECT_TRUE(Child::isLoaded());
    EXPECT_EQ(main.order, (std::vector<QString>{QStringLiteral("query")}));

    // The child's own close box unloads it and takes its frame away.
    child.refuse = false;
    EXPECT_TRUE(main.mdiArea()->subWindowList().first()->close());
    EXPECT_FALSE(Child::isLoaded());
    EXPECT_EQ(child.lastMode, vbFormControlMenu);
    flushDeletes();
    EXPECT_TRUE(main.mdiArea()->subWindowList().isEmpty());

    Child &second = Child::instance();
    second.setMdiChildOf(main.mdiArea());
    second.Show();
    const int before = Child::unloads;
    EXPECT_TRUE(main.close());
    EXPECT_FALSE(Child::isLoaded());
    EXPECT_EQ(Child::unloads, before + 1);
    EXPECT_EQ(second.lastMode, vbFormMDIForm);
    EXPECT_EQ(main.order, (std::vector<QString>{QStringLiteral("query"), QStringLiteral("query"), QStringLiteral("unload")}));
    EXPECT_FALSE(Parent::isLoaded());
}

TEST(ControlArray, SparseIndicesBoundsAndErrors)
{
    QWidget form;
    ControlArray<QLabel> msTesto(QStringLiteral("msTesto"));
    addMessageTexts(&form, msTesto,
                    {{0, QStringLiteral("ATTENZIONE")}, {5, QStringLiteral("File non Compatibile!")},
                     {6, QStringLiteral("Stai usando ora il file: ")}});
    EXPECT_EQ(msTesto.count(), 3);
    EXPECT_EQ(msTesto.lbound(), 0);
    EXPECT_EQ(msTesto.ubound(), 6);
    EXPECT_EQ(msTesto.indices(), (QList<int>{0, 5, 6}));
    EXPECT_EQ(msTesto[6].text(), QStringLiteral("Stai usando ora il file: "));  // trailing blank kept
    EXPECT_FALSE(msTesto.exists(3));
    EXPECT_EQ(msTesto.at(3), nullptr);
    try {
        (void)msTesto[3];
        ADD_FAILURE() << "a gap must raise";
    } catch (const VbError &e) {
        EXPECT_EQ(e.number(), 340);
    }
    try {
        msTesto.add(5, new QLabel(&form));
        ADD_FAILURE() << "an index in use must raise";
    } catch (const VbError &e) {
        EXPECT_EQ(e.number(), 360);
    }

    // The labels are the form's own (so the form's translation reaches them) and stay hidden.
    const auto labels = form.findChildren<QLabel *>();
    EXPECT_EQ(labels.size(), 4);  // the three above and the stray one of the failed add
    EXPECT_FALSE(msTesto[0].isVisibleTo(&form));
    EXPECT_EQ(msTesto[5].objectName(), QStringLiteral("msTesto"));
    EXPECT_EQ(msTesto[5].property("vbIndex").toInt(), 5);

    ControlArray<QLabel> empty;
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.ubound(), -1);
}

TEST(ControlArray, MenuItemsLoadedFromAHiddenTemplate)
{
    QMenu archivio;
    QAction *before = archivio.addAction(QStringLiteral("Aggiungi da altro Archivio"));
    auto *templ = archivio.addAction(QStringLiteral("CC"));
    templ->setVisible(false);
    QAction *after = archivio.addAction(QStringLiteral("Esci"));

    ControlArray<QAction> recenti(QStringLiteral("recenti"));
    QList<int> clicked;
    recenti.add(0, templ);
    recenti.setConnector([&](QAction *a, int i) { QObject::connect(a, &QAction::triggered, [&clicked, i] { clicked << i; }); });

    for (int i = 1; i <= 3; ++i) {
        QAction &item = recenti.load(i);
        EXPECT_FALSE(item.isVisible());  // a new element starts hidden
        item.setText(QStringLiteral("/archivi/a%1.mdb").arg(i));
        item.setVisible(true);
    }
    EXPECT_EQ(recenti.count(), 4);
    EXPECT_EQ(recenti.ubound(), 3);
    const QList<QAction *> order = archivio.actions();
    EXPECT_EQ(order, (QList<QAction *>{before, templ, &recenti[1], &recenti[2], &recenti[3], after}));

    recenti[2].trigger();
    EXPECT_EQ(clicked, QList<int>{2});

    try {
        recenti.load(0);
        ADD_FAILURE();
    } catch (const VbError &e) {
        EXPECT_EQ(e.number(), 360);
    }
    try {
        recenti.unload(0);
        ADD_FAILURE();
    } catch (const VbError &e) {
        EXPECT_EQ(e.number(), 362);
    }
    recenti.unload(3);
    recenti.unload(2);
    EXPECT_EQ(recenti.ubound(), 1);
    EXPECT_EQ(archivio.actions(), (QList<QAction *>{before, templ, &recenti[1], after}));
    recenti.load(2);  // an unloaded index can be loaded again
    EXPECT_EQ(archivio.actions().indexOf(&recenti[2]), 3);
}

TEST(TranslationMarks, AreKeptOnTheWidgets)
{
    QWidget form;
    QLabel label(&form);
    QAction item(&form);
    EXPECT_FALSE(keepsTexts(&label));
    EXPECT_FALSE(keepsCaption(&form));
    setKeepTexts(&label);
    setKeepTexts(&item);
    setKeepCaption(&form);
    EXPECT_TRUE(keepsTexts(&label));
    EXPECT_TRUE(keepsTexts(&item));
    EXPECT_TRUE(keepsCaption(&form));
    EXPECT_FALSE(keepsTexts(&form));  // the caption mark says nothing about the controls
    setKeepTexts(&label, false);
    EXPECT_FALSE(keepsTexts(&label));
    EXPECT_FALSE(keepsTexts(nullptr));
}

#include "test_forms.moc"

// Esc that no control takes closes a secondary window as its close box does (running its unload steps,
// which may refuse); the main window, its child windows and a window without a close box stay.
TEST_F(FormsTest, EscClosesASecondaryWindowAsItsCloseBox)
{
    Probe &p = Probe::instance();
    p.Show();
    p.refuse = true;
    QTest::keyClick(&p, Qt::Key_Escape);
    EXPECT_TRUE(Probe::isLoaded());
    EXPECT_EQ(p.lastMode, vbFormControlMenu);
    p.refuse = false;
    QTest::keyClick(&p, Qt::Key_Escape);
    EXPECT_FALSE(Probe::isLoaded());
    flushDeletes();

    Probe &senzaBordo = Probe::instance();
    senzaBordo.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    senzaBordo.Show();
    QTest::keyClick(&senzaBordo, Qt::Key_Escape);
    EXPECT_TRUE(Probe::isLoaded());
    senzaBordo.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no close box
    senzaBordo.Show();
    QTest::keyClick(&senzaBordo, Qt::Key_Escape);
    EXPECT_TRUE(Probe::isLoaded());

    Parent &main = Parent::instance();
    main.Show();
    Child &child = Child::instance();
    child.setMdiChildOf(main.mdiArea());
    child.Show();
    QTest::keyClick(&child, Qt::Key_Escape);
    QTest::keyClick(&main, Qt::Key_Escape);
    EXPECT_TRUE(Child::isLoaded());
    EXPECT_TRUE(Parent::isLoaded());
}

// A modal window closed by any road while its Show() runs stays in memory until that Show() has returned
// (the modal loop and the code after it use it, and events run before the loop ends), and goes once
// control is back in the event loop. A form its owner destroys meanwhile ends the Show() as well.
TEST_F(FormsTest, AModalWindowClosedByAnyRoadIsFreedOnlyAfterItsShowReturns)
{
    struct Strada {
        const char *nome;
        std::function<void(Probe &)> chiudi;  // runs inside the modal Show()
    };
    const Strada strade[] = {
        {"Unload in its own handler", [](Probe &p) { p.Unload(); }},
        {"its close box", [](Probe &p) { p.close(); }},
        {"Esc", [](Probe &p) { QTest::keyClick(&p, Qt::Key_Escape); }},
        {"unloaded, then events run", [](Probe &p) {
             p.Unload();
             QCoreApplication::processEvents();
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         }},
        {"closed from a window it opened", [](Probe &) {
             ModalScript::push([](QWidget &figlia) {
                 EXPECT_TRUE(Probe::unload());
                 figlia.close();
             });
             Child::instance().Show(vbModal);
         }},
        {"closed, then a box waits for an answer", [](Probe &p) {
             p.close();
             QEventLoop box;  // a message box's own loop
             QTimer::singleShot(0, &box, &QEventLoop::quit);
             box.exec();
         }},
        {"nobody to answer: closed as with its close box", nullptr},
    };
    for (const Strada &s : strade) {
        SCOPED_TRACE(s.nome);
        Probe &p = Probe::instance();
        QPointer<Probe> guarda(&p);
        if (s.chiudi)
            ModalScript::push([&](QWidget &w) { s.chiudi(dynamic_cast<Probe &>(w)); });
        p.Show(vbModal);
        EXPECT_FALSE(Probe::isLoaded());
        EXPECT_FALSE(guarda.isNull()) << "freed before its modal Show() returned";
        if (guarda)
            EXPECT_FALSE(guarda->isVisible());
        flushDeletes();
        EXPECT_TRUE(guarda.isNull());
        Child::unload();
        flushDeletes();
    }

    // Destroyed by its owner while shown modally: the Show() ends without touching it.
    auto *propria = new Probe;
    propria->setDeleteOnUnload(false);
    QPointer<Probe> guarda(propria);
    ModalScript::push([](QWidget &w) { delete &w; });
    propria->Show(vbModal);
    EXPECT_TRUE(guarda.isNull());
}

// ---- text boxes ------------------------------------------------------------------------------------

namespace {
// A form with a date box and a narrow text box, as the program's windows have them.
struct Caselle {
    Form *form = new Form;
    QLineEdit *data = new QLineEdit(form);
    QLineEdit *stretta = new QLineEdit(form);
    Caselle()
    {
        data->setInputMask(QStringLiteral("99/99/9999"));
        data->setGeometry(10, 10, 120, 22);
        stretta->setGeometry(10, 40, 60, 22);
        form->resize(200, 80);
        form->Show();
    }
    ~Caselle()
    {
        form->Unload();
        flushDeletes();
    }
    // A click at a place of the box's text (-1: its right edge).
    static void clic(QLineEdit *box, int posto)
    {
        QPoint p(box->width() - 3, box->height() / 2);
        if (posto >= 0) {
            // The box's frame and inner margin, then the text before that place.
            const int bordo = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 2 + box->textMargins().left();
            p.setX(bordo + box->fontMetrics().horizontalAdvance(box->displayText().left(posto)));
        }
        QTest::mouseClick(box, Qt::LeftButton, {}, p);
    }
};
}  // namespace

TEST(TextBoxes, AClickInADateBoxPutsTheCursorWhereTypingGoesIn)
{
    struct Caso {
        const char *nome;
        QString prima;  // typed before the click
        int posto;      // where the click lands (-1 the right edge)
        QString tasti;
        QString dopo;
    };
    const Caso casi[] = {
        {"empty, right edge", QString(), -1, QStringLiteral("01022024"), QStringLiteral("01/02/2024")},
        {"empty, middle", QString(), 5, QStringLiteral("01022024"), QStringLiteral("01/02/2024")},
        {"half typed, right edge", QStringLiteral("150"), -1, QStringLiteral("12024"), QStringLiteral("15/01/2024")},
        {"inside the typed text", QStringLiteral("150120"), 1, QStringLiteral("6"), QStringLiteral("16/01/20")},
    };
    Caselle c;
    for (const Caso &caso : casi) {
        SCOPED_TRACE(caso.nome);
        c.data->clear();
        QTest::keyClicks(c.data, caso.prima);
        // A first click, and a second one at the same place.
        for (int volta = 0; volta < 2; ++volta)
            Caselle::clic(c.data, caso.posto);
        QTest::keyClicks(c.data, caso.tasti);
        EXPECT_EQ(c.data->text(), caso.dopo);
    }
    // Dragging over the text selects it as ever.
    c.data->setText(QStringLiteral("15/01/2024"));
    QTest::mousePress(c.data, Qt::LeftButton, {}, QPoint(3, 11));
    QMouseEvent moto(QEvent::MouseMove, QPointF(c.data->width() - 3, 11), c.data->mapToGlobal(QPointF(c.data->width() - 3, 11)),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c.data, &moto);
    QTest::mouseRelease(c.data, Qt::LeftButton, {}, QPoint(c.data->width() - 3, 11));
    EXPECT_TRUE(c.data->hasSelectedText());
}

TEST(TextBoxes, ATextWiderThanItsBoxShowsItsStartWhenTheProgramPutsItIn)
{
    Caselle c;
    c.stretta->setText(QStringLiteral("M.ROSSI@EXAMPLE.ORG"));
    EXPECT_EQ(c.stretta->cursorPosition(), 0);
    // Typed, the cursor follows the typing.
    c.stretta->clear();
    QTest::keyClicks(c.stretta, QStringLiteral("M.ROSSI@EXAMPLE.ORG"));
    EXPECT_EQ(c.stretta->text(), QStringLiteral("M.ROSSI@EXAMPLE.ORG"));
    EXPECT_EQ(c.stretta->cursorPosition(), 19);
}
