// The print window over a small archive copied from the model, opened from the list (or given the
// duplicate search's data control): column widths and shortened texts, page breaks, the display of
// coded fields, the workbook export read back, and prints into PDF files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/forms/forms_launch.h"
#include "list/Lista.h"
#include "list/Xstampa.h"
#include "platform/db/db.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/forms_util.h"
#include "platform/runtime/files.h"
#include "platform/runtime/swapfile.h"
#include "platform/forms/msgbox.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "shell/Main.h"
#include "tests/common/archive_fixture.h"

using printing::DrawCommand;

namespace {

using testutil::pdfPageCount;

class XstampaTest : public testutil::OpenArchiveTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OpenArchiveTest::SetUp());
        xl::setReportsFolder(dir.filePath(QStringLiteral("rapporti")));
        apertoDalDesktop.clear();
        opener = vb::setFileOpener([this](const QString &path) {
            apertoDalDesktop << path;
            return desktopApre;
        });
        printing::setCurrentPrinterName(printing::kPdfPrinterName);
        printing::setCurrentOrientation(printing::Orientation::Portrait);
    }

    void TearDown() override
    {
        Xstampa::unload();
        vb::setFileOpener(opener);
        xl::setReportsFolder(QString());
        OpenArchiveTest::TearDown();
    }

    // n cards C1..Cn; card i has country 1 + i % 2 and tipo 1 + i % 2.
    void aggiungiSchede(int n, const QString &indirizzo = QString())
    {
        db::Database d = db::openDatabase(archivio);
        db::Recordset rs = d.openRecordset(QStringLiteral("schedap"));
        for (int i = 1; i <= n; ++i) {
            rs.addNew();
            rs.setValue(QStringLiteral("cognome"), QStringLiteral("C%1").arg(i));
            rs.setValue(QStringLiteral("paese"), 1 + i % 2);
            rs.setValue(QStringLiteral("tipo"), 1 + i % 2);
            if (!indirizzo.isEmpty())
                rs.setValue(QStringLiteral("indirizzo"), indirizzo);
            rs.update();
        }
        d.close();
    }

    Lista &apriLista()
    {
        Lista &l = Lista::instance();
        l.Show();
        return l;
    }

    // The print window on the PDF entry, shown without blocking.
    Xstampa &apriStampa()
    {
        Xstampa &x = Xstampa::instance();
        x.Show();
        const int pdf = x.Combo1->findText(printing::kPdfPrinterName);
        EXPECT_GE(pdf, 0);
        x.Combo1->setCurrentIndex(pdf);
        x.Combo1_Click();
        return x;
    }

    // Double-clicks the offered column with this field name.
    static void scegli(Xstampa &x, const QString &campo)
    {
        int k = 1;
        while (k <= Globali::NumColonneStampa && Globali::Colonne[k][2].compare(campo, Qt::CaseInsensitive) != 0)
            ++k;
        ASSERT_LE(k, Globali::NumColonneStampa) << campo.toStdString();
        QListWidgetItem *item = x.List1->item(k - 1);
        x.List1->scrollToItem(item);
        x.List1->setCurrentItem(item);
        const QPoint centro = x.List1->visualItemRect(item).center();
        // As the window system sends a double-click: press, release, double-click, release.
        QTest::mouseClick(x.List1->viewport(), Qt::LeftButton, {}, centro);
        QTest::mouseDClick(x.List1->viewport(), Qt::LeftButton, {}, centro);
        QTest::mouseRelease(x.List1->viewport(), Qt::LeftButton, {}, centro);
    }

    static std::vector<DrawCommand> testi(const Xstampa &x)
    {
        std::vector<DrawCommand> out;
        for (const DrawCommand &c : x.Foglio->commands())
            if (c.kind == DrawCommand::Text)
                out.push_back(c);
        return out;
    }

    // The text written on the sheet at this line, starting at this column ("" when none).
    static QString testoA(const Xstampa &x, int riga, double colonna)
    {
        for (const DrawCommand &c : x.Foglio->commands())
            if (c.kind == DrawCommand::Text && int(c.p1.y() / 240) == riga && std::abs(c.p1.x() - colonna * 120) < 0.01)
                return c.text;
        return QString();
    }

    QStringList apertoDalDesktop;
    bool desktopApre = true;
    vb::FileOpener opener;
};

// The text as the window must write it in a column w characters wide: shortened from its end while
// its width + 1 exceeds w, then "." after a shortened text.
QString attesa(printing::Surface &misura, QString testo, double w)
{
    const qsizetype n = testo.size();
    while (!testo.isEmpty() && misura.textWidth(testo) + 1 > w)
        testo.chop(1);
    return testo.size() < n ? testo + QLatin1Char('.') : testo;
}

// ---- column widths and cell texts ------------------------------------------------------------------

TEST_F(XstampaTest, ColumnWidthsAndShortenedTextsFollowTheSheetWidth)
{
    const QString lungo = QStringLiteral("Via dei Ciclamenti Fioriti in Riva al Lago Maggiore numero civico");
    aggiungiSchede(2, lungo);
    apriLista();
    Xstampa &x = apriStampa();

    // Tipo (1), Cognome (10), Indirizzo (20): T = 31.
    for (const char *campo : {"tipo", "Cognome", "Indirizzo"})
        scegli(x, QString::fromLatin1(campo));
    ASSERT_EQ(x.List4->count(), 3);
    EXPECT_EQ(x.List2->item(2)->text(), QStringLiteral("Indirizzo"));
    EXPECT_EQ(x.List3->item(2)->text(), QStringLiteral("20"));

    const double S = x.Foglio->scaleWidth();
    const double f = std::floor((S - 15) / 31 * 100) / 100;
    const double w[] = {1 * f, 10 * f, 20 * f};
    const double xs[] = {3, 3 + w[0] + 1, 3 + w[0] + 1 + w[1] + 1};

    printing::PreviewSurface misura;
    misura.setScaleMode(printing::ScaleMode::Characters);
    misura.setFontName(QStringLiteral("arial"));
    const std::vector<DrawCommand> t = testi(x);
    ASSERT_EQ(t.size(), 3u + 2 * 3u); // header and two rows
    misura.setFontBold(true);
    misura.setFontSize(11);
    const QString captions[] = {Globali::Colonne[1][1], Globali::Colonne[2][1], Globali::Colonne[5][1]};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(t[k].text, attesa(misura, captions[k], w[k])) << k;
        EXPECT_NEAR(t[k].p1.x(), xs[k] * 120, 0.01) << k;
    }
    misura.setFontBold(false);
    misura.setFontSize(8);
    EXPECT_EQ(t[3].text, QStringLiteral("2"));    // texts that fit are unchanged
    EXPECT_EQ(t[4].text, QStringLiteral("C1"));
    EXPECT_EQ(t[5].text, lungo);

    // The cell boxes: from x - 0.5 to x + w + 0.5, the first row on line 4.
    int righe = 0;
    for (const DrawCommand &c : x.Foglio->commands())
        if (c.kind == DrawCommand::Box && std::abs(c.p1.y() - 4 * 240) < 0.01) {
            EXPECT_NEAR(c.p1.x(), (xs[righe] - 0.5) * 120, 0.01);
            EXPECT_NEAR(c.p2.x(), (xs[righe] + w[righe] + 0.5) * 120, 0.01);
            ++righe;
        }
    EXPECT_EQ(righe, 3);

    // All 19 columns (144 characters): every header and the first card's cells at their starts;
    // the one-character tipo is narrower than a character and shows ".".
    while (x.List4->count() > 0) {
        x.List4->setCurrentRow(0);
        x.Command2_Click();
    }
    for (int k = 1; k <= Globali::NumColonneStampa; ++k)
        scegli(x, Globali::Colonne[k][2]);
    // The widths of (S - 15) / 144 would run past the sheet with 18 blanks between the columns: they
    // shrink so that the last box ends inside it.
    const double fParte = std::floor((S - 15) / 144 * 100) / 100;
    ASSERT_GT(3 + 144 * fParte + 18 + 0.5, S);
    const double f19 = std::floor((S - 3 - 18 - 0.5) / 144 * 100) / 100;
    EXPECT_LT(f19, fParte);
    double destra = 0;
    for (const DrawCommand &c : x.Foglio->commands())
        if (c.kind == DrawCommand::Box)
            destra = std::max(destra, c.p2.x());
    EXPECT_LE(destra, S * 120 + 0.01);
    EXPECT_GT(destra, (S - 2) * 120);  // the widths are cut to hundredths
    double inizio = 3;
    for (int k = 1; k <= Globali::NumColonneStampa; ++k) {
        const double larghezza = Globali::Colonne[k][3].toDouble() * f19;
        misura.setFontBold(true);
        misura.setFontSize(11);
        EXPECT_EQ(testoA(x, 2, inizio), attesa(misura, Globali::Colonne[k][1], larghezza)) << k;
        inizio += larghezza + 1;
    }
    misura.setFontBold(false);
    misura.setFontSize(8);
    EXPECT_EQ(testoA(x, 4, 3), QStringLiteral("."));
    // The address, now 20 x f19 characters wide, loses its end and gains a ".".
    const double xIndirizzo = 3 + (1 + 10 + 10 + 10) * f19 + 4;
    const QString indirizzo = attesa(misura, lungo, 20 * f19);
    EXPECT_EQ(testoA(x, 4, xIndirizzo), indirizzo);
    EXPECT_TRUE(indirizzo.endsWith(QLatin1Char('.')) && indirizzo.size() < lungo.size());
}

TEST_F(XstampaTest, PreviewShowsOnePageOfTheChosenPrinterAndKeepsItsDrawingWithoutColumns)
{
    aggiungiSchede(100);
    apriLista();
    Xstampa &x = apriStampa();
    EXPECT_TRUE(testi(x).empty()); // nothing until a column is chosen

    x.Option1[1].click(); // landscape
    printing::PrinterSurface orizzontale(printing::kPdfPrinterName, printing::Orientation::Landscape);
    EXPECT_NEAR(x.Foglio->areaTwips().width(), orizzontale.areaTwips().width(), 1);
    EXPECT_NEAR(x.Foglio->areaTwips().height(), orizzontale.areaTwips().height(), 1);
    EXPECT_EQ(printing::currentOrientation(), printing::Orientation::Landscape);

    x.Option1[0].click();
    scegli(x, QStringLiteral("Cognome"));
    // Rows from line 4 up to the first whose top + 5 passes the sheet's height.
    const int righe = int(std::floor(x.Foglio->scaleHeight() - 5)) + 1 - 3;
    ASSERT_EQ(int(testi(x).size()), 1 + righe);
    EXPECT_EQ(testi(x).back().text, QStringLiteral("C%1").arg(righe));

    // Removing the last column leaves the drawing; "rimuovi" without a selection does nothing.
    const size_t prima = x.Foglio->commands().size();
    x.List4->clearSelection();
    x.List4->setCurrentRow(-1);
    QTest::mouseClick(x.Command2, Qt::LeftButton);
    EXPECT_EQ(x.List4->count(), 1);
    x.List4->setCurrentRow(0);
    QTest::mouseClick(x.Command2, Qt::LeftButton);
    EXPECT_EQ(x.List4->count(), 0);
    EXPECT_EQ(x.List2->count(), 0);
    EXPECT_EQ(x.Foglio->commands().size(), prima);
}

TEST_F(XstampaTest, CaptionsOnTheLeftAreWholeAndTheFrameKeepsItsSize)
{
    Xstampa &x = apriStampa();
    for (QWidget *w : {static_cast<QWidget *>(x.Label1), static_cast<QWidget *>(&x.Option1[0]),
                       static_cast<QWidget *>(&x.Option1[1])}) {
        EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString();
        EXPECT_LT(w->x() + w->width(), x.Base->x()) << w->objectName().toStdString();
    }
    EXPECT_GE(x.Base->width(), vb::twipsToPixelsX(4725) - 2);
}

TEST_F(XstampaTest, PrinterBoxTakesNoTypingButLetsTabMoveOn)
{
    Xstampa &x = apriStampa();
    x.Combo1->addItem(QStringLiteral("Zeta"));
    const int prima = x.Combo1->currentIndex();
    x.activateWindow();
    x.Combo1->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&x));
    ASSERT_EQ(QApplication::focusWidget(), x.Combo1);
    QTest::keyClick(x.Combo1, Qt::Key_Z);
    EXPECT_EQ(x.Combo1->currentIndex(), prima);
    QTest::keyClick(x.Combo1, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), x.Combo1);
}

// ---- coded fields --------------------------------------------------------------------------------

TEST_F(XstampaTest, DaiVShowsOccupationAndCountryNamesAndOtherCodesAsStored)
{
    Lista &l = apriLista();
    Xstampa &x = Xstampa::instance();
    ASSERT_GT(l.Combo1[6].count(), 2);
    struct Caso { QVariant valore; const char *campo; QString atteso; };
    const Caso casi[] = {
        {3, "occupazione", QStringLiteral("Studente")},
        {QStringLiteral("1"), "OCCUPAZIONE", QStringLiteral("Disoccupato")},
        {2, "Paese", l.Combo1[6].itemText(2)},
        {0, "paese", l.Combo1[6].itemText(0)}, // the box's "all" entry
        {9999, "paese", QStringLiteral("9999")},
        {QVariant(), "paese", QString()},
        {2, "tipo", QStringLiteral("2")},
        {QStringLiteral("M"), "Sesso", QStringLiteral("M")},
        {3, "OccupazioneE", QStringLiteral("3")}, // the free-text occupation is not a code
        {1.5, "istanze", QStringLiteral("1.5")},
    };
    for (const Caso &c : casi)
        EXPECT_EQ(x.Dai_V(c.valore, QString::fromLatin1(c.campo)), c.atteso) << c.campo;
}

// ---- workbook export -----------------------------------------------------------------------------

TEST_F(XstampaTest, ExportFromTheListWritesCaptionsBandAndCountryNamesAndLeavesTheListWhereItWas)
{
    aggiungiSchede(3);
    Lista &l = apriLista();
    l.Data1->recordset().moveNext(); // the user stands on the second card
    const auto bookmark = l.Data1->recordset().bookmark();

    vb::ModalScript::push([&](QWidget &form) {
        auto &x = static_cast<Xstampa &>(form);
        for (const char *campo : {"Cognome", "Paese", "tipo"})
            scegli(x, QString::fromLatin1(campo));
        QTest::mouseClick(x.SSCommand1, Qt::LeftButton);
        x.Unload();
    });
    QTest::mouseClick(l.SSCommand6, Qt::LeftButton);
    EXPECT_EQ(vb::ModalScript::log(), QStringList{QStringLiteral("Xstampa")});
    EXPECT_EQ(l.Data1->recordset().bookmark(), bookmark);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());

    ASSERT_EQ(apertoDalDesktop.size(), 1);
    xl::Workbook letto = xl::Workbook::open(apertoDalDesktop[0]);
    xl::Worksheet &foglio = letto.activeSheet();
    const QString captions[] = {Globali::Colonne[2][1], Globali::Colonne[18][1], Globali::Colonne[1][1]};
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(foglio.value(1, j).toString(), captions[j - 1]);
        EXPECT_EQ(foglio.style(1, j).bold, true) << j;
        EXPECT_EQ(foglio.style(1, j).fillIndex, 8) << j;
        EXPECT_NE(foglio.style(2, j).fillIndex.value_or(0), 8) << j;
    }
    EXPECT_EQ(foglio.lastRow(), 4);
    EXPECT_EQ(foglio.lastColumn(), 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(foglio.value(i + 1, 1).toString(), QStringLiteral("C%1").arg(i));
        EXPECT_EQ(foglio.value(i + 1, 2).toString(), l.Combo1[6].itemText(1 + i % 2));
        EXPECT_EQ(foglio.value(i + 1, 3).toDouble(), 1 + i % 2);
    }
}

TEST_F(XstampaTest, ExportPast26ColumnsFormatsAndFitsThemAllAndTellsWhereTheFileIs)
{
    aggiungiSchede(1);
    apriLista();
    Xstampa &x = apriStampa();
    for (int k = 0; k < 30; ++k)
        scegli(x, k % 2 ? QStringLiteral("Cognome") : QStringLiteral("Indirizzo"));
    desktopApre = false;
    QTest::mouseClick(x.SSCommand1, Qt::LeftButton);

    ASSERT_EQ(apertoDalDesktop.size(), 1);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QDir::toNativeSeparators(apertoDalDesktop[0])));
    xl::Workbook letto = xl::Workbook::open(apertoDalDesktop[0]);
    xl::Worksheet &foglio = letto.activeSheet();
    EXPECT_EQ(foglio.lastColumn(), 30);
    for (int j : {1, 26, 27, 30}) {
        EXPECT_EQ(foglio.style(1, j).fillIndex, 8) << j;
        EXPECT_EQ(foglio.style(1, j).bold, true) << j;
        EXPECT_NE(foglio.columnWidth(j), xl::DefaultColumnWidth) << j;
    }
}

TEST_F(XstampaTest, ExportThatCannotBeWrittenIsReported)
{
    aggiungiSchede(1);
    apriLista();
    Xstampa &x = apriStampa();
    scegli(x, QStringLiteral("Cognome"));
    const QString file = dir.filePath(QStringLiteral("un file"));
    ASSERT_NO_FATAL_FAILURE(testutil::writeFile(file, QByteArray()));
    xl::setReportsFolder(file + QStringLiteral("/rapporti"));
    QTest::mouseClick(x.SSCommand1, Qt::LeftButton);
    EXPECT_TRUE(apertoDalDesktop.isEmpty());
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.startsWith(QStringLiteral("Impossibile scrivere il foglio di lavoro:")));
    EXPECT_EQ(vb::MsgBoxScript::log()[0].title, QStringLiteral("ATTENZIONE"));
}

// ---- printing ------------------------------------------------------------------------------------

TEST_F(XstampaTest, PageBreaksOnASixtySixLinePageLeaveNoHeaderOnlyPage)
{
    aggiungiSchede(117);
    Xstampa &x = Xstampa::instance();
    x.Show();
    scegli(x, QStringLiteral("Cognome"));
    db::DataControl doppi;
    x.bidprg->setText(QStringLiteral("1"));
    x.sorgenteDoppi = &doppi;

    struct Caso { int schede; int pagine; };
    for (const Caso c : {Caso{0, 1}, Caso{1, 1}, Caso{58, 1}, Caso{59, 2}, Caso{116, 2}, Caso{117, 3}}) {
        doppi.setDatabaseName(archivio);
        doppi.setRecordSource(QStringLiteral("select * from SCHEDAP where id <= %1 order by id").arg(c.schede));
        doppi.refresh();
        // Letter width; 11 inches of printable height (66 lines) and a little more below 0.25-inch margins.
        printing::PrinterSurface pagina(printing::kPdfPrinterName, printing::Orientation::Portrait,
                                        dir.filePath(QStringLiteral("p%1.pdf").arg(c.schede)));
        pagina.setPageSize(QPageSize(QSizeF(8.5, 11.52), QPageSize::Inch, QString(), QPageSize::ExactMatch));
        pagina.setScaleMode(printing::ScaleMode::Characters);
        ASSERT_NEAR(pagina.scaleHeight(), 66.12, 0.01);
        EXPECT_TRUE(x.stampa(pagina));
        EXPECT_EQ(pdfPageCount(pagina.pdfPath()), c.pagine) << c.schede;
    }
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
}

TEST_F(XstampaTest, PrintToPdfAsksForTheFileAndWritesEveryPage)
{
    aggiungiSchede(100);
    apriLista();
    Xstampa &x = apriStampa();

    // No column: no page and no question.
    QTest::mouseClick(x.SSCommand6, Qt::LeftButton);
    EXPECT_TRUE(vb::FileDialogScript::log().isEmpty());

    scegli(x, QStringLiteral("Cognome"));
    scegli(x, QStringLiteral("Paese"));
    vb::FileDialogScript::pushCancel();
    QTest::mouseClick(x.SSCommand6, Qt::LeftButton);
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.pdf")}).isEmpty());

    const QString pdf = dir.filePath(QStringLiteral("elenco"));
    vb::FileDialogScript::push(pdf);
    QTest::mouseClick(x.SSCommand6, Qt::LeftButton);
    ASSERT_EQ(vb::FileDialogScript::log().size(), 2);
    EXPECT_TRUE(vb::FileDialogScript::log()[1].save);
    EXPECT_EQ(pdfPageCount(pdf + QStringLiteral(".pdf")), 2); // 59 rows a page on A4
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
}

TEST_F(XstampaTest, PrinterFailureAbortsAndTellsTheUser)
{
    aggiungiSchede(3);
    apriLista();
    Xstampa &x = apriStampa();
    scegli(x, QStringLiteral("Cognome"));

    // A printer that went away after the window listed it.
    x.Combo1->addItem(QStringLiteral("Stampante Scomparsa"));
    x.Combo1->setCurrentIndex(x.Combo1->count() - 1);
    QTest::mouseClick(x.SSCommand6, Qt::LeftButton);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log()[0].prompt, QStringLiteral("Errore: La Stampante non risponde!"));
    EXPECT_EQ(vb::MsgBoxScript::log()[0].title, QStringLiteral("ATTENZIONE"));

    // A PDF file that cannot be written is named to the user, and nothing is left behind.
    x.Combo1->setCurrentIndex(x.Combo1->findText(printing::kPdfPrinterName));
    const QString pdf = dir.filePath(QStringLiteral("manca/elenco.pdf"));
    vb::FileDialogScript::push(pdf);
    QTest::mouseClick(x.SSCommand6, Qt::LeftButton);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
    EXPECT_TRUE(vb::MsgBoxScript::log()[1].prompt.contains(QStringLiteral("elenco.pdf")));
    EXPECT_FALSE(QFile::exists(pdf));
}

// A disk that fills while the PDF is written (a limited file size, its signal ignored, in a process of
// its own), early or at the file's last part: the user is told which file could not be written, and the
// list printed there before stays as it was.
TEST_F(XstampaTest, PrintToPdfOnADiskThatFillsIsToldAndKeepsTheEarlierFile)
{
    aggiungiSchede(150);
    apriLista();
    Xstampa &x = apriStampa();
    scegli(x, QStringLiteral("Cognome"));
    const QString pdf = dir.filePath(QStringLiteral("elenco.pdf"));
    vb::FileDialogScript::push(pdf);
    QTest::mouseClick(x.SSCommand6, Qt::LeftButton);
    ASSERT_EQ(pdfPageCount(pdf), 3);
    const QByteArray prima = testutil::readFile(pdf);

    scegli(x, QStringLiteral("Paese"));
    const QString misura = dir.filePath(QStringLiteral("misura.pdf"));
    vb::FileDialogScript::push(misura);
    QTest::mouseClick(x.SSCommand6, Qt::LeftButton);
    const qint64 intero = QFileInfo(misura).size();
    ASSERT_GT(intero, 10000);
    ASSERT_TRUE(vb::MsgBoxScript::log().isEmpty());

    const QString detto = QStringLiteral("Impossibile scrivere il file \"%1\": ").arg(QDir::toNativeSeparators(pdf));
    for (const int percento : {50, 95}) {
        // The window tells the user and goes on: the child answers what it was told as its failure.
        const auto stampa = [&] {
            vb::FileDialogScript::push(pdf);
            QTest::mouseClick(x.SSCommand6, Qt::LeftButton);
            const QList<vb::MsgBoxRecord> detti = vb::MsgBoxScript::log();
            if (!detti.isEmpty())
                throw VbError(detti.size() == 1 && detti[0].title == QStringLiteral("ATTENZIONE") ? detti[0].prompt
                                                                                                  : QString());
        };
        EXPECT_EQ(testutil::fileLimitato(intero * percento / 100, stampa,
                                         [&](const VbError &e) { return e.description().startsWith(detto); }),
                  testutil::Esito::Detto)
            << "room for " << percento << "% of the file";
        EXPECT_EQ(testutil::readFile(pdf), prima) << percento;
        EXPECT_FALSE(QFile::exists(vb::SwapFile::workPathFor(pdf))) << percento;
    }
}

// The new PDF took the file's name, but its folder cannot be flushed after the rename (here a folder its
// user may write into but not read, the print made in a process of that user): the user is told what
// every swap says there, that the file was replaced but the disk did not confirm its writing, never that
// it could not be written.
TEST_F(XstampaTest, PrintToPdfWhoseFolderCannotBeFlushedSaysTheFileWasReplaced)
{
    aggiungiSchede(100);
    apriLista();
    Xstampa &x = apriStampa();
    scegli(x, QStringLiteral("Cognome"));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("cieca")));
    const QString cieca = dir.filePath(QStringLiteral("cieca"));
    const QString pdf = cieca + QStringLiteral("/elenco.pdf");
    testutil::writeFile(pdf, "il PDF di prima");
    ASSERT_TRUE(::chown(QFile::encodeName(cieca).constData(), 65534, 65534) == 0 || ::geteuid() != 0);
    ASSERT_EQ(::chmod(QFile::encodeName(cieca).constData(), 0333), 0);

    int detto[2];
    ASSERT_EQ(::pipe(detto), 0);
    const pid_t figlio = ::fork();
    if (figlio == 0) {
        // Nothing is painted in the child: the painter's threads stayed in the parent.
        for (QWidget *w : QApplication::allWidgets())
            w->setUpdatesEnabled(false);
        ::close(detto[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(6);
        vb::FileDialogScript::push(pdf);
        QTest::mouseClick(x.SSCommand6, Qt::LeftButton);
        QByteArray messaggi;
        for (const vb::MsgBoxRecord &m : vb::MsgBoxScript::log())
            messaggi += (m.title + QStringLiteral(": ") + m.prompt + QLatin1Char('\n')).toUtf8();
        ::_exit(::write(detto[1], messaggi.constData(), size_t(messaggi.size())) == messaggi.size() ? 0 : 5);
    }
    ::close(detto[1]);
    QByteArray letto;
    char blocco[4096];
    for (ssize_t n; (n = ::read(detto[0], blocco, sizeof blocco)) > 0;)
        letto.append(blocco, n);
    ::close(detto[0]);
    int stato = 0;
    ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
    ::chmod(QFile::encodeName(cieca).constData(), 0755);
    ASSERT_TRUE(WIFEXITED(stato));
    ASSERT_EQ(WEXITSTATUS(stato), 0);
    EXPECT_EQ(letto.toStdString(),
              QStringLiteral("ATTENZIONE: Errore di accesso al percorso/file: '%1' è stato sostituito, ma il disco non ne ha "
                             "confermato la scrittura (permesso negato)\n")
                  .arg(QDir::toNativeSeparators(pdf))
                  .toStdString());
    EXPECT_EQ(pdfPageCount(pdf), 2);
    EXPECT_EQ(QDir(cieca).entryList(QDir::Files | QDir::Hidden), QStringList{"elenco.pdf"});
}

} // namespace
