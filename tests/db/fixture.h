#pragma once
#include "platform/db/db.h"
#include "tests/common/testutil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// Expects `statement` to throw VbError with this number.
#define EXPECT_VBERROR(statement, num)                                                       \
    do {                                                                                     \
        try {                                                                                \
            statement;                                                                       \
            ADD_FAILURE() << "no error from: " #statement;                                   \
        } catch (const VbError &e_) {                                                        \
            EXPECT_EQ(e_.number(), (num)) << qPrintable(e_.description());                   \
            EXPECT_FALSE(e_.description().isEmpty());                                        \
        }                                                                                    \
    } while (0)

// A fresh database in a temporary folder with a small card table:
// people(id auto, cognome Text 20, nome Text 10 (no empty text), eta Integer, paese Long,
//        nato Date, quota Double, doppio Boolean, note Memo)
class DbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("archivio.mdb"));
        d = db::createDatabase(path, QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
        db::TableDef t(QStringLiteral("people"));
        t.appendField(testutil::contatore());
        db::FieldDef cognome = db::createField(QStringLiteral("cognome"), db::dbText, 20);
        cognome.allowZeroLength = true;
        t.appendField(cognome);
        t.appendField(db::createField(QStringLiteral("nome"), db::dbText, 10));
        t.appendField(db::createField(QStringLiteral("eta"), db::dbInteger));
        t.appendField(db::createField(QStringLiteral("paese"), db::dbLong));
        t.appendField(db::createField(QStringLiteral("nato"), db::dbDate));
        t.appendField(db::createField(QStringLiteral("quota"), db::dbDouble));
        t.appendField(db::createField(QStringLiteral("doppio"), db::dbBoolean));
        t.appendField(db::createField(QStringLiteral("note"), db::dbMemo));
        d.appendTableDef(t);
    }
    void TearDown() override
    {
        if (d.isOpen())
            d.close();
    }

    // Adds rows (cognome, paese) through a recordset; answers the new ids.
    std::vector<int> addPeople(const std::vector<std::pair<QString, int>> &rows)
    {
        std::vector<int> ids;
        db::Recordset rs = d.openRecordset(QStringLiteral("people"));
        for (const auto &[cognome, paese] : rows) {
            rs.addNew();
            rs.setValue(QStringLiteral("cognome"), cognome);
            rs.setValue(QStringLiteral("paese"), paese);
            rs.update();
            rs.setBookmark(rs.lastModified());
            ids.push_back(rs.value(0).toInt());
        }
        return ids;
    }

    // The ids of a recordset walked from its first row to EOF.
    static std::vector<int> walkIds(db::Recordset rs)
    {
        std::vector<int> out;
        if (rs.eof())
            return out;
        rs.moveFirst();
        while (!rs.eof()) {
            out.push_back(rs.value(QStringLiteral("id")).toInt());
            rs.moveNext();
        }
        return out;
    }

    QTemporaryDir dir;
    QString path;
    db::Database d;
};
