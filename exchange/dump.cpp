// The text dump of a whole archive: its writer, and its reader into a fresh copy of the model. The form
// of the file: dump.h.
#include "exchange/dump.h"

#include "exchange/perdite.h"
#include "platform/db/db.h"
#include "platform/db/transaction.h"
#include "platform/runtime/ansi.h"
#include "platform/runtime/error.h"
#include "platform/runtime/swapfile.h"
#include "platform/runtime/utf8.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "common/Lingue.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace exchange {

namespace {

constexpr char kTabella = 7;  // begins a table line
constexpr char kCampo = 8;    // closes every field of a row line
const QChar kUno(1);
const QString kACapo = QStringLiteral(" ") + kUno;  // a line break inside a value
const QByteArray kFine("MSysFineDump");            // the name the last line gives itself
const QByteArray kBom("\xEF\xBB\xBF");

QString traduci(const char *testo)
{
    return Lingue::traduci_testo(QString::fromUtf8(testo));
}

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

// Line breaks and chr(1) inside a text. A carriage return with its line feed becomes " " + chr(1), as
// every dump has always written it; a carriage return alone becomes " " + chr(1) + chr(1), and chr(1)
// itself " " + chr(1) + chr(1) + chr(1), so that a blank followed by chr(1) in the text comes back as it
// was. A line feed alone, as the program's own multi-line boxes store a line break, stays: the reader
// keeps it inside its value.
QString codificaTesto(const QString &valore)
{
    if (!valore.contains(u'\r') && !valore.contains(kUno))
        return valore;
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

// ---- Writer -------------------------------------------------------------------------------------------

// Raised while writing a dump in Windows-1252 when a text needs more: the dump starts again in UTF-8.
struct ServeUtf8
{
};

// "yyyy-MM-dd", written out directly: it is the text of most values of a dump.
void aggiungiData(QString &out, const QDate &d)
{
    int anno = d.year();
    if (anno < 0 || anno > 9999) {
        out += d.toString(Qt::ISODate);
        return;
    }
    const int mese = d.month(), giorno = d.day();
    const char b[10] = {char('0' + anno / 1000), char('0' + anno / 100 % 10), char('0' + anno / 10 % 10),
                        char('0' + anno % 10), '-', char('0' + mese / 10), char('0' + mese % 10), '-',
                        char('0' + giorno / 10), char('0' + giorno % 10)};
    out += QLatin1StringView(b, 10);
}

// The text of one value, the same whatever the user's regional settings.
QString testoCampo(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("-1") : QStringLiteral("0");
    case QMetaType::QDate: {
        QString out;
        aggiungiData(out, v.toDate());
        return out;
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        QString out;
        aggiungiData(out, dt.date());
        if (dt.time() != QTime(0, 0))
            out += dt.time().toString(QStringLiteral(" HH:mm:ss"));
        return out;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Int:
        return QString::number(v.toInt());
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toString();
    default:
        return codificaTesto(v.toString());
    }
}

// Numbers, dates and Booleans: values whose text is ASCII and never breaks the format.
bool scalare(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::QDate:
    case QMetaType::QDateTime:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void rifiutaValore(const QString &tabella, qint64 riga, const QVariant &id, const QString &campo,
                                const QString &motivo)
{
    QString dove = QString::number(riga);
    if (id.isValid() && !id.isNull())
        dove += QStringLiteral(" (id %1)").arg(id.toString());
    throw VbError(traduci("Esportazione annullata: nella tabella \"%1\", riga %2, il campo \"%3\" %4.")
                      .arg(tabella, dove, campo, motivo));
}

// Bytes of a stored text that the dump cannot copy as they stand: beyond ASCII (made Windows-1252, or
// checked as UTF-8), a carriage return and chr(1) (coded by codificaTesto), chr(8) (refused).
constexpr std::array<bool, 256> kByteDaGuardare = [] {
    std::array<bool, 256> t{};
    for (int c = 0x80; c < 0x100; ++c)
        t[size_t(c)] = true;
    t['\r'] = t[1] = t[size_t(kCampo)] = true;
    return t;
}();

// The dump's bytes, gathered and written a block at a time into the work file that is swapped in over
// the target at the end: an export that stops leaves the old file as it was.
class Uscita
{
public:
    Uscita(const QString &file, bool utf8) : m_swap(file, vb::SwapFile::Noted), m_file(m_swap.workPath()), m_utf8(utf8)
    {
        // As private as the file it replaces from its first byte: a dump of a 0600 file is never
        // readable by others on its way.
        m_swap.createWork();
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            nonScritto();
        m_buf.resize(size_t(kBlocco + 64 * 1024));
        if (utf8)
            byte(kBom.constData(), kBom.size());
    }

    // Appends the text; false, with nothing appended, when Windows-1252 has no byte for a character.
    bool testo(QStringView s)
    {
        if (m_utf8) {
            const QByteArray b = s.toUtf8();
            byte(b.constData(), b.size());
            return true;
        }
        const qsizetype inizio = m_len;
        char *o = spazio(s.size());
        for (const QChar c : s) {
            const char16_t u = c.unicode();
            if (u < 0x80) {
                *o++ = char(u);
                continue;
            }
            const int a = vb::AnsiCode(c);
            if (a < 0) {
                m_len = inizio;
                return false;
            }
            *o++ = char(a);
        }
        return true;
    }
    // Appends a stored text as the dump carries it (codificaTesto); false as testo.
    bool testoCodificato(const QString &s)
    {
        if (m_utf8 || s.contains(u'\r') || s.contains(kUno))
            return testo(codificaTesto(s));
        return testo(s);
    }
    // Appends a stored text's UTF-8 bytes as they stand, when they are what testoCodificato would write:
    // ASCII without a carriage return, chr(1) or chr(8), and, for the first field of a row, not beginning
    // with chr(7) or a line feed. False, with nothing appended, for any other text.
    bool testoSemplice(QByteArrayView b, bool primo)
    {
        const qsizetype n = b.size();
        if (primo && n > 0 && (b[0] == kTabella || b[0] == '\n'))
            return false;
        const auto *p = reinterpret_cast<const unsigned char *>(b.data());
        const qsizetype inizio = m_len;
        char *o = spazio(n);
        for (qsizetype i = 0; i < n; ++i) {
            if (kByteDaGuardare[p[i]]) {
                m_len = inizio;
                return false;
            }
            o[i] = char(p[i]);
        }
        return true;
    }
    // Appends the text of a value that is not a text (numbers, dates, Booleans), always ASCII.
    void valore(const QVariant &v)
    {
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
            intero(v.toLongLong());
            return;
        case QMetaType::Bool:
            v.toBool() ? byte("-1", 2) : byte("0", 1);
            return;
        default:
            testo(testoCampo(v));
        }
    }
    void intero(qint64 n)
    {
        char *o = spazio(24);
        m_len -= 24 - (std::to_chars(o, o + 24, n).ptr - o);
    }
    void byte(const char *b, qsizetype n) { std::memcpy(spazio(n), b, size_t(n)); }
    void carattere(char c) { *spazio(1) = c; }
    void fineRiga()
    {
        byte("\r\n", 2);
        if (m_len >= kBlocco)
            svuota();
    }
    void commit()
    {
        svuota();
        if (!m_file.flush())
            nonScritto();
        m_file.close();
        m_swap.commit();
    }

private:
    static constexpr qsizetype kBlocco = 1 << 20;

    // Room for n more bytes at the end of the block: where they go.
    char *spazio(qsizetype n)
    {
        if (m_len + n > qsizetype(m_buf.size()))
            m_buf.resize(size_t(std::max(m_len + n, 2 * qsizetype(m_buf.size()))));
        char *o = m_buf.data() + m_len;
        m_len += n;
        return o;
    }
    void svuota()
    {
        if (m_file.write(m_buf.data(), m_len) != m_len)
            nonScritto();
        m_len = 0;
    }
    [[noreturn]] void nonScritto()
    {
        const int e = errno;
        if (e == 0)
            vb::Raise(vb::ErrPathFileAccess);
        throw VbError(traduci("Impossibile scrivere il file %1: %2").arg(m_swap.target(), vb::SystemErrorText(e)),
                      vb::ErrPathFileAccess);
    }

    vb::SwapFile m_swap;  // declared first: the file is closed before an unfinished swap removes it
    QFile m_file;
    bool m_utf8;
    std::vector<char> m_buf;
    qsizetype m_len = 0;
};

// "dddd-dd-dd": the stored form of a date. Such a text is written as it stands, whether it reads as
// that date (written back in the same form) or not (written as the text it is).
bool formaData(QByteArrayView b)
{
    if (b.size() != 10 || b[4] != '-' || b[7] != '-')
        return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (b[i] < '0' || b[i] > '9')
            return false;
    return true;
}

// Writes a stored value straight from its stored form where that gives the text the value read by its
// field's type would give (testoCampo and the text's checks below): Null, a whole number within its
// field's range, a Boolean stored as a number, a date in its stored form, a plain ASCII text. False,
// with nothing written, for any other value, which is read through its field's type.
bool scriviDiretto(Uscita &out, const db::Statement::Cell &c, int tipo, bool primo)
{
    using Storage = db::Statement::Storage;
    switch (c.storage) {
    case Storage::Null:
        return true;
    case Storage::Integer:
        switch (tipo) {
        case db::dbBoolean:
            c.integer != 0 ? out.byte("-1", 2) : out.byte("0", 1);
            return true;
        case db::dbInteger:
            if (c.integer < -32768 || c.integer > 32767)
                return false;
            out.intero(c.integer);
            return true;
        case db::dbLong:
            if (c.integer < std::numeric_limits<qint32>::min() || c.integer > std::numeric_limits<qint32>::max())
                return false;
            out.intero(c.integer);
            return true;
        case db::dbText:
        case db::dbMemo:
            out.intero(c.integer);
            return true;
        default:
            return false;
        }
    case Storage::Text:
        if (tipo == db::dbText || tipo == db::dbMemo || (tipo == db::dbDate && formaData(c.utf8)))
            return out.testoSemplice(c.utf8, primo);
        return false;
    default:
        return false;
    }
}

// Writes the dump, in Windows-1252 or, with utf8, in UTF-8 after a byte-order mark; without utf8 a
// text the code page cannot carry raises ServeUtf8 before the file is swapped in.
void scrivi(const QString &archivio, const QString &file, bool utf8)
{
    db::Database d = db::openDatabase(archivio, true);
    db::ClosedOnExit chiudi(d);
    // One read transaction: one picture of the archive, whose file is locked and checked once.
    db::ReadTransaction lettura(d);
    Uscita out(file, utf8);

    struct Scritta {
        QString nome;
        int campi;
        qint64 righe;
    };
    std::vector<Scritta> scritte;
    for (const QString &tabella : tabelleArchivio(d)) {
        // A name holding a line break or chr(8) would break the table line or the last line.
        if (tabella.contains(u'\r') || tabella.contains(u'\n') || tabella.contains(QChar(kCampo)))
            throw VbError(traduci("Esportazione annullata: il nome della tabella \"%1\" contiene un a capo o il "
                                  "carattere di codice 8.")
                              .arg(tabella));
        out.carattere(kTabella);
        if (!out.testo(tabella))
            throw ServeUtf8{};
        out.fineRiga();

        const db::TableDef def = d.tableDef(tabella);
        const int campi = def.fieldCount();
        const bool conContatore = campi > 0 && def.field(0).autoIncrement;
        qint64 riga = 0;
        db::Statement righe(d, QStringLiteral("select * from ") + db::tableSource(tabella));
        const int colonne = righe.columnCount();
        std::vector<int> tipi(static_cast<size_t>(colonne));
        for (int i = 0; i < colonne; ++i)
            tipi[size_t(i)] = righe.columnDef(i).type;
        std::vector<db::Statement::Cell> celle(static_cast<size_t>(colonne));
        while (righe.next()) {
            ++riga;
            Globali::avanza_progresso();
            righe.cells(0, celle);
            for (int i = 0; i < colonne; ++i) {
                const db::Statement::Cell &c = celle[size_t(i)];
                if (scriviDiretto(out, c, tipi[size_t(i)], i == 0)) {
                    out.carattere(kCampo);
                    continue;
                }
                // Read as the field's type reads it (a value out of its field's range stops the export).
                const QVariant v = c.storage == db::Statement::Storage::Text
                                           && (tipi[size_t(i)] == db::dbText || tipi[size_t(i)] == db::dbMemo)
                                       ? QVariant(QString::fromUtf8(c.utf8))
                                       : righe.value(i);
                if (!v.isValid() || v.isNull() || scalare(v)) {
                    if (v.isValid() && !v.isNull())
                        out.valore(v);
                    out.carattere(kCampo);
                    continue;
                }
                const QString testo = v.toString();
                // The format has no escape: chr(8) would shift the fields of its row, and a first
                // field beginning with chr(7) or a line feed would read back as a table line or an
                // empty line.
                if (testo.contains(QChar(kCampo)))
                    rifiutaValore(tabella, riga, conContatore ? righe.value(0) : QVariant(), def.field(i).name,
                                  traduci("contiene il carattere di codice 8"));
                if (i == 0 && (testo.startsWith(QChar(kTabella)) || testo.startsWith(u'\n')))
                    rifiutaValore(tabella, riga, QVariant(), def.field(i).name,
                                  testo.startsWith(u'\n') ? traduci("comincia con un a capo")
                                                          : traduci("comincia con il carattere di codice 7"));
                // Windows-1252 would turn any other character into "?": such an archive is dumped in
                // UTF-8 instead.
                if (!out.testoCodificato(testo))
                    throw ServeUtf8{};
                out.carattere(kCampo);
            }
            out.fineRiga();
        }
        scritte.push_back({tabella, campi, riga});
    }

    out.carattere(kTabella);
    out.testo(QString::fromLatin1(kFine));
    out.carattere(kCampo);
    for (const Scritta &s : scritte) {
        out.testo(s.nome);
        out.carattere(kCampo);
        out.testo(QString::number(s.campi));
        out.carattere(kCampo);
        out.testo(QString::number(s.righe));
        out.carattere(kCampo);
    }
    out.fineRiga();
    out.commit();
}

// ---- Reader -------------------------------------------------------------------------------------------

// True when the bytes are UTF-8 throughout (no overlong forms, no surrogates, nothing past U+10FFFF);
// `alti` tells whether any byte lies above 127.
bool utf8Valido(const char *testo, qsizetype n, bool &alti) { return vb::isWellFormedUtf8(testo, n, &alti); }

// "yyyy-MM-dd" at b, as the writer puts a date; an invalid date for anything else.
QDate dataIso(const char *b)
{
    const auto cifre = [&](int da, int n) {
        int v = 0;
        for (int i = da; i < da + n; ++i) {
            if (b[i] < '0' || b[i] > '9')
                return -1;
            v = v * 10 + (b[i] - '0');
        }
        return v;
    };
    if (b[4] != '-' || b[7] != '-')
        return QDate();
    const int anno = cifre(0, 4), mese = cifre(5, 2), giorno = cifre(8, 2);
    if (anno < 0 || mese < 0 || giorno < 0)
        return QDate();
    return QDate(anno, mese, giorno);
}

// The length of the line end at position i (CR LF 2, CR or LF 1); 0 when none stands there.
inline int fineRiga(const char *p, qsizetype i, qsizetype n)
{
    if (p[i] == '\r')
        return i + 1 < n && p[i + 1] == '\n' ? 2 : 1;
    return p[i] == '\n' ? 1 : 0;
}

// The first line end at or after i; n when none.
qsizetype prossimaFine(const char *p, qsizetype i, qsizetype n)
{
    for (; i < n; ++i)
        if (p[i] == '\r' || p[i] == '\n')
            return i;
    return n;
}

// Why a dump is refused whole.
[[noreturn]] void incompleto(const QString &file, const QString &perche)
{
    throw VbError(traduci("Il file \"%1\" è incompleto: %2. Nessun dato è stato aggiunto.").arg(file, perche));
}

[[noreturn]] void nonValido(const QString &file, const QString &perche)
{
    throw VbError(traduci("Il file \"%1\" non si può leggere: %2. Nessun dato è stato aggiunto.").arg(file, perche));
}

[[noreturn]] void nonInForma(const QString &file, qint64 riga, const QString &perche)
{
    throw VbError(traduci("Il file \"%1\" non è un dump nella forma di questo programma: alla riga %2 %3. Forse è "
                          "stato aperto e salvato di nuovo da un altro programma, come un foglio di calcolo. "
                          "Nessun dato è stato aggiunto.")
                      .arg(file)
                      .arg(riga)
                      .arg(perche));
}

// Where in the file a refusal happened, and why.
QString doveNelFile(qint64 rigaFile, const QString &campo, const QString &perche)
{
    if (campo.isEmpty())
        return traduci("il primo alla riga %1 del file: %2").arg(rigaFile).arg(perche);
    return traduci("il primo alla riga %1 del file, campo \"%2\": %3").arg(rigaFile).arg(campo, perche);
}

class Lettura
{
public:
    Lettura(const QString &file, db::Database &d, const ChiediTabelle &chiedi)
        : m_nome(file), m_d(d), m_file(file), m_chiedi(chiedi)
    {
    }

    bool leggi(QString &riepilogo);

private:
    struct Voce {  // a table as the last line tells it
        QString nome;
        int campi = 0;
        qint64 righe = 0;
    };
    struct Sezione {  // a table as the file holds it
        QString nome;
        qsizetype inizio = 0;  // its table line
        qint64 righe = 0;    // its row lines
        qint64 entrate = 0;  // the rows stored
        // rows with more fields than the section's rows (a value holding chr(8)), stored as the old
        // program stored them: the line of each in the file, and its fields
        std::vector<std::pair<qint64, qsizetype>> lunghe;
        int campi = 0;  // the fields of its rows
    };
    struct Pezzo {
        qsizetype inizio;
        qsizetype lung;
    };

    void carica();
    void codifica();
    void leggiFine();
    int campiDedotti(qsizetype inizio, int modello) const;
    void apriSezione(qsizetype &pos);
    void leggiRiga(qsizetype &pos);
    void salvaRiga(qsizetype inizioRiga, qsizetype coda, bool lunga);
    void lunga(qsizetype inizioRiga);
    QString testo(qsizetype inizio, qsizetype lung) const;
    bool testoSemplice(const char *b, qsizetype lung) const;
    qint64 rigaDi(qsizetype pos) const;

    const QString m_nome;
    db::Database &m_d;
    QFile m_file;
    const ChiediTabelle &m_chiedi;
    // rigaDi's last answer, from which it counts on: the places it is asked for mostly come in order
    mutable qsizetype m_rigaPos = 0;
    mutable qint64 m_riga = 1;
    QByteArray m_copia;  // the file's bytes when they are not mapped, or made over into UTF-8
    const char *m_p = nullptr;
    qsizetype m_n = 0;
    bool m_utf8 = false;
    bool m_righeLf = false;  // the first line ends in a line feed alone

    bool m_conFine = false;     // the file ends in the last line
    bool m_fineGuasta = false;  // its last line names itself but cannot be read
    qsizetype m_inizioFine = -1;
    std::vector<Voce> m_voci;
    QHash<QString, size_t> m_vociPerNome;  // m_voci by name

    QStringList m_tabelle;  // the model's tables
    std::vector<Sezione> m_sezioni;
    QHash<QString, size_t> m_sezioniPerNome;  // m_sezioni by name folded to one letter case
    std::vector<Perdite> m_perdite;
    std::unique_ptr<db::Inserter> m_righe;  // the current table; none while a missing table's rows go by
    std::vector<db::FieldDef> m_campi;
    int m_primoCampo = 0;         // 1 when position 0 is the counter `id`, which the table assigns itself
    int m_campiRiga = -1;         // the fields of each row of the section; -1: a row is a line
    std::vector<Pezzo> m_pezzi;
};

void Lettura::carica()
{
    if (!m_file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(m_nome))
            vb::Raise(vb::ErrFileNotFound);
        vb::Raise(m_file.error() == QFileDevice::PermissionsError ? vb::ErrPermissionDenied : vb::ErrPathFileAccess);
    }
    const qint64 n = m_file.size();
    if (n == 0)
        return;
    if (uchar *m = m_file.map(0, n)) {
        m_p = reinterpret_cast<const char *>(m);
        m_n = n;
        return;
    }
    m_copia = m_file.readAll();
    if (m_copia.size() != n)
        vb::Raise(vb::ErrPathFileAccess);
    m_p = m_copia.constData();
    m_n = m_copia.size();
}

// UTF-8 after its byte-order mark, or valid UTF-8 throughout with letters beyond ASCII; UTF-16 (with its
// mark, or a first chr(7) of two bytes) made over into UTF-8; otherwise Windows-1252.
void Lettura::codifica()
{
    const auto inizia = [&](const char *segno, qsizetype lung) {
        return m_n >= lung && std::memcmp(m_p, segno, size_t(lung)) == 0;
    };
    if (inizia(kBom.constData(), 3)) {
        m_p += 3;
        m_n -= 3;
        m_utf8 = true;
        bool alti = false;
        if (utf8Valido(m_p, m_n, alti))
            return;
        // a copy cut short may end inside a character
        if (m_n > 0 && m_p[m_n - 1] != '\n' && m_p[m_n - 1] != '\r')
            incompleto(m_nome, traduci("la sua ultima riga è troncata"));
        throw VbError(traduci("Il file \"%1\" dichiara la codifica UTF-8 ma contiene byte non validi in questa "
                              "codifica. Nessun dato è stato aggiunto.")
                          .arg(m_nome));
    }
    std::optional<QStringDecoder::Encoding> utf16;
    qsizetype segno = 0;
    if (inizia("\xFF\xFE", 2)) {
        utf16 = QStringDecoder::Utf16LE;
        segno = 2;
    } else if (inizia("\xFE\xFF", 2)) {
        utf16 = QStringDecoder::Utf16BE;
        segno = 2;
    } else if (inizia("\x07\x00", 2)) {
        utf16 = QStringDecoder::Utf16LE;
    } else if (inizia("\x00\x07", 2)) {
        utf16 = QStringDecoder::Utf16BE;
    }
    if (utf16) {
        if ((m_n - segno) % 2 != 0)
            incompleto(m_nome, traduci("il file è in UTF-16 e il suo ultimo carattere è troncato"));
        QStringDecoder decoder(*utf16, QStringDecoder::Flag::Stateless);
        const QString s = decoder(QByteArrayView(m_p + segno, m_n - segno));
        if (decoder.hasError())
            throw VbError(traduci("Il file \"%1\" è in UTF-16 ma contiene caratteri non validi in questa codifica. "
                                  "Nessun dato è stato aggiunto.")
                              .arg(m_nome));
        m_copia = s.toUtf8();
        m_p = m_copia.constData();
        m_n = m_copia.size();
        m_utf8 = true;
        return;
    }
    bool alti = false;
    m_utf8 = utf8Valido(m_p, m_n, alti) && alti;
}

// The last line, when the file has it: the tables with their fields and rows.
void Lettura::leggiFine()
{
    // Empty lines after it, as an editor may add, are no more lines of the dump.
    qsizetype fine = m_n;
    while (fine > 0 && (m_p[fine - 1] == '\n' || m_p[fine - 1] == '\r'))
        --fine;
    qsizetype inizio = fine;
    while (inizio > 0 && m_p[inizio - 1] != '\r' && m_p[inizio - 1] != '\n')
        --inizio;
    const QByteArrayView riga(m_p + inizio, fine - inizio);
    if (!riga.startsWith(kTabella + kFine))
        return;
    m_inizioFine = inizio;
    const QList<QByteArrayView> parti = [&] {
        QList<QByteArrayView> out;
        qsizetype a = 1;
        for (qsizetype i = 1; i < riga.size(); ++i)
            if (riga[i] == kCampo) {
                out << riga.sliced(a, i - a);
                a = i + 1;
            }
        out << riga.sliced(a);
        return out;
    }();
    // "MSysFineDump", then name, fields and rows of every table, then the empty text after the last chr(8)
    if (parti.size() < 2 || parti[0] != kFine || !parti.back().isEmpty() || (parti.size() - 2) % 3 != 0) {
        m_fineGuasta = true;
        return;
    }
    for (qsizetype i = 1; i + 3 <= parti.size() - 1; i += 3) {
        Voce v;
        v.nome = testo(parti[i].data() - m_p, parti[i].size());
        bool ok1 = false, ok2 = false;
        v.campi = parti[i + 1].toByteArray().toInt(&ok1);
        v.righe = parti[i + 2].toByteArray().toLongLong(&ok2);
        if (!ok1 || !ok2 || v.campi < 0 || v.righe < 0 || v.nome.isEmpty()) {
            m_fineGuasta = true;
            m_voci.clear();
            m_vociPerNome.clear();
            return;
        }
        m_vociPerNome.insert(v.nome, m_voci.size());
        m_voci.push_back(v);
    }
    m_conFine = true;
}

// The number of fields of every row of a section of a dump without its last line (the old program's).
// Every row has the same number of fields and ends with chr(8) at the end of a line; a line break inside
// a value stays in the value, so a row may take several lines. The number is the first that divides the
// section's lines into such rows, tried in this order: the most fields a line holds, then the fields of
// the lines that could make the first row, or the fields of the model's table (`modello`, -1 without
// one). Only that of the model may make the whole section one row of many lines: other rows of different
// lengths would add up by chance. A line holding more fields than the rows, and at least those of the
// model's table, is a row of its own (a value holding chr(8)), never joined to the next line. The
// section ends at the next line beginning with chr(7). When no number fits the file's last section
// whole, its last row may have been cut short, which the reading then finds. -1 when no number fits
// (rows of different lengths): each line is then a row.
int Lettura::campiDedotti(qsizetype inizio, int modello) const
{
    std::vector<std::uint32_t> righe;  // per line: its chr(8) count, times 2, plus 1 when it ends with chr(8)
    int massimo = 0;
    qsizetype pos = inizio;
    while (pos < m_n && pos != m_inizioFine && m_p[pos] != kTabella) {
        const qsizetype fine = prossimaFine(m_p, pos, m_n);
        const int conta = int(std::min<qsizetype>(std::count(m_p + pos, m_p + fine, kCampo), 1 << 20));
        massimo = std::max(massimo, conta);
        righe.push_back(std::uint32_t(conta) * 2 + (fine > pos && m_p[fine - 1] == kCampo));
        pos = fine < m_n ? fine + fineRiga(m_p, fine, m_n) : m_n;
    }
    if (righe.empty())
        return 0;
    if (massimo == 0)
        return -1;
    const bool ultima = pos >= m_n || pos == m_inizioFine;
    // With `lunghe`, a line of more fields than a row, and no fewer than the model's table has, is a
    // row of its own (a value holding chr(8)), which never takes in another line. Without `dopoCampo`,
    // a row goes on into the next line only from a line ending inside a value (a line break in it);
    // with it, also from a line ending in chr(8) (a value beginning with a line break).
    const auto prova = [&](int campi, bool taglio, bool lunghe, bool dopoCampo) {
        qint64 somma = 0;
        qint64 gruppi = 0;
        for (const std::uint32_t r : righe) {
            const qint64 n = r >> 1;
            if (lunghe && n > campi && n >= modello) {
                if (somma != 0)
                    return false;
                ++gruppi;
                continue;
            }
            somma += n;
            if (somma > campi)
                return false;
            if (somma == campi) {
                if (!(r & 1))
                    return false;
                somma = 0;
                ++gruppi;
            } else if ((r & 1) && !dopoCampo) {
                return false;
            }
        }
        if (somma != 0 && !taglio)
            return false;
        return gruppi + (somma != 0) > 1 || campi == massimo || campi == modello;
    };
    std::vector<int> candidati{massimo, modello};
    qint64 somma = 0;
    for (size_t i = 0; i < righe.size() && i < 64 && somma <= (1 << 20); ++i) {
        somma += righe[i] >> 1;
        if (righe[i] & 1)
            candidati.push_back(int(somma));
    }
    std::sort(candidati.begin(), candidati.end());
    candidati.erase(std::unique(candidati.begin(), candidati.end()), candidati.end());
    // Rows that fit the section whole, each going on into the next line only where a value holds a
    // line break; then lines of more fields standing alone; then rows going on after a chr(8) too
    // (which, tried earlier, would join the rows after a value holding chr(8) to them). Then, in the
    // file's last section, the same with its last row cut short.
    for (const bool taglio : {false, ultima}) {
        for (const int campi : candidati)
            if (campi >= massimo && prova(campi, taglio, false, false))
                return campi;
        if (modello > 0)
            for (const int campi : candidati)
                if (campi > 0 && campi < massimo && prova(campi, taglio, true, false))
                    return campi;
        for (const int campi : candidati)
            if (campi >= massimo && prova(campi, taglio, false, true))
                return campi;
    }
    return -1;
}

// A value's text: a line break inside it, of whatever style, is the line feed the writer wrote.
QString Lettura::testo(qsizetype inizio, qsizetype lung) const
{
    const char *s = m_p + inizio;
    QByteArray normale;
    if (lung > 0 && std::memchr(s, '\r', size_t(lung))) {
        normale = QByteArray(s, lung);
        normale.replace("\r\n", "\n");
        normale.replace('\r', '\n');
        s = normale.constData();
        lung = normale.size();
    }
    if (m_utf8)
        return QString::fromUtf8(s, lung);
    QString out = QString::fromLatin1(s, lung);
    for (qsizetype i = 0; i < lung; ++i)
        if (uchar(s[i]) >= 0x80 && uchar(s[i]) < 0xA0)
            out[i] = vb::AnsiChar(uchar(s[i]));
    return out;
}

// Whether a value's bytes are its text as stored: UTF-8 (or ASCII in a Windows-1252 file), without a
// line break or chr(1) to turn back.
bool Lettura::testoSemplice(const char *b, qsizetype lung) const
{
    for (qsizetype i = 0; i < lung; ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c == '\r' || c == 1 || (c >= 0x80 && !m_utf8))
            return false;
    }
    return true;
}

qint64 Lettura::rigaDi(qsizetype pos) const
{
    if (pos < m_rigaPos) {
        m_rigaPos = 0;
        m_riga = 1;
    }
    qint64 riga = m_riga;
    for (qsizetype i = m_rigaPos; i < pos; ++i)
        if (m_p[i] == '\n' || (m_p[i] == '\r' && (i + 1 >= m_n || m_p[i + 1] != '\n')))
            ++riga;
    m_rigaPos = pos;
    m_riga = riga;
    return riga;
}

// A table line: the section that follows goes into the model's table of that name.
void Lettura::apriSezione(qsizetype &pos)
{
    const qsizetype fine = prossimaFine(m_p, pos, m_n);
    const QString nome = testo(pos + 1, fine - pos - 1);
    const qsizetype riga = pos;
    pos = fine < m_n ? fine + fineRiga(m_p, fine, m_n) : m_n;
    Globali::avanza_progresso();
    // The last line of a dump with more lines after it: two dumps joined, or one written over another.
    if (QByteArrayView(m_p + riga + 1, fine - riga - 1).startsWith(kFine + kCampo))
        incompleto(m_nome, traduci("dopo l'ultima riga del dump, alla riga %1, il file continua").arg(rigaDi(riga)));

    m_righe.reset();
    m_campi.clear();
    m_primoCampo = 0;
    // Every dump, the old program's too, holds each table once: a section met again (two dumps joined,
    // a section pasted twice) would bring its rows in twice.
    if (const auto prima = m_sezioniPerNome.constFind(nome.toCaseFolded()); prima != m_sezioniPerNome.cend())
        nonValido(m_nome, traduci("la tabella \"%1\" vi compare due volte, alle righe %2 e %3")
                              .arg(nome)
                              .arg(rigaDi(m_sezioni[*prima].inizio))
                              .arg(rigaDi(riga)));
    m_sezioniPerNome.insert(nome.toCaseFolded(), m_sezioni.size());
    m_sezioni.push_back(Sezione{nome, riga});
    m_perdite.push_back(Perdite{nome});

    QString trovata;
    for (const QString &t : m_tabelle)
        if (t.compare(nome, Qt::CaseInsensitive) == 0)
            trovata = t;
    if (trovata.isEmpty()) {
        // A spreadsheet that saved the dump again puts its separators after the name, or quotes around it.
        QString pulito = nome;
        while (!pulito.isEmpty() && QStringLiteral(",;\t\"").contains(pulito.back()))
            pulito.chop(1);
        if (pulito.startsWith(u'"'))
            pulito.remove(0, 1);
        for (const QString &t : m_tabelle)
            if (pulito != nome && t.compare(pulito, Qt::CaseInsensitive) == 0)
                nonInForma(m_nome, rigaDi(riga),
                           traduci("il nome della tabella \"%1\" è seguito da separatori o virgolette").arg(pulito));
    }

    if (trovata.isEmpty()) {
        m_perdite.back().assente = true;
    } else {
        m_righe = std::make_unique<db::Inserter>(m_d, trovata);
        m_primoCampo = m_righe->fieldCount() > 0 && m_righe->field(0).autoIncrement ? 1 : 0;
        for (int i = 0; i < m_righe->fieldCount(); ++i)
            m_campi.push_back(m_righe->field(i));
    }

    if (m_conFine) {
        const auto v = m_vociPerNome.constFind(nome);
        if (v == m_vociPerNome.cend())
            incompleto(m_nome, traduci("la tabella \"%1\" non è tra quelle elencate nell'ultima riga").arg(nome));
        m_campiRiga = m_voci[*v].campi;
    } else {
        m_campiRiga = campiDedotti(pos, m_righe ? int(m_campi.size()) : -1);
    }
    m_sezioni.back().campi = m_campiRiga >= 0 ? m_campiRiga : int(m_campi.size());
    // Every row of an old dump's section longer than its table (each card, or the only one, holding
    // chr(8)): the rows are as long as the table, and each longer one is named.
    if (!m_conFine && m_righe && m_sezioni.back().campi > int(m_campi.size()))
        m_sezioni.back().campi = int(m_campi.size());
}

// A row line, or a row of as many fields as the section's rows have, across line breaks inside its
// values.
void Lettura::leggiRiga(qsizetype &pos)
{
    Globali::avanza_progresso();
    Sezione &s = m_sezioni.back();
    ++s.righe;
    const qsizetype inizio = pos;
    if (m_p[pos] == '"' && m_primoCampo == 1)
        nonInForma(m_nome, rigaDi(pos), traduci("la riga comincia con le virgolette"));
    m_pezzi.clear();
    qsizetype coda = 0;  // characters after the last field
    bool lunga = false;  // more fields on its one line than the section's rows have
    if (m_campiRiga >= 0) {
        const qsizetype fineLinea = prossimaFine(m_p, pos, m_n);
        for (int k = 0; k < m_campiRiga; ++k) {
            const void *c = std::memchr(m_p + pos, kCampo, size_t(m_n - pos));
            if (!c || (m_inizioFine >= 0 && static_cast<const char *>(c) >= m_p + m_inizioFine))
                incompleto(m_nome, traduci("l'ultima riga della tabella \"%1\" è troncata").arg(s.nome));
            const qsizetype q = static_cast<const char *>(c) - m_p;
            m_pezzi.push_back({pos, q - pos});
            pos = q + 1;
        }
        const qsizetype fine = prossimaFine(m_p, pos, m_n);
        coda = fine - pos;
        // A line that holds its row's fields and more is a row of its own: it never takes in the next.
        if (fine == fineLinea && coda > 0 && std::memchr(m_p + pos, kCampo, size_t(coda))) {
            lunga = true;
            for (qsizetype i = pos; i < fine; ++i)
                if (m_p[i] == kCampo) {
                    m_pezzi.push_back({pos, i - pos});
                    pos = i + 1;
                }
            coda = fine - pos;
        }
        pos = fine < m_n ? fine + fineRiga(m_p, fine, m_n) : m_n;
    } else {
        // A line of its own: it ends at a carriage return, as the old program wrote and read it, and
        // a line feed alone stays in it; in a file whose lines end in a line feed alone, there.
        qsizetype fine = pos;
        if (m_righeLf) {
            const void *c = std::memchr(m_p + pos, '\n', size_t(m_n - pos));
            fine = c ? static_cast<const char *>(c) - m_p : m_n;
        } else {
            const void *c = std::memchr(m_p + pos, '\r', size_t(m_n - pos));
            fine = c ? static_cast<const char *>(c) - m_p : m_n;
        }
        qsizetype fineTesto = fine;
        if (m_righeLf && fineTesto > pos && m_p[fineTesto - 1] == '\r')
            --fineTesto;
        qsizetype a = pos;
        for (qsizetype i = pos; i < fineTesto; ++i)
            if (m_p[i] == kCampo) {
                m_pezzi.push_back({a, i - a});
                a = i + 1;
            }
        coda = fineTesto - a;
        pos = fine < m_n ? fine + fineRiga(m_p, fine, m_n) : m_n;
    }
    // A row of an old dump with more fields than its table, however many rows of the section are as long.
    if (!m_conFine && m_righe && m_pezzi.size() > m_campi.size())
        lunga = true;
    salvaRiga(inizio, coda, lunga);
}

// A row with more fields than its section's rows: a value of it held chr(8), which the format cannot
// carry, and which field each piece belongs to cannot be told. It is stored as the old program stored
// it (its pieces fill the fields in order, those beyond the last field are counted as lost), and the
// summary names its line and its fields, for the user to check it.
void Lettura::lunga(qsizetype inizioRiga)
{
    m_sezioni.back().lunghe.emplace_back(rigaDi(inizioRiga), qsizetype(m_pezzi.size()));
}

void Lettura::salvaRiga(qsizetype inizioRiga, qsizetype coda, bool lunga)
{
    Perdite &p = m_perdite.back();
    const auto annota = [&](const QString &campo, const QString &perche) {
        if (p.primoRifiuto.isEmpty())
            p.rifiuto(doveNelFile(rigaDi(inizioRiga), campo, perche));
    };
    if (!m_righe) {
        ++p.righeSaltate;
        return;
    }
    if (lunga)
        this->lunga(inizioRiga);
    db::Inserter &righe = *m_righe;
    righe.clear();
    for (int k = 0; k < int(m_pezzi.size()); ++k) {
        if (k < m_primoCampo)
            continue;
        const Pezzo &pz = m_pezzi[size_t(k)];
        if (k >= int(m_campi.size())) {
            if (pz.lung > 0) {
                ++p.valoriRifiutati;
                annota(QStringLiteral("#%1").arg(k), traduci("la tabella non ha questo campo"));
            }
            continue;
        }
        const db::FieldDef &f = m_campi[size_t(k)];
        const bool eTesto = f.type == db::dbText || f.type == db::dbMemo;
        if (pz.lung == 0) {
            // An empty value: Null, or the empty text where the field takes it.
            if (eTesto && f.allowZeroLength)
                righe.setText(k, QByteArrayView("", 0));
            continue;
        }
        try {
            const char *b = m_p + pz.inizio;
            QVariant v;
            if (eTesto && testoSemplice(b, pz.lung)) {
                // a text the file holds as it is stored: its bytes go in as they stand
                righe.setText(k, QByteArrayView(b, pz.lung));
                continue;
            }
            if (eTesto) {
                v = decodificaTesto(testo(pz.inizio, pz.lung));
            } else if ((f.type == db::dbLong || f.type == db::dbInteger || f.type == db::dbBoolean) && pz.lung <= 9
                       && std::all_of(b + (b[0] == '-' && pz.lung > 1), b + pz.lung,
                                      [](char c) { return c >= '0' && c <= '9'; })) {
                // a whole number as the writer puts it, read here at once (the same value, far quicker)
                int n = 0;
                std::from_chars(b, b + pz.lung, n);
                righe.setWhole(k, n);
                continue;
            } else if (f.type == db::dbDate && pz.lung == 10 && dataIso(b).isValid()) {
                // a date as the writer puts it, which is how the field stores it
                righe.setText(k, QByteArrayView(b, pz.lung));
                continue;
            } else {
                v = testo(pz.inizio, pz.lung);
            }
            righe.setValue(k, v);
        } catch (const VbError &e) {
            if (!exchange::rifiuto(e))
                throw;  // not the field's refusal: a failure of the disk or the file stops the reading
            ++p.valoriRifiutati;
            annota(f.name, e.description());
        }
    }
    if (coda > 0) {
        // characters after the last chr(8) belong to no field
        ++p.valoriRifiutati;
        annota(QStringLiteral("#%1").arg(m_pezzi.size()), traduci("testo dopo l'ultimo campo"));
    }
    try {
        righe.write();
        ++m_sezioni.back().entrate;
    } catch (const VbError &e) {
        if (!exchange::rifiuto(e))
            throw;
        ++p.righeRifiutate;
        annota(QString(), e.description());
    }
}

bool Lettura::leggi(QString &riepilogo)
{
    riepilogo.clear();
    carica();
    if (m_n == 0)
        return false;
    codifica();
    if (m_n == 0)
        return false;
    if (m_p[0] != kTabella) {
        if (m_p[0] == '"' && m_n > 1 && m_p[1] == kTabella)
            nonInForma(m_nome, 1, traduci("la riga della tabella comincia con le virgolette"));
        return false;
    }
    // A copy cut short ends inside a line.
    if (m_p[m_n - 1] != '\n' && m_p[m_n - 1] != '\r')
        incompleto(m_nome, traduci("la sua ultima riga è troncata"));
    qsizetype primaFine = prossimaFine(m_p, 0, m_n);
    if (m_n - primaFine >= 3 && std::memcmp(m_p + primaFine, "\r\r\n", 3) == 0) {
        // CR CR LF: a copy made by a tool that put a CR before every LF of a file that had CR LF already.
        QByteArray righe = QByteArray(m_p, m_n).replace("\r\r\n", "\r\n");
        m_copia = std::move(righe);
        m_p = m_copia.constData();
        m_n = m_copia.size();
        primaFine = prossimaFine(m_p, 0, m_n);
    }
    m_righeLf = m_p[primaFine] == '\n';
    leggiFine();
    m_tabelle = tabelleArchivio(m_d);

    db::WriteTransaction scrittura(m_d);
    qsizetype pos = 0;
    while (pos < m_n && pos != m_inizioFine) {
        if (m_p[pos] == kTabella)
            apriSezione(pos);
        else if (fineRiga(m_p, pos, m_n))
            return false;  // an empty line: the rows read so far are rolled back
        else
            leggiRiga(pos);
    }
    m_righe.reset();

    // Every table of the model has its section, and the sections are those the last line lists.
    QStringList perche;
    if (m_fineGuasta)
        perche << traduci("la sua ultima riga non si può leggere");
    const auto sezione = [&](const QString &t) -> const Sezione * {
        const auto i = m_sezioniPerNome.constFind(t.toCaseFolded());
        return i == m_sezioniPerNome.cend() ? nullptr : &m_sezioni[*i];
    };
    QStringList mancanti;
    QSet<QString> contate;
    for (const Voce &v : m_voci)
        if (!sezione(v.nome) && !contate.contains(v.nome)) {
            contate.insert(v.nome);
            mancanti << v.nome;
        }
    // Without the last line, a table of the model that has no section cannot be told from a dump cut
    // short at a line end: the user, who knows where the file comes from, is asked. With it, the dump
    // holds just the tables it lists (those of the archive it came from).
    QStringList senzaSezione;
    if (!m_conFine)
        for (const QString &t : m_tabelle)
            if (!sezione(t))
                senzaSezione << t;
    if (!mancanti.isEmpty())
        perche << traduci("mancano le tabelle \"%1\"").arg(mancanti.join(QStringLiteral("\", \"")));
    for (const Voce &v : m_voci)
        if (const auto i = m_sezioniPerNome.constFind(v.nome.toCaseFolded()); i != m_sezioniPerNome.cend()) {
            const Sezione &s = m_sezioni[*i];
            if (s.nome == v.nome && s.righe != v.righe)
                perche << traduci("la tabella \"%1\" ha %2 righe, e l'ultima riga del file ne indica %3")
                              .arg(s.nome)
                              .arg(s.righe)
                              .arg(v.righe);
        }
    if (!perche.isEmpty()) {
        if (!senzaSezione.isEmpty())
            perche << traduci("mancano le tabelle \"%1\"").arg(senzaSezione.join(QStringLiteral("\", \"")));
        incompleto(m_nome, perche.join(QStringLiteral("; ")));
    }
    if (!senzaSezione.isEmpty() && !(m_chiedi && m_chiedi(senzaSezione)))
        throw DumpNonLetto{};

    scrittura.commit();
    riepilogo = exchange::riepilogo(m_perdite);
    const auto aggiungi = [&](const QString &nota) {
        riepilogo = riepilogo.isEmpty() ? nota : riepilogo + QStringLiteral("\n\n") + nota;
    };
    for (const Sezione &s : m_sezioni) {
        if (s.lunghe.empty())
            continue;
        QStringList righe;
        for (const auto &[riga, campi] : s.lunghe)
            righe << traduci("riga %1 (%2 campi)").arg(riga).arg(campi);
        aggiungi(traduci("Tabella \"%1\": righe con più campi delle altre (%2), forse per un valore che contiene il "
                         "carattere di codice 8; sono state aggiunte come le leggeva il programma precedente, con i "
                         "valori nell'ordine in cui si trovano e i campi in più persi; controllarle: %3.")
                     .arg(s.nome)
                     .arg(s.campi)
                     .arg(righe.join(QStringLiteral(", "))));
    }
    if (!senzaSezione.isEmpty())
        aggiungi(traduci("Il file non ha le tabelle \"%1\": non sono state lette.")
                     .arg(senzaSezione.join(QStringLiteral("\", \""))));
    if (!m_conFine) {
        QStringList righe;
        for (const Sezione &s : m_sezioni)
            righe << QStringLiteral("%1 %2").arg(s.nome).arg(s.entrate);
        aggiungi(traduci("Il file non termina con la riga che ne conferma la completezza (come i file del "
                         "programma precedente): controllare che siano arrivate tutte le righe. Righe "
                         "lette per tabella: %1.")
                     .arg(righe.join(QStringLiteral(", "))));
    }
    return true;
}

} // namespace

void scriviDump(const QString &archivio, const QString &file)
{
    try {
        scrivi(archivio, file, false);
    } catch (const ServeUtf8 &) {
        scrivi(archivio, file, true);
    }
}

bool leggiDump(const QString &file, db::Database &d, QString &riepilogo, const ChiediTabelle &chiedi)
{
    Lettura lettura(file, d, chiedi);
    return lettura.leggi(riepilogo);
}

}  // namespace exchange
