// The data-transfer sheet: written from the list (header, legends, captions, cards), opened by the
// desktop only when whole, converted back into a new archive equal to the source; sheets of other
// producers (shared or inline texts, dates as serial numbers, numbers as text) converting alike; the
// refusals (A2, old binary files, targets the program must not replace) and the counted losses.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "platform/forms/forms_launch.h"
#include "exchange/ConvertiEX_MD.h"
#include "exchange/Gen_excel.h"
#include "exchange/Trasferimento.h"
#include "list/Lista.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "shell/Main.h"
#include "tests/common/archive_fixture.h"
#include "tests/common/zip_fixture.h"

namespace {

using testutil::Campi;
using testutil::messaggi;
using testutil::righe;

const QString kTutte = QStringLiteral("select * from schedap order by id");

// Cards with a value of every kind: texts with a leading zero, accents and line breaks, codes, dates,
// Nulls.
const QList<Campi> kSchede = {
    {{"tipo", 1}, {"cognome", "Rossi"}, {"nome", "Mario"}, {"sesso", "M"}, {"datan", QDate(1980, 5, 17)},
     {"paese", 7}, {"tel", "0612345"}, {"cap", "00100"}, {"livello", 3},
     {"osservazioni", QStringLiteral("prima riga\r\nseconda riga")}, {"consiglio", "12-ROMA"},
     {"dataing", QDate(2020, 1, 15)}},
    {{"tipo", 2}, {"cognome", QStringLiteral("Perché")}, {"nome", QStringLiteral("Zoë")}, {"sesso", "H"},
     {"paese", 1}, {"consiglio", "ROMA"}},
    {{"tipo", 1}, {"cognome", "Verdi"}, {"datan", QDate(1901, 3, 1)}, {"livello", 1}, {"consiglio", "ROMA"},
     {"dataing", QDate(2024, 12, 31)}},
};

struct Trasferimento_ : testutil::OpenArchiveTest {
    QStringList aperti;  // files handed to the desktop
    vb::FileOpener prima;

    void SetUp() override
    {
        // ASSERT_NO_FATAL_FAILURE is needed because an ASSERT that fails inside a helper only
        // returns from that helper; wrapped like this, a failed base setup or copy stops SetUp
        // before any test body runs.
        ASSERT_NO_FATAL_FAILURE(OpenArchiveTest::SetUp());
        // The sheet writer needs the template and the conversion needs the model, so both are
        // copied into the test folder; some tests delete or edit these copies to check how each
        // path fails.
        ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QStringLiteral("tempnuve.mod")));
        ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QStringLiteral("model.mdp")));
        // The desktop is replaced by a recorder: each path it is given is appended to aperti and
        // reported as opened, so no program starts and tests can check exactly which files would
        // have been shown.
        prima = vb::setFileOpener([this](const QString &p) {
            aperti << p;
            return true;
        });
    }
    void TearDown() override
    {
        // Both windows are unloaded so the next test gets fresh instances; a window left loaded
        // would carry over its text boxes and chosen options.
        Gen_excel::unload();
        ConvertiEX_MD::unload();
        // Puts back the opener that was there before SetUp, so tests run after this fixture see
        // the original behaviour.
        vb::setFileOpener(prima);
        OpenArchiveTest::TearDown();
    }

    // Defaults to the three cards of kSchede; the counting test passes its own list instead.
    void aggiungiSchede(const QList<Campi> &schede = kSchede)
    {
        for (const Campi &c : schede)
            aggiungi(c);
    }

    static Lista &lista()
    {
        Lista &l = Lista::instance();
        // Each call shows the single list instance before returning it; some tests call it only
        // for that effect, so the list holds the archive open.
        l.Show();
        return l;
    }

    // The sheet written by the list.
    bool scrivi(const QString &foglio, qint16 quante, QString *etichetta = nullptr)
    {
        // The list reports progress into these two widgets: the label ends as written/total, for
        // example "3/3", and the bar's final value tells success from failure.
        QProgressBar barra;
        QLabel testo;
        const bool ok = lista().genereafoglio(foglio, quante, &barra, &testo);
        if (etichetta)
            *etichetta = testo.text();
        // A finished sheet leaves the bar at 5 and a failed one at 1; this is checked on every
        // write, not only in the tests that look at the label.
        EXPECT_EQ(barra.value(), ok ? 5 : 1);
        return ok;
    }

    // Converts through the window, as the user does.
    void converti(const QString &foglio, const QString &archivio)
    {
        // Filling Text1 (sheet) and Text2 (archive) directly skips the file dialogs; Command4 then
        // starts the conversion, and any message it shows lands in the scripted message log.
        ConvertiEX_MD &f = ConvertiEX_MD::instance();
        f.Text1->setText(foglio);
        f.Text2->setText(archivio);
        f.Command4->click();
    }
};

TEST_F(Trasferimento_, SheetFromTheListHoldsLegendsCaptionsAndCards)
{
    aggiungiSchede();
    const QString foglio = file(QStringLiteral("uscita.xlsx"));
    QString etichetta;
    // A count of 0 means every card; the label "3/3" confirms that all three cards were written.
    ASSERT_TRUE(scrivi(foglio, 0, &etichetta));
    EXPECT_EQ(etichetta, QStringLiteral("3/3"));

    xl::Workbook libro = xl::Workbook::open(foglio);
    // The first sheet holds the cards and the second the countries; the cards sheet must be the
    // one that opens.
    ASSERT_EQ(libro.worksheetCount(), 2);
    xl::Worksheet &s = libro.activeSheet();
    EXPECT_EQ(libro.activeSheetIndex(), 0);
    QHash<QString, int> colonna;
    // Row 2 carries the field names; this loop maps each name to its column, stopping at the first
    // empty heading, so the checks below depend only on tipo and cognome having fixed places.
    for (int j = 1; s.value(2, j).isValid(); ++j)
        colonna.insert(s.value(2, j).toString(), j);
    // ASSERT rather than EXPECT, because a missing column would make every later lookup read
    // column 0.
    ASSERT_EQ(colonna.value(QStringLiteral("tipo")), 1);
    ASSERT_EQ(colonna.value(QStringLiteral("cognome")), 2);

    const auto cella = [&](int riga, const char *campo) { return s.value(riga, colonna.value(QString::fromLatin1(campo))); };
    // Legends: one line per code, each ended by a line feed; the country sheet pointed to.
    EXPECT_EQ(cella(1, "tipo"), QVariant(QStringLiteral("1=Struttura\n2=Aderente\n")));
    // Codes appear in the order the legend lists them (H before M), and even the last line ends
    // with a line feed.
    EXPECT_EQ(cella(1, "sesso"), QVariant(QStringLiteral("H=Maschio\nM=Femmina\n")));
    // Only the first two lines of the livello legend are checked, so further levels can change
    // without breaking this test.
    EXPECT_TRUE(cella(1, "livello").toString().startsWith(QStringLiteral("1=Autoescluso\n2=Collaboratore\n")));
    // Country codes are too many for one cell, so the legend only points to the second sheet.
    EXPECT_EQ(cella(1, "paese"), QVariant(QStringLiteral("Vedi lista dei paesi nella pagina seguente!\n")));
    // A field without codes gets no legend at all, and its empty cell reads back as an invalid
    // QVariant rather than an empty string.
    EXPECT_FALSE(cella(1, "cognome").isValid());
    // Captions: the list grid's where it shows the field, else the template's.
    EXPECT_EQ(cella(3, "cognome"), QVariant(QStringLiteral("Cognome:")));
    // "Telefono:" comes from the list grid, while datan, which the grid does not show, takes the
    // template's caption "Data di nascita" with no colon.
    EXPECT_EQ(cella(3, "tel"), QVariant(QStringLiteral("Telefono:")));
    EXPECT_EQ(cella(3, "datan"), QVariant(QStringLiteral("Data di nascita")));
    // Cards from row 4 in the list's order, as the archive holds them.
    EXPECT_EQ(cella(4, "cognome"), QVariant(QStringLiteral("Rossi")));
    // Numbers may read back as doubles, so the type code is compared as a number.
    EXPECT_EQ(cella(4, "tipo").toDouble(), 1.0);
    EXPECT_EQ(cella(4, "datan"), QVariant(QDate(1980, 5, 17)));
    // The phone number keeps its leading zero because it is written as text, not as a number.
    EXPECT_EQ(cella(4, "tel"), QVariant(QStringLiteral("0612345")));
    // The CR LF pair inside the remark survives as written.
    EXPECT_EQ(cella(4, "osservazioni"), QVariant(QStringLiteral("prima riga\r\nseconda riga")));
    EXPECT_EQ(cella(5, "nome"), QVariant(QStringLiteral("Zoë")));
    // Zoë has no birth date, so that cell is left empty instead of holding a zero date.
    EXPECT_FALSE(cella(5, "datan").isValid());
    EXPECT_EQ(cella(6, "cognome"), QVariant(QStringLiteral("Verdi")));
    // Three cards take rows 4 to 6, so the sheet ends at row 6.
    EXPECT_EQ(s.lastRow(), 6);
    // The countries, by code.
    xl::Worksheet &paesi = libro.worksheet(1);
    // The country sheet starts its data in row 2 with the code in column 1, here code 1 for
    // Afghanistan.
    EXPECT_EQ(paesi.value(2, 1).toDouble(), 1.0);
    EXPECT_EQ(paesi.value(2, 2), QVariant(QStringLiteral("Afghanistan")));
}

// A template heading with blanks around it or in another case is the field all the same: legend,
// caption and values.
TEST_F(Trasferimento_, TemplateHeadingsWithBlanksNameTheirFields)
{
    aggiungiSchede();
    {
        // The template copy is edited in its own block, so the edited workbook's lifetime is over
        // before the list writes from it.
        xl::Workbook modello = xl::Workbook::open(file(QStringLiteral("tempnuve.mod")));
        xl::Worksheet &s = modello.activeSheet();
        for (int j = 1; s.value(2, j).isValid(); ++j) {
            // " LIVELLO " gets blanks on both sides and a different case, while "cognome " gets a
            // trailing blank only.
            if (s.value(2, j).toString() == u"livello")
                s.setValue(2, j, QStringLiteral(" LIVELLO "));
            if (s.value(2, j).toString() == u"cognome")
                s.setValue(2, j, QStringLiteral("cognome "));
        }
        modello.saveAs(file(QStringLiteral("tempnuve.mod")));
    }
    const QString foglio = file(QStringLiteral("spazi.xlsx"));
    ASSERT_TRUE(scrivi(foglio, 0));
    xl::Workbook libro = xl::Workbook::open(foglio);
    xl::Worksheet &s = libro.activeSheet();
    int livello = 0;
    // The column is found by its padded heading because the written sheet copies the template's
    // heading text as it stands.
    for (int j = 1; s.value(2, j).isValid(); ++j)
        if (s.value(2, j).toString() == u" LIVELLO ")
            livello = j;
    ASSERT_GT(livello, 0);
    EXPECT_TRUE(s.value(1, livello).toString().startsWith(QStringLiteral("1=Autoescluso\n")));
    // Rossi's livello of 3 lands under the padded heading, so the heading still names the field
    // when the values are written.
    EXPECT_EQ(s.value(4, livello).toDouble(), 3.0);
    EXPECT_EQ(s.value(4, 2), QVariant(QStringLiteral("Rossi")));
    // And back: the same cards, nothing told.
    const QString nuovo = file(QStringLiteral("spazi.mdb"));
    // Converting back must match each padded heading to its field with no message and no lost
    // card.
    converti(foglio, nuovo);
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(righe(nuovo, kTutte), righe(archivio, kTutte));
}

TEST_F(Trasferimento_, HowManyCardsTheOptionsAskFor)
{
    QList<Campi> molte;
    // This builds twelve type-2 cards C00 to C11; the two-digit names let the filter below pick
    // exactly C01.
    for (int i = 0; i < 12; ++i)
        molte << Campi{{"tipo", 2}, {"cognome", QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0'))}};
    aggiungiSchede(molte);
    struct Caso {
        qint16 quante;
        int ultimaRiga;
        QString etichetta;
    } casi[] = {{-1, 3, QString()}, {10, 13, QStringLiteral("10/12")}, {0, 15, QStringLiteral("12/12")}};
    for (const Caso &c : casi) {
        // quante+1 gives the names f0, f11 and f1, one distinct file per case.
        const QString foglio = file(QStringLiteral("f%1.xlsx").arg(c.quante + 1));
        QString etichetta;
        ASSERT_TRUE(scrivi(foglio, c.quante, &etichetta));
        EXPECT_EQ(etichetta, c.etichetta) << c.quante;
        EXPECT_EQ(xl::Workbook::open(foglio).activeSheet().lastRow(), c.ultimaRiga) << c.quante;
    }
    // A filtered list gives its own cards, and stays on its filter and first card.
    Lista &l = lista();
    // This types the filter text into the second search box and applies it the way the user's
    // button would.
    l.Text1[1].setText(QStringLiteral("C01"));
    l.filtro();
    ASSERT_TRUE(scrivi(file(QStringLiteral("filtro.xlsx")), 0));
    xl::Workbook libro = xl::Workbook::open(file(QStringLiteral("filtro.xlsx")));
    // Only the filtered card is written, in row 4.
    EXPECT_EQ(libro.activeSheet().lastRow(), 4);
    EXPECT_EQ(libro.activeSheet().value(4, 2), QVariant(QStringLiteral("C01")));
    // After writing, the list still shows just the one filtered card.
    EXPECT_EQ(idsLista(l).size(), 1);
}

TEST_F(Trasferimento_, RoundTripGivesBackTheSameCards)
{
    aggiungiSchede();
    const QString foglio = file(QStringLiteral("giro.xlsx"));
    ASSERT_TRUE(scrivi(foglio, 0));
    const QString nuovo = file(QStringLiteral("nuovo.mdb"));
    converti(foglio, nuovo);
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(righe(nuovo, kTutte), righe(archivio, kTutte));
    // The header alone makes an archive without cards; converting again replaces the archive.
    const QString vuoto = file(QStringLiteral("vuoto.xlsx"));
    // A count of -1 writes the header rows alone.
    ASSERT_TRUE(scrivi(vuoto, -1));
    // The same target is used again, so this conversion must replace the archive made above, not
    // add to it.
    converti(vuoto, nuovo);
    EXPECT_EQ(testutil::conta(nuovo, QStringLiteral("schedap")), 0);
    // A successful conversion closes its window, unlike the refusals in
    // MissingPathsAskForTheFileName, where it stays loaded.
    EXPECT_FALSE(ConvertiEX_MD::isLoaded());
}

// A sheet another program saved: shared texts or texts inline, dates as serial numbers with a date
// format, numbers stored as text, the header in another case and another column order, a column that
// names no field.
TEST_F(Trasferimento_, SheetOfAnotherProducerConvertsAlike)
{
    aggiungiSchede();
    // The headings differ from the field names in case and in order, and colore, the thirteenth
    // heading (column M), names no field.
    const QStringList campi = {"TIPO", "Cognome", "consiglio", "NOME", "sesso", "datan", "paese", "tel", "cap",
                               "livello", "osservazioni", "dataing", "colore"};
    // The first pass saves texts as shared strings with a normal save; the second streams the card
    // rows with inline texts.
    for (const bool inLinea : {false, true}) {
        xl::Workbook libro(2);
        xl::Worksheet &s = libro.worksheet(0);
        for (int j = 0; j < campi.size(); ++j)
            s.setValue(2, j + 1, campi[j]);
        QList<std::pair<int, int>> dateSeriali;
        for (int i = 0; i < kSchede.size(); ++i) {
            for (const auto &[campo, valore] : kSchede[i]) {
                int j = 0;
                // Each field of a card is found by a case-insensitive match; every field used in
                // kSchede is in campi, so the loop always stops.
                while (campi[j].compare(campo, Qt::CaseInsensitive) != 0)
                    ++j;
                QVariant v = valore;
                if (v.typeId() == QMetaType::QDate) {
                    // Dates become serial numbers counted in days from 1899-12-30; for example
                    // 1980-05-17 becomes 29358.
                    v = double(QDate(1899, 12, 30).daysTo(v.toDate()));
                    // The cell is remembered so that the shared pass can give it a date format.
                    dateSeriali << std::pair{4 + i, j + 1};
                } else if (v.typeId() == QMetaType::Int) {
                    // Whole numbers are stored as text, so tipo 1 becomes "1".
                    v = QString::number(v.toInt());
                }
                s.setValue(4 + i, j + 1, v);
            }
            // campi.size() is 13, the colore column; every card row gets a value there.
            s.setValue(4 + i, campi.size(), QStringLiteral("rosso"));
        }
        const QString foglio = file(inLinea ? QStringLiteral("inline.xlsx") : QStringLiteral("condivisi.xlsx"));
        if (inLinea) {
            // Inline texts: the card rows written as they stream.
            xl::Workbook intestazione(2);
            xl::Worksheet &t = intestazione.worksheet(0);
            for (int j = 0; j < campi.size(); ++j)
                t.setValue(2, j + 1, campi[j]);
            intestazione.saveAsStreaming(foglio, t, [&](xl::RowWriter &righe) {
                for (int r = 4; r <= s.lastRow(); ++r)
                    for (int j = 1; j <= s.lastColumn(); ++j)
                        righe.setValue(r, j, s.value(r, j));
            });
        } else {
            // Only the shared pass marks the serial cells with d/m/yyyy.
            for (const auto &[r, c] : dateSeriali)
                s.cells(r, c).setNumberFormat(QStringLiteral("d/m/yyyy"));
            libro.saveAs(foglio);
        }
        const QString nuovo = file(QStringLiteral("altro.mdb"));
        // The message log is cleared so that each pass counts only its own messages.
        vb::MsgBoxScript::reset();
        converti(foglio, nuovo);
        // Only the column that names no field is told.
        ASSERT_EQ(messaggi().size(), 1) << messaggi().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(messaggi()[0].endsWith(
            QStringLiteral("\ncolonne che non indicano un campo da riempire, non convertite: colonna M \"colore\"")))
            << messaggi()[0].toStdString();
        EXPECT_EQ(righe(nuovo, kTutte), righe(archivio, kTutte)) << (inLinea ? "inline" : "shared");
    }
}

TEST_F(Trasferimento_, RefusedValuesAndTheEndOfTheCards)
{
    xl::Workbook libro(1);
    xl::Worksheet &s = libro.worksheet(0);
    const QStringList campi = {"tipo", "cognome", "nome", "datan", "livello", "dataing", "id", "annon"};
    for (int j = 0; j < campi.size(); ++j)
        s.setValue(2, j + 1, campi[j]);
    // After the first empty name of row 2: a named column and a value under no name.
    s.setValue(2, 10, QStringLiteral("colore"));
    s.setValue(5, 11, QStringLiteral("blu"));
    // 300 characters is more than the nome field takes, so this value is refused.
    const QString lungo(300, u'x');
    // In Rossi's row, the impossible date 31/02/1990, "alto" in a number field, "ieri" as a date
    // and 99999999999 in annon are each refused once; id 999 is ignored, and the row with no
    // cognome ends the cards, leaving it and the Gialli row beyond.
    const QList<QVariantList> dati = {
        {1, "Rossi", QVariant(), "31/02/1990", "alto", "ieri", 999, 99999999999.0},
        {2, "Bianchi", "Anna", "17/05/1980", 2, QDate(2020, 1, 15)},
        {2, "Neri", lungo, QVariant(), 1.0, QVariant()},
        {1, QVariant(), "senza cognome: le schede finiscono qui"},
        {1, "Gialli", "dopo la fine"},
    };
    for (int i = 0; i < dati.size(); ++i)
        for (int j = 0; j < dati[i].size(); ++j)
            s.setValue(4 + i, j + 1, dati[i][j]);
    const QString foglio = file(QStringLiteral("errori.xlsx"));
    libro.saveAs(foglio);
    const QString nuovo = file(QStringLiteral("errori.mdb"));
    converti(foglio, nuovo);

    // One summary: every refused value per field, and what lies beyond the end of the cards.
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const QString m = messaggi()[0];
    for (const char *riga : {"valori non accettati nel campo \"datan\": 1", "valori non accettati nel campo \"livello\": 1",
                             "valori non accettati nel campo \"dataing\": 1", "valori non accettati nel campo \"annon\": 1",
                             "valori non accettati nel campo \"nome\": 1",
                             "righe con valori dopo la prima cella vuota della colonna B, non convertite: 2",
                             "colonne con valori dopo la prima intestazione vuota della riga 2, non convertite: 2"})
        EXPECT_TRUE(m.contains(QString::fromUtf8(riga))) << riga << "\n" << m.toStdString();
    // An empty cognome is not a refused value: it marks the end of the cards, so cognome is never
    // named.
    EXPECT_FALSE(m.contains(QStringLiteral("\"cognome\""))) << m.toStdString();
    db::Database d = db::openDatabase(nuovo, true);
    db::Recordset rs = d.openRecordset(QStringLiteral("select id, cognome, nome, datan, livello, dataing from schedap order by id"));
    QList<QVariantList> letti;
    for (; !rs.eof(); rs.moveNext())
        letti << rs.values();
    d.close();
    // Only three cards are kept: the row without cognome and the row after it are not converted.
    ASSERT_EQ(letti.size(), 3);
    // A refused date stays empty (never day 0 of the calendar), a text in a number field gives 0, an
    // empty cell Null; the key is the archive's own.
    EXPECT_EQ(letti[0], (QVariantList{1, "Rossi", QVariant(), QVariant(), 0, QVariant()}));
    EXPECT_EQ(letti[1], (QVariantList{2, "Bianchi", "Anna", QDate(1980, 5, 17), 2, QDate(2020, 1, 15)}));
    // The refused overlong nome is stored as an empty string, not Null.
    EXPECT_EQ(letti[2], (QVariantList{3, "Neri", "", QVariant(), 1, QVariant()}));
}

// Headings with blanks around them or in another case fill their fields; every column that fills no
// field is named: a heading that is no field, the key, a field an earlier column fills, and a column
// after the first empty heading.
TEST_F(Trasferimento_, EveryColumnLeftOutIsNamedInTheSummary)
{
    xl::Workbook libro(1);
    xl::Worksheet &s = libro.worksheet(0);
    // " Tipo" and "livello " still fill their fields despite blanks and case. "Telefono" is a
    // caption, not a field name. The second and third cognome (E, H) repeat column B, and "id"
    // names the key; all of these are reported.
    const QStringList intestazioni = {" Tipo", "cognome", "livello ", "Telefono", "COGNOME", "id", "NOME", "cognome"};
    for (int j = 0; j < intestazioni.size(); ++j)
        s.setValue(2, j + 1, intestazioni[j]);
    s.setValue(2, 10, QStringLiteral("email"));  // after the empty heading of column I
    const QList<QVariantList> dati = {
        {1, "ROSSI", 3, "06 1234", "BIANCHI", 77, "Mario", "VERDI", QVariant(), "m.rossi@esempio.it"},
        {2, "NERI", 2.0, QVariant(), QVariant(), QVariant(), "Anna"},
    };
    for (int i = 0; i < dati.size(); ++i)
        for (int j = 0; j < dati[i].size(); ++j)
            s.setValue(4 + i, j + 1, dati[i][j]);
    const QString foglio = file(QStringLiteral("colonne.xlsx"));
    libro.saveAs(foglio);
    const QString nuovo = file(QStringLiteral("colonne.mdb"));
    converti(foglio, nuovo);

    // Only the first cognome column (ROSSI) is kept, and tel and email stay empty because nothing
    // converted fills them.
    EXPECT_EQ(righe(nuovo, QStringLiteral("select id, tipo, cognome, nome, livello, tel, email from schedap order by id")),
              (QList<QVariantList>{{1, "ROSSI", "Mario", 3, "", ""}, {2, "NERI", "Anna", 2, "", ""}}));
    ASSERT_EQ(messaggi().size(), 1);
    // The message is split into lines so each expected line must appear whole, not just as a
    // substring.
    const QStringList righeMessaggio = messaggi()[0].split(QLatin1Char('\n'));
    for (const char *riga : {
             "colonne che non indicano un campo da riempire, non convertite: colonna D \"Telefono\", colonna F \"id\"",
             "campo \"cognome\" in più colonne: convertita la colonna B \"cognome\"; non convertite: colonna E "
             "\"COGNOME\", colonna H \"cognome\"",
             "colonne con valori dopo la prima intestazione vuota della riga 2, non convertite: 1 (colonna J \"email\")"})
        EXPECT_TRUE(righeMessaggio.contains(QString::fromUtf8(riga))) << riga << "\n" << messaggi()[0].toStdString();
    // Headings matched despite blanks or case are not reported, so neither "livello" nor "Tipo"
    // appears.
    EXPECT_FALSE(messaggi()[0].contains(QStringLiteral("livello"))) << messaggi()[0].toStdString();
    EXPECT_FALSE(messaggi()[0].contains(QStringLiteral("Tipo"))) << messaggi()[0].toStdString();
}

// A workbook as a spreadsheet program saves it, with error cells (#N/A, #DIV/0!) and a percentage:
// the sheet part written by hand, texts inline.
void scriviFoglioGrezzo(const QString &percorso, const QList<std::pair<int, QVariantList>> &righe,
                        const QList<std::pair<int, int>> &percentuali)
{
    // These are the standard SpreadsheetML and relationships namespaces that the package parts
    // below need.
    const QByteArray ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    QByteArray dati;
    for (const auto &[r, valori] : righe) {
        dati += "<row r=\"" + QByteArray::number(r) + "\">";
        for (int j = 0; j < valori.size(); ++j) {
            const QVariant &v = valori[j];
            // Invalid values leave the cell out entirely, so a row can have gaps, as the last row
            // here does.
            if (!v.isValid())
                continue;
            const QByteArray ref = xl::columnName(j + 1).toLatin1() + QByteArray::number(r);
            // An error cell is written as type "e", with a formula and the error text as its
            // cached value.
            if (xl::isErrorValue(v))
                dati += "<c r=\"" + ref + "\" t=\"e\"><f>1/0</f><v>" + v.value<xl::ErrorValue>().text.toUtf8() + "</v></c>";
            else if (v.typeId() == QMetaType::QString)
                dati += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + v.toString().toHtmlEscaped().toUtf8() + "</t></is></c>";
            else
                dati += "<c r=\"" + ref + "\"" + (percentuali.contains(std::pair{r, j + 1}) ? " s=\"1\"" : "") + "><v>" +
                        QByteArray::number(v.toDouble(), 'g', 15) + "</v></c>";
        }
        dati += "</row>";
    }
    // The zip holds the root relationships, the workbook with one sheet named Schede, the workbook
    // relationships, the styles with two cell formats, and the sheet data built above.
    testutil::creaZip(percorso, {
        {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel + "\"><sheets>"
                            "<sheet name=\"Schede\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/styles.xml", "<styleSheet xmlns=\"" + ns + "\"><fonts><font><sz val=\"11\"/></font></fonts>"
                          "<fills><fill><patternFill patternType=\"none\"/></fill></fills><borders><border/></borders>"
                          "<cellXfs><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
                          "<xf numFmtId=\"9\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + ns + "\"><sheetData>" + dati + "</sheetData></worksheet>"},
    });
}

// Error cells are refused like any value the field does not take (one in column B goes on with the
// cards); numbers changed to fit a whole-number field are counted per field.
TEST_F(Trasferimento_, ErrorCellsAreRefusedAndRoundedValuesCounted)
{
    const QVariant na = QVariant::fromValue(xl::ErrorValue{QStringLiteral("#N/A")});
    const QVariant div0 = QVariant::fromValue(xl::ErrorValue{QStringLiteral("#DIV/0!")});
    const QString foglio = file(QStringLiteral("errori.xlsx"));
    // Cell (5,4) is Anna's livello 0.5, stored as a percentage. #N/A sits in Rossi's nome and in
    // Anna's cognome, and #DIV/0! in Rossi's datan.
    scriviFoglioGrezzo(foglio,
                       {{2, {"tipo", "cognome", "nome", "livello", "annon", "settore", "datan"}},
                        {4, {1, "Rossi", na, "1.234", 1961.7, 2.5, div0}},
                        {5, {2, na, "Anna", 0.5, 1980.0, 3, 36000}},
                        {6, {1, "Verdi", "Luca", "4", 1975.0, 1}}},
                       {{5, 4}});
    const QString nuovo = file(QStringLiteral("errori.mdb"));
    converti(foglio, nuovo);

    const QList<QVariantList> schede =
        righe(nuovo, QStringLiteral("select id, tipo, cognome, nome, livello, annon, settore, datan from schedap order by id"));
    ASSERT_EQ(schede.size(), 3);
    EXPECT_TRUE(schede[0][2].toString().isEmpty());
    // "1.234" gives 1, 1961.7 gives 1962 and 2.5 gives 2, while the #DIV/0! date stays Null.
    EXPECT_EQ(schede[0].mid(3), (QVariantList{1, 1962, 2, QVariant()}));
    EXPECT_TRUE(schede[1][1].toString().isEmpty());
    // The #N/A in cognome empties that field but the card goes on. 0.5 gives 0, and serial 36000
    // counted from 1899-12-30 is 1998-07-24.
    EXPECT_EQ(schede[1].mid(2), (QVariantList{"Anna", 0, 1980, 3, QDate(1998, 7, 24)}));
    // Values that are already whole, even "4" given as text, are taken without being counted as
    // rounded.
    EXPECT_EQ(schede[2], (QVariantList{1, "Verdi", "Luca", 4, 1975, 1, QVariant()}));

    ASSERT_EQ(messaggi().size(), 1);
    const QStringList righeMessaggio = messaggi()[0].split(QLatin1Char('\n'));
    // Three refusals, all of them error cells. Rounded values are livello twice (1.234, 0.5),
    // annon once (1961.7) and settore once (2.5).
    for (const char *riga : {"schede convertite: 3", "valori non accettati nel campo \"nome\": 1",
                             "valori non accettati nel campo \"datan\": 1", "valori non accettati nel campo \"cognome\": 1",
                             "tra questi, celle con un errore (#N/A, #DIV/0!, ...): 3",
                             "valori arrotondati per il campo \"livello\": 2", "valori arrotondati per il campo \"annon\": 1",
                             "valori arrotondati per il campo \"settore\": 1"})
        EXPECT_TRUE(righeMessaggio.contains(QString::fromUtf8(riga))) << riga << "\n" << messaggi()[0].toStdString();
    // Every tipo value is whole, so tipo is neither refused nor counted.
    EXPECT_FALSE(messaggi()[0].contains(QStringLiteral("\"tipo\""))) << messaggi()[0].toStdString();
}

TEST_F(Trasferimento_, SheetsThatAreNotForTheProgramAreRefused)
{
    const QString nuovo = file(QStringLiteral("mai.mdb"));
    xl::Workbook libro(1);
    // Upper-case TIPO is still the tipo heading; altro.xlsx below changes it to "tipi", which
    // names nothing the program expects.
    libro.worksheet(0).setValue(2, 1, QStringLiteral("TIPO"));
    libro.worksheet(0).setValue(2, 2, QStringLiteral("cognome"));
    libro.saveAs(file(QStringLiteral("maiuscolo.xlsx")));
    libro.worksheet(0).setValue(2, 1, QStringLiteral("tipi"));
    libro.saveAs(file(QStringLiteral("altro.xlsx")));
    // The eight given bytes padded with zeros to 512 bytes in all; the message must call it the
    // old binary .xls format.
    QByteArray xls("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    xls += QByteArray(504, '\0');
    testutil::writeFile(file(QStringLiteral("vecchio.xls")), xls);
    // A text file with an .xlsx name is not a zip, and the message must say so.
    testutil::writeFile(file(QStringLiteral("testo.xlsx")), "tipo;cognome\r\n");

    struct Caso {
        const char *foglio;
        const char *spiega;  // in the message after "Non è un file per Nuve"
    } casi[] = {{"altro.xlsx", nullptr}, {"vecchio.xls", "vecchio formato binario (.xls)"}, {"testo.xlsx", "ZIP"}};
    for (const Caso &c : casi) {
        vb::MsgBoxScript::reset();
        converti(file(QString::fromLatin1(c.foglio)), nuovo);
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1) << c.foglio;
        const QString m = messaggi()[0];
        EXPECT_TRUE(m.startsWith(QStringLiteral("Non è un file per Nuve"))) << m.toStdString();
        if (c.spiega)
            EXPECT_TRUE(m.contains(QString::fromUtf8(c.spiega))) << m.toStdString();
        // After each refusal the target archive must not exist.
        EXPECT_FALSE(QFile::exists(nuovo)) << c.foglio;
    }
    vb::MsgBoxScript::reset();
    // A header with TIPO in upper case is accepted and yields an archive with no cards and no
    // message.
    converti(file(QStringLiteral("maiuscolo.xlsx")), nuovo);
    EXPECT_TRUE(messaggi().isEmpty());
    EXPECT_EQ(testutil::conta(nuovo, QStringLiteral("schedap")), 0);
}

TEST_F(Trasferimento_, ConversionNeverReplacesWhatItMustNot)
{
    aggiungiSchede();
    const QString foglio = file(QStringLiteral("foglio.xlsx"));
    ASSERT_TRUE(scrivi(foglio, 0));
    // Showing the list keeps the archive open, so it becomes a target that must be refused.
    lista();  // the open archive held by the list
    const QByteArray foglioPrima = testutil::readFile(foglio);
    const QByteArray modelloPrima = testutil::readFile(file(QStringLiteral("model.mdp")));
    const QByteArray archivioPrima = testutil::readFile(archivio);
    // The three targets are the sheet itself, the open archive and the model; the model is written
    // with "./" in its path, and that spelling must still be recognised.
    for (const QString &bersaglio : {foglio, archivio, file(QStringLiteral("./model.mdp"))}) {
        vb::MsgBoxScript::reset();
        converti(foglio, bersaglio);
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1) << bersaglio.toStdString();
        // Each refusal message ends with the refused path as it was given.
        EXPECT_TRUE(messaggi()[0].endsWith(bersaglio)) << messaggi()[0].toStdString();
    }
    // All three files must be byte for byte as they were before.
    EXPECT_EQ(testutil::readFile(foglio), foglioPrima);
    EXPECT_EQ(testutil::readFile(file(QStringLiteral("model.mdp"))), modelloPrima);
    EXPECT_EQ(testutil::readFile(archivio), archivioPrima);

    // Without the model nothing is written, and an earlier file of that name stays as it was.
    const QString nuovo = file(QStringLiteral("vecchio.mdb"));
    testutil::writeFile(nuovo, "prima");
    // Without the model no archive can be built; the earlier "prima" file must survive untouched.
    QFile::remove(file(QStringLiteral("model.mdp")));
    vb::MsgBoxScript::reset();
    converti(foglio, nuovo);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(messaggi()[0].startsWith(QStringLiteral("Non è stato possibile creare l'archivio:")));
    EXPECT_TRUE(messaggi()[0].contains(QStringLiteral("model.mdp"))) << messaggi()[0].toStdString();
    EXPECT_EQ(testutil::readFile(nuovo), QByteArray("prima"));
}

TEST_F(Trasferimento_, MissingPathsAskForTheFileName)
{
    // The three cases are no sheet path, a sheet that does not exist, and an existing file with no
    // archive path.
    for (const auto &[foglio, nuovo] : {std::pair{QString(), file(QStringLiteral("a.mdb"))},
                                        std::pair{file(QStringLiteral("manca.xlsx")), file(QStringLiteral("a.mdb"))},
                                        std::pair{archivio, QString()}}) {
        vb::MsgBoxScript::reset();
        converti(foglio, nuovo);
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_EQ(vb::MsgBoxScript::log()[0].prompt, QStringLiteral("Selezionare il nome del File!"));
        EXPECT_EQ(vb::MsgBoxScript::log()[0].title, QStringLiteral("Errore"));
        // The window stays loaded after this error, so the user can pick the file and try again.
        EXPECT_TRUE(ConvertiEX_MD::isLoaded());
    }
}

// The menu items, as the user reaches them.
TEST_F(Trasferimento_, BothMenuItemsWorkFromTheProgram)
{
    aggiungiSchede();
    lista();
    Main &m = Main::instance();
    m.enableArchiveItems();
    // The name is typed without an extension; the writer adds ".xlsx", and that is the file handed
    // to the desktop.
    const QString foglio = file(QStringLiteral("menu"));  // typed without an extension
    vb::FileDialogScript::push(foglio);
    vb::ModalScript::push([](QWidget &w) {
        auto &g = dynamic_cast<Gen_excel &>(w);
        // The first option is checked when the window opens; picking the second sets the count so
        // that all cards are written, and Command1 then writes.
        EXPECT_TRUE(g.Option1[1].isChecked());
        g.Option1[2].setChecked(true);
        g.Command1->click();
    });
    m.m_gen_foglio->trigger();
    const QString scritto = foglio + QStringLiteral(".xlsx");
    EXPECT_EQ(aperti, QStringList{scritto});
    ASSERT_EQ(vb::FileDialogScript::log().size(), 1);
    // The save dialog offers only .xlsx files.
    EXPECT_EQ(vb::FileDialogScript::log()[0].filter, QStringLiteral("File Excel|*.xlsx"));
    EXPECT_FALSE(Gen_excel::isLoaded());

    const QString nuovo = file(QStringLiteral("dal menu.mdb"));
    // The sheet is queued before the archive, the same order in which Command1 and Command2 are
    // clicked below.
    vb::FileDialogScript::push(scritto);
    vb::FileDialogScript::push(nuovo);
    vb::ModalScript::push([](QWidget &w) {
        auto &c = dynamic_cast<ConvertiEX_MD &>(w);
        c.Command1->click();
        c.Command2->click();
        c.Command4->click();
    });
    m.m_converti_excel->trigger();
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(righe(nuovo, kTutte), righe(archivio, kTutte));
}

TEST_F(Trasferimento_, ASheetThatCannotBeWrittenIsNeverHandedOver)
{
    aggiungiSchede();
    // No template: the user is told why, no file appears and nothing is opened.
    QFile::remove(file(QStringLiteral("tempnuve.mod")));
    const QString foglio = file(QStringLiteral("senza.xlsx"));
    vb::FileDialogScript::push(foglio);
    Gen_excel &g = Gen_excel::instance();
    g.Command1->click();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(messaggi()[0].startsWith(QStringLiteral("Non è stato possibile completare l'operazione\r")));
    EXPECT_TRUE(messaggi()[0].contains(QStringLiteral("tempnuve.mod"))) << messaggi()[0].toStdString();
    EXPECT_EQ(vb::MsgBoxScript::log()[0].title, QStringLiteral("Errore!"));
    EXPECT_FALSE(QFile::exists(foglio));
    EXPECT_TRUE(aperti.isEmpty());

    // The open archive is never the target, whatever its name; a cancel writes nothing.
    ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QStringLiteral("tempnuve.mod")));
    const QString aperto = file(QStringLiteral("schede.xlsx"));
    // A copy of the archive under an .xlsx name becomes the open archive, and the list is reloaded
    // on it, so the target is recognised by the archive in use, not by its extension.
    vb::FileCopy(archivio, aperto);
    Globali::PercorsoDB = aperto;
    Lista::unload();
    lista();
    const QByteArray prima = testutil::readFile(aperto);
    vb::MsgBoxScript::reset();
    vb::FileDialogScript::push(aperto);
    Gen_excel::instance().Command1->click();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    // Choosing the open archive as the sheet gives this message and writes nothing.
    EXPECT_EQ(messaggi()[0], QStringLiteral("Stai usando ora il file: ") + aperto);
    // Cancelling the dialog must leave the file unchanged and the window closed.
    vb::FileDialogScript::pushCancel();
    Gen_excel::instance().Command1->click();
    EXPECT_EQ(testutil::readFile(aperto), prima);
    EXPECT_TRUE(aperti.isEmpty());
    EXPECT_FALSE(Gen_excel::isLoaded());
}

}  // namespace

TEST_F(Trasferimento_, EscClosesBothWindowsWithoutWritingAnything)
{
    aggiungiSchede();
    lista();
    Main &m = Main::instance();
    m.enableArchiveItems();
    bool chiusoGen = false, chiusoConverti = false;
    vb::ModalScript::push([&](QWidget &w) {
        auto &g = dynamic_cast<Gen_excel &>(w);
        // Esc is sent to a widget inside each window, which must close it without writing
        // anything.
        QTest::keyClick(&g.Option1[2], Qt::Key_Escape);
        chiusoGen = !Gen_excel::isLoaded();
        // If Esc did not close the window, the close button is clicked, so the modal call returns
        // and the expectations below can report the failure.
        if (!chiusoGen)
            g.Command2->click();
    });
    m.m_gen_foglio->trigger();
    vb::ModalScript::push([&](QWidget &w) {
        auto &c = dynamic_cast<ConvertiEX_MD &>(w);
        QTest::keyClick(c.Command4, Qt::Key_Escape);
        chiusoConverti = !ConvertiEX_MD::isLoaded();
        if (!chiusoConverti)
            c.Command3->click();
    });
    m.m_converti_excel->trigger();
    EXPECT_TRUE(chiusoGen);
    EXPECT_TRUE(chiusoConverti);
    EXPECT_TRUE(aperti.isEmpty());
    // Esc must close both windows before any file dialog is opened.
    EXPECT_TRUE(vb::FileDialogScript::log().isEmpty());
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join(QLatin1Char('|')).toStdString();
}

// The conversion onto a disk that is full, and into a folder that cannot be written: the message names
// the archive chosen (not the hidden file it is built in) and the reason, and nothing is left there.
TEST_F(Trasferimento_, AConversionOntoAFullOrReadOnlyDiskSaysSoAndNamesTheArchive)
{
    aggiungiSchede();
    const QString foglio = file(QStringLiteral("foglio.xlsx"));
    ASSERT_TRUE(scrivi(foglio, 0));
    // Each disk case brings its own mount mode and the reason text that the message must contain.
    for (const auto &disco : testutil::DiscoProva::casi) {
        SCOPED_TRACE(disco.motivo);
        const QString cartella = file(QStringLiteral("disco"));
        const testutil::DiscoProva montato(cartella, disco.modo);
        // Where no disk can be mounted, the test is skipped rather than failed.
        if (!montato.montato())
            GTEST_SKIP() << "no disk of its own can be mounted here";
        // The listing includes hidden entries, so a hidden build file left behind would also show
        // up.
        const QStringList prima = QDir(cartella).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const QString bersaglio = cartella + QStringLiteral("/Nuovo.mdb");
        vb::MsgBoxScript::reset();
        converti(foglio, bersaglio);
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        const QString m = messaggi()[0];
        EXPECT_TRUE(m.startsWith(QStringLiteral("Non è stato possibile creare l'archivio:"))) << m.toStdString();
        // The chosen path appears in quotes, followed by the reason, for example 'disco/Nuovo.mdb'
        // and then the reason text.
        EXPECT_TRUE(m.contains(QStringLiteral("'") + bersaglio + QStringLiteral("' ") + QString::fromUtf8(disco.motivo))) << m.toStdString();
        // The hidden build file's name must not reach the user.
        EXPECT_FALSE(m.contains(QStringLiteral(".Nuovo.mdb.nuovo"))) << m.toStdString();
        // The folder must list exactly the same entries as before the conversion.
        EXPECT_EQ(QDir(cartella).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), prima);
    }
}
