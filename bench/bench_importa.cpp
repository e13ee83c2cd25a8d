// The merge of another archive and the text dump, each over the generated archive.
//
// "merge": the import window's start button in its add way of working merges the archive into a fresh
// copy of itself (every card added again; every premises, materials and publications row found in the
// target and listed in Doppi; every council of the history already followed), in one transaction. Beside
// it plain SQLite attaches the source and copies the cards with one INSERT ... SELECT; the registers and
// the history go row by row past a hash of the target's keys (one pass over the target's rows, then one
// over the source's, a row added joining the hash), each field compared as the program compares it (an
// empty value, Null or "", equal to an empty one).
//
// "text dump: written": the archive's dump written, each row stepping the progress window; beside it a
// plain writer of the same bytes (one SELECT per table). "text dump: read back": that dump (written
// untimed) read into tmp.mdb, each row stepping the progress window; beside it a plain reader with one
// INSERT prepared per table, binding each field. Each raw side must leave the same rows (or bytes) as
// the program's side, which the case checks over all six tables.
//
// The archives' text columns and indexes name the program's text collation, which plain SQLite lacks:
// the raw side registers a stand-in (ASCII letters without regard to case) so that it can write them.

#include "bench/bench.h"

#include "exchange/LogFR.h"
#include "platform/db/db.h"
#include "platform/db/native.h"
#include "platform/forms/forms.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "shell/Doppi.h"
#include "common/Globali.h"
#include "shell/Progresso.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <sqlite3.h>

#include <unistd.h>

namespace {

using bench::rawExec;

int nocase(void *, int n1, const void *a, int n2, const void *b)
{
    const int r = sqlite3_strnicmp(static_cast<const char *>(a), static_cast<const char *>(b), std::min(n1, n2));
    return r ? r : n1 - n2;
}

void standInCollation(sqlite3 *h)
{
    sqlite3_create_collation(h, "JETTEXT", SQLITE_UTF8, nullptr, nocase);
}

qint64 rawCount(const QString &archive, const char *table)
{
    sqlite3 *h = bench::openRaw(archive);
    standInCollation(h);
    const qint64 n = bench::rawCount(h, (QByteArray("SELECT count(*) FROM ") + table).constData());
    bench::closeRaw(h);
    return n;
}

void unloadWindows()
{
    LogFR::unload();
    Doppi::unload();
    Progresso::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- merge -------------------------------------------------------------------------------------------

// The target of a merge: a fresh copy of the archive; `lacking`: without every other row of the three
// registers and of the followed councils (their quarters kept), which the merge then brings back.
QString mergeTarget(const bench::Run &run, bool lacking)
{
    const QString copy = bench::freshCopy(run);
    if (lacking) {
        // Through the layer's connection: the council index is built on its text collation.
        db::Database d = db::openDatabase(copy);
        sqlite3 *h = db::NativeAccess::handle(d);
        rawExec(h, "BEGIN; DELETE FROM locali WHERE id % 2 = 0; DELETE FROM materiali WHERE id % 2 = 0;"
                   " DELETE FROM pubblicazioni WHERE id % 2 = 0; DELETE FROM testa WHERE id % 2 = 0;"
                   " DELETE FROM liste WHERE consiglio NOT IN (SELECT consiglio FROM testa); COMMIT");
        d.close();
    }
    return copy;
}

qint64 layerMerge(const bench::Run &run, bench::Stopwatch &sw, bool lacking)
{
    bench::prepareProgram();
    unloadWindows();
    Globali::PercorsoDB = mergeTarget(run, lacking);
    Globali::FileImporta = run.archive;
    Globali::TipoArchivio = 0;
    vb::MsgBoxScript::reset();
    vb::ModalScript::reset();
    LogFR &f = LogFR::instance();
    f.setCaption(QStringLiteral("File Nuve..."));
    f.Command1->setText(QStringLiteral("Aggiungi>>>"));
    f.Show();
    vb::ModalScript::push([](QWidget &w) { w.close(); });  // Doppi
    sw.measure([&] { f.Command1_Click(); });
    if (!vb::MsgBoxScript::log().isEmpty())
        throw VbError(QStringLiteral("merge: ") + vb::MsgBoxScript::log().first().prompt);
    unloadWindows();
    bench::agree(QStringLiteral("merge %1").arg(run.archive), true, bench::tablesOf(Globali::PercorsoDB));
    return rawCount(Globali::PercorsoDB, "schedap");
}

// The program's duplicate test of a register row: the fields of its criterion equal without regard to
// case, and an empty value (Null or the empty text) equal to an empty one. The key of a row under that
// test: its fields folded (ASCII letters, as the stand-in collation folds them), one after the other.
std::string registerKey(sqlite3_stmt *s, const std::vector<int> &columns)
{
    std::string k;
    for (int c : columns) {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(s, c));
        const int n = t ? sqlite3_column_bytes(s, c) : 0;
        for (int i = 0; i < n; ++i)
            k += char(t[i] >= 'A' && t[i] <= 'Z' ? t[i] + 32 : t[i]);
        k += '\x1f';
    }
    return k;
}

// Copies the rows of a register of the attached source that the target lacks under the duplicate test
// (rows added before count too), in council order: one pass over the target's rows into a hash of
// their keys, one over the source's. `added` gets the first column of each row copied.
void rawMergeRegister(sqlite3 *h, const char *table, const QByteArray &fields, const std::vector<int> &key,
                      std::vector<std::string> *added = nullptr)
{
    std::unordered_set<std::string> seen;
    const QByteArray read = "SELECT " + fields + " FROM main." + table;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(h, read.constData(), -1, &s, nullptr) != SQLITE_OK)
        throw VbError(QString::fromUtf8(sqlite3_errmsg(h)));
    while (sqlite3_step(s) == SQLITE_ROW)
        seen.insert(registerKey(s, key));
    sqlite3_finalize(s);
    const QByteArray source = "SELECT " + fields + " FROM src." + table + " ORDER BY consiglio COLLATE NOCASE";
    const int n = int(fields.count(',')) + 1;
    QByteArray insert = "INSERT INTO main." + QByteArray(table) + " (" + fields + ") VALUES (?";
    for (int i = 1; i < n; ++i)
        insert += ", ?";
    insert += ")";
    sqlite3_stmt *w = nullptr;
    if (sqlite3_prepare_v2(h, source.constData(), -1, &s, nullptr) != SQLITE_OK
        || sqlite3_prepare_v2(h, insert.constData(), -1, &w, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        throw VbError(QString::fromUtf8(sqlite3_errmsg(h)));
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
        if (!seen.insert(registerKey(s, key)).second)
            continue;
        for (int i = 0; i < n; ++i)
            sqlite3_bind_value(w, i + 1, sqlite3_column_value(s, i));
        if (sqlite3_step(w) != SQLITE_DONE) {
            sqlite3_finalize(s);
            sqlite3_finalize(w);
            throw VbError(QString::fromUtf8(sqlite3_errmsg(h)));
        }
        sqlite3_reset(w);
        if (added) {
            const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
            added->push_back(t ? std::string(t, size_t(sqlite3_column_bytes(s, 0))) : std::string());
        }
    }
    sqlite3_finalize(s);
    sqlite3_finalize(w);
}

qint64 rawMerge(const bench::Run &run, bench::Stopwatch &sw, bool lacking)
{
    const QString copy = mergeTarget(run, lacking);
    sqlite3 *h = bench::openRaw(copy);
    standInCollation(h);
    const QByteArray attach = "ATTACH DATABASE '" + QFile::encodeName(run.archive).replace("'", "''") + "' AS src";
    rawExec(h, attach.constData());
    const char *cards =
        "INSERT INTO schedap (tipo, cognome, nome, sesso, datan, annon, indirizzo, ncivic, appartamento, paese, cap,"
        " citta, cittaA, quartiere, tel, fax, email, occupazioneE, occupazione, provenienza, settore, livello,"
        " orientatore, istanze, dataing, osservazioni, consiglio, doppio)"
        " SELECT tipo, cognome, nome, sesso, datan, annon, indirizzo, ncivic, appartamento, paese, cap,"
        " citta, cittaA, quartiere, tel, fax, email, occupazioneE, occupazione, provenienza, settore, livello,"
        " orientatore, istanze, dataing, osservazioni, consiglio, doppio FROM src.schedap"
        " ORDER BY consiglio COLLATE NOCASE, cognome COLLATE NOCASE;";
    sw.measure([&] {
        rawExec(h, "BEGIN");
        rawExec(h, cards);
        rawMergeRegister(h, "locali",
                         "consiglio, indirizzo, paese, npaese, \"città\", quartiere, telefono, responsabile", {0, 1});
        rawMergeRegister(h, "materiali",
                         "consiglio, depliant, cassettea, video, cd_rom, libri, manifesti, volantini, bollettini,"
                         " altro, totale", {0});
        rawMergeRegister(h, "pubblicazioni",
                         "consiglio, nome, quartiere, paese, npaese, \"città\", tiratura, responsabile", {0, 1, 2});
        // The councils the target does not follow come with their quarters.
        std::vector<std::string> nuovi;
        rawMergeRegister(h, "testa", "consiglio, responsabile, note", {0}, &nuovi);
        rawExec(h, "CREATE TEMP TABLE nuovi (consiglio TEXT)");
        sqlite3_stmt *w = nullptr;
        sqlite3_prepare_v2(h, "INSERT INTO nuovi VALUES (?1)", -1, &w, nullptr);
        for (const std::string &c : nuovi) {
            sqlite3_bind_text(w, 1, c.data(), int(c.size()), SQLITE_STATIC);
            sqlite3_step(w);
            sqlite3_reset(w);
        }
        sqlite3_finalize(w);
        rawExec(h, "INSERT INTO liste (consiglio, data, numero, note) SELECT consiglio, data, numero, note FROM src.liste"
                   " WHERE consiglio IN (SELECT consiglio FROM nuovi);"
                   "DROP TABLE nuovi;"
                   "COMMIT;");
    });
    bench::closeRaw(h);
    bench::agree(QStringLiteral("merge %1").arg(run.archive), false, bench::tablesOf(copy));
    return rawCount(copy, "schedap");
}

// ---- text dump ---------------------------------------------------------------------------------------

QString dumpFile(const bench::Run &run)
{
    return run.scratch + QStringLiteral(".csv");
}

void prepareDump()
{
    bench::prepareProgram();
    unloadWindows();
    const QString model = vb::AppFile(QStringLiteral("model.mdp"));
    if (!QFile::exists(model))
        vb::FileCopy(QStringLiteral(NUVE_PROGRAM_DIR "/model.mdp"), model);
}

void writeDump(const bench::Run &run, const QString &dump)
{
    Progresso::instance().Show();
    Globali::esporta_testo(run.archive, dump);
    Progresso::unload();
}

// The cards the dump's last line counts.
qint64 cardsInDump(const QString &dump)
{
    QFile f(dump);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 2 || !f.seek(std::max<qint64>(0, f.size() - 4096)))
        throw VbError(QStringLiteral("text dump: cannot read ") + dump);
    const QByteArray tail = f.readAll();
    const QList<QByteArray> parts = tail.mid(tail.lastIndexOf('\x07')).split('\x08');
    const qsizetype i = parts.indexOf("schedap");
    if (!tail.contains("\x07MSysFineDump") || i < 0 || i + 2 >= parts.size())
        throw VbError(QStringLiteral("text dump: no last line in ") + dump);
    return parts[i + 2].toLongLong();
}

// Windows-1252's bytes 0x80-0x9F (the rest of its upper half is Latin-1).
struct RawDumpReaderTable {
    static const char16_t *low()
    {
        static constexpr char16_t t[32] = {
            0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D, 0x017D, 0x8F,
            0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178};
        return t;
    }
};

// The dump's bytes, for the two sides to agree on: its length and a sum over its bytes.
QString bytesOf(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw VbError(QStringLiteral("cannot read ") + file);
    const QByteArray b = f.readAll();
    quint64 sum = 0;
    for (qsizetype i = 0; i < b.size(); ++i)
        sum = sum * 31 + uchar(b[i]);
    return QStringLiteral("%1 bytes, sum %2").arg(b.size()).arg(sum);
}

qint64 layerDumpWrite(const bench::Run &run, bench::Stopwatch &sw)
{
    prepareDump();
    const QString dump = dumpFile(run);
    sw.measure([&] { writeDump(run, dump); });
    unloadWindows();
    bench::agree(QStringLiteral("dump written %1").arg(run.archive), true, bytesOf(dump));
    const qint64 cards = cardsInDump(dump);
    QFile::remove(dump);
    return cards;
}

// A plain writer of the same dump: one SELECT * prepared per table, every value's text written as it
// is stored (UTF-8 texts made Windows-1252, a memo's line breaks coded), into a work file that is
// flushed and renamed over the dump.
class RawDumpWriter
{
public:
    void write(sqlite3 *h, const QString &file)
    {
        const QString work = file + QStringLiteral(".work");
        FILE *out = std::fopen(QFile::encodeName(work).constData(), "wb");
        if (!out)
            throw VbError(QStringLiteral("cannot write ") + work);
        std::vector<char> buffer(1 << 20);
        std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
        QByteArrayList tables;
        {
            sqlite3_stmt *s = nullptr;
            sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'"
                                  " AND upper(substr(name, 1, 2)) <> 'MS' ORDER BY lower(name)", -1, &s, nullptr);
            while (sqlite3_step(s) == SQLITE_ROW)
                tables << QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
            sqlite3_finalize(s);
        }
        QByteArray last = "\x07MSysFineDump\x08";
        QByteArray line;
        for (const QByteArray &t : tables) {
            line = "\x07" + t + "\r\n";
            std::fwrite(line.constData(), 1, size_t(line.size()), out);
            sqlite3_stmt *s = nullptr;
            const QByteArray sql = "SELECT * FROM \"" + t + "\"";
            sqlite3_prepare_v2(h, sql.constData(), -1, &s, nullptr);
            const int n = sqlite3_column_count(s);
            qint64 rows = 0;
            while (sqlite3_step(s) == SQLITE_ROW) {
                ++rows;
                line.clear();
                for (int i = 0; i < n; ++i) {
                    switch (sqlite3_column_type(s, i)) {
                    case SQLITE_NULL:
                        break;
                    case SQLITE_INTEGER: {
                        char b[24];
                        const auto r = std::to_chars(b, b + sizeof b, sqlite3_column_int64(s, i));
                        line.append(b, r.ptr - b);
                        break;
                    }
                    case SQLITE_FLOAT: {
                        char b[32];
                        const auto r = std::to_chars(b, b + sizeof b, sqlite3_column_double(s, i));
                        line.append(b, r.ptr - b);
                        break;
                    }
                    default:
                        text(line, reinterpret_cast<const char *>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
                    }
                    line += '\x08';
                }
                line += "\r\n";
                std::fwrite(line.constData(), 1, size_t(line.size()), out);
            }
            sqlite3_finalize(s);
            last += t + '\x08' + QByteArray::number(n) + '\x08' + QByteArray::number(rows) + '\x08';
        }
        last += "\r\n";
        std::fwrite(last.constData(), 1, size_t(last.size()), out);
        if (std::fflush(out) != 0 || ::fsync(fileno(out)) != 0 || std::fclose(out) != 0)
            throw VbError(QStringLiteral("cannot write ") + work);
        if (::rename(QFile::encodeName(work).constData(), QFile::encodeName(file).constData()) != 0)
            throw VbError(QStringLiteral("cannot rename ") + work);
    }

private:
    // A stored text as the dump writes it: Windows-1252, CR LF as " " chr(1), a CR alone as " " chr(1)
    // chr(1), chr(1) as " " chr(1) chr(1) chr(1).
    static void text(QByteArray &out, const char *p, int n)
    {
        bool plain = true;
        for (int i = 0; i < n && plain; ++i)
            plain = uchar(p[i]) >= 0x20 || (p[i] != '\r' && p[i] != 1);
        for (int i = 0; i < n && plain; ++i)
            plain = uchar(p[i]) < 0x80;
        if (plain) {
            out.append(p, n);
            return;
        }
        const QString s = QString::fromUtf8(p, n);
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t c = s[i].unicode();
            if (c == u'\r') {
                out += " \x01";
                if (i + 1 < s.size() && s[i + 1] == u'\n')
                    ++i;
                else
                    out += '\x01';
            } else if (c == 1) {
                out += " \x01\x01\x01";
            } else if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
                out += char(c);
            } else {
                const char16_t *low = RawDumpReaderTable::low();
                int b = 0;
                for (int k = 0; k < 32 && !b; ++k)
                    if (low[k] == c)
                        b = 0x80 + k;
                out += b ? char(b) : '?';
            }
        }
    }
};

qint64 rawDumpWrite(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString dump = dumpFile(run);
    QFile::remove(dump);
    sw.measure([&] {
        sqlite3 *h = bench::openRaw(run.archive);
        standInCollation(h);
        try {
            RawDumpWriter().write(h, dump);
        } catch (...) {
            bench::closeRaw(h);
            throw;
        }
        bench::closeRaw(h);
    });
    bench::agree(QStringLiteral("dump written %1").arg(run.archive), false, bytesOf(dump));
    const qint64 cards = cardsInDump(dump);
    QFile::remove(dump);
    return cards;
}

qint64 layerDumpRead(const bench::Run &run, bench::Stopwatch &sw)
{
    prepareDump();
    const QString dump = dumpFile(run);
    writeDump(run, dump);
    bool read = false;
    sw.measure([&] {
        Progresso::instance().Show();
        read = Globali::importa_testo(dump);
        Progresso::unload();
    });
    unloadWindows();
    QFile::remove(dump);
    if (!read || !Globali::importa_testo_riepilogo.isEmpty())
        throw VbError(QStringLiteral("text dump: not read back ") + Globali::importa_testo_riepilogo);
    const QString tmp = vb::AppFile(QStringLiteral("tmp.mdb"));
    bench::agree(QStringLiteral("dump read %1").arg(run.archive), true, bench::tablesOf(tmp));
    return rawCount(tmp, "schedap");
}

// A plain reader of the same dump: the file read whole, one INSERT prepared per table with a parameter
// for every field but the key, each field bound as it stands (an empty one as Null, or as the empty
// text where the field takes it), the text of a Windows-1252 file made UTF-8 and the memo's line breaks
// turned back, all in one transaction; it stops at the dump's last line.
class RawDumpReader
{
public:
    explicit RawDumpReader(sqlite3 *h) : m_h(h) {}
    ~RawDumpReader() { sqlite3_finalize(m_insert); }

    void read(const QByteArray &file)
    {
        const char *p = file.constData();
        const char *end = p + file.size();
        m_utf8 = file.startsWith("\xEF\xBB\xBF");
        if (m_utf8)
            p += 3;
        rawExec(m_h, "BEGIN");
        while (p < end) {
            const char *eol = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
            if (!eol)
                eol = end;
            if (*p == '\x07') {
                if (eol - p > 12 && std::memcmp(p + 1, "MSysFineDump\x08", 13) == 0)
                    break;
                table(QByteArray(p + 1, eol - p - 1));
            } else {
                row(p, eol);
            }
            p = eol + 2;
        }
        sqlite3_finalize(m_insert);
        m_insert = nullptr;
        rawExec(m_h, "COMMIT");
    }

private:
    void table(const QByteArray &name)
    {
        sqlite3_finalize(m_insert);
        m_insert = nullptr;
        m_empty.clear();
        m_fields = 0;
        // The fields after the key, in their order, and which take the empty text.
        QByteArrayList cols;
        sqlite3_stmt *info = nullptr;
        sqlite3_prepare_v2(m_h, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", -1, &info, nullptr);
        sqlite3_bind_text(info, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(info) == SQLITE_ROW)
            cols << QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(info, 0)));
        sqlite3_finalize(info);
        if (cols.isEmpty())
            return;  // not a table of the model: its rows go by
        sqlite3_stmt *meta = nullptr;
        sqlite3_prepare_v2(m_h, "SELECT allowZeroLength FROM MSysFields WHERE tableName = ?1 AND fieldName = ?2",
                           -1, &meta, nullptr);
        QByteArray sql = "INSERT INTO \"" + name + "\" (";
        for (int i = 1; i < cols.size(); ++i) {
            sql += (i > 1 ? ", \"" : "\"") + cols[i] + "\"";
            sqlite3_bind_text(meta, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(meta, 2, cols[i].constData(), int(cols[i].size()), SQLITE_TRANSIENT);
            m_empty.push_back(sqlite3_step(meta) == SQLITE_ROW && sqlite3_column_int(meta, 0) != 0);
            sqlite3_reset(meta);
        }
        sqlite3_finalize(meta);
        sql += ") VALUES (";
        for (int i = 1; i < cols.size(); ++i)
            sql += i > 1 ? ", ?" : "?";
        sql += ")";
        if (sqlite3_prepare_v2(m_h, sql.constData(), -1, &m_insert, nullptr) != SQLITE_OK)
            throw VbError(QString::fromUtf8(sqlite3_errmsg(m_h)));
        m_fields = int(cols.size());
    }

    void row(const char *p, const char *eol)
    {
        if (!m_insert)
            return;
        int k = 0;
        m_texts.resize(size_t(m_fields));
        while (p < eol && k < m_fields) {
            const char *c = static_cast<const char *>(std::memchr(p, '\x08', size_t(eol - p)));
            if (!c)
                break;
            if (k > 0)
                bind(k, p, int(c - p));
            ++k;
            p = c + 1;
        }
        for (; k < m_fields; ++k)
            if (k > 0)
                sqlite3_bind_null(m_insert, k);
        if (sqlite3_step(m_insert) != SQLITE_DONE)
            throw VbError(QString::fromUtf8(sqlite3_errmsg(m_h)));
        sqlite3_reset(m_insert);
    }

    void bind(int k, const char *p, int n)
    {
        if (n == 0) {
            if (m_empty[size_t(k - 1)])
                sqlite3_bind_text(m_insert, k, "", 0, SQLITE_STATIC);
            else
                sqlite3_bind_null(m_insert, k);
            return;
        }
        bool plain = true;
        for (int i = 0; i < n && plain; ++i)
            plain = uchar(p[i]) != 1 && (m_utf8 || uchar(p[i]) < 0x80);
        if (plain) {
            sqlite3_bind_text(m_insert, k, p, n, SQLITE_STATIC);
            return;
        }
        QByteArray &t = m_texts[size_t(k)];
        t.clear();
        for (int i = 0; i < n; ++i) {
            const uchar c = uchar(p[i]);
            if (c == ' ' && i + 1 < n && p[i + 1] == 1) {
                int ones = 1;
                while (ones < 3 && i + 1 + ones < n && p[i + 1 + ones] == 1)
                    ++ones;
                t += ones == 1 ? "\r\n" : ones == 2 ? "\r" : "\x01";
                i += ones;
            } else if (c < 0x80 || m_utf8) {
                t += char(c);
            } else {
                t += QString(QChar(c >= 0xA0 ? char16_t(c) : RawDumpReaderTable::low()[c - 0x80])).toUtf8();
            }
        }
        sqlite3_bind_text(m_insert, k, t.constData(), int(t.size()), SQLITE_STATIC);
    }


    sqlite3 *m_h;
    sqlite3_stmt *m_insert = nullptr;
    int m_fields = 0;
    bool m_utf8 = false;
    std::vector<bool> m_empty;
    std::vector<QByteArray> m_texts;
};

qint64 rawDumpRead(const bench::Run &run, bench::Stopwatch &sw)
{
    prepareDump();
    const QString dump = dumpFile(run);
    writeDump(run, dump);
    unloadWindows();
    const QString copy = run.scratch;
    QFile::remove(copy);
    sw.measure([&] {
        vb::FileCopy(vb::AppFile(QStringLiteral("model.mdp")), copy);
        QFile in(dump);
        if (!in.open(QIODevice::ReadOnly))
            throw VbError(QStringLiteral("cannot read the dump"));
        const QByteArray text = in.readAll();
        sqlite3 *h = bench::openRaw(copy);
        standInCollation(h);
        try {
            const std::vector<QByteArray> indexes = bench::rawBuildBegin(h);
            RawDumpReader(h).read(text);
            bench::rawBuildEnd(h, indexes);
        } catch (...) {
            bench::closeRaw(h);
            throw;
        }
        bench::closeRaw(h);
    });
    QFile::remove(dump);
    bench::agree(QStringLiteral("dump read %1").arg(run.archive), false, bench::tablesOf(copy));
    return rawCount(copy, "schedap");
}

const bench::Registrar reg([] {
    for (int cards : bench::kArchiveSizes) {
        bench::add({QStringLiteral("merge: another archive into a copy of it"), cards,
                    [](const bench::Run &r, bench::Stopwatch &sw) { return layerMerge(r, sw, false); },
                    [](const bench::Run &r, bench::Stopwatch &sw) { return rawMerge(r, sw, false); }});
        bench::add({QStringLiteral("merge: into a copy lacking half its register rows"), cards,
                    [](const bench::Run &r, bench::Stopwatch &sw) { return layerMerge(r, sw, true); },
                    [](const bench::Run &r, bench::Stopwatch &sw) { return rawMerge(r, sw, true); }});
        bench::add({QStringLiteral("text dump: written"), cards, layerDumpWrite, rawDumpWrite});
        bench::add({QStringLiteral("text dump: read back"), cards, layerDumpRead, rawDumpRead});
    }
});

}  // namespace
