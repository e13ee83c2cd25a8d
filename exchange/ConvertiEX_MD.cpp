/*
 * Builds the window that turns a data-transfer sheet into a new archive, and runs that conversion.
 * The user picks the sheet into Text1 and names the archive into Text2 through one shared file
 * dialog. Avanti checks both names, calls converti_file and then closes the window. converti_file
 * first refuses any target that Archivi::destinazione rejects. It then lets
 * Trasferimento::convertiFoglio do the work while driving the progress bar, and turns the returned
 * Esito into messages: a failure, a sheet that is not for the program, or one summary of
 * everything lost or changed.
 */
#include "exchange/ConvertiEX_MD.h"

#include "exchange/Trasferimento.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/xlsx/xlsx.h"
#include "common/Archivi.h"
#include "common/Globali.h"
#include "common/Lingue.h"

namespace {
// Goes through traduci_testo rather than tradotto, so a language database that cannot be read
// raises from each message here instead of falling back to the Italian text.
QString T(const QString &testo) { return Lingue::traduci_testo(testo); }

// A column of the sheet as the summary names it: colonna H "Telefono" (its letter alone when it has
// no heading).
QString nomeColonna(const Trasferimento::Colonna &c)
{
    QString nome = T(QStringLiteral("colonna")) + QLatin1Char(' ') + xl::columnName(c.numero);
    if (!c.intestazione.isEmpty())
        nome += QStringLiteral(" \"") + c.intestazione + QLatin1Char('"');
    return nome;
}

// Joins the names with a comma and a space; an empty list gives an empty string.
QString nomiColonne(const QList<Trasferimento::Colonna> &colonne)
{
    QStringList nomi;
    for (const Trasferimento::Colonna &c : colonne)
        nomi << nomeColonna(c);
    return nomi.join(QStringLiteral(", "));
}
}  // namespace

// The controls are laid out at fixed positions with Italian texts, which Form_Load translates
// afterwards.
ConvertiEX_MD::ConvertiEX_MD()
{
    setObjectName(QStringLiteral("ConvertiEX_MD"));
    setWindowTitle(QStringLiteral("Converti Foglio Excel in Mdb per Nuve"));
    setFixedSize(480, 250);

    const auto etichetta = [this](const char *nome, const char *testo, int y) {
        auto *l = new QLabel(QString::fromUtf8(testo), this);
        l->setObjectName(QString::fromUtf8(nome));
        l->setGeometry(20, y, 440, 20);
        return l;
    };
    const auto casella = [this](const char *nome, int y) {
        auto *t = new QLineEdit(this);
        t->setObjectName(QString::fromUtf8(nome));
        // Both text boxes hold paths, so they are marked to keep their texts and traduci_form
        // never rewrites what the user chose.
        vb::setKeepTexts(t);
        t->setGeometry(20, y, 390, 26);
        return t;
    };
    const auto bottone = [this](const char *nome, const char *testo, int x, int y, int w) {
        auto *b = new QPushButton(QString::fromUtf8(testo), this);
        b->setObjectName(QString::fromUtf8(nome));
        b->setGeometry(x, y, w, 28);
        return b;
    };
    Label1 = etichetta("Label1", "Seleziona il file di Excel da convertire:", 16);
    Text1 = casella("Text1", 40);
    Command1 = bottone("Command1", "...", 418, 39, 42);
    Label2 = etichetta("Label2", "Dai il nome al file convertito", 80);
    Text2 = casella("Text2", 104);
    Command2 = bottone("Command2", "...", 418, 103, 42);
    GOp = new QProgressBar(this);
    GOp->setObjectName(QStringLiteral("GOp"));
    GOp->setGeometry(20, 150, 440, 18);
    GOp->setTextVisible(false);
    GOp->setValue(0);
    Command3 = bottone("Command3", "Annulla", 210, 200, 120);
    Command4 = bottone("Command4", "Avanti >>>", 340, 200, 120);
    // Makes Avanti the default button, so Enter runs the conversion.
    Command4->setDefault(true);
    vb::setCancel(Command3);

    connect(Command1, &QPushButton::clicked, this, &ConvertiEX_MD::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &ConvertiEX_MD::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &ConvertiEX_MD::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &ConvertiEX_MD::Command4_Click);
}

void ConvertiEX_MD::Form_Load()
{
    vb::centreOnScreen(this);
    // A failure while translating is handed to tryStep instead of escaping Form_Load.
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}

void ConvertiEX_MD::Command1_Click()
{
    // The dialog starts with the name last chosen in either of the window's dialogs.
    CommonDialog1.Filter = QStringLiteral("File Excel|*.xlsx");
    CommonDialog1.FilterIndex = 1;
    // Cleared because Command2 leaves mdb in the shared dialog; here only the xlsx filter applies.
    CommonDialog1.DefaultExt.clear();
    CommonDialog1.Flags = vb::cdlOFNHideReadOnly;
    if (CommonDialog1.ShowOpen(this))
        Text1->setText(CommonDialog1.FileName);
}

void ConvertiEX_MD::Command2_Click()
{
    Globali::FileImporta.clear();
    // Unlike the sheet dialog, the save dialog starts with no name.
    CommonDialog1.FileName.clear();
    CommonDialog1.Filter = QStringLiteral("File Nuve|*.mdb");
    CommonDialog1.FilterIndex = 1;
    CommonDialog1.DefaultExt = QStringLiteral("mdb");
    // The dialog asks before overwriting; converti_file still refuses targets the program must not
    // replace.
    CommonDialog1.Flags = vb::cdlOFNOverwritePrompt | vb::cdlOFNHideReadOnly;
    if (CommonDialog1.ShowSave(this))
        Text2->setText(CommonDialog1.FileName);
}

void ConvertiEX_MD::Command3_Click()
{
    Unload();
}

void ConvertiEX_MD::Command4_Click()
{
    // Both names are required and the sheet must exist; the archive need not exist yet.
    if (Text1->text().isEmpty() || Text2->text().isEmpty() || !vb::FileExists(Text1->text())) {
        vb::MsgBox(T(QStringLiteral("Selezionare il nome del File!")), vb::vbCritical, T(QStringLiteral("Errore")));
        return;
    }
    converti_file();
    // The window closes after every outcome, since converti_file has already shown its own
    // messages.
    Unload();
}

void ConvertiEX_MD::converti_file()
{
    const QString foglio = Text1->text();
    const QString archivio = Text2->text();
    const QString errore = T(QStringLiteral("Errore!"));

    // The new archive replaces whatever file has its name: never the sheet, an archive the program
    // holds open, or the model every new archive is copied from.
    QString rifiuto;
    // The sheet is passed as well, so naming the sheet itself as the new archive is caught as
    // Sorgente.
    switch (Archivi::destinazione(archivio, foglio)) {
    case Archivi::Rifiuto::Nessuno:
        break;
    case Archivi::Rifiuto::Sorgente:
        rifiuto = T(QStringLiteral("Il file da creare è il foglio da convertire: "));
        break;
    case Archivi::Rifiuto::InUso:
        rifiuto = Archivi::testoInUso();
        break;
    case Archivi::Rifiuto::Modello:
        rifiuto = Archivi::testoModello();
        break;
    }
    // Each refusal text is followed by the path of the archive, appended here.
    if (!rifiuto.isEmpty()) {
        vb::MsgBox(rifiuto + archivio, vb::vbCritical, errore);
        return;
    }

    Trasferimento::Esito esito;
    try {
        // The hourglass is scoped to the try block, so it ends before any message box appears.
        vb::HourGlass attesa(this);
        GOp->setValue(0);
        // The callback may report a row past the expected last one; the maximum then grows to that
        // row, so the bar never overflows. It is only set when it changes. Example: riga 12 with
        // ultima 10 sets the maximum to 12 and the value to 12.
        esito = Trasferimento::convertiFoglio(foglio, archivio, [this](int riga, int ultima) {
            if (GOp->maximum() != std::max(ultima, riga))
                GOp->setMaximum(std::max(ultima, riga));
            GOp->setValue(riga);
        });
    } catch (const std::exception &e) {
        vb::MsgBox(T(QStringLiteral("Non è stato possibile creare l'archivio:")) + QStringLiteral("\n") +
                       QString::fromUtf8(e.what()),
                   vb::vbCritical, errore);
        return;
    }
    // Checked before perNuve, so this warning appears even when the sheet then proves not to be
    // for the program.
    if (!esito.conservato.isEmpty())
        vb::MsgBox(Archivi::avvisoConservato(esito.conservato), vb::vbExclamation, T(QStringLiteral("ATTENZIONE")));
    // A sheet not for the program stops here; motivo, when given, is added on its own line.
    if (!esito.perNuve) {
        QString testo = T(QStringLiteral("Non è un file per Nuve"));
        if (!esito.motivo.isEmpty())
            testo += QStringLiteral("\n") + esito.motivo;
        vb::MsgBox(testo, vb::vbCritical, errore);
        return;
    }
    // With nothing lost or rounded, the conversion ends silently.
    if (!esito.perdite())
        return;
    // The summary opens with the archive and the number of cards converted. Each kind of loss
    // follows only when it happened, counted per field where the result keeps counts per field.
    QStringList righe;
    righe << archivio + QStringLiteral(" >>> ") + T(QStringLiteral("Conversione incompleta:"));
    righe << T(QStringLiteral("schede convertite: %1")).arg(esito.schede);
    if (esito.righeRifiutate)
        righe << T(QStringLiteral("righe non convertite: %1")).arg(esito.righeRifiutate);
    for (const auto &[campo, quanti] : esito.rifiutati)
        righe << T(QStringLiteral("valori non accettati nel campo \"%1\": %2")).arg(campo).arg(quanti);
    // The note on what replaced refused values appears once, after all the per-field counts.
    if (!esito.rifiutati.isEmpty())
        righe << T(QStringLiteral("(al loro posto: data vuota, testo vuoto o 0)"));
    // Error cells are counted among the refused values, hence the wording "tra questi".
    if (esito.celleErrore)
        righe << T(QStringLiteral("tra questi, celle con un errore (#N/A, #DIV/0!, ...): %1")).arg(esito.celleErrore);
    for (const auto &[campo, quanti] : esito.cambiati)
        righe << T(QStringLiteral("valori arrotondati per il campo \"%1\": %2")).arg(campo).arg(quanti);
    if (!esito.senzaCampo.isEmpty())
        righe << T(QStringLiteral("colonne che non indicano un campo da riempire, non convertite: %1"))
                     .arg(nomiColonne(esito.senzaCampo));
    for (const Trasferimento::Ripetuto &r : esito.ripetuti)
        righe << T(QStringLiteral("campo \"%1\" in più colonne: convertita la %2; non convertite: %3"))
                     .arg(r.campo, nomeColonna(r.usata), nomiColonne(r.altre));
    if (esito.righeEscluse)
        righe << T(QStringLiteral("righe con valori dopo la prima cella vuota della colonna B, non convertite: %1"))
                     .arg(esito.righeEscluse);
    // Reports the count of such columns, then their names, for example "2 (colonna K, colonna L)".
    if (!esito.colonneEscluse.isEmpty())
        righe << T(QStringLiteral("colonne con valori dopo la prima intestazione vuota della riga 2, non convertite: %1 (%2)"))
                     .arg(esito.colonneEscluse.size())
                     .arg(nomiColonne(esito.colonneEscluse));
    vb::MsgBox(righe.join(QLatin1Char('\n')), vb::vbExclamation, T(QStringLiteral("ATTENZIONE")));
}
