// Translation through the language database: the lookup, the database it creates, the form walk.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/runtime/ansi.h"
#include "platform/db/db.h"
#include "platform/runtime/files.h"
#include "platform/runtime/settings.h"
#include "platform/forms/forms.h"
#include "platform/runtime/sqltext.h"
#include "platform/forms/grid.h"
#include "common/Globali.h"
#include "common/Lingue.h"

namespace {

// Each test gets its own temporary program folder and settings file, and a freshly created
// language database that is also made the current one through Globali::FileLingua, so lookups and
// the rows they store stay inside that folder.
struct Translation : ::testing::Test {
    QTemporaryDir dir;
    QString lingua;

    void SetUp() override
    {
        vb::setAppPathForTests(dir.path());
        vb::setSettingsFile(dir.filePath(QStringLiteral("settings.ini")));
        // crea_lingua writes the database into this folder, so the folder is made first.
        vb::MkDir(dir.filePath(QStringLiteral("lingua")));
        lingua = dir.filePath(QStringLiteral("lingua/english.mdb"));
        Lingue::crea_lingua(lingua);
        // traduci_testo reads whatever database Globali::FileLingua names, so this assignment is
        // what makes the lookups in every test reach the new file.
        Globali::FileLingua = lingua;
    }
    void TearDown() override
    {
        // The global and the two test paths are cleared so that no later test starts with this
        // test's language file or settings.
        Globali::FileLingua.clear();
        vb::setAppPathForTests(QString());
        vb::setSettingsFile(QString());
    }

    // Puts a row in with plain SQL rather than through traduci_testo, so a test can give a text a
    // translation before the lookup runs; cerca gets the first 30 characters, the size of that
    // field. The database is opened and closed on each call, so the next lookup sees the row.
    void aggiungi(const QString &italiano, const QString &traduzione)
    {
        db::Database d = db::openDatabase(lingua);
        d.execute(QStringLiteral("insert into lingua (Italiano, Traduzione, cerca) values (%1, %2, %3)")
                      .arg(vb::SqlQuote(italiano), vb::SqlQuote(traduzione), vb::SqlQuote(italiano.left(30))));
        d.close();
    }
    // Italian text → translation of every row, in insertion order.
    QList<QPair<QString, QString>> righe()
    {
        QList<QPair<QString, QString>> r;
        // A fresh connection on each call shows what the lookups have actually written so far.
        db::Database d = db::openDatabase(lingua);
        db::Recordset rs = d.openRecordset(QStringLiteral("select * from lingua"));
        while (!rs.eof()) {
            r << qMakePair(rs.value(QStringLiteral("Italiano")).toString(), rs.value(QStringLiteral("Traduzione")).toString());
            rs.moveNext();
        }
        d.close();
        return r;
    }
};

}  // namespace

// SqlQuote wraps the text in double quotes and doubles each quote inside: Dice "ciao" (11
// characters) becomes a 15-character literal, the two inner quotes each doubled and two outer
// quotes added.
TEST(SqlText, QuotesAreDoubledInsideTheLiteral)
{
    EXPECT_EQ(vb::SqlQuote(QStringLiteral("abc")), QStringLiteral("\"abc\""));
    EXPECT_EQ(vb::SqlQuote(QStringLiteral("Dice \"ciao\"")), QStringLiteral("\"Dice \"\"ciao\"\"\""));
    EXPECT_EQ(vb::SqlQuote(QString()), QStringLiteral("\"\""));
}

TEST_F(Translation, NewDatabaseHoldsAnEmptyTranslationTableOnly)
{
    db::Database d = db::openDatabase(lingua);
    // filter keeps every table name containing lingua in any letter case, so exactly one table may
    // carry that name.
    EXPECT_EQ(d.tableNames().filter(QStringLiteral("lingua"), Qt::CaseInsensitive).size(), 1);
    EXPECT_FALSE(d.hasTable(QStringLiteral("paesi")));
    // Three fields: Italiano as a memo, Traduzione accepting an empty string, and cerca limited to
    // 30 characters, the same length aggiungi cuts its key to.
    const db::TableDef t = d.tableDef(QStringLiteral("lingua"));
    ASSERT_EQ(t.fieldCount(), 3);
    EXPECT_EQ(t.field(0).name, QStringLiteral("Italiano"));
    EXPECT_EQ(t.field(0).type, db::dbMemo);
    EXPECT_EQ(t.field(2).name, QStringLiteral("cerca"));
    EXPECT_EQ(t.field(2).size, 30);
    EXPECT_TRUE(t.field(1).allowZeroLength);
    d.close();

    // Created again over a database holding rows: empty again.
    aggiungi(QStringLiteral("Cognome"), QStringLiteral("Surname"));
    // Making the database again over one that holds a row leaves no rows: the file is replaced,
    // not kept and added to.
    Lingue::crea_lingua(lingua);
    EXPECT_TRUE(righe().isEmpty());
}

// A language database made anew is built beside its path and swapped in: stopped at any step of the
// swap and of its bookkeeping (noted, locked, lock gone), the path holds the old database whole or the
// new one, and the next start leaves nothing else.
TEST_F(Translation, ALanguageDatabaseMadeAnewIsTheOldOrTheNewWhereverItStops)
{
    // Each value is a step number given to the swap hook, at which the child process kills itself.
    // The test expects the new, empty database only for 4 and 103; for every other step the old
    // database, with its row, must be whole.
    for (const int passo : {101, 102, 1, 2, 3, 4, 103}) {
        SCOPED_TRACE(passo);
        // A row is added on every pass, so the old database is never empty and righe() tells it
        // apart from a new one.
        aggiungi(QStringLiteral("Cognome"), QStringLiteral("Surname"));
        // The kill happens in a forked child, so only the child dies mid-swap; the parent then
        // inspects the folder as the next start would find it.
        const pid_t figlio = ::fork();
        ASSERT_GE(figlio, 0);
        if (figlio == 0) {
            // The hook is set only in the child, after the fork, so the parent's own calls to
            // crea_lingua never meet it.
            vb::SwapFile::setStepHookForTests([passo](int n) {
                if (n == passo)
                    ::raise(SIGKILL);
            });
            // A normal return exits with 0 and an exception exits with 3. Either one means the
            // hook never fired, and the WIFSIGNALED check below fails and shows that exit status.
            try {
                Lingue::crea_lingua(lingua);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int stato = 0;
        ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
        EXPECT_TRUE(WIFSIGNALED(stato)) << WEXITSTATUS(stato);
        // Stands for the next program start: leftovers noted in the settings during the swap are
        // removed here.
        vb::SwapFile::removeRememberedLeftovers();  // the next start
        // Hidden files are listed too, so no temporary or lock file beside the database may
        // survive.
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("lingua"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"english.mdb"});
        // The settings section that records swaps in progress must be empty again, whichever step
        // the child stopped at.
        EXPECT_TRUE(vb::GetAllSettings(QStringLiteral("NUVE"), QStringLiteral("Sostituzioni in corso")).isEmpty());
        EXPECT_EQ(righe().isEmpty(), passo == 4 || passo == 103);  // renamed at step 4
    }
}

// An unknown text comes back unchanged and is stored with itself as its translation; the second
// lookup finds that row, so only one row exists.
TEST_F(Translation, UnknownTextIsStoredOnceWithItselfAndFoundAfterwards)
{
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Nuovo Archivio")), QStringLiteral("Nuovo Archivio"));
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Nuovo Archivio")), QStringLiteral("Nuovo Archivio"));
    const auto r = righe();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0], qMakePair(QStringLiteral("Nuovo Archivio"), QStringLiteral("Nuovo Archivio")));

    // The translator fills the translation in: the next lookup shows it, in any letter case.
    db::Database d = db::openDatabase(lingua);
    // With no where clause this updates the single row that exists.
    d.execute(QStringLiteral("update lingua set Traduzione = \"New Archive\""));
    d.close();
    // The lookup finds the row even though the text is in capitals, and it adds no new row.
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("NUOVO ARCHIVIO")), QStringLiteral("New Archive"));
    EXPECT_EQ(righe().size(), 1);
}

// A text ending in a colon is answered by the row for the word without the colon. Rows: the three
// inserted plus the two unanswered texts, which are stored, make 5; "Cognome:" adds none.
TEST_F(Translation, WordAndColonAnsweredByTheWordsRow)
{
    aggiungi(QStringLiteral("Cognome"), QStringLiteral("Surname"));
    aggiungi(QStringLiteral("Nome: "), QStringLiteral("Name (blank)"));
    aggiungi(QStringLiteral("Indirizz"), QStringLiteral("Addr"));
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Cognome:")), QStringLiteral("Surname"));
    // A row with a blank after the colon is longer than the text; one missing the last letter differs.
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Nome:")), QStringLiteral("Nome:"));
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Indirizzo:")), QStringLiteral("Indirizzo:"));
    EXPECT_EQ(righe().size(), 5);
}

TEST_F(Translation, TextsHoldingQuotesAreLookedUpLikeAnyOther)
{
    // The quotes inside the text must survive both the stored row and the comparison.
    const QString t = QStringLiteral("Premere \"Conferma\" per salvare");
    EXPECT_EQ(Lingue::traduci_testo(t), t);
    EXPECT_EQ(Lingue::traduci_testo(t), t);
    // Two lookups leave one row, so the second lookup matched the quoted text that the first one
    // stored.
    ASSERT_EQ(righe().size(), 1);
    EXPECT_EQ(righe()[0].first, t);
    db::Database d = db::openDatabase(lingua);
    // The new translation goes through SqlQuote so its inner quotes are doubled in the statement.
    d.execute(QStringLiteral("update lingua set Traduzione = %1").arg(vb::SqlQuote(QStringLiteral("Press \"OK\""))));
    d.close();
    EXPECT_EQ(Lingue::traduci_testo(t), QStringLiteral("Press \"OK\""));
    // A quote as the last character, outside the compared part, is found too.
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Il file \"")), QStringLiteral("Il file \""));
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Il file \"")), QStringLiteral("Il file \""));
    // One row for the first quoted text and one for the text ending in a quote: 2.
    EXPECT_EQ(righe().size(), 2);
}

TEST_F(Translation, ShortTextsAreNeverStored)
{
    // An empty text and texts of one or two characters are returned as they are and never stored,
    // so no row exists afterwards.
    for (const QString &t : {QString(), QStringLiteral("a"), QStringLiteral("Si")})
        EXPECT_EQ(Lingue::traduci_testo(t), t);
    EXPECT_TRUE(righe().isEmpty());
}

TEST_F(Translation, TrailingLineEndsAndEllipsisAreDropped)
{
    const QString ellissi = vb::Chr(133);
    // Stored with the ellipsis, answered without it.
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Attendere") + ellissi), QStringLiteral("Attendere"));
    // The stored Italian text keeps the ellipsis; only the answer drops it.
    EXPECT_EQ(righe().value(0).first, QStringLiteral("Attendere") + ellissi);
    // The translation ends with a CR LF and the ellipsis; both are trimmed, leaving "Saving".
    aggiungi(QStringLiteral("Salvataggio"), QStringLiteral("Saving\r\n") + ellissi);
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Salvataggio")), QStringLiteral("Saving"));
    // A translation made only of line ends shows the text itself.
    aggiungi(QStringLiteral("Vuoto"), QStringLiteral("\r\n"));
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Vuoto")), QStringLiteral("Vuoto"));
}

TEST_F(Translation, LongTextsCompareOnTheirFirst255Characters)
{
    // 255 identical characters followed by different tails: the stored text has 260 characters and
    // the looked-up one 263, yet they match because only the first 255 are compared.
    const QString base = QString(255, u'x');
    aggiungi(base + QStringLiteral("aaaaa"), QStringLiteral("long"));
    EXPECT_EQ(Lingue::traduci_testo(base + QStringLiteral("bbbbbbbb")), QStringLiteral("long"));
}

TEST_F(Translation, BaseLanguageOpensNothing)
{
    // Neither path exists: any open would fail.
    for (const QString &f : {QString(), dir.filePath(QStringLiteral("lingua/Italiano.MDB"))}) {
        // An empty path and a path to a base-language file that does not exist: the lookup answers
        // with the text itself and the form walk raises nothing.
        Globali::FileLingua = f;
        EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Cognome:")), QStringLiteral("Cognome:"));
        QWidget form;
        form.setWindowTitle(QStringLiteral("Scheda"));
        EXPECT_NO_THROW(Lingue::traduci_form(&form, f));
    }
    // No database is made for the base language, unlike the missing French file in the next test.
    EXPECT_FALSE(vb::FileExists(dir.filePath(QStringLiteral("lingua/Italiano.MDB"))));
}

TEST_F(Translation, MissingDatabaseIsCreatedAndAUnreadableOneFailsTheLookup)
{
    const QString nuova = dir.filePath(QStringLiteral("lingua/francais.mdb"));
    Globali::FileLingua = nuova;
    QWidget form;
    form.setWindowTitle(QStringLiteral("Scheda Persona"));
    // The form walk creates the missing database at that path before looking up the caption.
    Lingue::traduci_form(&form, nuova);
    ASSERT_TRUE(vb::FileExists(nuova));
    // The caption was stored by the walk with itself as its translation, so the lookup returns it
    // unchanged.
    EXPECT_EQ(Lingue::traduci_testo(QStringLiteral("Scheda Persona")), QStringLiteral("Scheda Persona"));

    const QString rotta = dir.filePath(QStringLiteral("lingua/rotta.mdb"));
    // A one-line text file sits at the path; opening it as a database fails, and traduci_testo
    // passes that failure on as VbError.
    vb::WriteAnsiLines(rotta, {QStringLiteral("not a database")});
    Globali::FileLingua = rotta;
    EXPECT_THROW(Lingue::traduci_testo(QStringLiteral("Cognome")), VbError);
}

namespace {

// A form holding one of each kind of control the translation walk visits. The texts match rows of
// the test dictionary; conti and paesi carry the keep-texts mark, and testo is a text box whose
// text counts as data.
struct ProvaForm : vb::Form {
    QMenuBar *barra;
    QMenu *archivio;
    QAction *nuovo, *apri, *sep;
    QLabel *etichetta, *conti;
    QPushButton *conferma;
    QGroupBox *cornice;
    QLabel *interna;
    QComboBox *codici, *paesi;
    QListWidget *lista;
    QLineEdit *testo;
    QTableView *tabella;
    vb::DataGrid *griglia;
    // A control array named msTesto; addMessageTexts fills its index 0 with a message text, which
    // the walk translates like any other label.
    vb::ControlArray<QLabel> msTesto{QStringLiteral("msTesto")};

    ProvaForm()
    {
        setWindowTitle(QStringLiteral("Scheda Persona"));
        barra = new QMenuBar(this);
        archivio = barra->addMenu(QStringLiteral("&Archivio"));
        nuovo = archivio->addAction(QStringLiteral("Nuovo Archivio"));
        sep = archivio->addSeparator();
        QMenu *sotto = archivio->addMenu(QStringLiteral("Esporta"));
        apri = sotto->addAction(QStringLiteral("Esporta Con Filtro"));
        etichetta = new QLabel(QStringLiteral("Cognome:"), this);
        etichetta->setToolTip(QStringLiteral("Cognome della persona"));
        // Same text as etichetta, but marked to keep its texts, so the two labels show the effect
        // of the mark side by side.
        conti = new QLabel(QStringLiteral("Cognome:"), this);
        vb::setKeepTexts(conti);
        conferma = new QPushButton(QStringLiteral("&CONFERMA"), this);
        cornice = new QGroupBox(QStringLiteral("Indirizzo"), this);
        interna = new QLabel(QStringLiteral("Citta:"), cornice);
        codici = new QComboBox(this);
        codici->addItems({QStringLiteral("STRUTTURA"), QStringLiteral("ADERENTE")});
        paesi = new QComboBox(this);
        paesi->addItems({QStringLiteral("STRUTTURA"), QStringLiteral("Italia")});
        vb::setKeepTexts(paesi);
        lista = new QListWidget(this);
        lista->addItems({QStringLiteral("ADERENTE")});
        testo = new QLineEdit(QStringLiteral("Cognome:"), this);
        tabella = new QTableView(this);
        // Two header columns, so the walk's handling of model headers can be checked per section.
        auto *m = new QStandardItemModel(0, 2, tabella);
        m->setHorizontalHeaderLabels({QStringLiteral("Cognome:"), QStringLiteral("Citta:")});
        tabella->setModel(m);
        griglia = new vb::DataGrid(this);
        // "Tipo" has no dictionary row, so this caption stays as it is and is stored as a new
        // text.
        griglia->Columns().Add(0).setCaption(QStringLiteral("Cognome:"));
        griglia->Columns().Add(1).setCaption(QStringLiteral("Tipo"));
        vb::addMessageTexts(this, msTesto, {{0, QStringLiteral("ATTENZIONE")}});
    }
};

}  // namespace

TEST_F(Translation, FormTranslationRespectsTheMarks)
{
    // Only "Cognome" and "Citta" are listed, without colons, so every "Cognome:" and "Citta:" on
    // the form must be answered through the colon rule.
    const QList<QPair<QString, QString>> dizionario = {
        {QStringLiteral("Scheda Persona"), QStringLiteral("Person Card")},
        {QStringLiteral("&Archivio"), QStringLiteral("&Archive")},
        {QStringLiteral("Nuovo Archivio"), QStringLiteral("New Archive")},
        {QStringLiteral("Esporta"), QStringLiteral("Export")},
        {QStringLiteral("Esporta Con Filtro"), QStringLiteral("Filtered Export")},
        {QStringLiteral("Cognome"), QStringLiteral("Surname")},
        {QStringLiteral("Cognome della persona"), QStringLiteral("The person's surname")},
        {QStringLiteral("&CONFERMA"), QStringLiteral("&CONFIRM")},
        {QStringLiteral("Indirizzo"), QStringLiteral("Address")},
        {QStringLiteral("Citta"), QStringLiteral("Town")},
        {QStringLiteral("STRUTTURA"), QStringLiteral("STAFF")},
        {QStringLiteral("ADERENTE"), QStringLiteral("MEMBER")},
        {QStringLiteral("ATTENZIONE"), QStringLiteral("WARNING")},
    };
    for (const auto &[it, tr] : dizionario)
        aggiungi(it, tr);

    ProvaForm f;
    Lingue::traduci_form(&f, lingua);
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Person Card"));
    EXPECT_EQ(f.archivio->title(), QStringLiteral("&Archive"));
    EXPECT_EQ(f.nuovo->text(), QStringLiteral("New Archive"));
    EXPECT_EQ(f.apri->text(), QStringLiteral("Filtered Export"));
    EXPECT_EQ(f.etichetta->text(), QStringLiteral("Surname"));
    EXPECT_EQ(f.etichetta->toolTip(), QStringLiteral("The person's surname"));
    EXPECT_EQ(f.conti->text(), QStringLiteral("Cognome:"));  // keeps its texts
    EXPECT_EQ(f.conferma->text(), QStringLiteral("&CONFIRM"));
    EXPECT_EQ(f.cornice->title(), QStringLiteral("Address"));
    EXPECT_EQ(f.interna->text(), QStringLiteral("Town"));
    EXPECT_EQ(f.codici->itemText(0), QStringLiteral("STAFF"));
    EXPECT_EQ(f.codici->itemText(1), QStringLiteral("MEMBER"));
    EXPECT_EQ(f.paesi->itemText(0), QStringLiteral("STRUTTURA"));  // keeps its items
    EXPECT_EQ(f.lista->item(0)->text(), QStringLiteral("MEMBER"));
    EXPECT_EQ(f.testo->text(), QStringLiteral("Cognome:"));  // a text box's text is data
    EXPECT_EQ(f.tabella->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Surname"));
    EXPECT_EQ(f.tabella->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Town"));
    EXPECT_EQ(f.griglia->Columns(0).Caption(), QStringLiteral("Surname"));
    // No row for "Tipo": the caption is unchanged.
    EXPECT_EQ(f.griglia->Columns(1).Caption(), QStringLiteral("Tipo"));
    EXPECT_EQ(f.msTesto[0].text(), QStringLiteral("WARNING"));

    // Texts met for the first time were added; each text looked up once, none twice.
    QStringList italiani;
    for (const auto &r : righe())
        italiani << r.first;
    EXPECT_EQ(italiani.count(QStringLiteral("Tipo")), 1);
    // No stored text contains "Cognome:", so each of those controls was answered by the "Cognome"
    // row without adding a row.
    EXPECT_EQ(italiani.filter(QStringLiteral("Cognome:")).size(), 0);  // answered by "Cognome"
    // removeDuplicates returns how many entries it removed; 0 means no Italian text was stored
    // twice.
    EXPECT_EQ(italiani.removeDuplicates(), 0);

    // A form that keeps its caption, and marked controls inside a marked frame's siblings.
    ProvaForm g;
    // Keeping the caption leaves the title untranslated; the frame and the grid keep their own
    // texts as well.
    vb::setKeepCaption(&g);
    vb::setKeepTexts(g.cornice);
    vb::setKeepTexts(g.griglia);
    Lingue::traduci_form(&g, lingua);
    EXPECT_EQ(g.windowTitle(), QStringLiteral("Scheda Persona"));
    EXPECT_EQ(g.cornice->title(), QStringLiteral("Indirizzo"));
    // The keep mark covers the frame's own title only; the label inside it is still translated.
    EXPECT_EQ(g.interna->text(), QStringLiteral("Town"));  // the mark is the frame's own
    EXPECT_EQ(g.nuovo->text(), QStringLiteral("New Archive"));
    EXPECT_EQ(g.griglia->Columns(0).Caption(), QStringLiteral("Cognome:"));
}

TEST_F(Translation, AFailingLookupLeavesThatTextAsItWas)
{
    ProvaForm f;
    // The caption is kept, so its lookup never runs; every other lookup fails against the broken
    // file and is swallowed, leaving each text as it was.
    vb::setKeepCaption(&f);
    // The language file is not a database: every control keeps its text, no error.
    vb::Kill(lingua);
    vb::WriteAnsiLines(lingua, {QStringLiteral("not a database")});
    EXPECT_NO_THROW(Lingue::traduci_form(&f, lingua));
    EXPECT_EQ(f.etichetta->text(), QStringLiteral("Cognome:"));
    EXPECT_EQ(f.nuovo->text(), QStringLiteral("Nuovo Archivio"));

    // The caption's failure reaches the caller.
    ProvaForm g;
    // Without the keep mark the caption is looked up too, and that failure reaches the caller as
    // VbError.
    EXPECT_THROW(Lingue::traduci_form(&g, lingua), VbError);
}
