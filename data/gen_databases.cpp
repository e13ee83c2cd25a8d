// Writes the databases the program ships: the empty model archive, the base language database and the
// template of the data-transfer sheet.
//   nuve_gen <program folder> <countries file>
// Each file is built beside its final name and swapped in, so a failed run leaves the old one.
#include "platform/db/db.h"
#include "platform/db/native.h"
#include "platform/runtime/files.h"
#include "platform/xlsx/xlsx.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <cstdio>
#include <sqlite3.h>

using namespace db;

namespace {

struct Col
{
    const char *name;
    int type;
    int size;
};

TableDef makeTable(const char *name, std::initializer_list<Col> cols)
{
    TableDef t{QString::fromUtf8(name)};
    FieldDef id = createField(QStringLiteral("id"), dbLong);
    id.autoIncrement = true;
    t.appendField(id);
    for (const Col &c : cols) {
        FieldDef f = createField(QString::fromUtf8(c.name), c.type, c.size);
        if (c.type == dbText || c.type == dbMemo)
            f.allowZeroLength = true;
        t.appendField(f);
    }
    return t;
}

void writeModel(const QString &path)
{
    Database d = createDatabase(path, QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
    // The order of the fields is fixed for good: copies between archives go by position.
    d.appendTableDef(makeTable("schedap", {
        {"tipo", dbLong, 4}, {"cognome", dbText, 50}, {"nome", dbText, 50}, {"sesso", dbText, 10},
        {"datan", dbDate, 8}, {"annon", dbLong, 4}, {"indirizzo", dbText, 100}, {"ncivic", dbText, 10},
        {"appartamento", dbText, 20}, {"paese", dbLong, 4}, {"cap", dbText, 10}, {"citta", dbText, 50},
        {"cittaA", dbText, 50}, {"quartiere", dbText, 50}, {"tel", dbText, 40}, {"fax", dbText, 40},
        {"email", dbText, 100}, {"occupazioneE", dbText, 100}, {"occupazione", dbLong, 4},
        {"provenienza", dbLong, 4}, {"settore", dbLong, 4}, {"livello", dbLong, 4},
        {"orientatore", dbText, 50}, {"istanze", dbLong, 4}, {"dataing", dbDate, 8},
        {"osservazioni", dbMemo, 0}, {"consiglio", dbText, 100}, {"doppio", dbBoolean, 1},
    }));
    d.appendTableDef(makeTable("locali", {
        {"consiglio", dbText, 100}, {"paese", dbText, 50}, {"npaese", dbLong, 4},
        {"città", dbText, 50}, {"quartiere", dbText, 50}, {"indirizzo", dbText, 100},
        {"telefono", dbText, 30}, {"responsabile", dbText, 50},
    }));
    d.appendTableDef(makeTable("materiali", {
        {"consiglio", dbText, 100}, {"depliant", dbLong, 4}, {"cassettea", dbLong, 4},
        {"video", dbLong, 4}, {"cd_rom", dbLong, 4}, {"libri", dbLong, 4}, {"manifesti", dbLong, 4},
        {"volantini", dbLong, 4}, {"bollettini", dbLong, 4}, {"altro", dbLong, 4}, {"totale", dbLong, 4},
    }));
    d.appendTableDef(makeTable("pubblicazioni", {
        {"consiglio", dbText, 100}, {"paese", dbText, 50}, {"npaese", dbLong, 4},
        {"città", dbText, 50}, {"quartiere", dbText, 50}, {"nome", dbText, 100},
        {"tiratura", dbDouble, 8}, {"responsabile", dbText, 50},
    }));
    d.appendTableDef(makeTable("testa", {
        {"consiglio", dbText, 100}, {"responsabile", dbText, 50}, {"note", dbText, 255},
    }));
    d.appendTableDef(makeTable("liste", {
        {"consiglio", dbText, 100}, {"data", dbDate, 8}, {"numero", dbLong, 4}, {"note", dbText, 255},
    }));
    for (const char *t : {"schedap", "locali", "materiali", "pubblicazioni", "testa", "liste"})
        d.createIndex(QString::fromUtf8(t), QStringLiteral("idx_%1_consiglio").arg(QString::fromUtf8(t)),
                      {QStringLiteral("consiglio")});
    // The structure census counts, per level 3 to 7, the structure cards entered by a date in each
    // category: this index answers those queries without reading the cards (but for the two by sex: a
    // text field would tie the index to the program's text order, which plain SQLite tools lack). It
    // holds only structure cards with an entry date, so that the list's filters (unless they ask for
    // the kind and an entry date together) never read the cards through it in place of the table.
    const char *censimento =
        "CREATE INDEX idx_schedap_censimento ON schedap (livello, tipo, dataing, annon, provenienza, "
        "occupazione, settore) WHERE tipo = 1 AND dataing IS NOT NULL";
    if (sqlite3_exec(db::NativeAccess::handle(d), censimento, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw VbError(QString::fromUtf8(sqlite3_errmsg(db::NativeAccess::handle(d))));
    d.close();
}

void writeLanguage(const QString &path, const QStringList &countries)
{
    Database d = createDatabase(path, QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
    TableDef lingua{QStringLiteral("lingua")};
    for (const Col &c : {Col{"Italiano", dbMemo, 0}, Col{"Traduzione", dbMemo, 0}, Col{"cerca", dbText, 30}}) {
        FieldDef f = createField(QString::fromUtf8(c.name), c.type, c.size);
        f.allowZeroLength = true;
        lingua.appendField(f);
    }
    d.appendTableDef(lingua);

    TableDef paesi{QStringLiteral("paesi")};
    paesi.appendField(createField(QStringLiteral("codigo"), dbLong));
    for (const char *n : {"pais", "Italiano"}) {
        FieldDef f = createField(QString::fromUtf8(n), dbText, 100);
        f.allowZeroLength = true;
        paesi.appendField(f);
    }
    d.appendTableDef(paesi);

    db::NativeAccess::beginTrans(d);
    Recordset rs = d.openRecordset(QStringLiteral("paesi"));
    int codigo = 0;
    for (const QString &name : countries) {
        rs.addNew();
        rs.setValue(0, ++codigo);
        rs.setValue(1, name);
        rs.setValue(2, name);
        rs.update();
    }
    rs.close();
    db::NativeAccess::commitTrans(d);
    d.close();
}

// The data-transfer sheet's template "tempnuve.mod": on its first (active) sheet row 2 names the card
// fields, "tipo" first and the surname (which ends the cards of a filled sheet) second, row 3 their
// captions, row 1 is left for the legends of the codes; the second sheet lists the countries by code.
void writeTemplate(const QString &path, const QStringList &countries)
{
    static const char *const fields[][2] = {
        {"tipo", "Tipo"}, {"cognome", "Cognome"}, {"nome", "Nome"}, {"sesso", "Sesso"},
        {"datan", "Data di nascita"}, {"annon", "Anno di nascita"}, {"indirizzo", "Indirizzo"},
        {"ncivic", "N. civico"}, {"appartamento", "Appartamento"}, {"paese", "Paese"}, {"cap", "CAP"},
        {"citta", "Città"}, {"cittaA", "Città attuale"}, {"quartiere", "Quartiere"}, {"tel", "Telefono"},
        {"fax", "Fax"}, {"email", "E-mail"}, {"occupazioneE", "Occupazione (descrizione)"},
        {"occupazione", "Occupazione"}, {"provenienza", "Provenienza"}, {"settore", "Settore"},
        {"livello", "Livello"}, {"orientatore", "Orientatore"}, {"istanze", "Istanze"},
        {"dataing", "Data di ingresso"}, {"osservazioni", "Osservazioni"}, {"consiglio", "Consiglio"},
    };
    const int n = int(std::size(fields));
    xl::Workbook book(2);
    xl::Worksheet &dati = book.worksheet(0);
    book.renameWorksheet(dati, QStringLiteral("Schede"));
    for (int j = 1; j <= n; ++j) {
        dati.setValue(2, j, QString::fromUtf8(fields[j - 1][0]));
        dati.setValue(3, j, QString::fromUtf8(fields[j - 1][1]));
    }
    dati.range(1, 1, 1, n).setWrapText(true).setVerticalAlignment(xl::VAlign::Top).setFontSize(8);
    dati.range(2, 1, 2, n).setFontColor(16).setItalic(); // 16: grey
    dati.range(3, 1, 3, n).setBold().setFill(15).setBorders();
    dati.range(1, 1, 3, n).setColumnWidth(14);
    dati.freezePanes(3, 0);

    xl::Worksheet &paesi = book.worksheet(1);
    book.renameWorksheet(paesi, QStringLiteral("Paesi"));
    paesi.setValue(1, 1, QStringLiteral("Codice"));
    paesi.setValue(1, 2, QStringLiteral("Paese"));
    paesi.range(1, 1, 1, 2).setBold().setFill(15);
    for (int k = 1; k <= countries.size(); ++k) {
        paesi.setValue(k + 1, 1, k);
        paesi.setValue(k + 1, 2, countries[k - 1]);
    }
    paesi.range(QStringLiteral("A:A")).setColumnWidth(8);
    paesi.range(QStringLiteral("B:B")).setColumnWidth(30);
    book.setActiveSheet(0);
    book.saveAs(path);
}

void build(const QString &target, const std::function<void(const QString &)> &writer)
{
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    writer(part);
    QFile::remove(target);
    if (!QFile::rename(part, target))
        throw VbError(QStringLiteral("Impossibile scrivere %1").arg(target));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: nuve_gen <program folder> <countries file>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    try {
        QFile in(QString::fromLocal8Bit(argv[2]));
        if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
            throw VbError(QStringLiteral("cannot read %1").arg(in.fileName()));
        QStringList countries;
        QTextStream ts(&in);
        ts.setEncoding(QStringConverter::Utf8);
        while (!ts.atEnd()) {
            const QString line = ts.readLine().trimmed();
            if (!line.isEmpty())
                countries << line;
        }
        QDir().mkpath(dir + QStringLiteral("/lingua"));
        build(dir + QStringLiteral("/model.mdp"), writeModel);
        build(dir + QStringLiteral("/lingua/italiano.mdb"),
              [&](const QString &p) { writeLanguage(p, countries); });
        build(dir + QStringLiteral("/tempnuve.mod"), [&](const QString &p) { writeTemplate(p, countries); });
    } catch (const VbError &e) {
        std::fprintf(stderr, "nuve_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
