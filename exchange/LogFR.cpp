#include "exchange/LogFR.h"

#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "platform/db/transaction.h"
#include "platform/runtime/dates.h"
#include "platform/runtime/files.h"
#include "platform/runtime/swapfile.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "shell/Doppi.h"
#include "common/Archivi.h"
#include "common/Globali.h"
#include "common/Lingue.h"

using namespace Globali;

namespace {

QRect twips(int left, int top, int width, int height)
{
    return {vb::twipsToPixelsX(left), vb::twipsToPixelsY(top), vb::twipsToPixelsX(width),
            vb::twipsToPixelsY(height)};
}

// What the window counts for one kind of source: the cards' query and their council field, and the
// queries of rows 1 to 4 (none for "padron"), each with the msTesto index of its text.
struct Modo {
    QString schede;
    QString campoConsiglio;
    int testoSchede;
    std::vector<std::pair<QString, int>> altre;
};

Modo modo(int tipo)
{
    switch (tipo) {
    case 1:
        return {QStringLiteral("select * from fichas order by consejo"), QStringLiteral("consejo"), 3,
                {{QStringLiteral("select * from locales order by consejo"), 4},
                 {QStringLiteral("select * from materiales order by consejo"), 5},
                 {QStringLiteral("select * from publi order by consejo"), 6},
                 {QStringLiteral("select * from radios order by consejo"), 7}}};
    case 2:
        return {QStringLiteral("select * from padron order by consejo"), QStringLiteral("consejo"), 8, {}};
    default:
        return {QStringLiteral("select * from schedap order by consiglio"), QStringLiteral("consiglio"), 2,
                {{QStringLiteral("select * from locali"), 4},
                 {QStringLiteral("select * from materiali"), 5},
                 {QStringLiteral("select * from pubblicazioni"), 6},
                 {QStringLiteral("select * from testa"), 9}}};
    }
}

}  // namespace

LogFR::LogFR()
{
    setObjectName(QStringLiteral("LogFR"));
    setWindowTitle(QStringLiteral("LogFR"));
    setFixedSize(vb::twipsToPixelsX(3540), vb::twipsToPixelsY(4500));
    // The caller's caption names the source kind: the translation leaves it alone.
    vb::setKeepCaption(this);

    Label1 = new QLabel(QStringLiteral("Label1"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // The name, the date and the heading fit their texts whole: across the window, centred.
    Label1->setGeometry(twips(75, 75, 3390, 270));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont grassetto(QStringLiteral("Arial"));
    grassetto.setPointSizeF(11.25);
    grassetto.setBold(true);
    Label1->setFont(grassetto);
    Label4 = new QLabel(QStringLiteral("Consigli Presenti:"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setGeometry(twips(75, 360, 3390, 195));
    Label4->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    SSPanel1 = new QWidget(this);
    SSPanel1->setObjectName(QStringLiteral("SSPanel1"));
    SSPanel1->setGeometry(twips(75, 885, 3315, 1530));
    const int alto[] = {60, 345, 630, 930, 1215};
    const int altoTesto[] = {75, 360, 645, 945, 1230};
    for (int i = 0; i <= 4; ++i) {
        auto *c = new QCheckBox(SSPanel1);
        c->setChecked(true);
        c->setGeometry(twips(150, alto[i], 240, 240));
        SSCheck1.add(i, c);
        auto *l = new QLabel(QStringLiteral("Label2"), SSPanel1);
        l->setGeometry(twips(405, altoTesto[i], 2800, 195));
        Label2.add(i, l);
    }

    Label3 = new QLabel(QStringLiteral("Consigli Presenti:"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(twips(105, 2520, 3285, 195));
    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setGeometry(twips(90, 2745, 3300, 1230));

    Command2 = new QPushButton(QStringLiteral("Annulla"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(twips(810, 4035, 1290, 405));
    vb::setCancel(Command2);  // Esc leaves the window as "Annulla" does
    Command1 = new QPushButton(QStringLiteral("Converti >>>"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twips(2115, 4035, 1290, 405));
    Label5 = new QLabel(QStringLiteral("---"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setGeometry(twips(75, 4515, 3360, 570));
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(twips(75, 5115, 3375, 225));

    db::DataControl **dati[] = {&Data1, &Data2, &Data3, &Data4};
    for (int i = 0; i < 4; ++i) {
        *dati[i] = new db::DataControl(this);
        (*dati[i])->setObjectName(QStringLiteral("Data%1").arg(i + 1));
    }

    // Names, dates, counts and councils are data: the translation leaves them alone.
    for (QObject *o : {static_cast<QObject *>(Label1), static_cast<QObject *>(Label4),
                       static_cast<QObject *>(List1)})
        vb::setKeepTexts(o);
    for (int i = 0; i <= 4; ++i)
        vb::setKeepTexts(&Label2[i]);

    MSGBOXxxx = vb::addMessageTexts(this, msTesto,
                                    {{0, QStringLiteral("ATTENZIONE")},
                                     {1, QStringLiteral("Converti >>>")},
                                     {2, QStringLiteral("Schede Aderenti/Struttura")},
                                     {3, QStringLiteral("Schede di Struttura")},
                                     {4, QStringLiteral(" Schede per Locali")},
                                     {5, QStringLiteral(" Schede per Materiali")},
                                     {6, QStringLiteral(" Schede per Pubblicazioni")},
                                     {7, QStringLiteral(" Schede per Radio")},
                                     {8, QStringLiteral(" Schede Aderenti")},
                                     {9, QStringLiteral(" Storici Strutturali")},
                                     {10, QStringLiteral("ATTENZIONE")}});

    connect(Command1, &QPushButton::clicked, this, &LogFR::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &LogFR::Command2_Click);
}

void LogFR::Form_Load()
{
    // Every step runs with its errors ignored: the window describes what it can.
    DoppiTrovati = false;
    tryStep([this] { Lingue::traduci_form(this, FileLingua); });
    tryStep([this] { Command1->setText(msTesto[1].text()); });
    tryStep([this] { vb::centreOnScreen(this); });
    tryStep([this] {
        QString nome = QString(FileImporta).replace(QLatin1Char('\\'), QLatin1Char('/'));
        nome = nome.mid(nome.lastIndexOf(QLatin1Char('/')) + 1);
        Label1->setText(vb::UCase(nome));
    });
    tryStep([this] {
        Label4->setText(QStringLiteral("del ") + vb::GeneralDate(vb::FileDateTime(FileImporta))
                        + QStringLiteral(" - Size ") + QString::number(vb::FileLen(FileImporta)));
    });
    tryStep([this] { descriviSorgente(); });
    tryStep([this] { adattaLarghezza(); });
}

// The window grows, when it must, so that the name, the date and size and each count show whole (a long
// file name, a large file, a translated caption); its boxes and buttons keep their places on the right.
void LogFR::adattaLarghezza()
{
    int serve = width();
    for (QLabel *l : {Label1, Label4})
        serve = std::max(serve, l->sizeHint().width() + 2 * l->x());
    for (int i = 0; i <= 4; ++i)
        if (!Label2[i].isHidden())
            serve = std::max(serve, SSPanel1->x() + Label2[i].x() + Label2[i].sizeHint().width() + Label1->x());
    // Each label grows with the window: one narrower than its text (a count of three digits in the
    // design's width) takes the window with it.
    for (QLabel *l : {Label1, Label4})
        serve = std::max(serve, width() + l->sizeHint().width() - l->width());
    for (int i = 0; i <= 4; ++i)
        if (!Label2[i].isHidden())
            serve = std::max(serve, width() + Label2[i].sizeHint().width() - Label2[i].width());
    const int di = serve - width();
    if (di <= 0)
        return;
    setFixedWidth(serve);
    for (QWidget *w : {static_cast<QWidget *>(Label1), static_cast<QWidget *>(Label4), SSPanel1,
                       static_cast<QWidget *>(Label3), static_cast<QWidget *>(List1),
                       static_cast<QWidget *>(Label5), static_cast<QWidget *>(ProgressBar1)})
        w->resize(w->width() + di, w->height());
    for (int i = 0; i <= 4; ++i)
        Label2[i].resize(Label2[i].width() + di, Label2[i].height());
    for (QWidget *w : {Command1, Command2})
        w->move(w->x() + di, w->y());
    vb::centreOnScreen(this);
}

void LogFR::Form_Unload(bool &cancel)
{
    Q_UNUSED(cancel);
    annullaCorsa();
    // The source is let go at once, not when the window is deleted later: the next import may have to
    // replace it (tmp.mdb).
    for (db::DataControl *dati : {Data1, Data2, Data3, Data4})
        dati->close();
}

int LogFR::conta(const QString &sorgente)
{
    int n = 0;
    tryStep([&] {
        Data1->setRecordSource(sorgente);
        Data1->refresh();
        db::Recordset rs = Data1->recordset();
        if (!rs.eof()) {
            rs.moveLast();
            n = rs.recordCount();
        }
    });
    return n;
}

void LogFR::descriviSorgente()
{
    const Modo m = modo(TipoArchivio);
    Data1->setDatabaseName(FileImporta);

    const int schede = conta(m.schede);
    if (schede > 0) {
        // The query sorts by council: a council is listed when it differs from the one before
        // (exactly, letter case included); a card without a council adds nothing.
        tryStep([&] {
            Data1->refresh();
            // One read transaction for the walk: the file is not locked anew for every card.
            const db::ReadTransaction lettura(Data1->database());
            List1->clear();
            QString ricordato;
            bool primo = true;
            for (db::Recordset rs = Data1->recordset(); !rs.eof(); rs.moveNext()) {
                const QVariant v = rs.value(m.campoConsiglio);
                if (v.isNull())
                    continue;
                const QString consiglio = v.toString();
                if (primo || consiglio != ricordato) {
                    List1->addItem(consiglio);
                    ricordato = consiglio;
                    primo = false;
                }
            }
        });
    }
    Label2[0].setText(QStringLiteral("N.") + QString::number(schede) + msTesto[m.testoSchede].text());

    if (m.altre.empty()) {
        for (int i = 1; i <= 4; ++i) {
            Label2[i].setVisible(false);
            SSCheck1[i].setVisible(false);
        }
        return;
    }
    for (int i = 1; i <= 4; ++i) {
        const auto &[sorgente, testo] = m.altre[size_t(i - 1)];
        Label2[i].setText(QStringLiteral("N.") + QString::number(conta(sorgente)) + msTesto[testo].text());
    }
}

void LogFR::Command1_Click()
{
    const QString archivioPrima = PercorsoDB;
    std::optional<vb::SwapFile> lavoro;  // the new archive while it is built
    QString destinazione;                // the archive it then replaces
    try {
        if (Command1->text() == msTesto[1].text()) {
            // A conversion: a new archive, a copy of the model, becomes the current archive.
            CommonDialog1.FileName.clear();
            CommonDialog1.Flags = vb::cdlOFNOverwritePrompt | vb::cdlOFNHideReadOnly;
            CommonDialog1.Filter = QStringLiteral("File Schede|*.mdb");
            CommonDialog1.FilterIndex = 1;
            CommonDialog1.DefaultExt = QStringLiteral("mdb");
            if (!CommonDialog1.ShowSave(this))
                return;
            const QString nuovo = CommonDialog1.FileName;
            // The copy of the model would wipe the open archive or the file being converted.
            if (const auto rifiuto = Archivi::destinazione(nuovo, FileImporta); rifiuto != Archivi::Rifiuto::Nessuno) {
                const QString testo = rifiuto == Archivi::Rifiuto::Modello
                                          ? Archivi::testoModello()
                                          : Archivi::testoInUso();
                vb::MsgBox(testo + nuovo, vb::vbOKOnly, msTesto[0].text());
                return;
            }
            // The new archive is built in a file beside the target and swapped in once the run has
            // committed: an archive the user chose to replace stays whole until then.
            lavoro.emplace(nuovo, vb::SwapFile::Noted);
            Archivi::copiaModello(*lavoro);
            destinazione = m_destinazione = nuovo;
            PercorsoDB = lavoro->workPath();
        }

        const bool fatto = importa(archivioPrima);
        m_destinazione.clear();
        if (lavoro) {
            if (!fatto) {
                lavoro.reset();
                return;  // the window stays open
            }
            try {
                if (const QString conservato = Archivi::sostituisci(*lavoro); !conservato.isEmpty())
                    vb::MsgBox(Archivi::avvisoConservato(conservato), vb::vbExclamation, msTesto[0].text());
            } catch (...) {
                PercorsoDB = archivioPrima;
                throw;
            }
            PercorsoDB = destinazione;
        }
        if (!fatto)
            return;  // the window stays open

        if (DoppiTrovati)
            Doppi::instance().Show(vb::vbModal);
        else
            Doppi::unload();
        RicaricaLista = true;
        Unload();
    } catch (const std::exception &e) {
        m_destinazione.clear();
        if (lavoro && PercorsoDB == lavoro->workPath())
            PercorsoDB = archivioPrima;
        lavoro.reset();
        // The window stays open: the user may start again or cancel.
        vb::ShowError(e);
    }
}

void LogFR::Command2_Click() { Unload(); }
