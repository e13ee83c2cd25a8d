// Council codes compared without regard to letter case: one rule for the database's InStr, the
// statistics' test whether a code holds another, and the index of codes by their runs of characters.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/db/db.h"
#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "common/CodiciConsiglio.h"
#include "stats/IndiceCodici.h"

namespace {

const struct {
    const char *codice, *cercato;
    bool contiene;
} kCasi[] = {
    // Latin letters, as before.
    {"1-ROMA", "roma", true},
    {"1-roma", "ROMA", true},
    {"ROMA", "rome", false},
    {"Città-1", "CITTÀ", true},
    {"ÇORUM", "çorum", true},
    {"İSTANBUL", "istanbul", false},  // the dotted capital I is not folded to a plain i
    {"Œuvre-2", "œUVRE", true},
    // The Kelvin sign is a K.
    {"\u212A-NORD", "k-nord", true},
    {"K-NORD", "\u212A", true},
    {"kappa", "\u212AAPPA", true},
    // The long s is an s.
    {"ROSSO-2", "ro\u017Fso", true},
    {"\u017F", "S", true},
    {"s", "\u017F", true},
    // The final sigma is a sigma.
    {"ΑΘΗΝΑΣ", "αθηνας", true},
    {"ς", "Σ", true},
    {"σ-1", "ς", true},
    // Greek letters in either case.
    {"Β-ΑΘΗΝΑ", "αθηνα", true},
    {"β-αθηνα", "Β-ΑΘΗΝΑ", true},
    {"ΑΘΗΝΑ", "ΣΠΑΡΤΗ", false},
    {"ΑΘΗΝΑ", "ΑΘΗΝΑ-1", false},
};

// The statistics' test, the database's InStr (on the codes in upper case, as the council conditions
// write it) and the index of codes agree on every case.
TEST(CodiciConsiglio, UnaSolaRegolaPerMaiuscoleEMinuscole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    db::Database d = db::createDatabase(dir.filePath(QStringLiteral("a.mdb")));
    IndiceCodici indice;
    for (const auto &c : kCasi)
        indice.aggiungi(vb::UCase(QString::fromUtf8(c.codice)));
    int i = 0;
    for (const auto &c : kCasi) {
        const QString codice = QString::fromUtf8(c.codice), cercato = QString::fromUtf8(c.cercato);
        EXPECT_EQ(CodiciConsiglio::contiene(CodiciConsiglio::piegato(codice), CodiciConsiglio::piegato(cercato)), c.contiene) << c.codice << " " << c.cercato;
        EXPECT_EQ(CodiciConsiglio::contiene(CodiciConsiglio::piegato(vb::UCase(codice)), CodiciConsiglio::piegato(vb::UCase(cercato))), c.contiene)
            << c.codice << " " << c.cercato;

        db::Recordset rs = d.openRecordset(QStringLiteral("select InStr(UCase(%1), %2)")
                                               .arg(vb::SqlQuote(codice), vb::SqlQuote(vb::UCase(cercato))),
                                           db::RecordsetType::Snapshot);
        EXPECT_EQ(rs.value(0).toInt() != 0, c.contiene) << "InStr " << c.codice << " " << c.cercato;
        rs.close();

        bool candidato = false;
        indice.candidati(vb::UCase(cercato), [&](int k) { candidato = candidato || k == i; });
        if (c.contiene)
            EXPECT_TRUE(candidato) << "index " << c.codice << " " << c.cercato;
        ++i;
    }
    d.close();
}

// The fold keeps every character's length, so that positions found in the folded text are the text's.
TEST(CodiciConsiglio, LaPiegaTieneLaLunghezza)
{
    for (const char *t : {"ΑΘΗΝΑΣ", "\u212A\u017Fς", "İSTANBUL", "ẞ-ß", "\U00010400-\U00010428", "AbC-1"}) {
        const QString s = QString::fromUtf8(t);
        EXPECT_EQ(vb::CaseFold(s).size(), s.size()) << t;
    }
    EXPECT_EQ(vb::CaseFold(QStringLiteral("AbC-1")), QStringLiteral("abc-1"));
    EXPECT_EQ(vb::CaseFold(QString::fromUtf8("\U00010400")), QString::fromUtf8("\U00010428"));  // Deseret
}

}  // namespace
