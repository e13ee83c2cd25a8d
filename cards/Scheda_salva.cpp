// Saving the person card into its record.
#include "cards/Scheda.h"

#include "cards/Scheda_p.h"
#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/forms/grid.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"

using namespace Globali;
using namespace scheda;

bool Scheda::Salva_Dati()
{
    const bool nuova = isNuova();
    if (!nuova && idScheda.isNull())
        return false;

    bool eliminata = false;
    std::vector<db::Recordset::Conflict> conflitti;
    try {
        scriviScheda(nuova, eliminata, conflitti);
    } catch (const std::exception &e) {
        if (nuova)
            idScheda = QVariant();
        const auto *errore = dynamic_cast<const VbError *>(&e);
        if (!nuova && errore && errore->number() == 3197) {
            dopoConflitto(*errore, conflitti);
            return false;
        }
        // The card keeps what the user typed and stays edited; leaving it now drops the edits.
        m_scritturaFallita = true;
        NoVaiSUTUTTI();
        vb::ShowError(e);
        VaiSUTUTTI();
        return false;
    }
    if (eliminata && !dopoEliminazione())
        return false;
    m_scritturaFallita = false;
    SchedaModificata = false;
    liberaLista();
    return true;
}

void Scheda::scriviScheda(bool nuovaRiga, bool &eliminata, std::vector<db::Recordset::Conflict> &conflitti)
{
    // The card's own archive: the list's connection while the list shows it, otherwise one of its own.
    Lista *lista = listaDellaScheda();
    db::Database archivio = lista ? lista->Data1->database() : db::openDatabase(archivioScheda);
    // Waits while another copy reads or writes (the database layer's wait), then reads and writes undisturbed.
    db::WriteTransaction transazione(archivio);

    // The record the card was loaded from, found by its id; a new card is a new row.
    db::Recordset rs = archivio.openRecordset(
        QStringLiteral("select * from schedap where id = ") +
        (nuovaRiga ? QStringLiteral("0") : vb::CStrNum(idScheda.toLongLong())));
    if (nuovaRiga) {
        rs.addNew();
        // A card deleted meanwhile and stored again keeps the fields the card has no box for.
        if (!isNuova() && immagineScheda.key == idScheda.toLongLong())
            for (int k = 0; k < immagineScheda.fields.size(); ++k)
                if (immagineScheda.fields[k].compare(QLatin1String("id"), Qt::CaseInsensitive) != 0)
                    tryStep([&] { rs.setValue(immagineScheda.fields[k], immagineScheda.values.value(k)); });
    } else if (rs.eof()) {
        eliminata = true;
        return;
    } else {  // only the fields changed since the card read the record are written, and checked
        rs.edit(immagineScheda.key == idScheda.toLongLong() ? immagineScheda : db::Recordset::RowImage());
    }

    auto posizione = [](const QComboBox &c) { return c.currentIndex() + 1; };
    rs.setValue(QStringLiteral("tipo"), isStruttura() ? 1 : 2);
    rs.setValue(QStringLiteral("cognome"), testo(0));
    rs.setValue(QStringLiteral("nome"), testo(1));
    const int sesso = Combo1[0].currentIndex();
    rs.setValue(QStringLiteral("sesso"), sesso == 0   ? QStringLiteral("H")
                                         : sesso == 1 ? QStringLiteral("M")
                                                      : QString(QLatin1String("")));
    // The birth date (`datan`) has no box on the card: the stored one is kept.
    rs.setValue(QStringLiteral("indirizzo"), testo(2));
    rs.setValue(QStringLiteral("ncivic"), testo(3));
    rs.setValue(QStringLiteral("appartamento"), testo(4));
    rs.setValue(QStringLiteral("paese"), posizione(Combo1[1]));
    rs.setValue(QStringLiteral("cap"), testo(5));
    rs.setValue(QStringLiteral("citta"), testo(6));
    rs.setValue(QStringLiteral("email"), testo(7));
    rs.setValue(QStringLiteral("tel"), testo(8));
    rs.setValue(QStringLiteral("fax"), testo(9));
    rs.setValue(QStringLiteral("occupazioneE"), testo(10));
    rs.setValue(QStringLiteral("orientatore"), testo(11));
    rs.setValue(QStringLiteral("cittaA"), testo(12));
    rs.setValue(QStringLiteral("quartiere"), testo(13));
    rs.setValue(QStringLiteral("osservazioni"), testo(14));
    rs.setValue(QStringLiteral("istanze"), Bista->isChecked() ? 1 : 0);
    rs.setValue(QStringLiteral("dataing"), valoreData(&sidtEdit1[1]));
    rs.setValue(QStringLiteral("livello"), posizione(Combo1[2]));
    rs.setValue(QStringLiteral("settore"), posizione(Combo1[3]));
    rs.setValue(QStringLiteral("occupazione"), posizione(Combo1[4]));
    rs.setValue(QStringLiteral("provenienza"), posizione(Combo1[5]));
    rs.setValue(QStringLiteral("annon"), testo(16));
    rs.setValue(QStringLiteral("consiglio"), TEXT17->currentText());
    try {
        rs.update();
    } catch (const VbError &) {
        conflitti = rs.conflicts();
        throw;
    }
    if (nuovaRiga) {
        rs.setBookmark(rs.lastModified());
        idScheda = rs.value(QStringLiteral("id"));
    }
    rs.close();
    transazione.commit();
}

bool Scheda::dopoEliminazione()
{
    NoVaiSUTUTTI();
    const int risposta = vb::MsgBox(
        Lingue::traduci_testo(QStringLiteral(
            "La scheda è stata eliminata dall'archivio dopo che è stata letta (da un'altra copia del programma o da "
            "un comando di questa): le tue modifiche non sono state registrate.")) +
            QStringLiteral("\n\n") +
            Lingue::traduci_testo(QStringLiteral(
                "Vuoi registrare la scheda, con le tue modifiche, come una nuova scheda? Con No le modifiche sono "
                "scartate.")),
        vb::vbYesNo + vb::vbExclamation, msTesto[0].text());
    VaiSUTUTTI();
    if (risposta == vb::vbYes) {
        bool eliminata = false;
        std::vector<db::Recordset::Conflict> conflitti;
        try {
            scriviScheda(true, eliminata, conflitti);
            return true;
        } catch (const std::exception &e) {
            m_scritturaFallita = true;
            NoVaiSUTUTTI();
            vb::ShowError(e);
            VaiSUTUTTI();
            return false;
        }
    }
    // Dropped: the list no longer shows the card, and the card shows the list's current record.
    m_scritturaFallita = false;
    SchedaModificata = false;
    liberaLista();
    if (Lista *lista = listaDellaScheda()) {
        QPointer<Lista> l(lista);
        tryStep([&] { l->Data_refresh(); });
        tryStep([&] { carica_Dati(); });
    } else {
        Unload();
    }
    return false;
}

// ---- a record changed by someone else --------------------------------------------------------------

QStringList Scheda::statoCaselle() const
{
    QStringList stato;
    stato << (isStruttura() ? QStringLiteral("1") : QStringLiteral("2"));
    for (int i = 0; i <= 16; ++i)
        if (i != 15)
            stato << testo(i);
    for (int i = 0; i <= 5; ++i)
        stato << QString::number(Combo1[i].currentIndex());
    stato << TEXT17->currentText() << (Bista->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    stato << sidtEdit1[0].text() << sidtEdit1[1].text();
    return stato;
}

void Scheda::riportaCaselle(const QStringList &caricata, const QStringList &modificata)
{
    if (caricata.size() != modificata.size())
        return;
    int k = 0;  // the place in the two lists, in the order of statoCaselle()
    const auto cambiato = [&] { return caricata[k] != modificata[k]; };
    // The kind first: it decides which boxes are shown.
    if (cambiato() && (modificata[k] == QLatin1String("1")) != isStruttura())
        Command2_Click();
    ++k;
    for (int i = 0; i <= 16; ++i) {
        if (i == 15)
            continue;
        if (cambiato())
            setTesto(i, modificata[k]);
        ++k;
    }
    for (int i = 0; i <= 5; ++i, ++k)
        if (cambiato())
            Combo1[i].setCurrentIndex(modificata[k].toInt());
    if (cambiato())
        TEXT17->setEditText(modificata[k]);
    ++k;
    if (cambiato())
        Bista->setChecked(modificata[k] == QLatin1String("1"));
    ++k;
    for (int i = 0; i <= 1; ++i, ++k)
        if (cambiato())
            sidtEdit1[i].setText(modificata[k]);
}

void Scheda::dopoConflitto(const VbError &errore, const std::vector<db::Recordset::Conflict> &conflitti)
{
    const QStringList caricata = m_caricata;
    const QStringList modificata = statoCaselle();
    const QString id = vb::Str(idScheda.toLongLong());
    // The record as stored now, in the list and on the card.
    bool ricaricata = false;
    if (Lista *lista = listaDellaScheda()) {
        QPointer<Lista> l(lista);
        tryStep([&] { l->filtro(QStringLiteral(" or id =") + id); });
        tryStep([&] { l->Data_refresh(); });
        tryStep([&] {
            db::Recordset rs = l->Data1->recordset();
            rs.findFirst(QStringLiteral("id =") + id);
            ricaricata = !rs.noMatch();
        });
        if (ricaricata)
            carica_Dati();
    }
    if (!listaDellaScheda() && !archivioScheda.isEmpty()) {
        // Without its list (the main window closed it) the card reads the record from its archive.
        tryStep([&] {
            db::Database archivio = db::openDatabase(archivioScheda, true);
            const db::ClosedOnExit chiuso(archivio);
            m_senzaLista = archivio.openRecordset(QStringLiteral("select * from schedap where id = ") + id);
            if (!m_senzaLista.eof()) {
                carica_Dati();
                ricaricata = true;
            }
        });
        m_senzaLista = db::Recordset();
    }
    if (!ricaricata) {
        // The record cannot be read again: the edits stay on the card, unsaved.
        m_scritturaFallita = true;
        NoVaiSUTUTTI();
        vb::ShowError(errore);
        VaiSUTUTTI();
        return;
    }
    NoVaiSUTUTTI();
    // The fields the user changed that were changed in the archive too, each with both values. The
    // change may come from another copy of the program or from one of this copy's own commands.
    // A field is named by its caption in the list's columns where it has one.
    const auto nomeCampo = [](const QString &campo) {
        for (int i = 1; i <= NumColonne; ++i)
            if (Colonne[i][2].compare(campo, Qt::CaseInsensitive) == 0) {
                QString caption = Colonne[i][1].trimmed();
                while (caption.endsWith(QLatin1Char(':')))
                    caption.chop(1);
                if (!caption.isEmpty())
                    return caption;
            }
        return campo;
    };
    QString campi;
    for (const db::Recordset::Conflict &k : conflitti)
        campi += QStringLiteral("\n") + nomeCampo(k.field) + QStringLiteral(": ") + Lingue::traduci_testo(QStringLiteral("registrato"))
                 + QStringLiteral(" \"") + vb::plainText(k.stored) + QStringLiteral("\", ")
                 + Lingue::traduci_testo(QStringLiteral("tuo")) + QStringLiteral(" \"") + vb::plainText(k.mine)
                 + QStringLiteral("\"");
    const int risposta = vb::MsgBox(
        Lingue::traduci_testo(QStringLiteral(
            "Dopo che la scheda è stata letta, l'archivio è stato cambiato (da un'altra copia del programma o da un "
            "comando di questa) negli stessi campi che hai modificato:")) +
            campi + QStringLiteral("\n\n") +
            Lingue::traduci_testo(QStringLiteral(
                "Le tue modifiche non sono state registrate e la scheda mostra ora i dati registrati.")) +
            QStringLiteral("\n\n") +
            Lingue::traduci_testo(QStringLiteral(
                "Vuoi riportare le tue modifiche sulla scheda? Saranno registrate con \"CONFERMA\".")),
        vb::vbYesNo + vb::vbExclamation, msTesto[0].text());
    VaiSUTUTTI();
    if (risposta == vb::vbYes) {
        riportaCaselle(caricata, modificata);
        SchedaModificata = true;
    }
}
