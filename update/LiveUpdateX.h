#pragma once
// The update window "Cerca aggiornamenti....": reads the update page of the update server and offers
// the update when its id is above 10; installs it (downloaded, or from the ZIP file FileAgg when
// AggDaFile is set) by unpacking it into the folder "update" and handing over to the installer there.
//
// The server's address (scheme, host and port) is the setting "NUVE" / "Aggiornamento" / "Server";
// the page and the archive are its paths "/fileadmin/nuve/id.html" and "/fileadmin/nuve/nuve.zip".
// A page line "!SHA256!=" with 64 hexadecimal digits fixes the digest the downloaded archive must have.
#include <QLabel>
#include <QPushButton>

#include "platform/forms/forms.h"
#include "platform/runtime/error.h"

namespace net {
class Download;
}

class LiveUpdateX : public vb::Form, public vb::DefaultInstance<LiveUpdateX>
{
    Q_OBJECT
public:
    LiveUpdateX();

    QLabel *Label1;         // activity sign: blinks while a transfer runs
    QLabel *Label2;         // status line
    QLabel *Testo;          // download counter
    QPushButton *Installa;  // "Installa Ora!!!", shown when an update is available
    QPushButton *Command2;  // "Chiudi"
    net::Download *Inet1 = nullptr;  // the transfer running, if any

    // Downloads the update page into Testo.txt and answers its update id (0 when it cannot be read).
    int vedi_versione();
    // Downloads the resource at the URL into the file (the file changes only when the whole body came);
    // throws VbError with the reason when the download fails.
    void Fai_tramite_URL(const QString &URL_PLOTTER, const QString &nomefileDW);
    // Installs from the user's ZIP file.
    void aggiornamentoXX_file(const QString &nomefilexx);

    // The update id of a page's text: the number after the first "!IDAGGIORNA!=" (blanks inside it
    // skipped), rounded to a 16-bit whole number; 0 when missing or out of range.
    static int id_aggiornamento(const QString &pagina);
    // The SHA-256 digest a page's "!SHA256!=" line names, in lower case: empty when the page has no such
    // line; "?" when the line is there but holds no 64 hexadecimal digits.
    static QString digest_pagina(const QString &pagina);
    // The update server's address from the settings store (the shipped one when not set).
    static QString server();
    // The update folder and the names the hand-over relies on.
    static QString cartella_aggiornamento();
    static QString nome_installatore();
    static inline const QString kServerPredefinito = QStringLiteral("https://aggiornamenti.nuve.org");

public slots:
    void Installa_Click();
    void Command2_Click();

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload(bool &cancel, int unloadMode) override;

private:
    // True (after telling the user) while the card holds unsaved edits: no update may end the program then.
    bool scheda_da_salvare();
    // The update folder made and emptied of files (folders inside stay); throws on failure.
    void prepara_cartella();
    // Unpacks nuve.zip and hands over to the installer; reports a failure in Label2.
    void scompatta_e_avvia(const QString &mostrato = QString());
    // Label2 in light red: "Aggiornamento Impossibile!", and the reason on a line of its own.
    void impossibile(const QString &motivo = QString());
    QString testo(const QString &italiano) const;
    void fineTrasferimento();

    bool PrimaVolta = false;
    QString DigestAtteso;
    VbError ErroreControllo{QString()};  // why the last check failed (empty description when it did not)
    bool m_chiudiDopo = false;  // closed while a transfer ran: unload once it stopped
};
