/*
 * Creates a data-transfer sheet, optionally filled with cards from the list, and hands it to the
 * desktop. The three options map through quante to a row count for Lista::genereafoglio, which
 * also drives ProgressBar1 and Label2. Command1 chooses the target, forces an .xlsx name, and
 * refuses a target the program must not replace. It then writes the sheet and opens it. Every path
 * through Command1 ends with Unload.
 */
#include "platform/forms/forms_launch.h"
#include "exchange/Gen_excel.h"

#include <QFileInfo>

#include "list/Lista.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/xlsx/xlsx.h"
#include "common/Archivi.h"
#include "common/Globali.h"
#include "common/Lingue.h"

namespace {
// Every lookup reopens the language database, and its errors reach the caller.
QString T(const QString &testo) { return Lingue::traduci_testo(testo); }
}  // namespace

Gen_excel::Gen_excel()
{
    setObjectName(QStringLiteral("Gen_excel"));
    setWindowTitle(QStringLiteral("Foglio Excel per trasferimento dati"));
    setFixedSize(470, 290);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setGeometry(20, 14, 430, 56);

    const char *const opzioni[] = {"Crea solo Foglio", "Crea Foglio ed esporta le prime 10 righe",
                                   "Crea Foglio ed esporta la query attuale."};
    for (int i = 0; i < 3; ++i) {
        auto *o = new QRadioButton(QString::fromUtf8(opzioni[i]), this);
        o->setGeometry(30, 80 + 28 * i, 400, 24);
        Option1.add(i, o);
    }
    // The middle option, ten rows, is preselected.
    Option1[1].setChecked(true);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(20, 178, 430, 18);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setValue(0);

    Label2 = new QLabel(QStringLiteral("Esportate ()"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    // Label2 is handed to genereafoglio for its progress text, so translation must leave it alone.
    vb::setKeepTexts(Label2);
    Label2->setGeometry(20, 202, 430, 20);

    Command1 = new QPushButton(QStringLiteral("Avanti >>>"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(330, 240, 120, 32);
    Command1->setDefault(true);
    connect(Command1, &QPushButton::clicked, this, &Gen_excel::Command1_Click);

    Command2 = new QPushButton(QStringLiteral("Annulla"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(200, 240, 120, 32);
    vb::setCancel(Command2);
    connect(Command2, &QPushButton::clicked, this, &Gen_excel::Command2_Click);
}

void Gen_excel::Form_Load()
{
    vb::centreOnScreen(this);
    // Cleared before translation; because it is kept from translation, it stays empty until the
    // export writes into it.
    Label2->clear();
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
    // Label1 is created without a caption, so the form pass has nothing to translate in it; its
    // text gets its own lookup here.
    Label1->setText(T(QStringLiteral("Questa procedura consente di creare un foglio di Excel in cui puoi salvare i "
                                     "dati delle. Si consiglia di esportare qualche record in modo da usarlo come "
                                     "modello.")));
}

// Maps the checked option to a row count: -1 for the sheet alone, 10 for the first ten rows, 0 for
// the current query. With no option checked the result is also 0.
int Gen_excel::quante() const
{
    int n = 0;
    const int valori[] = {-1, 10, 0};
    for (int i = 0; i < 3; ++i)
        if (Option1[i].isChecked())
            n = valori[i];
    return n;
}

bool Gen_excel::rifiutaDestinazione(const QString &file)
{
    // No source file is passed, so only the model or an archive in use can be refused. Any refusal
    // other than the model gets the in-use text.
    const Archivi::Rifiuto rifiuto = Archivi::destinazione(file);
    if (rifiuto == Archivi::Rifiuto::Nessuno)
        return false;
    const QString testo = rifiuto == Archivi::Rifiuto::Modello ? Archivi::testoModello()
                                                                : Archivi::testoInUso();
    vb::MsgBox(testo + file, vb::vbCritical, T(QStringLiteral("Errore!")));
    return true;
}

void Gen_excel::Command1_Click()
{
    // Disabling Avanti and processing pending events before the dialog opens keeps a second click
    // from starting another export.
    Command1->setEnabled(false);
    vb::DoEvents();
    Globali::FileImporta.clear();

    CommonDialog1.FileName.clear();
    CommonDialog1.Filter = QStringLiteral("File Excel|*.xlsx");
    CommonDialog1.FilterIndex = 1;
    CommonDialog1.Flags = vb::cdlOFNOverwritePrompt | vb::cdlOFNHideReadOnly;
    // Cancelling the dialog closes the whole window.
    if (!CommonDialog1.ShowSave(this)) {
        Unload();
        return;
    }
    QString file = CommonDialog1.FileName;
    // The sheet is a workbook of the current format: its name says so, or the desktop would not know it.
    const QString estensione = QFileInfo(file).suffix().toLower();
    // Examples: book.xls becomes book.xlsx, book.csv becomes book.csv.xlsx, and book becomes
    // book.xlsx. The dialog's own overwrite prompt covered only the name as typed, so the changed
    // name is asked about here. Declining closes the window.
    if (estensione != u"xlsx") {
        file += estensione == u"xls" ? QStringLiteral("x") : QStringLiteral(".xlsx");
        if (vb::FileExists(file) &&
            vb::MsgBox(file + QStringLiteral("\n") + T(QStringLiteral("Il file esiste già. Vuoi sostituirlo?")),
                       vb::vbYesNo + vb::vbQuestion, Caption()) != vb::vbYes) {
            Unload();
            return;
        }
    }
    if (rifiutaDestinazione(file)) {
        Unload();
        return;
    }

    bool scritto = false;
    {
        vb::HourGlass attesa(this);
        vb::DoEvents();
        // quante returns only -1, 10 or 0, which fit in qint16.
        scritto = Lista::instance().genereafoglio(file, qint16(quante()), ProgressBar1, Label2);
    }
    // Only a sheet written whole is handed to the spreadsheet program.
    if (scritto && !vb::openWithDesktop(file))
        Globali::foglio_salvato_in(file);
    // The window closes whether or not the sheet was written.
    Unload();
}

void Gen_excel::Command2_Click()
{
    Unload();
}
