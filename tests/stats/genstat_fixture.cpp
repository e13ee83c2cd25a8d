/*
 * Adds rows to schedap (through aggiungi), locali and pubblicazioni in the test archive. Opens the
 * list and then the statistics window over it, and chooses a kind, a level and a council. Reads
 * the results back from dati in tempX.mdb, or from the last workbook handed to the desktop.
 * TearDown unloads GenSTAT and Sch_loc and flushes their deletions before the base fixture's own
 * teardown.
 */
#include "tests/stats/genstat_fixture.h"

#include "cards/Sch_loc.h"
#include "platform/db/db.h"
#include "platform/runtime/files.h"

namespace genstat_test {

void GenSTATTest::TearDown()
{
    // The windows are unloaded before the base teardown runs, so none of them outlives what it
    // resets.
    GenSTAT::unload();
    Sch_loc::unload();
    flush();
    WorkbookTest::TearDown();
}

qint64 GenSTATTest::scheda(int tipo, int livello, const QString &consiglio, const QString &nome,
                           const QVariant &paese, const QVariant &cittaA)
{
    // An empty first name is stored as Null, not as empty text; cognome is always "X".
    return aggiungi({{QStringLiteral("tipo"), tipo},
                     {QStringLiteral("livello"), livello},
                     {QStringLiteral("consiglio"), consiglio},
                     {QStringLiteral("nome"), nome.isEmpty() ? QVariant() : QVariant(nome)},
                     {QStringLiteral("cognome"), QStringLiteral("X")},
                     {QStringLiteral("paese"), paese},
                     {QStringLiteral("cittaA"), cittaA}});
}

void GenSTATTest::locale(const QString &consiglio, const QVariant &npaese, const QVariant &citta)
{
    // The city field's name has an accented letter, città, and must be written so.
    testutil::aggiungiRiga(archivio, QStringLiteral("locali"),
                           {{QStringLiteral("consiglio"), consiglio},
                            {QStringLiteral("npaese"), npaese},
                            {QStringLiteral("città"), citta}});
}

void GenSTATTest::pubblicazione(const QString &consiglio, const QVariant &npaese, const QVariant &citta,
                                const QVariant &tiratura)
{
    testutil::aggiungiRiga(archivio, QStringLiteral("pubblicazioni"),
                           {{QStringLiteral("consiglio"), consiglio},
                            {QStringLiteral("npaese"), npaese},
                            {QStringLiteral("città"), citta},
                            {QStringLiteral("tiratura"), tiratura}});
}

GenSTAT &GenSTATTest::apri()
{
    // The list is shown first, since the statistics window is opened over it, as the user opens
    // it.
    Lista &l = Lista::instance();
    l.Show();
    GenSTAT &g = GenSTAT::instance();
    g.Show();
    return g;
}

void GenSTATTest::scegli(GenSTAT &g, int tipo, int livello, const QString &consiglio)
{
    // Combo1[0] takes the kind and Combo1[2] the level, both as indexes into their items.
    g.Combo1[0].setCurrentIndex(tipo);
    g.Combo1[2].setCurrentIndex(livello);
    // The council must match an item of List1 exactly. A failed ASSERT names it and returns only
    // from this helper.
    const auto voci = g.List1->findItems(consiglio, Qt::MatchExactly);
    ASSERT_FALSE(voci.isEmpty()) << consiglio.toStdString();
    g.List1->setCurrentItem(voci.first());
}

QList<QVariantList> GenSTATTest::dati(const QString &campi, const QString &ordine) const
{
    QList<QVariantList> righe;
    // dati lives in tempX.mdb in the program folder, apart from the test archive.
    db::Database d = db::openDatabase(vb::AppFile(QStringLiteral("tempX.mdb")));
    // campi and ordine are pasted into the SQL as they are, so they must be valid field lists.
    db::Recordset rs = d.openRecordset(QStringLiteral("select ") + campi + QStringLiteral(" from dati order by ") + ordine,
                                       db::RecordsetType::Snapshot);
    for (; !rs.eof(); rs.moveNext())
        righe << rs.values();
    d.close();
    return righe;
}

xl::Workbook GenSTATTest::ultimaCartella() const
{
    // With no workbook caught, a VbError is thrown instead of reading the last item of an empty
    // list.
    if (aperti.isEmpty())
        throw VbError(QStringLiteral("no workbook was handed to the desktop"));
    return xl::Workbook::open(aperti.last());
}

}  // namespace genstat_test
