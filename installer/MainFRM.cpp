#include "installer/MainFRM.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "installer/Installazione.h"
#include "installer/Module1.h"
#include "platform/forms/forms_launch.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/vb.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

namespace {

QString g_percorsoPerProve;

QRect twips(int x, int y, int w, int h)
{
    return QRect(vb::twipsToPixelsX(x), vb::twipsToPixelsY(y), vb::twipsToPixelsX(w), vb::twipsToPixelsY(h));
}

QFont tahoma(double punti)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(punti);
    f.setBold(true);
    return f;
}

const QString kTrattini = QStringLiteral("-----------------------------------");
const QString kCrLf = QStringLiteral("\r\n");

// The little picture at the top left: an arrow going into a box.
QPixmap disegnaImmagine(const QSize &misura)
{
    QPixmap p(misura);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(0, 90, 160), 2));
    g.setBrush(QColor(220, 235, 250));
    g.drawRect(QRectF(4, misura.height() * 0.45, misura.width() - 8, misura.height() * 0.5));
    g.setBrush(QColor(0, 150, 0));
    const double cx = misura.width() / 2.0;
    const QPolygonF freccia{{cx - 5, 2.0}, {cx + 5, 2.0}, {cx + 5, misura.height() * 0.4}, {cx + 10, misura.height() * 0.4},
                            {cx, misura.height() * 0.7}, {cx - 10, misura.height() * 0.4}, {cx - 5, misura.height() * 0.4}};
    g.drawPolygon(freccia);
    return p;
}

}  // namespace

// ---- The bar --------------------------------------------------------------------------------------

BarraBase::BarraBase(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setFont(tahoma(9));
}

int BarraBase::larghezzaTwips() const { return vb::pixelsToTwipsX(width()); }
int BarraBase::altezzaTwips() const { return vb::pixelsToTwipsY(height()); }

void BarraBase::disegna(const QString &testo, int riempimento, int testoX, int testoY)
{
    m_testo = testo;
    m_riempimento = riempimento;
    m_testoX = testoX;
    m_testoY = testoY;
    update();
}

void BarraBase::paintEvent(QPaintEvent *)
{
    QPainter g(this);
    const int w = vb::twipsToPixelsX(m_riempimento);
    if (w > 0)
        g.fillRect(QRect(0, 0, w, height()), QColor(0, 255, 0));
    g.setFont(font());
    g.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics m(font());
    g.drawText(QPoint(vb::twipsToPixelsX(m_testoX), vb::twipsToPixelsY(m_testoY) + m.ascent()), m_testo);
}

// ---- The window -----------------------------------------------------------------------------------

MainFRM::MainFRM()
{
    setObjectName(QStringLiteral("MainFRM"));
    setWindowTitle(QStringLiteral("MainFRM"));
    setEscCloses(false);  // the installer's only window, not a secondary one
    resize(vb::twipsToPixelsX(6810), vb::twipsToPixelsY(1215));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(twips(60, 75, 795, 540));
    Image1->setPixmap(disegnaImmagine(Image1->size()));

    Label2 = new QLabel(QStringLiteral("Label1"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(twips(900, 165, 5775, 480));
    Label2->setFont(tahoma(11.25));
    Label2->setAutoFillBackground(true);
    QPalette bianco = Label2->palette();
    bianco.setColor(QPalette::Window, Qt::white);
    Label2->setPalette(bianco);

    Base = new BarraBase(this);
    Base->setObjectName(QStringLiteral("Base"));
    Base->setGeometry(twips(60, 690, 6675, 405));

    Label4 = new QLabel(QStringLiteral("Log:"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->move(vb::twipsToPixelsX(120), vb::twipsToPixelsY(1425));

    Text1 = new QPlainTextEdit(QStringLiteral("Text1"), this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(twips(75, 1665, 3945, 1635));

    Label5 = new QLabel(QStringLiteral("File Aggiornati:"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->move(vb::twipsToPixelsX(4110), vb::twipsToPixelsY(1440));

    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setGeometry(twips(4065, 1665, 2670, 1620));
    // One line per file: an update of thousands of files is not laid out again whole at each one.
    List1->setUniformItemSizes(true);

    Command1 = new QPushButton(QStringLiteral("Continua >>>"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twips(5010, 3300, 1725, 420));
    connect(Command1, &QPushButton::clicked, this, &MainFRM::Command1_Click);

    File1 = new QListWidget(this);
    File1->setObjectName(QStringLiteral("File1"));
    File1->setUniformItemSizes(true);
    File1->hide();
}

void MainFRM::setPercorsoPerProve(const QString &percorso) { g_percorsoPerProve = percorso; }

QString MainFRM::percorsoInstallatore()
{
    return g_percorsoPerProve.isEmpty() ? vb::ProgramFile() : g_percorsoPerProve;
}

QString MainFRM::nome_programma()
{
#ifdef Q_OS_WIN
    return QStringLiteral("NUVE.exe");
#else
    return QStringLiteral("NUVE");
#endif
}

void MainFRM::attendi(int ms)
{
    if (pausa)
        pausa(ms);
    else
        vb::Sleep(ms);
}

void MainFRM::Form_Load()
{
    TestoLog.clear();
    leggi_impostazioni();
    setWindowTitle(Titolo);
    Label2->setText(TitoloVersione);
    // One window height above the centred place.
    vb::centreOnScreen(this);
    move(x(), y() - frameGeometry().height());
    PrimaAttivazione = true;
    DirSistema = Module1::cartella_sistema();
}

void MainFRM::leggi_impostazioni()
{
    QString data;
    tryStep([&] {
        const QString programma = QFileInfo(percorsoInstallatore()).absolutePath() + QLatin1Char('/') + nome_programma();
        if (vb::FileExists(programma))
            data = QLocale().toString(vb::FileDateTime(programma), QLocale::ShortFormat);
    });
    Titolo = QStringLiteral("NUVE ver.3.0.1");
    TitoloVersione = Titolo + QLatin1Char(' ') + data;
}

void MainFRM::caricaBase(const QString &Nomefile, int num, int totale)
{
    const int larghezza = Base->larghezzaTwips();
    const int altezza = Base->altezzaTwips();
    // Nothing to count is drawn as an empty bar.
    int riempimento = 0;
    if (totale > 0)
        tryStep([&] {
            riempimento = int(vb::RoundHalfEven(double(float(num) * float(larghezza) / float(totale))));
        });
    riempimento = qBound(0, riempimento, larghezza);
    const QFontMetrics m(Base->font());
    const int testoW = vb::pixelsToTwipsX(m.horizontalAdvance(Nomefile));
    const int testoH = vb::pixelsToTwipsY(m.height());
    const int x = int(vb::RoundHalfEven((larghezza - testoW) / 2.0));
    const int y = int(vb::RoundHalfEven((altezza - testoH) / 2.0)) - 50;
    Base->disegna(Nomefile, riempimento, x, y);
    Base->repaint();
    vb::DoEvents();
    attendi(30);
}

void MainFRM::Command1_Click() { vb::EndProgram(); }

// ---- The copy run ---------------------------------------------------------------------------------

void MainFRM::attendiFineProgramma()
{
#ifdef Q_OS_UNIX
    bool ok = false;
    const qint64 pid = qEnvironmentVariable("NUVE_PID").toLongLong(&ok);
    if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid())
        return;
    QElapsedTimer tempo;
    tempo.start();
    while (tempo.elapsed() < 60000 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM)) {
        vb::DoEvents();
        attendi(100);
    }
#endif
}

void MainFRM::Form_Activate()
{
    if (!PrimaAttivazione)
        return;
    PrimaAttivazione = false;

    // The program folder: the parent of the installer's own "update" folder, and the one the main
    // program recorded at its start.
    const QFileInfo installatore(percorsoInstallatore());
    const QString sorgente = installatore.absolutePath();
    const QString programma = QFileInfo(sorgente).absolutePath();
    const QString registrato = vb::GetSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"),
                                              QStringLiteral("VVXX"));
    // Another installation of the program on this computer records its own folder: the parent is still
    // the right one when it holds the main program.
    const bool concorda = QFileInfo::exists(registrato) && vb::SameFile(registrato, programma);
    if (!vb::DirExists(programma) || QFileInfo(sorgente).fileName().compare(QLatin1String("update"), Qt::CaseInsensitive) != 0
        || (!concorda && !vb::FileExists(programma + QLatin1Char('/') + nome_programma()))) {
        // The installer's copy in the program folder, started by hand: an install stopped there earlier
        // is put right all the same, and the user told which way, before the run is refused.
        const QFileInfo giornale(Installazione::giornale(sorgente));
        if (giornale.exists() || giornale.isSymLink())
            Installazione::riprendiEDici(sorgente);
        vb::MsgBox(QStringLiteral("Aggiornamento Impossibile!"), vb::vbOKOnly);
        return;
    }

    vb::DoEvents();
    attendi(300);
    for (int i = 0; i <= 100; ++i) {
        caricaBase(QStringLiteral("Attendere....") + QString::number(i), i, 100);
        attendi(100);
    }
    attendiFineProgramma();

    // An install stopped earlier (the installer killed, the computer switched off) is settled first.
    // A journal the installer did not write is set aside untouched, and the run goes on.
    const Installazione::Ripresa ripresa = Installazione::riprendiEDici(programma);
    if (ripresa == Installazione::Ripresa::Fallita || ripresa == Installazione::Ripresa::InCorso)
        return;

    // Every file of the folder but the installer itself and the archive, hidden files not counted.
    File1->clear();
    const QString proprio = installatore.fileName();
    QStringList daCopiare;
    const QStringList nomi = QDir(sorgente).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &nome : nomi) {
        File1->addItem(nome);
        if (nome.compare(proprio, Qt::CaseInsensitive) != 0 && nome.compare(Installazione::kArchivio, Qt::CaseInsensitive) != 0)
            daCopiare << nome;
    }

    // The run's journal first; then every file copied beside its target; only when all are there are
    // they swapped in, the replaced ones kept aside until the last one is in. An Abort, or a kill at any
    // step, leaves the program folder as it was (the next start puts it back).
    std::optional<Installazione::Corsa> corsa;
    try {
        corsa.emplace(programma, daCopiare);
    } catch (const std::exception &e) {
        vb::MsgBox(QStringLiteral("Impossibile iniziare l'aggiornamento: ") + vb::ErrorDescription(e), vb::vbCritical | vb::vbOKOnly,
                   QStringLiteral("Errore"));
        return;
    }
    m_corsa = &*corsa;
    struct Fine {
        Installazione::Corsa *&c;
        ~Fine() { c = nullptr; }
    } fine{m_corsa};

    m_copiati.clear();
    int n = 0;
    for (const QString &nome : std::as_const(daCopiare)) {
        ++n;
        caricaBase(nome, n, int(daCopiare.size()));
        if (!copiafileX(sorgente + QLatin1Char('/') + nome, programma + QLatin1Char('/') + nome))
            return;  // aborted: the folder is as it was
    }
    try {
        corsa->iniziaSostituzione();
    } catch (const std::exception &e) {
        m_ultimoErrore = vb::ErrorDescription(e);
        vb::MsgBox(QStringLiteral("Impossibile mettere da parte i file da sostituire: ") + m_ultimoErrore,
                   vb::vbExclamation | vb::vbOKOnly, QStringLiteral("Attenzione"));
        interrompi();
        return;
    }
    for (const QString &nome : std::as_const(daCopiare)) {
        if (!m_copiati.contains(nome))
            continue;
        const int esito = domandaFinoA([&] { corsa->sostituisci(nome); }, QStringLiteral("Impossibile sostituire ") + nome + QLatin1Char(':'));
        if (esito == vb::vbAbort) {
            interrompi();
            return;
        }
        if (esito == vb::vbIgnore) {
            tryStep([&] { corsa->escludi(nome); });
            annotaFallito(nome, m_ultimoErrore);
        }
    }
    try {
        corsa->concludi();
    } catch (const std::exception &e) {
        // The journal cannot say that every file is in: the install is undone, as a later start would.
        vb::MsgBox(QStringLiteral("Impossibile completare l'aggiornamento: ") + vb::ErrorDescription(e),
                   vb::vbExclamation | vb::vbOKOnly, QStringLiteral("Attenzione"));
        interrompi();
        return;
    }

    caricaBase(QStringLiteral("COMPLETATO"), 100, 100);
    vb::DoEvents();
    resize(width(), vb::twipsToPixelsY(4200) - (frameGeometry().height() - height()));

    if (!TestoLog.isEmpty()) {
        Text1->setPlainText(TestoLog);
        return;
    }
    Text1->setPlainText(QStringLiteral("Aggiornamento di:") + kCrLf + Titolo + kCrLf + QStringLiteral("ESEGUITO CON SUCCESSO"));
    vb::MsgBox(QStringLiteral("Aggiornamento di ") + Titolo + QLatin1Char('\r') + QStringLiteral("ESEGUITO CON SUCCESSO"),
               vb::vbInformation | vb::vbOKOnly, QStringLiteral("Aggiornamento"));
    qunsetenv("NUVE_PID");
    if (Installazione::Corsa::fermata)
        Installazione::Corsa::fermata(QStringLiteral("riavvio"));
    vb::StartProgram(programma + QLatin1Char('/') + nome_programma());
    vb::EndProgram();
}

void MainFRM::interrompi()
{
    QString errore;
    try {
        m_corsa->annulla();
    } catch (const std::exception &e) {
        errore = QLatin1Char('\r') + vb::ErrorDescription(e);
    }
    vb::MsgBox(QStringLiteral("Impossibile continuare") + errore, vb::vbCritical | vb::vbOKOnly, QStringLiteral("Errore"));
    vb::EndProgram();
}

void MainFRM::annotaFallito(const QString &nome, const QString &errore)
{
    TestoLog += QStringLiteral("Impossibile copiare:") + kCrLf + nome + kCrLf + QStringLiteral("Errore:") + errore + kCrLf + kTrattini
                + kCrLf;
}

int MainFRM::domandaFinoA(const std::function<void()> &azione, const QString &che)
{
    for (;;) {
        int numero = 0;
        try {
            azione();
            return vb::vbOK;
        } catch (const VbError &e) {
            m_ultimoErrore = e.description();
            numero = e.number();
        } catch (const std::exception &e) {
            m_ultimoErrore = vb::ErrorDescription(e);
        }
        if (m_ultimoErrore.isEmpty())
            m_ultimoErrore = QStringLiteral("errore sconosciuto");
        // The reason of this failure first; the old question where the file may be held by a program.
        const bool inUso = numero == EBUSY || numero == ETXTBSY || numero == EACCES || numero == EPERM;
        QString domanda = che + QLatin1Char(' ') + m_ultimoErrore + QLatin1Char('\r');
        if (inUso)
            domanda += QStringLiteral("Il Programma da aggiornare potrebbe essere in uso!") + QLatin1Char('\r')
                       + QStringLiteral("Prova a chiudere tutte le applicazioni in funzione al momento! Vuoi Ritentare?");
        else
            domanda += QStringLiteral("Vuoi Ritentare?");
        const int risposta = vb::MsgBox(domanda, vb::vbAbortRetryIgnore | vb::vbExclamation, QStringLiteral("Attenzione"));
        if (risposta != vb::vbRetry)
            return risposta;
    }
}

bool MainFRM::copiafileX(const QString &Sorgentex, const QString &Destinazionex)
{
    List1->addItem(Module1::solo_nome(Destinazionex));
    const QString nome = Module1::solo_nome(Destinazionex);
    // Copied beside the target; the run swaps it in once every file is there. Neither file's mode is
    // touched: an Abort leaves the folder exactly as it was.
    const int esito = domandaFinoA([&] { m_corsa->copia(Sorgentex, nome); }, QStringLiteral("Impossibile copiare ") + nome + QLatin1Char(':'));
    if (esito == vb::vbAbort) {
        interrompi();
        return false;
    }
    if (esito == vb::vbIgnore) {
        tryStep([&] { m_corsa->escludi(nome); });
        annotaFallito(Module1::solo_nome(Sorgentex), m_ultimoErrore);
        return true;
    }
    m_copiati.insert(nome);

    // Components: there is no registration of components on this system, so none is needed.
    if (vb::InStr(QStringLiteral("*.ocx;*.dll"), vb::Right(vb::LCase(Destinazionex), 3)) > 0) {
        QListWidgetItem *voce = List1->item(List1->count() - 1);
        voce->setText(voce->text() + QStringLiteral(" (registrazione non necessaria)"));
    }
    return true;
}
