// The small dialogs: the counting date, the progress window, the not-imported list and the about box.
#include "tests/shell/fixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <functional>

#include "platform/runtime/dates.h"
#include "shell/About1.h"
#include "shell/ChedataX.h"
#include "shell/Doppi.h"
#include "shell/Progresso.h"

namespace {

struct Dialogs : ShellFixture {
    // Unloads all four dialogs before the shared teardown, so each test builds its forms afresh
    // through instance().
    void TearDown() override
    {
        ChedataX::unload();
        Progresso::unload();
        Doppi::unload();
        About1::unload();
        ShellFixture::TearDown();
    }
};

void centrata(QWidget &w)
{
    // Compares the top-left corner with the primary screen's centre, using the frame size and 1
    // pixel of slack for the integer halving. For example, a 1920-wide screen and a 400-wide frame
    // expect x = 760.
    const QRect schermo = QGuiApplication::primaryScreen()->geometry();
    EXPECT_NEAR(w.x(), (schermo.width() - w.frameGeometry().width()) / 2, 1) << w.objectName().toStdString();
    EXPECT_NEAR(w.y(), (schermo.height() - w.frameGeometry().height()) / 2, 1) << w.objectName().toStdString();
}

}  // namespace

// Each case loads ChedataX with 6 May 2024 in the box and shows it modally. The scripted callback
// types over the selection and presses Command1. An empty, partial or impossible date must restore
// the old text and keep the dialog open, so the script presses Command1 again to close it.
TEST_F(Dialogs, CountingDateAcceptsOnlyAValidDate)
{
    struct Caso {
        const char *nome;
        const char *digitato;  // typed over the selected date; nullptr: the date deleted
        QDate attesa;          // invalid: the dialog keeps the old date and stays open
    };
    const QDate prima(2024, 5, 6);
    const Caso casi[] = {
        {"valid date", "01022023", QDate(2023, 2, 1)},
        {"empty box", nullptr, QDate()},
        {"partial date", "0102", QDate()},
        {"day the month lacks", "31022023", QDate()},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        // Reset on every pass, because the valid case overwrites the global.
        Globali::DataConteggio = prima;
        ChedataX &d = ChedataX::instance();
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Data di conteggio..."));
        // The caller fills the box before Show. The checks at the start of the script expect the
        // whole date to be selected when the dialog appears, so typing replaces it.
        d.sidtEdit1->setText(vb::FormatDMY(Globali::DataConteggio));

        QString ripristinata;
        bool ancoraAperta = false;
        vb::ModalScript::push([&](QWidget &) {
            EXPECT_EQ(d.sidtEdit1->selectionStart(), 0);
            EXPECT_EQ(d.sidtEdit1->selectedText(), QStringLiteral("06/05/2024"));
            if (c.digitato)
                QTest::keyClicks(d.sidtEdit1, QString::fromLatin1(c.digitato));
            else
                QTest::keyClick(d.sidtEdit1, Qt::Key_Delete);
            QTest::mouseClick(d.Command1, Qt::LeftButton);
            // Read before touching d again, because an accepted date unloads the form.
            ancoraAperta = ChedataX::isLoaded() && d.isVisible();
            if (ancoraAperta) {
                ripristinata = d.sidtEdit1->text();
                QTest::mouseClick(d.Command1, Qt::LeftButton);  // the restored date closes it
            }
        });
        d.Show(vb::vbModal);
        EXPECT_FALSE(ChedataX::isLoaded());
        EXPECT_EQ(ancoraAperta, !c.attesa.isValid());
        if (c.attesa.isValid()) {
            EXPECT_EQ(Globali::DataConteggio, c.attesa);
        } else {
            EXPECT_EQ(ripristinata, QStringLiteral("06/05/2024"));
            EXPECT_EQ(Globali::DataConteggio, prima);
        }
        flush();
    }
}

TEST_F(Dialogs, CountingDateEnterInTheBoxConfirms)
{
    Globali::DataConteggio = QDate(2024, 5, 6);
    ChedataX &d = ChedataX::instance();
    d.sidtEdit1->setText(vb::FormatDMY(Globali::DataConteggio));
    vb::ModalScript::push([&](QWidget &) {
        QTest::keyClicks(d.sidtEdit1, QStringLiteral("01022023"));
        QTest::keyClick(d.sidtEdit1, Qt::Key_Return);
    });
    d.Show(vb::vbModal);
    EXPECT_FALSE(ChedataX::isLoaded());
    EXPECT_EQ(Globali::DataConteggio, QDate(2023, 2, 1));
    flush();
}

TEST_F(Dialogs, CountingDateCloseBoxKeepsTheDate)
{
    Globali::DataConteggio = QDate(2024, 5, 6);
    ChedataX &d = ChedataX::instance();
    d.sidtEdit1->setText(vb::FormatDMY(Globali::DataConteggio));
    d.Show();
    QTest::keyClicks(d.sidtEdit1, QStringLiteral("01022023"));
    EXPECT_TRUE(d.close());
    EXPECT_FALSE(ChedataX::isLoaded());
    EXPECT_EQ(Globali::DataConteggio, QDate(2024, 5, 6));
}

TEST_F(Dialogs, FormsCentreThemselvesWhenTheyLoad)
{
    const std::pair<const char *, std::function<QWidget &()>> forme[] = {
        {"Progresso", [] () -> QWidget & { return Progresso::instance(); }},
        {"ChedataX", [] () -> QWidget & { return ChedataX::instance(); }},
        {"Doppi", [] () -> QWidget & { return Doppi::instance(); }},
        {"About1", [] () -> QWidget & { return About1::instance(); }},
    };
    for (const auto &[nome, forma] : forme) {
        SCOPED_TRACE(nome);
        centrata(forma());
    }
}

TEST_F(Dialogs, ProgressWindowStartsFromItsDesignState)
{
    Progresso &p = Progresso::instance();
    EXPECT_EQ(p.windowTitle(), QStringLiteral("Progress..."));
    EXPECT_EQ(p.Vai->minimum(), 0);
    EXPECT_EQ(p.Vai->maximum(), 100);
    EXPECT_EQ(p.Vai->value(), 0);
    EXPECT_EQ(p.Label1->text(), QStringLiteral("Convert"));
    p.Show();
    EXPECT_TRUE(p.isVisible());
    p.Vai->setValue(70);
    p.Label1->setText(QStringLiteral("7 - Progress"));
    EXPECT_TRUE(Progresso::unload());
    flush();
    EXPECT_EQ(Progresso::instance().Label1->text(), QStringLiteral("Convert"));
    EXPECT_EQ(Progresso::instance().Vai->value(), 0);
}

TEST_F(Dialogs, NotImportedListKeepsTheCallersLines)
{
    Doppi &d = Doppi::instance();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Elementi non importati..."));
    const std::pair<QLabel *, const char *> titoli[] = {
        {d.Label1, "Doppioni di Locali:"}, {d.Label2, "Doppioni di Pubblicazioni"}, {d.Label3, "Doppioni di Materiali"}};
    for (const auto &[label, testo] : titoli)
        EXPECT_EQ(label->text(), QString::fromUtf8(testo));
    for (QListWidget *l : {d.List1, d.List2, d.List3}) {
        EXPECT_TRUE(vb::keepsTexts(l)) << l->objectName().toStdString();
        EXPECT_FALSE(vb::keepsTexts(d.Label1));
    }
    d.List2->addItem(QStringLiteral("Notiziario 3 - 1-23"));
    EXPECT_EQ(d.Command1->text(), QStringLiteral("Esci"));

    vb::ModalScript::push([&](QWidget &) { QTest::mouseClick(d.Command1, Qt::LeftButton); });
    d.Show(vb::vbModal);
    EXPECT_FALSE(Doppi::isLoaded());
    flush();
    EXPECT_EQ(Doppi::instance().List2->count(), 0);  // a new use starts empty
}

TEST_F(Dialogs, AboutBoxBorrowsTheSplashPictureAndCyclesItsLines)
{
    vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"), QStringLiteral("/old"));
    About1 &a = About1::instance();
    EXPECT_EQ(a.windowTitle(), QStringLiteral("About"));
    // The splash was loaded for its picture (its load steps ran) and unloaded without being shown.
    EXPECT_FALSE(about::isLoaded());
    EXPECT_FALSE(Main::isLoaded());
    EXPECT_EQ(vb::GetSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG")), programma.path());

    ASSERT_EQ(a.List1->count(), 6);
    EXPECT_EQ(a.List1->item(1)->text(), QStringLiteral("NUVE ver 3.0"));
    EXPECT_EQ(a.Timer1->interval(), 500);
    EXPECT_TRUE(a.Timer1->isActive());
    EXPECT_EQ(a.Timer2->interval(), 1000);
    EXPECT_TRUE(a.rigaMostrata().isEmpty());

    for (int tick = 0; tick < 8; ++tick) {
        a.Timer2_Timer();
        EXPECT_EQ(a.Timer2->interval(), 4000);
        EXPECT_EQ(a.rigaMostrata(), a.List1->item(tick % 6)->text()) << tick;
    }

    // Each Timer1 tick moves NUVEp, and after every tick its top-left must still lie inside the
    // form's rect.
    for (int i = 0; i < 5; ++i) {
        a.Timer1_Timer();
        EXPECT_TRUE(a.rect().contains(a.NUVEp->pos())) << i;
    }
    // The about box must be shown before Command1 is clicked; the click closes and unloads it.
    a.Show();
    QTest::mouseClick(a.Command1, Qt::LeftButton);
    EXPECT_FALSE(About1::isLoaded());
}
