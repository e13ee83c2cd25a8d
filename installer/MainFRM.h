#pragma once
// The installer's window: the title with the date of the new main program, the drawn progress bar, and
// once the copy run is over the log, the list of the files tried and "Continua >>>".
//
// The copy run: the installer runs from the folder "update" of the program folder, into which the main
// program unpacked the update. It checks that folder's parent against the setting "NUVE" / "Percorsi" /
// "Path_PRG", waits (at least the fixed wait, and until the main program whose process id the variable
// NUVE_PID names has ended), settles an install that was interrupted before, copies every file of its
// folder there except itself and "nuve.zip" (all written beside their targets first, then swapped in
// under a journal, see Installazione.h; an Abort, or a kill, leaves the folder as it was), and restarts
// the main program; a file given up goes to the log instead, and then nothing is restarted. A "Path_PRG" of another installation does not stop an update of a folder that
// holds the main program.
#include <QLabel>
#include <QList>
#include <QListWidget>
#include <QPair>
#include <QSet>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>

#include "installer/Installazione.h"
#include "platform/forms/forms.h"

// The picture box of the progress bar: a green box from the left and a text over it.
class BarraBase : public QWidget
{
public:
    explicit BarraBase(QWidget *parent);
    // The drawing of the bar, in twips.
    void disegna(const QString &testo, int riempimento, int testoX, int testoY);
    int riempimento() const { return m_riempimento; }  // width of the green box
    QString testo() const { return m_testo; }
    int testoX() const { return m_testoX; }
    int testoY() const { return m_testoY; }
    // Outer size in twips.
    int larghezzaTwips() const;
    int altezzaTwips() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_testo;
    int m_riempimento = 0;
    int m_testoX = 0;
    int m_testoY = 0;
};

class MainFRM : public vb::Form, public vb::DefaultInstance<MainFRM>
{
    Q_OBJECT
public:
    MainFRM();

    QLabel *Image1;
    QLabel *Label2;          // TitoloVersione
    BarraBase *Base;
    QLabel *Label4;          // "Log:"
    QPlainTextEdit *Text1;   // the log, or the success text
    QLabel *Label5;          // "File Aggiornati:"
    QListWidget *List1;      // one line per file tried
    QPushButton *Command1;   // "Continua >>>"
    QListWidget *File1;      // the files of the installer's folder (not shown)

    QString TestoLog;
    bool PrimaAttivazione = false;
    QString DirSistema;
    QString Titolo;
    QString TitoloVersione;

    void leggi_impostazioni();
    // Draws the bar at num of totale with the text in its middle, lets the window repaint, pauses 30 ms.
    void caricaBase(const QString &Nomefile, int num, int totale);
    // Copies one file beside its target (asking Abort/Retry/Ignore, with the reason, while it cannot);
    // false when the user chose Abort, after putting the program folder back as it was.
    bool copiafileX(const QString &Sorgentex, const QString &Destinazionex);

    // The name the run relies on: the main program's file.
    static QString nome_programma();

    // Test hooks: the installer's own path (its folder and name) in place of the running program's, and
    // the pause (vb::Sleep unless set).
    static void setPercorsoPerProve(const QString &percorso);
    static inline std::function<void(int ms)> pausa;

public slots:
    void Command1_Click();

protected:
    void Form_Load() override;
    void Form_Activate() override;

private:
    // Runs the step until it succeeds, asking Abort/Retry/Ignore with `che` and the reason after each
    // failure: vbOK when it succeeded, else the answer (vbAbort or vbIgnore).
    int domandaFinoA(const std::function<void()> &azione, const QString &che);
    // Abort: the program folder put back as it was, "Impossibile continuare" (with the reason when it
    // could not be put back), and the end.
    void interrompi();
    // A block of the log for a file not installed.
    void annotaFallito(const QString &nome, const QString &errore);
    Installazione::Corsa *m_corsa = nullptr;  // the run going on
    QSet<QString> m_copiati;                  // the names copied beside their targets in it
    QString m_ultimoErrore;

    static QString percorsoInstallatore();
    void attendi(int ms);
    // Waits until the process the variable NUVE_PID names has ended (at most a minute).
    void attendiFineProgramma();
};
