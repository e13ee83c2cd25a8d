// The tools with the list window open, as the menu reaches them: the duplicate search shows the list's
// columns, the clean-up shows its progress in the list's caption.
#include "tests/list/tools_fixture.h"

#include <QTest>

#include "cards/Scheda.h"
#include "list/Aggiusta.h"
#include "list/CercaDoppi.h"
#include "list/Lista.h"
#include "shell/Main.h"

namespace {

// Every test here starts from the archive fixture with the main window shown, because the clean-up
// and the duplicate search are reached through its menu actions.
struct ConListaTest : ArchivioFixture {
    void SetUp() override
    {
        // ASSERT_NO_FATAL_FAILURE ends SetUp at once if the base fixture failed, so the main
        // window is never shown over an archive that did not open.
        ASSERT_NO_FATAL_FAILURE(ArchivioFixture::SetUp());
        Main::instance().Show();
    }

    // Shows the list window's single instance and returns it; the tools opened afterwards are
    // expected to find it loaded.
    static Lista &lista()
    {
        Lista &l = Lista::instance();
        l.Show();
        return l;
    }
};

}  // namespace

TEST_F(ConListaTest, DuplicateSearchShowsTheListsColumns)
{
    scheda({{"cognome", "Rossi"}, {"paese", 89}});
    scheda({{"cognome", "ROSSI"}, {"paese", 89}});
    Lista &l = lista();
    // A width and a visibility are changed before the search window opens, so the copy checked
    // below must carry these values and not the grid's defaults.
    l.TDBGrid1->Columns(1).setWidth(3210);
    l.TDBGrid1->Columns(2).setVisible(false);

    // Shown without vbModal, so the window stays open and its grid can be inspected after Show
    // returns.
    CercaDoppi &f = CercaDoppi::instance();
    f.Show();
    ASSERT_EQ(f.TDBGrid1->Columns().Count(), l.TDBGrid1->Columns().Count());
    int paese = -1;
    for (int i = 0; i < l.TDBGrid1->Columns().Count(); ++i) {
        const vb::GridColumn &a = l.TDBGrid1->Columns(i);
        const vb::GridColumn &b = f.TDBGrid1->Columns(i);
        EXPECT_EQ(b.Caption(), a.Caption()) << i;
        EXPECT_EQ(b.DataField(), a.DataField()) << i;
        EXPECT_EQ(b.Width(), a.Width()) << i;
        EXPECT_EQ(b.Visible(), a.Visible()) << i;
        // Keeps the index of the country column, matched without regard to case, for the check
        // after the search.
        if (a.DataField().compare(QStringLiteral("paese"), Qt::CaseInsensitive) == 0)
            paese = i;
    }
    EXPECT_EQ(f.TDBGrid1->Columns(1).Width(), 3210);
    EXPECT_FALSE(f.TDBGrid1->Columns(2).Visible());
    EXPECT_TRUE(f.TDBGrid1->Columns(0).Visible());
    EXPECT_FALSE(f.TDBGrid1->Columns(l.colonnaID()).Visible());

    // The country column shows the codes: the list's country names are not copied.
    f.List1->item(1)->setCheckState(Qt::Checked);
    QTest::mouseClick(f.Command1, Qt::LeftButton);
    ASSERT_EQ(f.TDBGrid1->ApproxCount(), 2);
    ASSERT_GE(paese, 0);
    // No ValueItems on that column, so the grid shows the stored code 89 and not a country name.
    EXPECT_EQ(f.TDBGrid1->Columns(paese).ValueItems().Count(), 0);
    EXPECT_EQ(f.TDBGrid1->Columns(paese).Text(), QStringLiteral("89"));
}

TEST_F(ConListaTest, CleanUpShowsItsProgressInTheListsCaption)
{
    const int id = scheda({{"tipo", 2}, {"cognome", " rossi "}, {"settore", 1}});
    Lista &l = lista();
    const QString titolo = l.Caption();
    ASSERT_FALSE(titolo.isEmpty());
    QStringList titoli;
    // Records every caption change, so the test sees both the progress text and the return to the
    // old title.
    QObject::connect(&l, &QWidget::windowTitleChanged, &l, [&](const QString &t) { titoli << t; });

    // The queued vbYes answers the clean-up's confirmation question; without it the trigger below
    // would find no answer.
    vb::MsgBoxScript::push(vb::vbYes);
    Main::instance().enableArchiveItems();
    Main::instance().m_diagno->trigger();  // "Diagnostiaca DataBase"
    // Exactly two changes: " ...100%" added once, then the plain title back. The card's " rossi "
    // comes out as "ROSSI" and settore 1 as 3.
    EXPECT_EQ(titoli, (QStringList{titolo + QStringLiteral(" ...100%"), titolo}));
    EXPECT_EQ(campo(id, "cognome"), QStringLiteral("ROSSI"));
    EXPECT_EQ(campo(id, "settore"), 3);
    EXPECT_EQ(messaggi().last(), QStringLiteral("Procedura completata"));
}

TEST_F(ConListaTest, AfterTheCleanUpTheListShowsTheCardsAsTheyAreNow)
{
    const int id = scheda({{"cognome", " rossi "}});
    Lista &l = lista();
    // The list's filter on "ROS" misses " rossi " because of the leading blank, so the list starts
    // empty.
    l.Text1[1].setText(QStringLiteral("ROS"));  // begins with: the leading blank hides the card
    ASSERT_TRUE(l.Data1->recordset().eof());

    vb::MsgBoxScript::push(vb::vbYes);
    Main::instance().enableArchiveItems();
    Main::instance().m_diagno->trigger();
    // After the clean-up the list holds the trimmed card, which now matches "ROS", and its count
    // label says one card.
    ASSERT_FALSE(l.Data1->recordset().eof());
    EXPECT_EQ(l.Data1->recordset().value(QStringLiteral("id")).toInt(), id);
    EXPECT_EQ(l.TDBGrid1->Columns(1).Text(), QStringLiteral("ROSSI"));
    EXPECT_EQ(l.Label2->text(), QStringLiteral(" 1 Schede"));
}

TEST_F(ConListaTest, MenuOpensTheDuplicateSearchAfterClosingTheCard)
{
    scheda({{"cognome", "Rossi"}});
    lista();
    Scheda::instance();
    ASSERT_TRUE(Scheda::isLoaded());
    // The modal script unloads the search window as soon as it opens, so the trigger returns.
    vb::ModalScript::push([](QWidget &w) { static_cast<vb::FormInterface &>(static_cast<CercaDoppi &>(w)).Unload(); });
    Main::instance().enableArchiveItems();
    Main::instance().m_ric_dopp->trigger();  // "Ricerca Doppioni"
    // Opening the search from the menu unloaded the card window first.
    EXPECT_FALSE(Scheda::isLoaded());
    EXPECT_EQ(vb::ModalScript::log(), QStringList{QStringLiteral("CercaDoppi")});
}
