// Printing the list into a PDF file: the real print window offscreen over the list of the generated
// archive (no filter, every card), three columns chosen (Cognome, Nome, Citta), "Stampa" on the PDF
// entry with the file dialog answered: every card a row of boxes and texts, 59 rows a page, a header
// and a page number on each. Beside it plain Qt paints the same pages with one QPainter on a QPrinter
// in PDF mode, each page handed on as it is drawn (newPage), the rows read with plain SQLite, into a
// work file that is renamed when whole. Both answer the cards printed; the peak memory of each side is
// its own (measured from the size the process had when the side started).

#include "bench/bench.h"

#include "list/Lista.h"
#include "list/Xstampa.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/msgbox.h"
#include "platform/print/printing.h"
#include "platform/runtime/error.h"
#include "common/Globali.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>

#include <sqlite3.h>

namespace {

const char *const kColonne[] = {"Cognome", "Nome", "Citta"};

QString pdfOf(const bench::Run &run)
{
    return run.scratch + QStringLiteral(".pdf");
}

qint64 layerPrint(const bench::Run &run, bench::Stopwatch &sw)
{
    bench::prepareProgram();
    Xstampa::unload();
    Lista *l = Lista::existing();
    if (!l || l->Data1->databaseName() != run.archive) {
        Lista::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Globali::PercorsoDB = run.archive;
        l = &Lista::instance();
        l->Show();
    }
    l->Command1_Click();  // the filter bar cleared: every card
    Xstampa &x = Xstampa::instance();
    x.Show();
    x.Combo1->setCurrentIndex(x.Combo1->findText(printing::kPdfPrinterName));
    x.Combo1_Click();
    for (const char *campo : kColonne) {
        int k = 1;
        while (k <= Globali::NumColonneStampa && Globali::Colonne[k][2].compare(QLatin1String(campo), Qt::CaseInsensitive) != 0)
            ++k;
        if (k > Globali::NumColonneStampa)
            throw VbError(QStringLiteral("print: no column ") + QLatin1String(campo));
        x.List1->setCurrentRow(k - 1);
        x.List1_DblClick();
    }
    const QString pdf = pdfOf(run);
    QFile::remove(pdf);
    vb::MsgBoxScript::reset();
    vb::FileDialogScript::push(pdf);
    sw.measure([&] { x.SSCommand6_Click(); });
    if (!vb::MsgBoxScript::log().isEmpty())
        throw VbError(QStringLiteral("print: ") + vb::MsgBoxScript::log().first().prompt);
    if (!QFile::exists(pdf))
        throw VbError(QStringLiteral("print: no file"));
    const qint64 cards = l->Data1->recordset().recordCount();
    Xstampa::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QFile::remove(pdf);
    return cards;
}

qint64 rawPrint(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString pdf = pdfOf(run);
    const QString work = pdf + QStringLiteral(".work");
    QFile::remove(pdf);
    qint64 cards = 0;
    sw.measure([&] {
        sqlite3 *h = bench::openRaw(run.archive);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, "SELECT cognome, nome, citta FROM schedap NOT INDEXED ORDER BY id", -1, &s, nullptr);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setResolution(printing::kPdfResolution);
        printer.setPageSize(QPageSize(QPageSize::A4));
        const double m = printing::kPdfMarginMillimeters;
        printer.setPageMargins(QMarginsF(m, m, m, m), QPageLayout::Millimeter);
        printer.setOutputFileName(work);
        QPainter p;
        if (!p.begin(&printer))
            throw VbError(QStringLiteral("raw print: cannot begin"));
        const double dpi = printer.resolution();
        const double cw = dpi * 120 / 1440, ch = dpi * 240 / 1440;  // a character cell
        const double widths[] = {25, 25, 25};
        QFont header(printing::resolveFontFamily(QStringLiteral("arial")));
        header.setBold(true);
        header.setPixelSize(int(11 * dpi / 72));
        QFont body(printing::resolveFontFamily(QStringLiteral("arial")));
        body.setPixelSize(int(8 * dpi / 72));
        const QFontMetricsF fm(body, &printer);
        const auto heading = [&] {
            p.setFont(header);
            double x = 3;
            for (int k = 0; k < 3; ++k) {
                const QRectF r((x - 0.5) * cw, 1.5 * ch, (widths[k] + 1) * cw, 2 * ch);
                p.fillRect(r, QColor(192, 192, 192));
                p.setPen(QPen(Qt::black, 2));
                p.drawRect(r);
                p.drawText(QPointF(x * cw, 2 * ch + fm.ascent()), QString::fromLatin1(kColonne[k]));
                x += widths[k] + 1;
            }
            p.setFont(body);
            p.setPen(QPen(Qt::black, 1));
        };
        int page = 1, row = 0;
        heading();
        while (sqlite3_step(s) == SQLITE_ROW) {
            if (row == 59) {
                p.drawText(QPointF(40 * cw, 66 * ch), QStringLiteral("pag. %1").arg(page));
                printer.newPage();
                ++page;
                row = 0;
                heading();
            }
            const double y = (4 + row) * ch;
            double x = 3;
            for (int k = 0; k < 3; ++k) {
                p.drawRect(QRectF((x - 0.5) * cw, y, (widths[k] + 1) * cw, ch));
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(s, k));
                QString text = QString::fromUtf8(t, sqlite3_column_bytes(s, k));
                while (!text.isEmpty() && fm.horizontalAdvance(text) + cw > widths[k] * cw)
                    text.chop(1);
                p.drawText(QPointF(x * cw, y + 0.1 * ch + fm.ascent()), text);
                x += widths[k] + 1;
            }
            ++row;
            ++cards;
        }
        p.drawText(QPointF(40 * cw, 66 * ch), QStringLiteral("pag. %1").arg(page));
        sqlite3_finalize(s);
        bench::closeRaw(h);
        if (!p.end())
            throw VbError(QStringLiteral("raw print: cannot end"));
        bench::rawFlushAndRename(work, pdf);
    });
    QFile::remove(pdf);
    return cards;
}

const bench::Registrar reg([] {
    for (int cards : bench::kArchiveSizes)
        bench::add({QStringLiteral("print the list to PDF (3 columns)"), cards, layerPrint, rawPrint});
});

}  // namespace
