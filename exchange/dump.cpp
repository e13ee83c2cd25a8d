// The text dump of a whole archive: its writer, its reader into the scratch archive tmp.mdb, and the
// progress step both use.
//
// The file: for each table a line of chr(7) and the table's name, then one line per row with every
// field's text followed by chr(8); Windows-1252, CR LF after every line, the last included. An archive
// holding a character Windows-1252 cannot carry is written in UTF-8 after a byte-order mark. A file whose
// lines end in a line feed alone is read as well. Line breaks and chr(1) inside a text: see codificaTesto.
#include "shell/Globali.h"

#include "exchange/perdite.h"
#include "platform/runtime/ansi.h"
#include "platform/db/db.h"
#include "platform/runtime/files.h"
#include "platform/runtime/vb.h"
#include "platform/forms/forms_util.h"
#include "shell/Lingue.h"
#include "shell/Progresso.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <vector>

namespace Globali {

namespace {

using exchange::Perdite;

const QChar kTabella(7);  // begins a table line
const QChar kCampo(8);    // closes every field of a row line
const QChar kUno(1);
const QString kACapo = QStringLiteral(" ") + kUno;  // a line break inside a value

// The engine's own tables and the layer's field table ("MSys...") are never part of a dump.
bool tabellaDiSistema(const QString &nome)
{
    return vb::UCase(vb::Left(nome, 2)) == QLatin1String("MS");
}

QStringList tabelleArchivio(const db::Database &d)
{
    QStringList out;
    for (const QString &nome : d.tableNames())
        if (!tabellaDiSistema(nome))
            out << nome;
    return out;
}

// A table opened by its stored name, never by text pasted into SQL.
db::Recordset apriTabella(db::Database &d, const QString &nome)
{
    return d.openRecordset(db::tableSource(nome));
}

bool contatoreInTesta(const db::Recordset &rs)
{
    return rs.fieldCount() > 0 && rs.fieldDef(0).autoIncrement;
}

// Line breaks and chr(1) inside a text. A carriage return with its line feed becomes " " + chr(1), as
// every dump has always written it; a carriage return alone becomes " " + chr(1) + chr(1), and chr(1)
// itself " " + chr(1) + chr(1) + chr(1), so that a blank followed by chr(1) in the text comes back as it
// was. A line feed alone, as the program's own multi-line boxes store a line break, stays: the reader
// keeps it inside its line.
QString codificaTesto(const QString &valore)
{
    QString out;
    out.reserve(valore.size() + 8);
    for (qsizetype i = 0; i < valore.size(); ++i) {
        const QChar c = valore[i];
        if (c == u'\r') {
            out += kACapo;
            if (i + 1 < valore.size() && valore[i + 1] == u'\n')
                ++i;
            else
                out += kUno;
        } else if (c == kUno) {
            out += kACapo;
            out += kUno;
            out += kUno;
        } else {
            out += c;
        }
    }
    return out;
}

// The reverse of codificaTesto.
QString decodificaTesto(const QString &pezzo)
{
    if (!pezzo.contains(kUno))
        return pezzo;
    QString out;
    out.reserve(pezzo.size());
    for (qsizetype i = 0; i < pezzo.size(); ++i) {
        if (pezzo[i] == u' ' && i + 1 < pezzo.size() && pezzo[i + 1] == kUno) {
            i += 1;
            int altri = 0;
            while (altri < 2 && i + 1 < pezzo.size() && pezzo[i + 1] == kUno) {
                ++altri;
                ++i;
            }
            out += altri == 0 ? QStringLiteral("\r\n") : altri == 1 ? QStringLiteral("\r") : QString(kUno);
        } else {
            out += pezzo[i];
        }
    }
    return out;
}

const QByteArray kBom("\xEF\xBB\xBF");

// How the dump's lines end: at a carriage return (with or without a line feed after it), as the program
// writes them; or at a line feed alone when the file's first line ends so (a dump passed through a tool
// that writes line feeds only).
vb::AnsiReader::LineEnds fineRighe(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return vb::AnsiReader::LineEnds::CarriageReturn;  // the reader reports the failure
    for (;;) {
        const QByteArray pezzo = f.read(1 << 16);
        if (pezzo.isEmpty())
            return vb::AnsiReader::LineEnds::CarriageReturn;
        for (const char c : pezzo) {
            if (c == '\r')
                return vb::AnsiReader::LineEnds::CarriageReturn;
            if (c == '\n')
                return vb::AnsiReader::LineEnds::LineFeed;
        }
    }
}

// True when the file's last line has its line end: a copy cut short ends inside a line.
bool fileIntero(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || f.size() == 0)
        return true;  // the reader reports what is wrong with it
    if (!f.seek(f.size() - 1))
        return false;
    const QByteArray ultimo = f.read(1);
    return ultimo == "\n" || ultimo == "\r";
}

// The lines of a dump, in either of its encodings and line-end styles. With line feeds as line ends a
// line feed may also stand inside a value: a row line goes on until it holds a field for every field of
// its table and ends with chr(8). A shorter row (a dump of an older archive) ends where the next line
// starts a table, ends the file, or would give the row more fields than the table has.
class LettoreDump
{
public:
    explicit LettoreDump(const QString &file, vb::AnsiReader::LineEnds fine)
        : m_in(file, fine), m_soloLf(fine == vb::AnsiReader::LineEnds::LineFeed)
    {
    }

    // The next line (for a row: the whole row) and the file line it starts at.
    bool leggi(QString &linea, int campi, int &rigaFile)
    {
        if (!fisica(linea))
            return false;
        rigaFile = m_righe;
        if (!m_soloLf || linea.startsWith(kTabella))
            return true;
        qsizetype n = linea.count(kCampo);
        for (;;) {
            if (linea.endsWith(kCampo) && n >= campi)
                return true;
            QString dopo;
            if (!fisica(dopo))
                return true;
            if (linea.endsWith(kCampo) && (dopo.startsWith(kTabella) || n + dopo.count(kCampo) > campi)) {
                m_dopo = dopo;
                m_haDopo = true;
                --m_righe;
                return true;
            }
            linea += u'\n';
            linea += dopo;
            n += dopo.count(kCampo);
        }
    }

private:
    bool fisica(QString &linea)
    {
        if (m_haDopo) {
            m_haDopo = false;
            linea = m_dopo;
            ++m_righe;
            return true;
        }
        QByteArray bytes;
        if (!m_in.readBytes(bytes))
            return false;
        if (m_righe == 0 && bytes.startsWith(kBom)) {
            m_utf8 = true;
            bytes.remove(0, kBom.size());
        }
        ++m_righe;
        linea = m_utf8 ? QString::fromUtf8(bytes) : vb::FromAnsi(bytes);
        return true;
    }

    vb::AnsiReader m_in;
    bool m_soloLf;
    bool m_utf8 = false;
    int m_righe = 0;
    QString m_dopo;
    bool m_haDopo = false;
};

// Raised while writing a dump in Windows-1252 when a value needs more: the dump starts again in UTF-8.
struct ServeUtf8
{
};

QString testoData(const QDateTime &dt)
{
    if (dt.time() == QTime(0, 0))
        return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The text of one value, the same whatever the user's regional settings.
QString testoCampo(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("-1") : QStringLiteral("0");
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QDateTime:
        return testoData(v.toDateTime());
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toString();
    default:
        return codificaTesto(v.toString());
    }
}

[[noreturn]] void rifiutaValore(const QString &tabella, int riga, const QVariant &id, const QString &campo,
                                const QString &motivo)
{
    QString dove = QString::number(riga);
    if (id.isValid() && !id.isNull())
        dove += QStringLiteral(" (id %1)").arg(id.toString());
    throw VbError(Lingue::traduci_testo(QStringLiteral(
                      "Esportazione annullata: nella tabella \"%1\", riga %2, il campo \"%3\" %4."))
                      .arg(tabella, dove, campo, motivo));
}

// Where in the file a refusal happened, and why.
QString doveNelFile(int rigaFile, const QString &campo, const QString &perche)
{
    if (campo.isEmpty())
        return Lingue::traduci_testo(QStringLiteral("il primo alla riga %1 del file: %2")).arg(rigaFile).arg(perche);
    return Lingue::traduci_testo(QStringLiteral("il primo alla riga %1 del file, campo \"%2\": %3"))
        .arg(rigaFile)
        .arg(campo, perche);
}

// Closes the database on every way out; rolls back what the reader did not commit.
struct Chiusura
{
    db::Database &d;
    bool inTransazione = false;
    ~Chiusura()
    {
        if (inTransazione)
            tryStep([&] { d.rollback(); });
        tryStep([&] { d.close(); });
    }
};

} // namespace

void avanza_progresso()
{
    Progresso &p = Progresso::instance();
    // The bar and the count move at every step; the window repaints and yields at most every 50 ms,
    // so that the rows do not wait on the screen.
    const bool ora = p.cadenza.due();
    for (QWidget *w : {static_cast<QWidget *>(p.Vai), static_cast<QWidget *>(p.Label1)})
        if (w->updatesEnabled() != ora)
            w->setUpdatesEnabled(ora);
    if (p.Vai->value() + 1 > p.Vai->maximum())
        p.Vai->setValue(0);
    p.Vai->setValue(p.Vai->value() + 1);
    p.Label1->setText(vb::CStrNum(vb::Val(p.Label1->text()) + 1) + QStringLiteral(" - Progress"));
    if (!ora)
        return;
    p.Label1->repaint();
    vb::DoEvents();
}

namespace {

// Writes the dump, in Windows-1252 or, with utf8, in UTF-8 after a byte-order mark; without utf8 a
// value the code page cannot carry raises ServeUtf8 before the file is swapped in.
void scriviDump(const QString &archivio, const QString &file, bool utf8)
{
    // The dump is written beside the file and swapped in at the end: an export that stops leaves the
    // old file as it was.
    vb::AnsiWriter out(file);
    db::Database d = db::openDatabase(archivio, true);
    Chiusura chiudi{d};
    // One read transaction: the archive is not locked and checked anew for every row read.
    d.beginTrans();
    chiudi.inTransazione = true;

    bool primaRiga = true;
    const auto scrivi = [&](const QString &linea) {
        if (!utf8) {
            out.writeLine(linea);
        } else {
            out.writeBytesLine(primaRiga ? kBom + linea.toUtf8() : linea.toUtf8());
        }
        primaRiga = false;
    };

    for (const QString &tabella : tabelleArchivio(d)) {
        scrivi(kTabella + tabella);
        db::Recordset rs = apriTabella(d, tabella);
        const int campi = rs.fieldCount();
        const bool conContatore = contatoreInTesta(rs);
        QStringList nomi;
        for (int i = 0; i < campi; ++i)
            nomi << rs.fieldName(i);
        int riga = 0;
        while (!rs.eof()) {
            ++riga;
            avanza_progresso();
            QString linea;
            QVariant id;
            for (int i = 0; i < campi; ++i) {
                QVariant v;
                QString testo;
                // A value that cannot be read is written as empty text; the export goes on.
                tryStep([&] {
                    v = rs.value(i);
                    testo = testoCampo(v);
                });
                if (i == 0 && conContatore)
                    id = v;
                // The format has no escape: such a value would shift the fields of its row, or turn
                // the row into a table line when read back.
                if (testo.contains(kCampo))
                    rifiutaValore(tabella, riga, id, nomi[i],
                                  Lingue::traduci_testo(QStringLiteral("contiene il carattere di codice 8")));
                // Windows-1252 would turn any other character into "?": such an archive is dumped in
                // UTF-8 instead.
                if (!utf8 && !std::all_of(testo.begin(), testo.end(), [](QChar c) { return vb::isAnsi(c); }))
                    throw ServeUtf8{};
                if (i == 0 && testo.startsWith(kTabella))
                    rifiutaValore(tabella, riga, id, nomi[i],
                                  Lingue::traduci_testo(QStringLiteral("comincia con il carattere di codice 7")));
                linea += testo;
                linea += kCampo;
            }
            scrivi(linea);
            rs.moveNext();
        }
        rs.close();
    }
    out.commit();
}

} // namespace

void esporta_testo(const QString &archivio, const QString &file)
{
    // Swapping the dump in over the archive itself would wipe it.
    if (vb::SameFile(archivio, file))
        throw VbError(Lingue::traduci_testo(QStringLiteral("Il file scelto è l'archivio stesso: %1")).arg(file));
    try {
        scriviDump(archivio, file, false);
    } catch (const ServeUtf8 &) {
        scriviDump(archivio, file, true);
    }
}

bool importa_testo(const QString &file)
{
    importa_testo_riepilogo.clear();
    const QString tmp = vb::AppFile(QStringLiteral("tmp.mdb"));
    vb::FileCopy(vb::AppFile(QStringLiteral("model.mdp")), tmp);
    db::Database d = db::openDatabase(tmp);
    Chiusura chiudi{d};
    // A copy cut short would be merged in part: its missing tables and fields would go unnoticed.
    if (!fileIntero(file))
        throw VbError(Lingue::traduci_testo(QStringLiteral(
                          "Il file \"%1\" è incompleto: la sua ultima riga è troncata. Nessun dato è stato aggiunto."))
                          .arg(file));
    LettoreDump in(file, fineRighe(file));
    const QStringList tabelle = tabelleArchivio(d);

    d.beginTrans();
    chiudi.inTransazione = true;

    std::vector<Perdite> perdite;
    db::Recordset rs;          // the current table; Nothing while a missing table's rows go by
    int primoCampo = 0;        // 1 when position 0 is the counter `id`, which the table assigns itself
    QStringList nomi;
    int rigaFile = 0;
    QString linea;
    while (in.leggi(linea, rs.isNull() ? 0 : int(nomi.size()), rigaFile)) {
        avanza_progresso();
        if (linea.isEmpty() || (rigaFile == 1 && linea[0] != kTabella))
            return false;  // the rows read so far are rolled back

        if (linea[0] == kTabella) {
            if (!rs.isNull())
                rs.close();
            rs = db::Recordset();
            nomi.clear();
            const QString nome = linea.mid(1);
            perdite.push_back(Perdite{nome});
            QString trovata;
            for (const QString &t : tabelle)
                if (t.compare(nome, Qt::CaseInsensitive) == 0)
                    trovata = t;
            if (trovata.isEmpty()) {
                perdite.back().assente = true;
                continue;
            }
            rs = apriTabella(d, trovata);
            primoCampo = contatoreInTesta(rs) ? 1 : 0;
            for (int i = 0; i < rs.fieldCount(); ++i)
                nomi << rs.fieldName(i);
            continue;
        }

        Perdite &p = perdite.back();
        if (rs.isNull()) {
            ++p.righeSaltate;
            continue;
        }
        rs.addNew();
        qsizetype inizio = 0;
        for (int k = 0;; ++k) {
            const qsizetype fine = linea.indexOf(kCampo, inizio);
            if (fine < 0) {
                // characters after the last chr(8) belong to no field
                if (inizio < linea.size()) {
                    ++p.valoriRifiutati;
                    p.rifiuto(doveNelFile(rigaFile, QStringLiteral("#%1").arg(k),
                                          Lingue::traduci_testo(QStringLiteral("testo dopo l'ultimo campo"))));
                }
                break;
            }
            const QString pezzo = linea.mid(inizio, fine - inizio);
            inizio = fine + 1;
            if (k < primoCampo)
                continue;
            if (k >= nomi.size()) {
                if (!pezzo.isEmpty()) {
                    ++p.valoriRifiutati;
                    p.rifiuto(doveNelFile(rigaFile, QStringLiteral("#%1").arg(k),
                                          Lingue::traduci_testo(QStringLiteral("la tabella non ha questo campo"))));
                }
                continue;
            }
            const db::FieldDef &f = rs.fieldDef(k);
            const bool testo = f.type == db::dbText || f.type == db::dbMemo;
            if (pezzo.isEmpty()) {
                // An empty value: Null, or the empty text where the field takes it.
                if (testo && f.allowZeroLength)
                    rs.setValue(k, QStringLiteral(""));
                continue;
            }
            try {
                QVariant v = pezzo;
                if (testo) {
                    v = decodificaTesto(pezzo);
                } else if (f.type == db::dbDate && pezzo.size() == 10) {
                    // A date as the writer puts it, read here at once (the same value, far quicker)
                    const QDate data = QDate::fromString(pezzo, Qt::ISODate);
                    if (data.isValid())
                        v = data;
                }
                rs.setValue(k, v);
            } catch (const VbError &e) {
                ++p.valoriRifiutati;
                p.rifiuto(doveNelFile(rigaFile, nomi[k], e.description()));
            }
        }
        try {
            rs.update();
        } catch (const VbError &e) {
            tryStep([&] { rs.cancelUpdate(); });
            ++p.righeRifiutate;
            p.rifiuto(doveNelFile(rigaFile, QString(), e.description()));
        }
    }
    if (!rs.isNull())
        rs.close();
    d.commitTrans();
    chiudi.inTransazione = false;
    importa_testo_riepilogo = exchange::riepilogo(perdite);
    return true;
}

} // namespace Globali
