#include "installer/MainFRM.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QStorageInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

    Command1 = new QPushButton(QStringLiteral("Continua >>>"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twips(5010, 3300, 1725, 420));
    connect(Command1, &QPushButton::clicked, this, &MainFRM::Command1_Click);

    File1 = new QListWidget(this);
    File1->setObjectName(QStringLiteral("File1"));
    File1->hide();
}

void MainFRM::setPercorsoPerProve(const QString &percorso) { g_percorsoPerProve = percorso; }

QString MainFRM::percorsoInstallatore()
{
    return g_percorsoPerProve.isEmpty() ? QCoreApplication::applicationFilePath() : g_percorsoPerProve;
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

    // Every file of the folder but the installer itself and the archive, hidden files not counted.
    File1->clear();
    const QString proprio = installatore.fileName();
    QStringList daCopiare;
    const QStringList nomi = QDir(sorgente).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &nome : nomi) {
        File1->addItem(nome);
        if (nome.compare(proprio, Qt::CaseInsensitive) != 0 && nome.compare(kArchivio, Qt::CaseInsensitive) != 0)
            daCopiare << nome;
    }
    // Every file is first copied beside its target; only when all are there are they renamed over their
    // targets, so that an Abort leaves the program folder exactly as it was.
    int n = 0;
    Copie.clear();
    for (const QString &nome : daCopiare) {
        ++n;
        caricaBase(nome, n, int(daCopiare.size()));
        if (!copiafileX(sorgente + QLatin1Char('/') + nome, programma + QLatin1Char('/') + nome))
            return;  // aborted: copiafileX has removed the copies
    }
    for (const auto &[copia, bersaglio] : std::as_const(Copie)) {
        if (::rename(QFile::encodeName(copia).constData(), QFile::encodeName(bersaglio).constData()) != 0) {
            const QString perche = QString::fromLocal8Bit(strerror(errno));
            QFile::remove(copia);
            TestoLog += QStringLiteral("Impossibile copiare:") + kCrLf + Module1::solo_nome(bersaglio) + kCrLf
                        + QStringLiteral("Errore:") + perche + kCrLf + kTrattini + kCrLf;
        }
    }
    Copie.clear();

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
    vb::StartProgram(programma + QLatin1Char('/') + nome_programma());
    vb::EndProgram();
}

bool MainFRM::copiafileX(const QString &Sorgentex, const QString &Destinazionex)
{
    List1->addItem(Module1::solo_nome(Destinazionex));
    tryStep([&] { vb::SetAttrNormal(Sorgentex); });
    tryStep([&] { vb::SetAttrNormal(Destinazionex); });

    const QFileInfo bersaglio(Destinazionex);
    const QString copia = bersaglio.absolutePath() + QStringLiteral("/.nuovo-") + bersaglio.fileName();
    for (;;) {
        QString errore;
        try {
            // Copied beside the target; the run renames it over the target once every file is there.
            if (QFileInfo(Destinazionex).isDir())
                vb::Raise(vb::ErrPathFileAccess);  // a folder stands where the file goes
            vb::FileCopy(Sorgentex, copia);
            const QFileInfo origine(Sorgentex);
            QFile copiato(copia);
            const QFileDevice::Permissions esecuzione = origine.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeUser
                                                                                 | QFileDevice::ExeGroup | QFileDevice::ExeOther);
            if (esecuzione && !copiato.setPermissions(copiato.permissions() | esecuzione))
                vb::Raise(vb::ErrPathFileAccess);
        } catch (const std::exception &e) {
            QFile::remove(copia);
            errore = vb::ErrorDescription(e);
            if (errore.isEmpty())
                errore = QStringLiteral("errore sconosciuto");
            // A full disk is named as such.
            const QStorageInfo disco(bersaglio.absolutePath());
            const qint64 serve = QFileInfo(Sorgentex).size();
            if (disco.isValid() && disco.bytesAvailable() >= 0 && disco.bytesAvailable() < serve)
                errore = QStringLiteral("Spazio su disco insufficiente: servono %1 KB, liberi %2 KB")
                             .arg((serve + 1023) / 1024)
                             .arg(disco.bytesAvailable() / 1024);
        }
        if (errore.isEmpty())
            break;
        const int risposta = vb::MsgBox(QStringLiteral("Il Programma da aggiornare potrebbe essere in uso!") + QLatin1Char('\r')
                                            + QStringLiteral("Prova a chiudere tutte le applicazioni in funzione al momento! Vuoi Ritentare?"),
                                        vb::vbAbortRetryIgnore | vb::vbExclamation, QStringLiteral("Attenzione"));
        if (risposta == vb::vbRetry)
            continue;
        if (risposta == vb::vbAbort) {
            for (const auto &[fatta, dove] : std::as_const(Copie))
                QFile::remove(fatta);
            Copie.clear();
            vb::MsgBox(QStringLiteral("Impossibile continuare"), vb::vbCritical | vb::vbOKOnly, QStringLiteral("Errore"));
            vb::EndProgram();
            return false;
        }
        TestoLog += QStringLiteral("Impossibile copiare:") + kCrLf + Module1::solo_nome(Sorgentex) + kCrLf
                    + QStringLiteral("Errore:") + errore + kCrLf + kTrattini + kCrLf;
        return true;
    }
    Copie.append({copia, Destinazionex});

    // Components: there is no registration of components on this system, so none is needed.
    if (vb::InStr(QStringLiteral("*.ocx;*.dll"), vb::Right(vb::LCase(Destinazionex), 3)) > 0) {
        QListWidgetItem *voce = List1->item(List1->count() - 1);
        voce->setText(voce->text() + QStringLiteral(" (registrazione non necessaria)"));
    }
    return true;
}
