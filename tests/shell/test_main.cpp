// The main window: menu tree, language file, recent archives, column marks, the close and its saves, and
// the simple menu commands.
#include "tests/shell/fixture.h"

#include <QMenuBar>
#include <QPointer>
#include <QTest>

#include <optional>

#include "platform/forms/filedialog.h"
#include "platform/runtime/ansi.h"
#include "common/Lingue.h"

using Globali::Colonne;

namespace {

// Helpers shared by the main-window tests: reading the hidden list of recent archives, reading the
// captions of the recent menu items, and building the bytes expected in recent.ini.
struct MainWindow : ShellFixture {
    QStringList elenco(const Main &m) const
    {
        // List1 holds the recent paths in order; it stays hidden (checked in the start-up test)
        // and is the in-memory list behind the menu items.
        QStringList out;
        for (int i = 0; i < m.List1->count(); ++i)
            out << m.List1->item(i)->text();
        return out;
    }
    // Captions of the recent items 1..n, each checked to be visible.
    QStringList voci(const Main &m) const
    {
        QStringList out;
        // Index 0 is skipped: the tests expect that item to stay hidden and never to carry an
        // archive.
        for (int i : m.recenti.indices()) {
            if (i == 0)
                continue;
            EXPECT_TRUE(m.recenti[i].isVisible()) << i;
            out << m.recenti[i].text();
        }
        return out;
    }
    // Builds the expected recent.ini contents: each path in Latin-1 followed by CR LF, which is
    // how the file is written for paths Windows-1252 can carry.
    static QByteArray righeCrLf(const QStringList &righe)
    {
        QByteArray out;
        for (const QString &r : righe)
            out += r.toLatin1() + "\r\n";
        return out;
    }
};

// One expected menu item: its object name, its caption ("-" for a separator), and whether it is
// enabled and visible. Both flags default to true, so a list names only the exceptions.
struct Voce {
    const char *nome;
    const char *caption;
    bool attiva = true;
    bool visibile = true;
};

// Compares the first attese.size() actions of the menu in order. Any extra actions after them are
// allowed, which lets the column menu carry its column items; too few actions stops the check.
void confronta(QMenu *menu, const std::vector<Voce> &attese)
{
    QList<QAction *> azioni = menu->actions();
    ASSERT_GE(azioni.size(), qsizetype(attese.size())) << menu->objectName().toStdString();
    for (size_t i = 0; i < attese.size(); ++i) {
        const Voce &v = attese[i];
        QAction *a = azioni[qsizetype(i)];
        SCOPED_TRACE(v.nome);
        EXPECT_EQ(a->objectName(), QString::fromUtf8(v.nome));
        // A separator is a line alone: a text of its own would be drawn beside it.
        const bool separatore = QByteArray(v.caption) == "-";
        EXPECT_EQ(a->text(), separatore ? QString() : QString::fromUtf8(v.caption));
        EXPECT_EQ(a->isSeparator(), separatore);
        EXPECT_EQ(a->isVisible(), v.visibile);
        if (v.visibile)  // a hidden item is never enabled
            EXPECT_EQ(a->isEnabled(), v.attiva);
    }
}

}  // namespace

// The window at start: menu-bar order and titles, every menu item with its state, the column
// items, the hidden message texts, and the effect of enableArchiveItems.
TEST_F(MainWindow, StartsWithTheFullMenuTreeAndTheArchiveCommandsGreyed)
{
    Main &m = Main::instance();
    EXPECT_EQ(m.windowTitle(), QStringLiteral("NUVE Programma di Gestione Schede (ver 3.0.8)"));

    QStringList menus, titoli;
    for (QAction *a : m.menuBar()->actions()) {
        menus << a->menu()->objectName();
        titoli << a->text();
    }
    EXPECT_EQ(menus, (QStringList{"m_t1", "m_utilxxx", "m_colonne", "m_help_T"}));
    EXPECT_EQ(titoli, (QStringList{"Archivio", "Utilità", "Colonne", "?"}));

    // The hidden "recenti" entry is element 0 of the recent-items array; real recent archives are
    // added after it.
    confronta(m.m_t1, {{"m_t12", "Nuovo Archivio"},
                       {"m_t11", "Apri/Converti Archivio"},
                       {"m_divzz", "-"},
                       {"m_exp_FL", "Esporta Con Filtro", false},
                       {"m_EXCSV", "Esporta in CSV...", false},
                       {"m_t14", "Aggiungi da altro Archivio", false},
                       {"m_div_REc", "-", true, false},
                       {"recenti", "CC", true, false},
                       {"m_div1", "-"},
                       {"m_t15", "Esci"}});
    // Exactly ten actions, so at start nothing else sits in the Archivio menu.
    EXPECT_EQ(m.m_t1->actions().size(), 10);
    confronta(m.m_utilxxx, {{"m_ric_dopp", "Ricerca Doppioni", false},
                            {"m_diagno", "Diagnostiaca DataBase", false},
                            {"m_cal_col", "Calcolo Collette"},
                            {"m_div4", "-"},
                            {"m_converti_excel", "Converti Foglio Excel in Mdb per Nuve"},
                            {"m_gen_foglio", "Foglio Excel per trasferimento dati", false},
                            {"m_div7", "-"},
                            {"m_lingua", "Lingua"},
                            {"m_modling", "Modifica lingua"},
                            {"m_agg", "Scarica Aggiornamenti (da internet) ..."},
                            {"m_agg_file", "Scarica Aggiornamenti (da file) ..."}});
    confronta(m.m_colonne, {{"m_visulaTT", "Visualizza Tutte"}, {"m_div", "-"}});
    confronta(m.m_help_T, {{"m_help", "Help"}, {"m_divisBo", "-"}, {"m_aboutx", "About"}});

    // The column items: one per column of the table, in menu order, with its caption.
    const QList<QAction *> colonne = m.m_colonne->actions().mid(2);
    ASSERT_EQ(colonne.size(), 19);
    ASSERT_EQ(m.statoCol.count(), 19);
    for (int k = 0; k < 19; ++k) {
        EXPECT_EQ(colonne[k], &m.statoCol[k]);
        EXPECT_EQ(colonne[k]->objectName(), QStringLiteral("statoCol"));
        // Item k takes its caption from row k + 1 of Colonne, column 1: statoCol[1] shows
        // Colonne[2][1], which the next check expects to be "Cognome:".
        EXPECT_EQ(colonne[k]->text(), Colonne[k + 1][1]);
        EXPECT_TRUE(colonne[k]->isVisible());
        EXPECT_TRUE(colonne[k]->isCheckable());
    }
    EXPECT_EQ(m.statoCol[1].text(), QStringLiteral("Cognome:"));

    // The message-text indices are 0 and 5 to 9; the array counts the 6 elements that exist, not
    // the span of the indices.
    const std::pair<int, const char *> testi[] = {
        {0, "ATTENZIONE"}, {5, "File non Compatibile!"}, {6, "Stai usando ora il file: "},
        {7, "Aggiungi>>>"}, {8, "File Esportato con Successo!"}, {9, "Il file non esiste più!"},
    };
    EXPECT_EQ(m.msTesto.count(), 6);
    for (const auto &[i, testo] : testi) {
        EXPECT_EQ(m.msTesto[i].text(), QString::fromUtf8(testo));
        // isVisibleTo(&m) checks against the main window, so the texts count as hidden whether or
        // not the window is shown.
        EXPECT_FALSE(m.msTesto[i].isVisibleTo(&m));
    }
    EXPECT_FALSE(m.List1->isVisibleTo(&m));

    // Once an archive has been shown the six stay enabled.
    m.enableArchiveItems();
    for (QAction *a : {m.m_exp_FL, m.m_EXCSV, m.m_t14, m.m_ric_dopp, m.m_diagno, m.m_gen_foglio})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
}

TEST_F(MainWindow, LanguageFileReadAtStartAndWrittenAtClose)
{
    // The base-language path the program falls back to whenever ligg.cfg gives no usable existing
    // file.
    const QString base = programma.path() + QStringLiteral("/lingua/italiano.mdb");
    const QString inglese = programma.path() + QStringLiteral("/lingua/inglese.mdb");
    struct Caso {
        const char *nome;
        std::optional<QByteArray> ligg;
        QString attesa;
    };
    // Four starts: no ligg.cfg, an empty one, one naming a missing database, and one whose first
    // line names an existing file. Only that last case chooses the English file; a second line is
    // ignored.
    const Caso casi[] = {
        {"no ligg.cfg", std::nullopt, base},
        {"empty ligg.cfg", QByteArray(), base},
        {"vanished database", (programma.path() + "/lingua/sparito.mdb\r\n").toLatin1(), base},
        {"existing database, first line only", (inglese + "\r\n" + base + "\r\n").toLatin1(), inglese},
    };
    // The English database only has to exist for the check at start, so a one-byte file is enough.
    scrivi(QStringLiteral("lingua/inglese.mdb"), "x");
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        QFile::remove(file(QStringLiteral("ligg.cfg")));
        if (c.ligg)
            scrivi(QStringLiteral("ligg.cfg"), *c.ligg);
        Main::instance();
        EXPECT_EQ(Globali::FileLingua, c.attesa);
        // Closing writes ligg.cfg back as the chosen path followed by CR LF, even where the file
        // was missing or empty.
        EXPECT_TRUE(chiudiMain());
        EXPECT_EQ(leggi(QStringLiteral("ligg.cfg")), (c.attesa + QStringLiteral("\r\n")).toLatin1());
    }
}

TEST_F(MainWindow, PathsThatWindows1252CannotCarryGoInUtf8AndComeBack)
{
    // The three-byte UTF-8 byte-order mark; the files put it in front of each line written in
    // UTF-8.
    const QByteArray bom("\xEF\xBB\xBF");
    const QString greca = programma.path() + QStringLiteral("/lingua/Ελληνικά.mdb");
    scrivi(QStringLiteral("lingua/Ελληνικά.mdb"), "x");
    const QString latina = QStringLiteral("/archivi/però.mdb");
    const QString cirillica = QStringLiteral("/archivi/Москва.mdb");

    // Both forms are read: the language line in UTF-8, the recent lines in either.
    scrivi(QStringLiteral("ligg.cfg"), bom + greca.toUtf8() + "\r\n");
    // recent.ini mixes a Windows-1252 line with a UTF-8 line carrying its own byte-order mark, so
    // the mark is read line by line.
    scrivi(QStringLiteral("recent.ini"), vb::ToAnsi(latina) + "\r\n" + bom + cirillica.toUtf8() + "\r\n");
    {
        Main &m = Main::instance();
        EXPECT_EQ(Globali::FileLingua, greca);
        EXPECT_EQ(elenco(m), QStringList({latina, cirillica}));
        // The Greek path cannot be written in Windows-1252; added last, it becomes the newest
        // entry.
        m.AGGIUNGI_rec(QStringLiteral("/archivi/Αθήνα.mdb"));
        EXPECT_TRUE(chiudiMain());
    }
    // Written back: Windows-1252 where it can carry the path, UTF-8 behind a byte-order mark elsewhere.
    EXPECT_EQ(leggi(QStringLiteral("ligg.cfg")), bom + greca.toUtf8() + "\r\n");
    // Written newest first: the Greek and Cyrillic lines behind a byte-order mark each, the
    // Italian line in plain Windows-1252.
    EXPECT_EQ(leggi(QStringLiteral("recent.ini")), bom + QStringLiteral("/archivi/Αθήνα.mdb").toUtf8() + "\r\n" +
                                                       vb::ToAnsi(latina) + "\r\n" + bom + cirillica.toUtf8() + "\r\n");
    // A second start reads back the files just written, and both the language and the recent list
    // come out the same.
    Main &m = Main::instance();
    EXPECT_EQ(Globali::FileLingua, greca);
    EXPECT_EQ(voci(m), QStringList({QStringLiteral("/archivi/Αθήνα.mdb"), latina, cirillica}));
    EXPECT_TRUE(chiudiMain());
}

TEST_F(MainWindow, RecentArchivesNewestFirstWithoutDuplicatesAndAtMostFivePerAddition)
{
    struct Caso {
        const char *nome;
        std::optional<QStringList> file;  // recent.ini at start
        QStringList aggiunte;
        QStringList attese;
    };
    const QStringList otto{"/a/1.mdb", "/a/2.mdb", "/a/3.mdb", "/a/4.mdb", "/a/5.mdb", "/a/6.mdb", "/a/7.mdb", "/a/8.mdb"};
    // Five runs. For example, six additions keep five, newest first (/6 to /2); an eight-line file
    // is shown whole, and one addition drops only the oldest line, leaving the new one plus the
    // first seven, 8 in all.
    const Caso casi[] = {
        {"newest first", std::nullopt, {"/a/uno.mdb", "/a/due.mdb", "/a/città.mdb"}, {"/a/città.mdb", "/a/due.mdb", "/a/uno.mdb"}},
        {"known archive moves to the top", QStringList{"/a/x.mdb", "/a/y.mdb", "/a/z.mdb"}, {"/a/y.mdb"}, {"/a/y.mdb", "/a/x.mdb", "/a/z.mdb"}},
        {"duplicates ignoring case, new spelling kept", QStringList{"/a/A.mdb", "/a/b.mdb", "/a/a.MDB"}, {"/a/a.mdb"}, {"/a/a.mdb", "/a/b.mdb"}},
        {"sixth archive drops the oldest", std::nullopt, {"/1", "/2", "/3", "/4", "/5", "/6"}, {"/6", "/5", "/4", "/3", "/2"}},
        {"longer file shown whole, one dropped per addition", otto, {"/a/nuovo.mdb"},
         QStringList{"/a/nuovo.mdb"} + otto.mid(0, 7)},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        QFile::remove(file(QStringLiteral("recent.ini")));
        if (c.file)
            scrivi(QStringLiteral("recent.ini"), righeCrLf(*c.file));
        Main &m = Main::instance();
        const QStringList iniziali = c.file.value_or(QStringList());
        EXPECT_EQ(elenco(m), iniziali);
        EXPECT_EQ(voci(m), iniziali);
        // The separator before the recent items shows only when at least one archive is listed.
        EXPECT_EQ(m.m_div_REc->isVisible(), !iniziali.isEmpty());
        // Element 0 is the template of the array and stays hidden.
        EXPECT_FALSE(m.recenti[0].isVisible());

        for (const QString &a : c.aggiunte)
            m.AGGIUNGI_rec(a);
        // Pending events run before the lists are compared.
        flush();
        EXPECT_EQ(elenco(m), c.attese);
        EXPECT_EQ(voci(m), c.attese);
        // The array count includes the hidden element 0, hence one more than the paths.
        EXPECT_EQ(m.recenti.count(), c.attese.size() + 1);
        EXPECT_TRUE(m.m_div_REc->isVisible());
        // The items stay in the menu in list order, between the separator and "Esci".
        const QList<QAction *> azioni = m.m_t1->actions();
        // The first recent item sits right after the hidden element 0, and the rest follow in list
        // order.
        const qsizetype primo = azioni.indexOf(&m.recenti[0]) + 1;
        for (qsizetype i = 0; i < c.attese.size(); ++i)
            EXPECT_EQ(azioni.value(primo + i), &m.recenti[int(i) + 1]);

        EXPECT_TRUE(chiudiMain());
        // The list goes to recent.ini only at close, in the same order as the menu.
        EXPECT_EQ(leggi(QStringLiteral("recent.ini")), righeCrLf(c.attese));
    }
}

TEST_F(MainWindow, ClickingARecentArchiveThatVanishedReportsAndDropsIt)
{
    scrivi(QStringLiteral("uno.mdb"), "x");
    scrivi(QStringLiteral("tre.mdb"), "x");
    // Three entries, of which only the middle one names a file that does not exist.
    const QStringList righe{file("uno.mdb"), file("sparito.mdb"), file("tre.mdb")};
    scrivi(QStringLiteral("recent.ini"), righeCrLf(righe));
    Main &m = Main::instance();

    // Still there: handed to the opening of archives (which reports that "x" is no database), and the
    // list of recent archives stays as it was.
    m.recenti[1].trigger();
    for (const vb::MsgBoxRecord &r : vb::MsgBoxScript::log())
        EXPECT_NE(r.prompt, QStringLiteral("Il file non esiste più!"));
    EXPECT_EQ(elenco(m), righe);
    vb::MsgBoxScript::reset();

    // The second item names the vanished file: one warning box, and the entry leaves both the
    // hidden list and the menu.
    m.recenti[2].trigger();
    flush();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const vb::MsgBoxRecord box = vb::MsgBoxScript::log().first();
    EXPECT_EQ(box.prompt, QStringLiteral("Il file non esiste più!"));
    EXPECT_EQ(box.title, QStringLiteral("ATTENZIONE"));
    EXPECT_EQ(box.buttons, int(vb::vbOKOnly));
    const QStringList rimaste{file("uno.mdb"), file("tre.mdb")};
    EXPECT_EQ(elenco(m), rimaste);
    EXPECT_EQ(voci(m), rimaste);
    EXPECT_EQ(leggi(QStringLiteral("recent.ini")), righeCrLf(righe));  // the file changes only at close

    EXPECT_TRUE(chiudiMain());
    EXPECT_EQ(leggi(QStringLiteral("recent.ini")), righeCrLf(rimaste));
}

TEST_F(MainWindow, ColumnMarksComeFromTheSettingsAndGoBackAtClose)
{
    // Column marks are stored under the program title, section SETTING, one key statoColN per
    // column.
    const QString app = vb::programTitle();
    const QString sez = QStringLiteral("SETTING");
    vb::SaveSetting(app, sez, QStringLiteral("statoCol3"), QStringLiteral("False"));
    vb::SaveSetting(app, sez, QStringLiteral("statoCol5"), QStringLiteral("0"));
    vb::SaveSetting(app, sez, QStringLiteral("statoCol7"), QStringLiteral("forse"));
    vb::SaveSetting(app, sez, QStringLiteral("statoCol8"), QStringLiteral("-1"));
    // Only "False" and "0" uncheck a column: "forse", "-1" and "true" all leave it checked, so
    // columns 3 and 5 alone start unchecked.
    vb::SaveSetting(app, sez, QStringLiteral("statoCol0"), QStringLiteral("true"));

    Main &m = Main::instance();
    int ridisegni = 0;
    // Counts each request to redraw the list after a column change.
    m.onColonneCambiate = [&] { ++ridisegni; };
    for (int k = 0; k < 19; ++k)
        EXPECT_EQ(m.statoCol[k].isChecked(), k != 3 && k != 5) << k;

    // No list in use: the click records the mark only.
    m.statoCol[2].trigger();
    EXPECT_FALSE(m.statoCol[2].isChecked());
    EXPECT_EQ(ridisegni, 0);
    // "Visualizza Tutte" checks every item here too, which brings columns 2, 3 and 5 back; it asks
    // for no redraw either.
    m.m_visulaTT->trigger();
    EXPECT_EQ(ridisegni, 0);

    m.enableArchiveItems();
    m.statoCol[4].trigger();
    EXPECT_FALSE(m.statoCol[4].isChecked());
    EXPECT_EQ(ridisegni, 1);
    m.statoCol[4].trigger();
    EXPECT_TRUE(m.statoCol[4].isChecked());
    m.statoCol[11].trigger();
    m.statoCol[18].trigger();
    // Two clicks on column 4 plus one each on 11 and 18 make 4 redraws.
    EXPECT_EQ(ridisegni, 4);

    EXPECT_TRUE(chiudiMain());
    // Marks go back as "True" or "False" whatever spelling they were read in; after the clicks
    // only 11 and 18 are unchecked.
    for (int k = 0; k < 19; ++k)
        EXPECT_EQ(vb::GetSetting(app, sez, QStringLiteral("statoCol%1").arg(k)),
                  (k == 11 || k == 18) ? QStringLiteral("False") : QStringLiteral("True")) << k;

    // "Visualizza Tutte" checks every item and asks the list once.
    Main &n = Main::instance();
    int volte = 0;
    n.onColonneCambiate = [&] { ++volte; };
    // The new window reads the saved marks, so column 11 starts unchecked.
    EXPECT_FALSE(n.statoCol[11].isChecked());
    n.enableArchiveItems();
    n.m_visulaTT->trigger();
    for (int k = 0; k < 19; ++k)
        EXPECT_TRUE(n.statoCol[k].isChecked()) << k;
    // Checking all the columns asks for one redraw, not one per column.
    EXPECT_EQ(volte, 1);
}

namespace {
// A child form that counts how often its unload runs.
class Figlio : public vb::Form
{
public:
    int unloads = 0;

protected:
    void Form_Unload(bool &) override { ++unloads; }
};

// The main window shown with a child window of its own and one recent archive; answers a guard on the
// child.
QPointer<Figlio> conFiglio(Main &m)
{
    // The window is shown with a child in its MDI area and one recent archive, so a close has a
    // child to close and recent.ini has a line to write.
    m.show();
    auto *figlio = new Figlio;
    figlio->setMdiChildOf(m.mdiArea());
    figlio->Show();
    m.AGGIUNGI_rec(QStringLiteral("/a/archivio.mdb"));
    return figlio;
}
}

TEST_F(MainWindow, CloseRefusedWhileTheCardHoldsEditsAfterTheSaves)
{
    Main &m = Main::instance();
    const QPointer<Figlio> guardia = conFiglio(m);
    // Column 0 is unchecked, so its "False" in the settings shows that the saves ran.
    m.statoCol[0].trigger();

    // With the card holding edits, "Esci" runs the saves and closes the child, then refuses to
    // end: the window stays loaded and visible.
    Globali::SchedaModificata = true;
    m.m_t15->trigger();  // "Esci"
    flush();
    EXPECT_TRUE(Main::isLoaded());
    EXPECT_TRUE(m.isVisible());
    EXPECT_TRUE(guardia.isNull());  // the child window closed first
    // fini() stays 0 while the close is refused; it reaches 1 only once the window really closes.
    EXPECT_EQ(fini(), 0);
    EXPECT_EQ(leggi(QStringLiteral("recent.ini")), QByteArray("/a/archivio.mdb\r\n"));
    EXPECT_EQ(leggi(QStringLiteral("ligg.cfg")), (programma.path() + "/lingua/italiano.mdb\r\n").toLatin1());
    EXPECT_EQ(vb::GetSetting(vb::programTitle(), QStringLiteral("SETTING"), QStringLiteral("statoCol0")), QStringLiteral("False"));

    // The close box behaves the same; once the card is saved the program ends.
    EXPECT_FALSE(m.close());
    EXPECT_TRUE(Main::isLoaded());
    Globali::SchedaModificata = false;
    m.m_t15->trigger();
    EXPECT_FALSE(Main::isLoaded());
    EXPECT_EQ(fini(), 1);
    // The language chooser no longer reaches the closed window's saves.
    EXPECT_FALSE(Lingue::salvataggi_chiusura);
}

TEST_F(MainWindow, HelpAboutAndUpdateFileCommands)
{
    Main &m = Main::instance();
    const QString guida = programma.path() + QStringLiteral("/HELP NUVE.rtf");
    // A minimal RTF file, so the help document exists at its expected path.
    scrivi(QStringLiteral("HELP NUVE.rtf"), "{\\rtf1 }");
    m.m_help->trigger();
    // Launches are recorded, not carried out: one document launch for the help path, and no
    // message box.
    ASSERT_EQ(vb::LaunchScript::log().size(), 1);
    EXPECT_EQ(vb::LaunchScript::log()[0].kind, vb::LaunchRecord::Document);
    EXPECT_EQ(vb::LaunchScript::log()[0].path, guida);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());

    // Nothing opens the file (here: it is missing): the user is told so.
    QFile::remove(guida);
    m.m_help->trigger();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    // The message names the full path of the missing guide.
    EXPECT_EQ(vb::MsgBoxScript::log()[0].prompt,
              QStringLiteral("Impossibile aprire la guida: manca il file o un programma che lo apra.\n") + guida);
    EXPECT_EQ(vb::MsgBoxScript::log()[0].title, QStringLiteral("ATTENZIONE"));
    vb::MsgBoxScript::reset();
    vb::LaunchScript::reset();

    m.m_aboutx->trigger();
    // About is shown as a modal form, recorded by name.
    EXPECT_EQ(vb::ModalScript::log(), QStringList{QStringLiteral("About1")});

    Globali::FileAgg = QStringLiteral("/prima.zip");
    Globali::AggDaFile = false;
    // A filter index of 3 is set beforehand; the dialog record shows 1, so the command sets its
    // own index.
    m.CommonDialog1.FilterIndex = 3;
    // A cancelled dialog leaves both the update file and the from-file flag as they were.
    vb::FileDialogScript::pushCancel();
    m.m_agg_file->trigger();
    EXPECT_EQ(Globali::FileAgg, QStringLiteral("/prima.zip"));
    EXPECT_FALSE(Globali::AggDaFile);

    vb::FileDialogScript::push(QStringLiteral("/scaricati/nuve.zip"));
    m.m_agg_file->trigger();
    EXPECT_EQ(Globali::FileAgg, QStringLiteral("/scaricati/nuve.zip"));
    EXPECT_TRUE(Globali::AggDaFile);
    const vb::FileDialogRecord d = vb::FileDialogScript::log().last();
    EXPECT_FALSE(d.save);
    EXPECT_EQ(d.title, QStringLiteral("Seleziona file di aggiornamento!"));
    EXPECT_EQ(d.filter, QStringLiteral("File ZIP|*.zip"));
    EXPECT_EQ(d.filterIndex, 1);
    // The dialog opens with no file name filled in.
    EXPECT_EQ(d.fileName, QString());

    // The download command clears the from-file flag that the file command set.
    m.m_agg->trigger();
    EXPECT_FALSE(Globali::AggDaFile);
}

TEST_F(MainWindow, LanguageChangeMakesTheClosingSavesOrIsRefusedWithUnsavedEdits)
{
    Main &m = Main::instance();
    const QPointer<Figlio> guardia = conFiglio(m);
    // While the window is loaded, the language chooser holds a callable for the closing saves.
    ASSERT_TRUE(Lingue::salvataggi_chiusura);

    Globali::SchedaModificata = true;
    // With unsaved edits the call returns false and does nothing: the child stays open and
    // recent.ini stays empty.
    EXPECT_FALSE(Lingue::salvataggi_chiusura(QStringLiteral("/x/lingua/english.mdb")));
    EXPECT_FALSE(guardia.isNull());
    EXPECT_TRUE(leggi(QStringLiteral("recent.ini")).isEmpty());

    Globali::SchedaModificata = false;
    // Without edits the saves run and return true: the child closes and the recent list is
    // written.
    EXPECT_TRUE(Lingue::salvataggi_chiusura(QStringLiteral("/x/lingua/english.mdb")));
    flush();
    EXPECT_TRUE(guardia.isNull());  // the list closed, writing its layout
    EXPECT_EQ(leggi(QStringLiteral("recent.ini")), QByteArray("/a/archivio.mdb\r\n"));
}
