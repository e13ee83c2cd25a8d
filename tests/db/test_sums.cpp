// Recordset::sumColumns over a recordset whose rows are every id of a range, and beside it.
#include "tests/db/fixture.h"

#include <QFile>
#include <sqlite3.h>

using db::Recordset;

namespace {

void altroProgramma(const QString &path, const char *sql)
{
    sqlite3 *altra = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &altra), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(altra, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(altra);
    sqlite3_close(altra);
}

}  // namespace

// The rows of a whole range of ids: rows deleted and added by another program are seen, a row of the
// range that left the recordset's condition still counts, and the range check of a read holds (a text
// in a number field reads as it is, a whole number out of range is error 6).
TEST_F(DbTest, SumsOverEveryIdOfARangeFollowTheTable)
{
    addPeople({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}});
    Recordset rs = d.openRecordset(QStringLiteral("select * from people where paese < 10 order by cognome desc"));
    const std::vector<int> colonne{rs.fieldIndex(QStringLiteral("paese")), rs.fieldIndex(QStringLiteral("eta"))};
    EXPECT_EQ(rs.sumColumns(colonne), (std::vector<double>{10.0, 0.0}));

    // Another program: the second card goes, a new card comes (not a row of the recordset).
    altroProgramma(path, "DELETE FROM people WHERE id = 2; INSERT INTO people (cognome, paese) VALUES ('E', 5)");
    EXPECT_EQ(rs.sumColumns(colonne), (std::vector<double>{8.0, 0.0}));

    // A row that leaves the condition stays a row of the recordset.
    d.execute(QStringLiteral("UPDATE people SET paese = 40, eta = 7 WHERE cognome = \"D\""));
    EXPECT_EQ(rs.sumColumns(colonne), (std::vector<double>{44.0, 7.0}));

    altroProgramma(path, "UPDATE people SET eta = 'dodici' WHERE id = 1");
    EXPECT_EQ(rs.sumColumns(colonne).at(0), 44.0);
    altroProgramma(path, "UPDATE people SET eta = 32768 WHERE id = 1");
    EXPECT_VBERROR(rs.sumColumns(colonne), 6);
    altroProgramma(path, "UPDATE people SET eta = -32768, paese = 2147483647 WHERE id = 1");
    EXPECT_EQ(rs.sumColumns(colonne), (std::vector<double>{2147483647.0 + 43.0, -32768.0 + 7.0}));
    altroProgramma(path, "UPDATE people SET paese = -2147483649 WHERE id = 1");
    EXPECT_VBERROR(rs.sumColumns(colonne), 6);
}
