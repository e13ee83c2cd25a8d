// Saving the person card into its record.
#include "cards/Scheda.h"

#include "cards/CampoCambiato.h"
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
        scritturaRifiutata(e);
        return false;
    }
    if (eliminata && !dopoEliminazione())
        return false;
    m_scritturaFallita = false;
    SchedaModificata = false;
    liberaLista();
    return true;
}

// ---- the stored fields the card shows --------------------------------------------------------------

namespace {

// A field of `schedap` the card writes: its place in statoCaselle(), the caption above its box (-1: the
// kind toggle, which has none) and the value the card would store for it.
struct CampoScheda {
    const char *campo;
    int stato;
    int etichetta;
    QVariant (*valore)(const Scheda &s);
};

int posizione(const QComboBox &c) { return c.currentIndex() + 1; }

const std::vector<CampoScheda> &campiScheda()
{
    // Places in statoCaselle(): 0 the kind, 1 + i the text box i (16 for box 16), 17 + i the list i,
    // 23 the council, 24 the flag, 25 and 26 the two dates.
    static const std::vector<CampoScheda> campi{
        {"tipo", 0, -1, [](const Scheda &s) { return QVariant(s.isStruttura() ? 1 : 2); }},
        {"cognome", 1, 0, [](const Scheda &s) { return QVariant(s.testo(0)); }},
        {"nome", 2, 1, [](const Scheda &s) { return QVariant(s.testo(1)); }},
        {"sesso", 17, 2, [](const Scheda &s) {
             const int k = s.Combo1[0].currentIndex();
             return QVariant(k == 0 ? QStringLiteral("H") : k == 1 ? QStringLiteral("M") : QString(QLatin1String("")));
         }},
        // The birth date (`datan`) has no box on the card: the stored one is kept.
        {"indirizzo", 3, 4, [](const Scheda &s) { return QVariant(s.testo(2)); }},
        {"ncivic", 4, 6, [](const Scheda &s) { return QVariant(s.testo(3)); }},
        {"appartamento", 5, 7, [](const Scheda &s) { return QVariant(s.testo(4)); }},
        {"paese", 18, 8, [](const Scheda &s) { return QVariant(posizione(s.Combo1[1])); }},
        {"cap", 6, 9, [](const Scheda &s) { return QVariant(s.testo(5)); }},
        {"citta", 7, 10, [](const Scheda &s) { return QVariant(s.testo(6)); }},
        {"email", 8, 11, [](const Scheda &s) { return QVariant(s.testo(7)); }},
        {"tel", 9, 12, [](const Scheda &s) { return QVariant(s.testo(8)); }},
        {"fax", 10, 13, [](const Scheda &s) { return QVariant(s.testo(9)); }},
        {"occupazioneE", 11, 14, [](const Scheda &s) { return QVariant(s.testo(10)); }},
        {"orientatore", 12, 15, [](const Scheda &s) { return QVariant(s.testo(11)); }},
        {"cittaA", 13, 16, [](const Scheda &s) { return QVariant(s.testo(12)); }},
        {"quartiere", 14, 17, [](const Scheda &s) { return QVariant(s.testo(13)); }},
        {"osservazioni", 15, 22, [](const Scheda &s) { return QVariant(s.testo(14)); }},
        {"istanze", 24, 21, [](const Scheda &s) { return QVariant(s.Bista->isChecked() ? 1 : 0); }},
        {"dataing", 26, 18, [](const Scheda &s) { return valoreData(&s.sidtEdit1[1]); }},
        {"livello", 19, 19, [](const Scheda &s) { return QVariant(posizione(s.Combo1[2])); }},
        {"settore", 20, 20, [](const Scheda &s) { return QVariant(posizione(s.Combo1[3])); }},
        {"occupazione", 21, 24, [](const Scheda &s) { return QVariant(posizione(s.Combo1[4])); }},
        {"provenienza", 22, 23, [](const Scheda &s) { return QVariant(posizione(s.Combo1[5])); }},
        {"annon", 16, 3, [](const Scheda &s) { return QVariant(s.testo(16)); }},
        {"consiglio", 23, 5, [](const Scheda &s) { return QVariant(s.TEXT17->currentText()); }},
    };
    return campi;
}

const CampoScheda *campoScheda(const QString &campo)
{
    for (const CampoScheda &c : campiScheda())
        if (campo.compare(QLatin1String(c.campo), Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

}  // namespace

QString Scheda::nomeCampo(const QString &campo) const
{
    const CampoScheda *c = campoScheda(campo);
    QString caption;
    if (c && c->etichetta >= 0 && Label1.exists(c->etichetta))
        caption = Label1[c->etichetta].text().trimmed();
    else if (c && c->stato == 0)
        caption = Lingue::tradotto(QStringLiteral("Tipo di scheda"));
    while (caption.endsWith(QLatin1Char(':')))
        caption.chop(1);
    return caption.isEmpty() ? campo : caption.trimmed();
}

QString Scheda::testoValore(const QString &campo, const QVariant &valore) const
{
    // A coded field as its list shows the code; the kind as its toggle.
    static const QStringList liste{QStringLiteral("paese"), QStringLiteral("livello"), QStringLiteral("settore"),
                                   QStringLiteral("occupazione"), QStringLiteral("provenienza")};
    const int lista = liste.indexOf(campo.toLower());
    if (lista >= 0 && !valore.isNull() && vb::isNumber(valore)) {
        const QComboBox &c = Combo1[lista + 1];
        const int k = valore.toInt();
        if (k >= 1 && k <= c.count())
            return c.itemText(k - 1);
    }
    if (campo.compare(QLatin1String("sesso"), Qt::CaseInsensitive) == 0 && !valore.isNull()) {
        const int k = valore.toString() == QLatin1String("H") ? 0 : valore.toString() == QLatin1String("M") ? 1 : -1;
        if (k >= 0 && k < Combo1[0].count())
            return Combo1[0].itemText(k);
    }
    if (campo.compare(QLatin1String("tipo"), Qt::CaseInsensitive) == 0 && !valore.isNull())
        return Lingue::tradotto(valore.toInt() == 1 ? QStringLiteral("STRUTTURA") : QStringLiteral("ADERENTE"));
    return vb::plainText(valore);
}

void Scheda::scritturaRifiutata(const std::exception &e)
{
    // The card keeps what the user typed and stays an edited card: a busy archive, a full disk or a row
    // changed meanwhile may let the next "CONFERMA" in, and leaving asks as for any edit. Only an archive
    // that takes no writes at all lets the card go without them, after a word; one that another copy
    // replaced since it was opened takes them under its name (once the list is closed and opened again).
    const auto *errore = dynamic_cast<const VbError *>(&e);
    m_scritturaFallita = errore && errore->number() == 3051
                         && (archivioScheda.isEmpty() || !db::writeRefusal(archivioScheda).isEmpty());
    NoVaiSUTUTTI();
    vb::ShowError(e);
    VaiSUTUTTI();
}

void Scheda::scriviScheda(bool nuovaRiga, bool &eliminata, std::vector<db::Recordset::Conflict> &conflitti)
{
    // The card's own archive: the list's connection while the list shows it, otherwise one of its own.
    Lista *lista = listaDellaScheda();
    db::Database archivio = lista ? lista->Data1->database() : db::openDatabase(archivioScheda);
    // Waits while another copy reads or writes (the database layer's wait), then reads and writes undisturbed.
    db::WriteTransaction transazione(archivio);

    // The boxes as they showed the record when the card loaded it: a box the user left as it was is not
    // written (it may show a stored value in another form: Null as "", other line ends, no list entry).
    const bool suoRecord = !isNuova() && immagineScheda.key == idScheda.toLongLong();
    const QStringList adesso = statoCaselle();
    const bool confronta = suoRecord && m_caricata.size() == adesso.size();

    // The record the card was loaded from, found by its id; a new card is a new row.
    db::Recordset rs = archivio.openRecordset(
        QStringLiteral("select * from schedap where id = ") +
        (nuovaRiga ? QStringLiteral("0") : vb::CStrNum(idScheda.toLongLong())));
    if (nuovaRiga) {
        rs.addNew();
        // A card deleted meanwhile and stored again keeps the fields as they were read.
        if (suoRecord)
            for (int k = 0; k < immagineScheda.fields.size(); ++k)
                if (immagineScheda.fields[k].compare(QLatin1String("id"), Qt::CaseInsensitive) != 0)
                    tryStep([&] { rs.setValue(immagineScheda.fields[k], immagineScheda.values.value(k)); });
    } else if (rs.eof()) {
        eliminata = true;
        return;
    } else {  // only the fields changed since the card read the record are written, and checked
        rs.edit(suoRecord ? immagineScheda : db::Recordset::RowImage());
    }

    for (const CampoScheda &c : campiScheda())
        if (!confronta || m_caricata[c.stato] != adesso[c.stato])
            rs.setValue(QString::fromLatin1(c.campo), c.valore(*this));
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
    // The record as it is stored now: what the card shows until it is loaded again (a load after the
    // save may find the archive busy), and what a further save is checked against.
    db::Recordset::RowImage scritta;
    tryStep([&] { scritta = rs.image(); });
    rs.close();
    transazione.commit();
    if (!scritta.isNull()) {
        immagineScheda = scritta;
        m_caricata = statoCaselle();
    }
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
            scritturaRifiutata(e);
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
        m_salvando = false;  // the confirm ends here: the card may go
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
            ricaricata = carica_Dati();
    }
    if (!listaDellaScheda() && !archivioScheda.isEmpty()) {
        // Without its list (the main window closed it) the card reads the record from its archive.
        tryStep([&] {
            db::Database archivio = db::openDatabase(archivioScheda, true);
            const db::ClosedOnExit chiuso(archivio);
            m_senzaLista = archivio.openRecordset(QStringLiteral("select * from schedap where id = ") + id);
            if (!m_senzaLista.eof())
                ricaricata = carica_Dati();
        });
        m_senzaLista = db::Recordset();
    }
    if (!ricaricata) {
        // The record cannot be read again: the edits stay on the card, unsaved.
        scritturaRifiutata(errore);
        return;
    }
    NoVaiSUTUTTI();
    // The fields the user changed that were changed in the archive too, each with both values as the
    // card shows them. The change may come from another copy of the program or from one of this copy's
    // own commands. A field is named by its caption on the card.
    QString campi;
    for (const db::Recordset::Conflict &k : conflitti)
        campi += QStringLiteral("\n") + rigaCampoCambiato(nomeCampo(k.field), testoValore(k.field, k.stored),
                                                          testoValore(k.field, k.mine));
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
