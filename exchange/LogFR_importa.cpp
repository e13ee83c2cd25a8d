// The import routines of the import window: the older "fichas" and "padron" cards with the premises
// and publications of "locales" and "publi", and the merge of another archive of the program's own
// format (cards, premises, materials, publications, then the structure history).
//
// Every routine only adds rows to the target. The rows of the registers and the councils of the history
// that the target already holds are not copied; the skipped premises, publications and materials are
// listed in `Doppi`. A value the target cannot take leaves its field empty, a row it refuses is left
// out; both are counted. A source table whose fields do not fit its query is left out and the summary
// says why. Any other failure stops the run, whose transaction then leaves the target as it was.
#include "exchange/LogFR.h"

#include <QElapsedTimer>
#include <QHash>

#include <deque>
#include <map>
#include <optional>

#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/sqltext.h"
#include "shell/Doppi.h"
#include "common/Globali.h"
#include "common/Lingue.h"

using namespace Globali;
using exchange::Perdite;

struct LogFR::Corsa {
    db::Database sorgente;   // FileImporta, read only
    db::Database bersaglio;  // PercorsoDB, inside one transaction
    // One read transaction over the whole run: the source is not locked and checked anew for every row
    // it gives. The target's transaction is rolled back unless the run commits it.
    std::optional<db::ReadTransaction> lettura;
    std::optional<db::WriteTransaction> scrittura;
    // The cards' copy, made before the target's transaction so that it may write them all in one
    // statement (db::RowCopy::copyAll); none where the run copies no cards that way.
    std::unique_ptr<db::RowCopy> schede;
    std::deque<Perdite> perdite;  // a table's record stays where it is while others are added
    QElapsedTimer disegno;   // since the status text was last painted
    QString stato;           // the status text not painted yet
    int passi = 0;           // steps not yet on the bar

    Perdite &di(const QString &tabella)
    {
        for (Perdite &p : perdite)
            if (p.tabella == tabella)
                return p;
        perdite.push_back(Perdite{tabella});
        return perdite.back();
    }

    // The rows of a source table by a query, or Nothing when the table brings nothing to the target:
    // the source lacks it or it has no rows; its fields do not fit the query (the table is left out and
    // the summary says why); the target lacks the table `bersaglio` (its rows are counted as left out).
    // Any other failure goes on to the caller and stops the run.
    db::Recordset righe(const QString &tabella, const QString &query, const QString &bersaglio)
    {
        if (!sorgente.hasTable(tabella))
            return {};
        db::Recordset rs;
        try {
            rs = sorgente.openRecordset(query);
        } catch (const VbError &e) {
            if (!exchange::forma(e))
                throw;
            di(tabella).lasciata = e.description();
            return {};
        }
        if (rs.eof()) {
            rs.close();
            return {};
        }
        if (!this->bersaglio.hasTable(bersaglio)) {
            Perdite &p = di(bersaglio);
            p.assente = true;
            p.righeSaltate += rs.recordCount();
            rs.close();
            return {};
        }
        return rs;
    }

    // Ends the run: the target's transaction rolled back unless committed, both archives closed.
    ~Corsa()
    {
        scrittura.reset();
        schede.reset();  // the source's file let go, now outside the target's transaction
        lettura.reset();
        if (bersaglio.isOpen())
            tryStep([&] { bersaglio.close(); });
        if (sorgente.isOpen())
            tryStep([&] { sorgente.close(); });
    }
};

namespace {

bool vuoto(const QVariant &v)
{
    return !v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty());
}

QString testo(const QVariant &v)
{
    return vuoto(v) ? QString() : v.toString();
}

// One part of a duplicate criterion: the field equal to the value as a quoted literal. An empty value
// matches a field that is empty (Null or the empty text).
QString uguale(const QString &campo, const QVariant &v)
{
    if (vuoto(v))
        return QStringLiteral("(%1 is null or %1 = \"\")").arg(campo);
    return campo + QStringLiteral(" = ") + vb::SqlQuote(v.toString());
}

// The value of a field of a source row by its name; Null when the source has no such field.
struct Riga {
    const db::Recordset &rs;
    const QVariantList &valori;
    QVariant operator[](const QString &campo) const
    {
        const int i = rs.fieldIndex(campo);
        return i < 0 || i >= valori.size() ? QVariant() : valori[i];
    }
};

// Whether a table of the target holds a row equal to given values on some of its fields, each compared
// as uguale() writes it (the text without regard to case; an empty value, Null or the empty text, equal
// to an empty one), the rows added meanwhile among them. One statement for each set of empty fields,
// prepared once, where a find with the values written into its criterion is prepared for every row.
class Gemelli
{
public:
    Gemelli(db::Database d, const QString &tabella, const QStringList &campi)
        : m_d(d), m_tabella(tabella), m_campi(campi)
    {
    }
    bool presente(const QVariantList &valori)
    {
        unsigned vuoti = 0;
        for (int k = 0; k < int(m_campi.size()); ++k)
            if (vuoto(valori.value(k)))
                vuoti |= 1u << k;
        auto it = m_perVuoti.find(vuoti);
        if (it == m_perVuoti.end()) {
            QStringList parti;
            int n = 0;
            for (int k = 0; k < int(m_campi.size()); ++k)
                parti << ((vuoti & (1u << k)) ? uguale(m_campi[k], QVariant())
                                               : m_campi[k] + QStringLiteral(" = ?%1").arg(++n));
            it = m_perVuoti
                     .emplace(vuoti, db::Statement(m_d, QStringLiteral("select id from ") + m_tabella
                                                            + QStringLiteral(" where ") + parti.join(QStringLiteral(" and "))))
                     .first;
        }
        db::Statement &s = it->second;
        int n = 0;
        for (int k = 0; k < int(m_campi.size()); ++k)
            if (!(vuoti & (1u << k)))
                s.bind(++n, valori.value(k).toString());  // as uguale() writes it: its text
        const bool trovato = s.next();
        s.reset();
        return trovato;
    }

private:
    db::Database m_d;
    QString m_tabella;
    QStringList m_campi;
    std::map<unsigned, db::Statement> m_perVuoti;
};

// Adds rows to one table of the target, counting what it refuses.
class Scrittore
{
public:
    Scrittore(db::Database &d, const QString &tabella, Perdite &perdite)
        : m_rs(d.openRecordset(QStringLiteral("select * from ") + tabella)), m_p(perdite)
    {
    }
    ~Scrittore() { tryStep([this] { m_rs.close(); }); }
    Scrittore(const Scrittore &) = delete;
    Scrittore &operator=(const Scrittore &) = delete;

    int campi() const { return m_rs.fieldCount(); }
    int indice(const QString &campo) const { return m_rs.fieldIndex(campo); }
    // A cursor of its own over the table, for the duplicate search; it sees the rows added meanwhile.
    db::Recordset cercatore() const { return m_rs.clone(); }

    void nuova() { m_rs.addNew(); }
    // Sets a field of the new row (nothing for a field the table lacks). A value the field refuses
    // leaves it empty and is counted.
    void poni(int campo, const QVariant &v)
    {
        if (campo < 0)
            return;
        const db::FieldDef &f = m_rs.fieldDef(campo);
        // The empty text where the field does not take it: the field stays empty.
        if (v.typeId() == QMetaType::QString && v.toString().isEmpty() && !f.allowZeroLength)
            return;
        try {
            m_rs.setValue(campo, v);
        } catch (const VbError &e) {
            if (!exchange::rifiuto(e))
                throw;
            if (vuoto(v))
                return;
            ++m_p.valoriRifiutati;
            m_p.rifiuto(QStringLiteral("\"%1\" = \"%2\": %3").arg(f.name, v.toString(), e.description()));
        }
    }
    // The new row's value as the field holds it.
    QVariant letto(int campo) const { return campo < 0 ? QVariant() : m_rs.value(campo); }
    // Saves the new row; false when the table refused it (counted).
    bool salva()
    {
        try {
            m_rs.update();
            return true;
        } catch (const VbError &e) {
            if (!exchange::rifiuto(e))
                throw;
            tryStep([this] { m_rs.cancelUpdate(); });
            ++m_p.righeRifiutate;
            m_p.rifiuto(e.description());
            return false;
        }
    }
    // The fields 1 to the last of the target from the same positions of a source row (the key is the
    // target's own); positions the source lacks stay empty.
    void copiaPerPosizione(const QVariantList &riga, int ultimo = -1)
    {
        const int n = ultimo < 0 ? campi() : std::min(campi(), ultimo + 1);
        for (int i = 1; i < n && i < riga.size(); ++i)
            poni(i, riga[i]);
    }

private:
    db::Recordset m_rs;
    Perdite &m_p;
};

// Reads the rows of a source query one by one. A row that cannot be read is counted as refused when the
// error is one of a value; any other error goes on to the caller.
template <class F>
void perRiga(db::Recordset &rs, Perdite &p, F &&passo)
{
    for (; !rs.eof(); rs.moveNext()) {
        QVariantList valori;
        try {
            valori = rs.values();
        } catch (const VbError &e) {
            if (!exchange::rifiuto(e))
                throw;
            ++p.righeRifiutate;
            p.rifiuto(e.description());
            continue;
        }
        passo(Riga{rs, valori});
    }
}

// Whether a table has the same fields in the source and the target (names, types, sizes, empty text
// allowed): then a value the source holds is one the target takes as it stands.
bool stessiCampi(const db::Database &da, const db::Database &a, const QString &tabella)
{
    const db::TableDef td = da.tableDef(tabella);
    const db::TableDef ta = a.tableDef(tabella);
    if (td.fieldCount() != ta.fieldCount())
        return false;
    for (int i = 0; i < td.fieldCount(); ++i) {
        const db::FieldDef &x = td.field(i);
        const db::FieldDef &y = ta.field(i);
        if (x.name.compare(y.name, Qt::CaseInsensitive) != 0 || x.type != y.type || x.size != y.size
            || x.allowZeroLength != y.allowZeroLength || x.autoIncrement != y.autoIncrement)
            return false;
    }
    return true;
}

// The countries of the language database by their code (the first row of a code counts); empty when
// the database or its table cannot be read.
QHash<qint64, QVariant> paesiPerCodice()
{
    QHash<qint64, QVariant> out;
    tryStep([&] {
        db::Database lingua = db::openDatabase(FileLingua, true);
        tryStep([&] {
            db::Recordset rs = lingua.openRecordset(QStringLiteral("select * from paesi"));
            for (; !rs.eof(); rs.moveNext()) {
                const QVariant codigo = rs.value(QStringLiteral("codigo"));
                if (!vuoto(codigo) && !out.contains(codigo.toLongLong()))
                    out.insert(codigo.toLongLong(), rs.value(QStringLiteral("pais")));
            }
            rs.close();
        });
        lingua.close();
    });
    return out;
}

// An older code as a number, when it is one.
bool numero(const QVariant &v, qint64 &n)
{
    if (vuoto(v))
        return false;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    if (!ok || d != double(qint64(d)))
        return false;
    n = qint64(d);
    return true;
}

}  // namespace

// ---- The run -----------------------------------------------------------------------------------------

namespace {

// The fields of the target's cards after the key, in their order.
QStringList campiSchede(const db::Database &bersaglio)
{
    const db::TableDef campi = bersaglio.tableDef(QStringLiteral("schedap"));
    QStringList nomi;
    for (int i = 1; i < campi.fieldCount(); ++i)
        nomi << campi.field(i).name;
    return nomi;
}

// The copy of the cards of `sorgente` into `bersaglio` in council and surname order, compared as the
// program compares text, when both declare the cards' fields alike; `intera`: made before the target's
// transaction, to write them all in one statement. None when the cards cannot be copied so (the source
// lacks them, the fields differ); a source whose cards cannot be read in that order throws, as a table
// whose fields do not fit the import.
std::unique_ptr<db::RowCopy> copiaDelleSchede(db::Database &sorgente, db::Database &bersaglio, bool intera)
{
    const QString tabella = QStringLiteral("schedap");
    if (!sorgente.hasTable(tabella) || !bersaglio.hasTable(tabella) || !stessiCampi(sorgente, bersaglio, tabella))
        return {};
    try {
        return std::make_unique<db::RowCopy>(sorgente, bersaglio, tabella, campiSchede(bersaglio),
                                             db::RowCopy::InOrder{QStringLiteral("consiglio, cognome"), intera});
    } catch (const VbError &) {
        if (!intera)
            throw;
        return {};  // told when the cards are copied
    }
}

}  // namespace

std::shared_ptr<LogFR::Corsa> LogFR::apriCorsa()
{
    auto c = std::make_shared<Corsa>();
    c->sorgente = db::openDatabase(FileImporta, true);
    c->lettura.emplace(c->sorgente);
    // A conversion fills a new archive beside its target, swapped in only when whole: filled as a new
    // file is, its indexes kept (each register row is looked for among those added before it).
    c->bersaglio = m_destinazione.isEmpty() ? db::openDatabase(PercorsoDB) : db::openNewFile(PercorsoDB, false);
    if (TipoArchivio == 0 && SSCheck1[0].isChecked())
        c->schede = copiaDelleSchede(c->sorgente, c->bersaglio, true);
    try {
        c->scrittura.emplace(c->bersaglio);
    } catch (const VbError &) {
        // The source attached cannot be read with the target's transaction (another copy is about to
        // write it and waits for this run's read): the cards go one by one.
        if (!c->schede)
            throw;
        c->schede.reset();
        c->scrittura.emplace(c->bersaglio);
    }
    return c;
}

QString LogFR::chiudiCorsa()
{
    std::shared_ptr<Corsa> c = std::move(m_corsa);
    if (!c)
        return QString();
    try {
        c->scrittura->commit();
    } catch (...) {
        m_corsa = c;
        throw;
    }
    return exchange::riepilogo({c->perdite.begin(), c->perdite.end()});
}

void LogFR::annullaCorsa()
{
    m_corsa.reset();  // the run's writes rolled back, both archives closed
}

template <class F>
void LogFR::inCorsa(F &&routine)
{
    if (m_corsa) {
        routine();
        return;
    }
    m_corsa = apriCorsa();
    QString perso;
    try {
        routine();
        mostraStato();
        perso = chiudiCorsa();
    } catch (...) {
        annullaCorsa();
        throw;
    }
    if (!perso.isEmpty())
        vb::MsgBox(perso, vb::vbExclamation, msTesto[0].text());
}

bool LogFR::importa(const QString &archivioPrima)
{
    try {
        inCorsa([this] {
            switch (TipoArchivio) {
            case 1:
                importa_Fichas();
                break;
            case 2:
                importa_padron();
                break;
            default:
                importa_NEW();
                break;
            }
        });
        return true;
    } catch (const std::exception &e) {
        // Nothing of the run stays: neither its rows nor its list of skipped rows.
        const QString bersaglio = m_destinazione.isEmpty() ? PercorsoDB : m_destinazione;
        annullaCorsa();
        Doppi::unload();
        DoppiTrovati = false;
        PercorsoDB = archivioPrima;
        const QString perche = dynamic_cast<const VbError *>(&e) ? static_cast<const VbError &>(e).description()
                                                                  : QString::fromUtf8(e.what());
        vb::MsgBox(Lingue::traduci_testo(QStringLiteral("Importazione interrotta: l'archivio è rimasto com'era."))
                       + QLatin1Char('\n') + bersaglio + QLatin1Char('\n') + perche,
                   vb::vbCritical, msTesto[0].text());
        return false;
    }
}

// ---- Progress ----------------------------------------------------------------------------------------

void LogFR::avvioAvanzamento(int righe)
{
    mostraStato();
    ProgressBar1->setMinimum(0);
    ProgressBar1->setMaximum(righe);
    ProgressBar1->setValue(0);
    setFixedHeight(ProgressBar1->geometry().top() + vb::twipsToPixelsY(600));
}

void LogFR::passo()
{
    if (!m_corsa) {
        ProgressBar1->setValue(ProgressBar1->value() + 1);
        return;
    }
    ++m_corsa->passi;
    if (statoDovuto())
        mostraStato();
}

bool LogFR::statoDovuto() const
{
    const QElapsedTimer &t = m_corsa->disegno;
    return !t.isValid() || t.elapsed() >= 40;
}

void LogFR::stato(const QString &testo)
{
    m_corsa->stato = testo;
    if (statoDovuto())
        mostraStato();
}

void LogFR::mostraStato()
{
    if (!m_corsa)
        return;
    bool mostrato = false;
    if (m_corsa->passi) {
        ProgressBar1->setValue(ProgressBar1->value() + m_corsa->passi);
        m_corsa->passi = 0;
        mostrato = true;
    }
    if (!m_corsa->stato.isNull()) {
        Label5->setText(m_corsa->stato);
        Label5->repaint();
        m_corsa->stato = QString();
        mostrato = true;
    }
    if (mostrato)
        m_corsa->disegno.restart();
}

void LogFR::doppio(QListWidget *lista, const QString &riga)
{
    DoppiTrovati = true;
    lista->addItem(riga);
}

// ---- Older format ------------------------------------------------------------------------------------

void LogFR::importa_Fichas()
{
    inCorsa([this] {
        if (SSCheck1[0].isChecked())
            importaLegacy(QStringLiteral("fichas"), 1);
        localiFicias();
        pubbliFicias();
    });
}

void LogFR::importa_padron()
{
    inCorsa([this] { importaLegacy(QStringLiteral("padron"), 2); });
}

void LogFR::importaLegacy(const QString &tabella, int tipo)
{
    Corsa &c = *m_corsa;
    // A source without the table, or whose table does not fit, converts no card.
    db::Recordset da = c.righe(tabella, QStringLiteral("select * from ") + tabella + QStringLiteral(" order by consejo"),
                               QStringLiteral("schedap"));
    if (da.isNull())
        return;
    Perdite &p = c.di(QStringLiteral("schedap"));
    // The cards are read through the council index, each one's row looked up out of the table's order,
    // and written in one transaction: caches that hold the pages they touch read each page of the
    // source once, and keep the target's changed pages in memory until the commit instead of writing
    // them out part by part (each time after a flush of the journal). Both connections are the run's own.
    tryStep([&] {
        db::reserveCache(c.sorgente, 65536);
        db::reserveCache(c.bersaglio, 65536);
    });
    Scrittore a(c.bersaglio, QStringLiteral("schedap"), p);

    // Target field, source field, in the order the fields are given. "consiglio" is the normalised
    // code; a card's year of birth comes from its date of birth in "fichas", as it stands in "padron".
    static const std::vector<std::pair<const char *, const char *>> fichas = {
        {"cognome", "apellido"}, {"nome", "nombre"}, {"sesso", "sexo"}, {"datan", "fechanac"},
        {"occupazioneE", "ocupacion"}, {"indirizzo", "domicilio"}, {"citta", "localidad"}, {"paese", "pais"},
        {"cap", "zip"}, {"tel", "telefono"}, {"cittaA", "ciudadacti"}, {"quartiere", "barrio"},
        {"dataing", "fechaingreso"}, {"orientatore", "orientador"}, {"istanze", "instancias"},
        {"livello", "nivel"}, {"settore", "sector"}, {"consiglio", "consejo"}, {"osservazioni", "obs"},
        {"provenienza", "cenprocedencia"}, {"occupazione", "cenocupacion"}, {"annon", nullptr},
    };
    static const std::vector<std::pair<const char *, const char *>> padron = {
        {"cognome", "apellido"}, {"nome", "nombre"}, {"annon", "anonac"}, {"occupazioneE", "ocupacion"},
        {"indirizzo", "domicilio"}, {"ncivic", "nro"}, {"appartamento", "depto"}, {"citta", "localidad"},
        {"paese", "pais"}, {"cap", "zip"}, {"tel", "telefono"}, {"email", "email"}, {"fax", "fax"},
        {"cittaA", "localidad"}, {"quartiere", "barrio"}, {"orientatore", "redactor"},
        {"consiglio", "consejo"}, {"osservazioni", "obs"}, {"occupazione", "ocupacenso"},
    };
    struct Campo {
        int a;   // target position
        int da;  // source position, -1 for the year of birth
        bool codice;
    };
    std::vector<Campo> campi;
    for (const auto &[nomeA, nomeDa] : tipo == 1 ? fichas : padron) {
        const int ia = a.indice(QString::fromLatin1(nomeA));
        const int ida = nomeDa ? da.fieldIndex(QString::fromLatin1(nomeDa)) : -1;
        if (ia < 0 || (nomeDa && ida < 0))
            continue;  // a field the source lacks leaves the card's field empty
        campi.push_back({ia, ida, qstrcmp(nomeA, "consiglio") == 0});
    }
    const int iTipo = a.indice(QStringLiteral("tipo"));
    const int iDatan = a.indice(QStringLiteral("datan"));

    avvioAvanzamento(da.recordCount());
    perRiga(da, p, [&](const Riga &r) {
        passo();
        a.nuova();
        stato(QStringLiteral("Converti:\n") + testo(r[QStringLiteral("apellido")]) + QLatin1Char(' ')
              + testo(r[QStringLiteral("nombre")]));
        a.poni(iTipo, tipo);
        for (const Campo &f : campi) {
            if (f.da < 0) {
                const QVariant nato = a.letto(iDatan);
                if (nato.typeId() == QMetaType::QDate || nato.typeId() == QMetaType::QDateTime)
                    a.poni(f.a, nato.toDate().year());
                continue;
            }
            const QVariant v = r.valori[f.da];
            a.poni(f.a, f.codice && !vuoto(v) ? QVariant(normalizza_codice(v.toString())) : v);
        }
        a.salva();
    });
    da.close();
}

void LogFR::localiFicias()
{
    inCorsa([this] { registroLegacy(false); });
}

void LogFR::pubbliFicias()
{
    inCorsa([this] { registroLegacy(true); });
}

void LogFR::registroLegacy(bool pubblicazioni)
{
    Corsa &c = *m_corsa;
    const QString tabellaDa = pubblicazioni ? QStringLiteral("publi") : QStringLiteral("locales");
    const QString tabellaA = pubblicazioni ? QStringLiteral("pubblicazioni") : QStringLiteral("locali");
    db::Recordset da = c.righe(tabellaDa, QStringLiteral("select * from ") + tabellaDa + QStringLiteral(" order by consejo"),
                               tabellaA);
    if (da.isNull())
        return;
    const QHash<qint64, QVariant> paesi = paesiPerCodice();
    Perdite &p = c.di(tabellaA);
    Scrittore a(c.bersaglio, tabellaA, p);
    db::Recordset cerca = a.cercatore();

    // Target field, source field; "paese" is the country's name, "consiglio" the normalised code.
    const std::vector<std::pair<QString, QString>> mappa =
        pubblicazioni ? std::vector<std::pair<QString, QString>>{{"npaese", "pais"}, {"città", "localidad"},
                                                                 {"quartiere", "barrio"}, {"nome", "nombre"},
                                                                 {"tiratura", "tirada"}, {"responsabile", "responsable"}}
                      : std::vector<std::pair<QString, QString>>{{"npaese", "pais"}, {"città", "localidad"},
                                                                 {"quartiere", "barrio"}, {"indirizzo", "direccion"},
                                                                 {"telefono", "telefono"}, {"responsabile", "responsable"}};
    const int iPaese = a.indice(QStringLiteral("paese"));
    const int iConsiglio = a.indice(QStringLiteral("consiglio"));

    avvioAvanzamento(da.recordCount());
    perRiga(da, p, [&](const Riga &r) {
        passo();
        const QVariant consejo = r[QStringLiteral("consejo")];
        const QVariant consiglio = vuoto(consejo) ? QVariant() : QVariant(normalizza_codice(consejo.toString()));
        QString criterio = uguale(QStringLiteral("consiglio"), consiglio);
        if (pubblicazioni)
            criterio += QStringLiteral(" and ") + uguale(QStringLiteral("nome"), r[QStringLiteral("nombre")])
                        + QStringLiteral(" and ") + uguale(QStringLiteral("quartiere"), r[QStringLiteral("barrio")]);
        else
            criterio += QStringLiteral(" and ") + uguale(QStringLiteral("indirizzo"), r[QStringLiteral("direccion")]);
        cerca.findFirst(criterio);
        if (!cerca.noMatch()) {
            doppio(pubblicazioni ? Doppi::instance().List2 : Doppi::instance().List1,
                   testo(consejo) + QStringLiteral(" - ") + testo(r[QStringLiteral("barrio")]) + QStringLiteral(" - ")
                       + testo(r[pubblicazioni ? QStringLiteral("nombre") : QStringLiteral("direccion")]));
            return;
        }
        a.nuova();
        stato(QStringLiteral("Consiglio:\n") + testo(consejo));
        qint64 codice = 0;
        if (numero(r[QStringLiteral("pais")], codice) && paesi.contains(codice))
            a.poni(iPaese, paesi.value(codice));
        a.poni(iConsiglio, consiglio);
        for (const auto &[campoA, campoDa] : mappa)
            if (da.fieldIndex(campoDa) >= 0)
                a.poni(a.indice(campoA), r[campoDa]);
        a.salva();
    });
    da.close();
}

// ---- Own format --------------------------------------------------------------------------------------

void LogFR::importa_NEW()
{
    inCorsa([this] {
        Corsa &c = *m_corsa;
        struct Passo {
            QString tabella;
            QString ordine;
            QStringList chiave;   // the fields of the duplicate criterion; none for the cards
            QStringList riga;     // the fields of a not-imported line
            QListWidget *(*lista)();
        };
        const Passo passi[] = {
            {QStringLiteral("schedap"), QStringLiteral(" order by CONSIGLIO ,COGNOME"), {}, {}, nullptr},
            {QStringLiteral("locali"), QStringLiteral(" order by CONSIGLIO"), {"consiglio", "indirizzo"},
             {"consiglio", "indirizzo", "responsabile"}, [] { return Doppi::instance().List1; }},
            {QStringLiteral("materiali"), QStringLiteral(" order by CONSIGLIO"), {"consiglio"}, {"consiglio"},
             [] { return Doppi::instance().List3; }},
            {QStringLiteral("pubblicazioni"), QStringLiteral(" order by CONSIGLIO"), {"consiglio", "nome", "quartiere"},
             {"consiglio", "quartiere", "nome"}, [] { return Doppi::instance().List2; }},
        };
        for (const Passo &t : passi) {
            if (t.chiave.isEmpty() && !SSCheck1[0].isChecked())
                continue;
            // Cards declared alike in both archives go over in their stored form, read by their own
            // statement: no recordset over them (whose keyset would sort every card once more).
            if (t.chiave.isEmpty() && c.sorgente.hasTable(t.tabella) && c.bersaglio.hasTable(t.tabella)
                && stessiCampi(c.sorgente, c.bersaglio, t.tabella)) {
                copiaSchede();
                continue;
            }
            db::Recordset da = c.righe(t.tabella, QStringLiteral("select * from ") + t.tabella + t.ordine, t.tabella);
            if (da.isNull())
                continue;
            Perdite &p = c.di(t.tabella);
            Scrittore a(c.bersaglio, t.tabella, p);
            Gemelli gemelli(c.bersaglio, t.tabella, t.chiave);
            const int iCognome = da.fieldIndex(QStringLiteral("cognome"));
            const int iNome = da.fieldIndex(QStringLiteral("nome"));
            const int iConsiglio = da.fieldIndex(QStringLiteral("consiglio"));
            avvioAvanzamento(da.recordCount());
            perRiga(da, p, [&](const Riga &r) {
                passo();
                if (!t.chiave.isEmpty()) {
                    QVariantList chiave;
                    for (const QString &campo : t.chiave)
                        chiave << r[campo];
                    if (gemelli.presente(chiave)) {
                        QStringList riga;
                        for (const QString &campo : t.riga)
                            riga << testo(r[campo]);
                        doppio(t.lista(), riga.join(QStringLiteral(" - ")));
                        return;
                    }
                }
                a.nuova();
                const auto campo = [&](int i) { return i < 0 ? QString() : testo(r.valori.value(i)); };
                stato(QStringLiteral("Converti:\n")
                      + (t.chiave.isEmpty() ? campo(iCognome) + QLatin1Char(' ') + campo(iNome) : campo(iConsiglio)));
                a.copiaPerPosizione(r.valori);
                a.salva();
            });
            da.close();
        }
        Testa_Storico();
    });
}

void LogFR::copiaSchede()
{
    Corsa &c = *m_corsa;
    const QStringList nomi = campiSchede(c.bersaglio);
    const db::TableDef campi = c.bersaglio.tableDef(QStringLiteral("schedap"));
    const int iCognome = campi.fieldIndex(QStringLiteral("cognome")) - 1;
    const int iNome = campi.fieldIndex(QStringLiteral("nome")) - 1;
    db::Statement conta(c.sorgente, QStringLiteral("select count(*) from schedap"));
    const qint64 n = conta.next() ? conta.value(0).toLongLong() : 0;
    conta.reset();
    if (n == 0)
        return;
    Perdite &p = c.di(QStringLiteral("schedap"));
    // The cards are read through the council index, each one's row looked up out of the table's order,
    // and written in one transaction: caches that hold the pages they touch read each page of the
    // source once, and keep the target's changed pages in memory until the commit instead of writing
    // them out part by part (each time after a flush of the journal). Both connections are the run's own.
    tryStep([&] {
        db::reserveCache(c.sorgente, 65536);
        db::reserveCache(c.bersaglio, 65536);
    });
    // The cards in council and surname order, compared as the program compares text; a source whose
    // cards cannot be read in that order is left out, as a table whose fields do not fit the import.
    try {
        if (!c.schede)
            c.schede = copiaDelleSchede(c.sorgente, c.bersaglio, false);
    } catch (const VbError &e) {
        if (!exchange::forma(e))
            throw;
        p.lasciata = e.description();
        return;
    }
    if (!c.schede)
        return;
    db::RowCopy &copia = *c.schede;
    // Cards all stored as the program writes them go in by one statement of the database, the bar
    // moving as they are read and written; any other card, or one a rule of the table refuses, sends
    // them all one by one below, from the first.
    if (copia.copiesAll()) {
        avvioAvanzamento(int(n));
        qint64 mostrati = 0;
        const bool tutte = copia.copyAll([&](qint64 passi) {
            for (; mostrati < passi / 2; ++mostrati)
                passo();
        });
        if (tutte) {
            db::Statement ultima(c.bersaglio,
                                 QStringLiteral("select cognome, nome from schedap where id = (select max(id) from schedap)"));
            if (ultima.next())
                stato(QStringLiteral("Converti:\n") + QString::fromUtf8(ultima.utf8(0)) + QLatin1Char(' ') +
                      QString::fromUtf8(ultima.utf8(1)));
            return;
        }
    }
    const auto testo = [&](int i) { return i < 0 ? QString() : QString::fromUtf8(copia.source().utf8(i)); };
    // A rule of the table refuses the card; anything else stops the run.
    const db::RowCopy::Refused rifiutata = [&](const QString &perche) {
        ++p.righeRifiutate;
        p.rifiuto(perche);
    };
    // A card whose values are not all stored as a card is written (a text longer than its field, a
    // number out of its field's range, a date or number field holding a text) goes in field by field
    // with the checks of every other road in: a value its field refuses is counted and told.
    std::unique_ptr<Scrittore> campoPerCampo;
    const auto perCampi = [&] {
        copia.flush(rifiutata);  // the cards before it first, in their order
        if (!campoPerCampo)
            campoPerCampo = std::make_unique<Scrittore>(c.bersaglio, QStringLiteral("schedap"), p);
        Scrittore &a = *campoPerCampo;
        a.nuova();
        for (int k = 0; k < int(nomi.size()); ++k) {
            QVariant v;
            try {
                v = copia.source().value(k);
            } catch (const VbError &e) {
                // a stored value that cannot even be read as its field's type
                if (!exchange::rifiuto(e))
                    throw;
                ++p.valoriRifiutati;
                p.rifiuto(QStringLiteral("\"%1\": %2").arg(nomi[k], e.description()));
                continue;
            }
            a.poni(k + 1, v);
        }
        a.salva();
    };
    avvioAvanzamento(int(n));
    qint64 copiate = 0;
    while (copia.next()) {
        passo();
        // The text of a card is made only when it is shown, and for the last card, which stays shown.
        if (++copiate >= n || statoDovuto())
            stato(QStringLiteral("Converti:\n") + testo(iCognome) + QLatin1Char(' ') + testo(iNome));
        if (copia.storedAsWritten())
            copia.queue(rifiutata);
        else
            perCampi();
    }
    copia.flush(rifiutata);
}

void LogFR::Testa_Storico()
{
    inCorsa([this] {
        Corsa &c = *m_corsa;
        db::Recordset da = c.righe(QStringLiteral("testa"), QStringLiteral("select * from TESTA order by CONSIGLIO"),
                                   QStringLiteral("testa"));
        if (da.isNull())
            return;
        Perdite &p = c.di(QStringLiteral("testa"));
        Perdite &pListe = c.di(QStringLiteral("liste"));
        Scrittore testa(c.bersaglio, QStringLiteral("testa"), p);
        db::Recordset cerca = testa.cercatore();
        std::unique_ptr<Scrittore> liste;
        if (c.bersaglio.hasTable(QStringLiteral("liste")))
            liste = std::make_unique<Scrittore>(c.bersaglio, QStringLiteral("liste"), pListe);

        avvioAvanzamento(da.recordCount());
        perRiga(da, p, [&](const Riga &r) {
            passo();
            const QVariant consiglio = r[QStringLiteral("consiglio")];
            // A council the target follows already brings nothing, not even quarters it lacks.
            const QString criterio = uguale(QStringLiteral("consiglio"), consiglio);
            cerca.findFirst(criterio);
            if (!cerca.noMatch())
                return;
            testa.nuova();
            stato(QStringLiteral("Consiglio:\n") + testo(consiglio));
            testa.copiaPerPosizione(r.valori, 3);
            if (!testa.salva())
                return;
            db::Recordset quarti = c.righe(QStringLiteral("liste"), QStringLiteral("select * from liste where ") + criterio,
                                           QStringLiteral("liste"));
            if (quarti.isNull())
                return;
            perRiga(quarti, pListe, [&](const Riga &q) {
                liste->nuova();
                liste->copiaPerPosizione(q.valori, 4);
                liste->salva();
            });
            quarti.close();
        });
        da.close();
    });
}
