// Esc in the secondary windows: each closes as with its close box, opened as the user opens it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <functional>

#include "list/CercaDoppi.h"
#include "list/FiltroP.h"
#include "list/Lista.h"
#include "list/ModificaCAMPI.h"
#include "list/Xstampa.h"
#include "platform/forms/forms.h"
#include "shell/About1.h"
#include "shell/ChedataX.h"
#include "shell/Doppi.h"
#include "shell/Lingua.h"
#include "shell/Main.h"
#include "shell/Progresso.h"
#include "shell/Traduci.h"
#include "tests/common/archive_fixture.h"

namespace {

class EscTest : public testutil::OpenArchiveTest
{
protected:
    void TearDown() override
    {
        Xstampa::unload();
        ChedataX::unload();
        About1::unload();
        CercaDoppi::unload();
        ModificaCAMPI::unload();
        FiltroP::unload();
        Lingua::unload();
        Traduci::unload();
        Doppi::unload();
        Progresso::unload();
        OpenArchiveTest::TearDown();
    }

    // Esc typed where the user types it: in the window's focused control, or on the window.
    static void esc(QWidget &finestra)
    {
        // Activating the window first makes focusWidget() report the control focused inside it; a
        // control focused in another window is never used as the target.
        QApplication::setActiveWindow(&finestra);
        QWidget *dove = QApplication::focusWidget();
        // With no focused control, or with the focus in another window, the key goes to the window
        // itself.
        if (!dove || dove->window() != &finestra)
            dove = &finestra;
        QTest::keyClick(dove, Qt::Key_Escape);
    }
};

}  // namespace

TEST_F(EscTest, EscClosesEverySecondaryWindowAsItsCloseBox)
{
    // The list is shown over one card, and the archive items of the main menu are enabled because
    // several windows below are reached by triggering its actions.
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("ROSSI")}, {QStringLiteral("consiglio"), QStringLiteral("1-ROMA")}});
    Lista &lista = Lista::instance();
    lista.Show();
    Main &main = Main::instance();
    main.enableArchiveItems();
    // titolo labels the failure trace, classe is the one entry the modal log must hold for the
    // window, and aperta reports whether the window is still loaded after Esc.
    struct Finestra {
        const char *titolo;
        const char *classe;
        std::function<void()> apri;  // the user's way to the window
        std::function<bool()> aperta;
    };
    const Finestra finestre[] = {
        {"Stampa la Selezione", "Xstampa", [&] { QTest::mouseClick(lista.SSCommand6, Qt::LeftButton); }, &Xstampa::isLoaded},
        {"Data di conteggio", "ChedataX", [] { ChedataX::instance().Show(vb::vbModal); }, &ChedataX::isLoaded},
        {"About", "About1", [&] { main.m_aboutx->trigger(); }, &About1::isLoaded},
        {"Ricerca Doppioni", "CercaDoppi", [&] { main.m_ric_dopp->trigger(); }, &CercaDoppi::isLoaded},
        {"Modifica Campi", "ModificaCAMPI", [&] { QTest::mouseClick(lista.SSCommand5, Qt::LeftButton); }, &ModificaCAMPI::isLoaded},
        {"Filtro Personalizzato", "FiltroP", [] { FiltroP::instance().Show(vb::vbModal); }, &FiltroP::isLoaded},
        {"Lingua", "Lingua", [&] { main.m_lingua->trigger(); }, &Lingua::isLoaded},
        {"Traduzioni", "Traduci", [&] { main.m_modling->trigger(); }, &Traduci::isLoaded},
        {"Elementi non importati", "Doppi", [] { Doppi::instance().Show(vb::vbModal); }, &Doppi::isLoaded},
    };
    for (const Finestra &f : finestre) {
        SCOPED_TRACE(f.titolo);
        // The log is reset for each window so it holds only this window's entry; the pushed script
        // runs while the window is shown modally and records whether Esc alone hid it.
        vb::ModalScript::reset();
        bool chiusa = false;
        vb::ModalScript::push([&](QWidget &w) {
            esc(w);
            chiusa = !w.isVisible();
            if (!chiusa)
                w.hide();  // the modal loop must end all the same
        });
        f.apri();
        EXPECT_EQ(vb::ModalScript::log(), QStringList{QString::fromLatin1(f.classe)});
        EXPECT_TRUE(chiusa);
        // Being hidden is not enough: the window must also have been unloaded, as its close box
        // leaves it.
        EXPECT_FALSE(f.aperta());
    }

    // The progress window, shown without waiting.
    Progresso &p = Progresso::instance();
    // Shown without vbModal, so no modal script runs and Esc is typed on the window right away.
    p.Show();
    esc(p);
    EXPECT_FALSE(Progresso::isLoaded());
}
