/*
 * Runs the update window. On its first activation it either installs from a ZIP file the user
 * chose, or downloads the server's update page, reads the page's update id and optional SHA-256
 * digest, and shows whether an update is offered. Installa_Click downloads the archive into the
 * update folder and checks it against that digest; scompatta_e_avvia then unpacks it, makes the
 * program's closing saves, starts the installer and ends the program. DigestAtteso and
 * ErroreControllo carry the page check's results to the install step and the status text. Inet1 is
 * set only while Fai_tramite_URL runs, so Form_QueryUnload can abort that transfer and defer the
 * close through m_chiudiDopo until fineTrasferimento.
 */
#include "update/LiveUpdateX.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTemporaryDir>

#include "platform/forms/forms_launch.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/net/http.h"
#include "platform/runtime/files.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "update/Scomprime.h"

namespace {

// The markers are searched in the page text; each value starts right after its marker, with no
// separator.
const QString kMarcatore = QStringLiteral("!IDAGGIORNA!=");
const QString kMarcatoreDigest = QStringLiteral("!SHA256!=");
const QString kPagina = QStringLiteral("/fileadmin/nuve/id.html");
const QString kArchivio = QStringLiteral("/fileadmin/nuve/nuve.zip");
const QString kNomeArchivio = QStringLiteral("nuve.zip");

QFont tahoma(double punti)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(punti);
    f.setBold(true);
    return f;
}

// The label is parented to the form, so the form owns and deletes it; it is centred and wrapping
// unless the caller changes that.
QLabel *etichetta(QWidget *form, const char *nome, const QString &testo, double punti, const QRect &dove)
{
    auto *l = new QLabel(testo, form);
    l->setObjectName(QLatin1String(nome));
    l->setFont(tahoma(punti));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setGeometry(dove);
    return l;
}

// The 16-colour palette's colours the window uses.
const QString kVerde = QStringLiteral("color: rgb(0, 128, 0);");     // 2
const QString kRossoChiaro = QStringLiteral("color: rgb(255, 0, 0);"); // 12

}  // namespace

LiveUpdateX::LiveUpdateX()
{
    setObjectName(QStringLiteral("LiveUpdateX"));
    setWindowTitle(QStringLiteral("Cerca aggiornamenti...."));
    // The size is fixed before width() and height() are read below, because every widget's
    // geometry is derived from them.
    setFixedSize(vb::twipsToPixelsX(6495), vb::twipsToPixelsY(5355));
    setAutoFillBackground(true);
    QPalette sfondo = palette();
    sfondo.setColor(QPalette::Window, Qt::white);
    setPalette(sfondo);
    const int w = width();
    const int h = height();

    Label1 = etichetta(this, "Label1", QStringLiteral("Cerca sul Web..."), 12, QRect(16, 24, w - 32, 30));
    Label2 = etichetta(this, "Label2", QStringLiteral("Cerca sul Web..."), 14.25, QRect(16, 70, w - 32, 130));
    Label2->setStyleSheet(QStringLiteral("color: rgb(128, 128, 128);"));
    Testo = etichetta(this, "Testo", QStringLiteral("----"), 9.75, QRect(16, h - 44, w / 2, 28));
    Testo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Testo->setWordWrap(false);
    vb::setKeepTexts(Testo);

    Installa = new QPushButton(QStringLiteral("Installa Ora!!!"), this);
    Installa->setObjectName(QStringLiteral("Installa"));
    Installa->setFont(tahoma(9));
    Installa->setGeometry((w - 180) / 2, 214, 180, 40);
    // Stays hidden until Form_Activate finds an update id above 10.
    Installa->hide();
    connect(Installa, &QPushButton::clicked, this, &LiveUpdateX::Installa_Click);

    Command2 = new QPushButton(QStringLiteral("Chiudi"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setFont(tahoma(9));
    Command2->setGeometry(w - 116, h - 48, 100, 34);
    vb::setCancel(Command2);
    connect(Command2, &QPushButton::clicked, this, &LiveUpdateX::Command2_Click);
}

QString LiveUpdateX::testo(const QString &italiano) const
{
    return Lingue::tradotto(italiano);
}

void LiveUpdateX::Form_Load()
{
    vb::centreOnScreen(this);
    // Set here so that Form_Activate runs the check only on the first activation after the form
    // loads.
    PrimaVolta = true;
    tryStep([this] { Lingue::traduci_form(this, Globali::FileLingua); });
}

void LiveUpdateX::Form_Activate()
{
    // Pending events are processed first, so the window is painted before the check below waits on
    // the network.
    vb::DoEvents();
    if (!PrimaVolta)
        return;
    PrimaVolta = false;
    // The transfer runs the event loop while it waits, so the window may be deleted meanwhile; the
    // QPointer then turns null and no widget is touched afterwards.
    QPointer<LiveUpdateX> self(this);
    if (Globali::AggDaFile) {
        aggiornamentoXX_file(Globali::FileAgg);
        return;
    }
    // Only an https server (or one on this computer) may hand over a program to run.
    const QUrl indirizzo = net::urlOf(server(), kPagina);
    if (!indirizzo.isValid() || !net::ammesso(indirizzo)) {
        // Testo.txt is removed so that no page from an earlier check remains after a refused
        // address.
        tryStep([] { QFile::remove(vb::AppFile(QStringLiteral("Testo.txt"))); });
        // Short enough for the window: only well-formed https:// addresses (or this computer) may hand
        // over a program. The address is shown as it is written.
        Label2->setText(testo(indirizzo.isValid() ? QStringLiteral("Aggiornamento rifiutato: il server deve usare https://")
                                                  : QStringLiteral("Aggiornamento rifiutato: l'indirizzo del server è malformato"))
                        + QLatin1Char('\n') + server());
        Label2->setStyleSheet(kRossoChiaro);
        Label1->setVisible(false);
        Testo->setVisible(false);
        return;
    }
    // An id of 0 covers a failed download, a page without the marker and an id that cannot be
    // read; ErroreControllo tells these cases apart only for the two refusals tested next.
    const int id = vedi_versione();
    if (!self)
        return;
    if (id == 0 && (ErroreControllo.number() == net::ErrCertificato || ErroreControllo.number() == net::ErrIndirizzo)) {
        // Not a missing connection: the server's certificate, or where it sent the request, was refused.
        Label2->setText(ErroreControllo.description());
        Label2->setStyleSheet(kRossoChiaro);
    } else if (id == 0) {
        Label2->setText(testo(QStringLiteral("NON c'è connessione internet!")));
    } else if (id <= 10) {
        Label2->setText(testo(QStringLiteral("NON ci sono nuovi aggiornamenti!!")));
    } else {
        // The two texts on two lines (a label breaks its lines at a line feed).
        Label2->setText(testo(QStringLiteral("Ci sono  nuovi aggiornamenti!!")) + QLatin1Char('\n')
                        + testo(QStringLiteral("Vuoi installarli ora?")));
        Label2->setStyleSheet(kVerde);
        Installa->setVisible(true);
    }
    Label1->setVisible(false);
    Testo->setVisible(false);
    // If the user closed the window while the page was downloading, it is unloaded only now.
    fineTrasferimento();
}

void LiveUpdateX::Command2_Click() { Unload(); }

void LiveUpdateX::Form_QueryUnload(bool &cancel, int unloadMode)
{
    Q_UNUSED(unloadMode);
    // A transfer never goes on into a closed window: it stops, and the window closes once it has.
    if (Inet1 && Inet1->isRunning()) {
        m_chiudiDopo = true;
        Inet1->abort();
        cancel = true;
    }
}

void LiveUpdateX::fineTrasferimento()
{
    if (m_chiudiDopo) {
        // The flag is cleared before Unload, so the query that Unload raises finds no transfer and
        // lets the window close.
        m_chiudiDopo = false;
        Unload();
    }
}

// ---- The update page -------------------------------------------------------------------------------

QString LiveUpdateX::server()
{
    return vb::GetSetting(QStringLiteral("NUVE"), QStringLiteral("Aggiornamento"), QStringLiteral("Server"), kServerPredefinito);
}

int LiveUpdateX::id_aggiornamento(const QString &pagina)
{
    // Up to 30 characters after the marker are taken and spaces, tabs and line feeds are removed;
    // Val reads the leading number. For example, "!IDAGGIORNA!= 12 x" gives "12x", and Val makes
    // that 12. A value that CInt cannot hold leaves id at 0.
    const qsizetype dove = pagina.indexOf(kMarcatore);
    if (dove < 0)
        return 0;
    QString numero = pagina.mid(dove + kMarcatore.size(), 30);
    numero.remove(QLatin1Char(' ')).remove(QLatin1Char('\t')).remove(QLatin1Char('\n'));
    int id = 0;
    tryStep([&] { id = vb::CInt(vb::Val(numero)); });
    return id;
}

QString LiveUpdateX::digest_pagina(const QString &pagina)
{
    const qsizetype dove = pagina.indexOf(kMarcatoreDigest);
    if (dove < 0)
        return QString();
    // Exactly the 64 characters after the marker are taken, and anything after them is ignored.
    // Fewer than 64 characters, or any character that is not a hex digit, gives "?", which
    // Installa_Click refuses.
    const QString cifre = pagina.mid(dove + kMarcatoreDigest.size(), 64).toLower();
    if (cifre.size() != 64)
        return QStringLiteral("?");
    for (QChar c : cifre)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return QStringLiteral("?");
    return cifre;
}

int LiveUpdateX::vedi_versione()
{
    int id = 0;
    // Both results are reset, so a failed check never leaves the digest or the error of an earlier
    // check behind.
    DigestAtteso.clear();
    ErroreControllo = VbError(QString());
    try {
        const QString pagina = vb::AppFile(QStringLiteral("Testo.txt"));
        // Every check writes the page anew: a failed one leaves no earlier page behind.
        vb::WriteAnsiLines(pagina, {});
        const QUrl url = net::urlOf(server(), kPagina);
        Fai_tramite_URL(url.isValid() ? url.toString() : server() + kPagina, pagina);
        // The lines end at a carriage return and are joined without separators.
        vb::AnsiReader righe(pagina, vb::AnsiReader::LineEnds::CarriageReturn);
        QString testoPagina;
        QString riga;
        while (righe.readLine(riga))
            testoPagina += riga;
        id = id_aggiornamento(testoPagina);
        DigestAtteso = digest_pagina(testoPagina);
    } catch (const VbError &e) {
        ErroreControllo = e;
    } catch (const std::exception &) {
    }
    return id;
}

void LiveUpdateX::Fai_tramite_URL(const QString &URL_PLOTTER, const QString &nomefileDW)
{
    net::Download trasferimento(QUrl(URL_PLOTTER), nomefileDW);
    QPointer<QLabel> segno(Label1);
    QPointer<QLabel> contatore(Testo);
    // Each callback toggles Label1's visibility, which makes it blink. Progress also shows the
    // bytes written in KB with two decimals in the locale's format: 2560 bytes shows 2.50.
    trasferimento.onWait = [segno] {
        if (segno)
            segno->setVisible(!segno->isVisible());
    };
    trasferimento.onProgress = [segno, contatore](qint64 scritti) {
        if (segno)
            segno->setVisible(!segno->isVisible());
        if (contatore)
            contatore->setText(QStringLiteral("Download: ") + QLocale().toString(double(scritti) / 1024.0, 'f', 2)
                               + QStringLiteral("KB"));
    };
    // Inet1 points at an object on this stack. The Fine guard resets it to null on every exit, a
    // throw included, so Form_QueryUnload never reaches a destroyed transfer.
    Inet1 = &trasferimento;
    struct Fine {
        net::Download *&corrente;
        ~Fine() { corrente = nullptr; }
    } fine{Inet1};
    trasferimento.run();
}

// ---- Installation ----------------------------------------------------------------------------------

QString LiveUpdateX::cartella_aggiornamento() { return vb::AppFile(QStringLiteral("update")); }

QString LiveUpdateX::nome_installatore()
{
#ifdef Q_OS_WIN
    return QStringLiteral("GO.EXE");
#else
    return QStringLiteral("go");
#endif
}

bool LiveUpdateX::scheda_da_salvare()
{
    if (!Globali::SchedaModificata)
        return false;
    vb::MsgBox(testo(QStringLiteral("Salvare o annullare le modifiche della scheda prima di aggiornare il programma!")),
               vb::vbOKOnly | vb::vbExclamation, testo(QStringLiteral("ATTENZIONE")));
    return true;
}

void LiveUpdateX::impossibile(const QString &motivo)
{
    Label1->setVisible(false);
    Testo->setVisible(false);
    Label2->setVisible(true);
    Label2->setStyleSheet(kRossoChiaro);
    QString t = testo(QStringLiteral("Aggiornamento Impossibile!"));
    if (!motivo.isEmpty())
        t += QLatin1Char('\n') + motivo;
    Label2->setText(t);
}

void LiveUpdateX::prepara_cartella()
{
    const QString cartella = cartella_aggiornamento();
    if (!vb::DirExists(cartella))
        vb::MkDir(cartella);
    if (!vb::DirFiles(cartella, QStringLiteral("*.*")).isEmpty())
        vb::Kill(cartella + QStringLiteral("/*.*"));
}

void LiveUpdateX::Installa_Click()
{
    if (scheda_da_salvare())
        return;
    Label1->setVisible(true);
    Testo->setVisible(true);
    Label2->setVisible(false);
    Installa->setVisible(false);
    Label1->setText(testo(QStringLiteral("SCARCAMENTO AGGIORNAMENTO")));

    QPointer<LiveUpdateX> self(this);
    const QString archivio = cartella_aggiornamento() + QLatin1Char('/') + kNomeArchivio;
    try {
        // "?" stands for a malformed digest line, so the update is refused before the folder is
        // emptied. An empty DigestAtteso means the page gave no digest and the archive is not
        // checked.
        if (DigestAtteso == QLatin1String("?"))
            throw VbError(testo(QStringLiteral("La pagina degli aggiornamenti indica un'impronta SHA-256 non valida.")));
        prepara_cartella();
        const QUrl url = net::urlOf(server(), kArchivio);
        Fai_tramite_URL(url.isValid() ? url.toString() : server() + kArchivio, archivio);
        if (!DigestAtteso.isEmpty()) {
            QFile f(archivio);
            QCryptographicHash impronta(QCryptographicHash::Sha256);
            // The whole file is fed into the hash; if it cannot be opened or read, the path/file
            // access error is raised and reported like any other failure.
            if (!f.open(QIODevice::ReadOnly) || !impronta.addData(&f))
                vb::Raise(vb::ErrPathFileAccess);
            f.close();
            // Both sides are lower-case hex, so the comparison is exact. On a mismatch the archive
            // is deleted so it cannot be unpacked.
            if (QString::fromLatin1(impronta.result().toHex()) != DigestAtteso) {
                QFile::remove(archivio);
                throw VbError(testo(QStringLiteral("Il file scaricato non corrisponde all'aggiornamento pubblicato (SHA-256).")));
            }
        }
    } catch (const std::exception &e) {
        // The window was deleted during the download, so its widgets must not be touched.
        if (!self)
            return;
        impossibile(vb::ErrorDescription(e));
        // A close requested during the download is carried out now.
        fineTrasferimento();
        return;
    }
    if (!self)
        return;
    Label1->setVisible(false);
    Testo->setVisible(false);
    scompatta_e_avvia();
}

void LiveUpdateX::aggiornamentoXX_file(const QString &nomefilexx)
{
    if (scheda_da_salvare())
        return;
    const QString archivio = cartella_aggiornamento() + QLatin1Char('/') + kNomeArchivio;
    try {
        // A file picked inside the update folder would go with the emptying: it is read from a copy.
        QTemporaryDir appoggio;
        QString sorgente = nomefilexx;
        // prepara_cartella empties the update folder, which would delete a file chosen there, so
        // such a file is first copied to a temporary folder. If that folder cannot be made, the
        // original path is used. The temporary folder is removed only at the end of the try block,
        // after the copy below.
        if (vb::SameFile(QFileInfo(nomefilexx).absolutePath(), cartella_aggiornamento()) && appoggio.isValid()) {
            sorgente = appoggio.filePath(kNomeArchivio);
            vb::FileCopy(nomefilexx, sorgente);
        }
        prepara_cartella();
        // The archive always goes into the update folder under its fixed name, which is the name
        // scompatta_e_avvia unpacks.
        vb::FileCopy(sorgente, archivio);
    } catch (const std::exception &e) {
        impossibile(vb::ErrorDescription(e));
        return;
    }
    Label1->setVisible(false);
    Testo->setVisible(false);
    // The user's path is passed so that unzip errors name the chosen file rather than the copy.
    scompatta_e_avvia(nomefilexx);
}

void LiveUpdateX::scompatta_e_avvia(const QString &mostrato)
{
    const QString cartella = cartella_aggiornamento();
    // A nonzero result is the unzip code, and Scomprime has already shown its message; here it
    // only leads to the "impossible" status.
    const int esito = Scomprime::scomprimi_zip(cartella + QLatin1Char('/') + kNomeArchivio, cartella, mostrato);
    Label1->setVisible(false);
    Testo->setVisible(false);
    Label2->setVisible(true);
    const QString installatore = cartella + QLatin1Char('/') + nome_installatore();
    // Unpacking can succeed without producing the installer, so the installer's presence is
    // checked before anything is saved or ended.
    if (esito != 0 || !vb::FileExists(installatore)) {
        impossibile();
        return;
    }

    // The program ends as it does when its main window closes: the card's unsaved edits stop it, and
    // the closing saves (list layout, card position, column marks, recent archives, language) are made.
    if (scheda_da_salvare()) {
        impossibile();
        return;
    }
    // The closing saves are a callable that may be unset; when it is set, an exception is shown
    // and counted as a failure, the same as a false answer.
    if (Lingue::salvataggi_chiusura) {
        bool fatto = false;
        try {
            fatto = Lingue::salvataggi_chiusura(Globali::FileLingua);
        } catch (const std::exception &e) {
            vb::ShowError(e);
        }
        if (!fatto) {
            // If unsaved card edits are why the saves failed, this tells the user again.
            scheda_da_salvare();
            impossibile();
            return;
        }
    }

    vb::DoEvents();
    vb::DoEvents();
    // The installer waits for this process to end before it copies anything.
    qputenv("NUVE_PID", QByteArray::number(QCoreApplication::applicationPid()));
    // If the installer cannot start, the program keeps running, with the closing saves already
    // made.
    if (!vb::StartProgram(installatore)) {
        impossibile(testo(QStringLiteral("Impossibile avviare il programma di installazione.")));
        return;
    }
    vb::DoEvents();
    vb::EndProgram();
}
