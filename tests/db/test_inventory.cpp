// The forms' own SQL texts and find criteria, run as written through the layer over an archive-like
// database built with the layer itself.
#include "fixture.h"

using namespace db;

namespace {

// Fixture whose SetUp builds every table the cases read, then fills it through the same layer
// under test; `table` and `rows` are its builders and `column` reads results back.
class InventoryTest : public ::testing::Test
{
protected:
    // Values mix upper and lower case and carry leading and trailing blanks, nulls and empty
    // strings, so the cases can show case-insensitive comparison, trimming and null handling;
    // ASSERT_TRUE stops the setup if the temporary directory could not be made.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        d = createDatabase(dir.filePath(QStringLiteral("a.mdb")));
        // Field order here is the order `rows` fills by position, after the counter.
        table(QStringLiteral("schedap"), true,
              {{"tipo", dbLong, 0}, {"cognome", dbText, 50}, {"nome", dbText, 50}, {"sesso", dbText, 10},
               {"annon", dbLong, 0}, {"citta", dbText, 50}, {"cittaA", dbText, 50}, {"tel", dbText, 30},
               {"paese", dbLong, 0}, {"livello", dbLong, 0}, {"orientatore", dbText, 50},
               {"dataing", dbDate, 0}, {"consiglio", dbText, 100}, {"doppio", dbBoolean, 0}});
        // The counter gives these rows ids 1 to 5 in this order, which the cases below name; dates
        // go in as dd/mm/yyyy text into a date field.
        rows(QStringLiteral("schedap"),
             {{1, "ROSSI", "MARIO", "H", 1950, "ROMA", "roma  ", "0612345", 7, 3, "Anna", "15/03/2026", "3-12-ROMA", true},
              {1, "Rossini", "Luca", "H", 1950, "MILANO", "NAPOLI", "", 7, 4, "bruno", "01/01/2021", "1-ABC", false},
              {2, "BIANCHI", "Anna", "M", 2010, "Napoli", " Napoli ", "", 8, 5, "Anna", "01/04/2026", "C", true},
              {1, "rossi", "mario", "h", 1980, "roma", "Bari", "0612345", 7, 3, QVariant(), "10/06/2026", "c-2", false},
              {1, "Verdi", "Ugo", "H", 2012, "Milano centro", "ROMA", "", 9, 3, QVariant(), "20/05/2026", "2-ABC", false}});
        // Of the six rows, one has an empty `consiglio` and one a null one, for the delete case;
        // the field name `città` is not ASCII.
        table(QStringLiteral("locali"), true, {{"consiglio", dbText, 100}, {"città", dbText, 50}});
        rows(QStringLiteral("locali"), {{"C", "Roma"}, {"C", "ROMANO"}, {"D", "Napoli"}, {"x", "roma est"},
                                        {"", "vuoto"}, {QVariant(), "nullo"}});
        table(QStringLiteral("lingua"), false, {{"Italiano", dbMemo, 0}, {"Traduzione", dbMemo, 0}, {"cerca", dbText, 30}});
        rows(QStringLiteral("lingua"), {{"Buongiorno a tutti", "Good morning", "c1"},
                                        {"buongiorno a tutti quanti voi", "", "c2"},
                                        {"Buonasera", "Good evening", "c3"}});
        table(QStringLiteral("paesi"), false, {{"codigo", dbLong, 0}, {"pais", dbText, 50}, {"Italiano", dbText, 50}});
        rows(QStringLiteral("paesi"), {{2, "ITALIA", "ITALIA"}, {1, "AFGHANISTAN", "AFGHANISTAN"}, {3, "ZAMBIA", "ZAMBIA"}});
        // The table is created as `Dati` and filled through `dati` below, so the lookup by name
        // must ignore case.
        table(QStringLiteral("Dati"), false, {{"paese", dbText, 50}, {"Consigliin", dbLong, 0}, {"npaese", dbInteger, 0}});
        rows(QStringLiteral("dati"), {{"ITALIA", 2, 1}, {"Albania", 5, -1}, {"italia", 1, 1}});
    }

    // One field to create; `size` counts only for text fields and is 0 elsewhere.
    struct F {
        const char *name;
        int type, size;
    };
    // An optional counter field goes first, then each field in the given order; the finished
    // definition is appended to `d`.
    void table(const QString &name, bool withId, const std::vector<F> &fields)
    {
        TableDef t(name);
        if (withId) {
            t.appendField(testutil::contatore());
        }
        for (const F &f : fields) {
            FieldDef fd = createField(QString::fromUtf8(f.name), f.type, f.size);
            // Set on every field so the empty strings in the rows are stored as given.
            fd.allowZeroLength = true;
            t.appendField(fd);
        }
        d.appendTableDef(t);
    }
    // rows given by position, after `id` when the table has one
    void rows(const QString &name, const std::vector<QVariantList> &values)
    {
        Recordset rs = d.openRecordset(name);
        // Index 0 is skipped only when it is the counter named `id`; `lingua` starts at
        // `Italiano`, so its rows begin at 0.
        const int first = rs.fieldName(0) == QLatin1String("id") ? 1 : 0;
        for (const QVariantList &row : values) {
            rs.addNew();
            // A row shorter than the table leaves its remaining fields as `addNew` set them.
            for (int i = 0; i < row.size(); ++i)
                rs.setValue(first + i, row[i]);
            rs.update();
        }
    }
    // Walks from the current row to EOF; a null reads as `<null>` so it differs from an empty
    // string, and since a copied Recordset is the same cursor, the caller's recordset ends at EOF
    // too.
    QStringList column(Recordset rs, const QString &field)
    {
        QStringList out;
        for (; !rs.eof(); rs.moveNext()) {
            const QVariant v = rs.value(field);
            out << (v.isValid() ? v.toString() : QStringLiteral("<null>"));
        }
        return out;
    }

    QTemporaryDir dir;
    Database d;
};

}  // namespace

// Each case checks updatability (false for DISTINCT), the row count, then one field of every row
// in order; e.g. the third case: `ROS*` matches ROSSI, Rossini and rossi, Rossini drops on MILANO,
// rossi on annon 1980, then `or id = 3` adds BIANCHI, so cognome desc gives 1, 3.
TEST_F(InventoryTest, TheFormsSelectsOpenAsRecordsetsWithTheOldEnginesRows)
{
    struct Case {
        const char *sql;
        const char *field;  // read from every row, in order
        QStringList want;
        bool updatable;
    };
    const Case cases[] = {
        {"select * from schedap order by consiglio", "id", {"2", "5", "1", "3", "4"}, true},
        {"select DISTINCT CONSIGLIO from schedap ORDER BY CONSIGLIO", "consiglio",
         {"1-ABC", "2-ABC", "3-12-ROMA", "C", "c-2"}, false},
        {R"(select * from SCHEDAP where (id <> 0 and COGNOME LIKE "ROS*" and NOT CITTA LIKE "*MILANO*"and dataing >= datevalue("01/01/2020") and ANNOn =  1950 and tipo = 1) or id = 3 order By cognome desc)",
         "id", {"1", "3"}, true},
        {R"(select * from schedap where nome = "MARIO" and cognome = "ROSSI" and tel = "0612345" and annon = 1980 and id <> 7)",
         "id", {"4"}, true},
        {R"(select * from schedap where tipo = 1 and  dataing <= datevalue("15/06/2026") and livello =  3 and  sesso = "H" and datediff("m", dataing, datevalue("15/06/2026")) <= 3 and (( 2026 - annon) <18) )",
         "id", {"5"}, true},
        {R"(select * from SCHEDAP where tipo = 1 and livello > 3 and livello >= 4 and livello <= 5 and (InStr(UCase(consiglio), "-ABC") <> 0 or consiglio = "ABC")and InStr(UCase(consiglio), "ABC-") =0 order by livello desc)",
         "id", {"2"}, true},
        {R"(select * from SCHEDAP where InStr(UCase(consiglio), "ABC") <> 0 and right(UCase(consiglio),3) = "ABC" and InStr(UCase(consiglio), "1-ABC") = 0 order by paese)",
         "id", {"5"}, true},
        {R"(select * from SCHEDAP where InStr(UCase(consiglio), "ABC") <> 0 order by rtrim(cittaA))", "id", {"2", "5"}, true},
        {"select * from SCHEDAP where doppio = -1 Order By cognome desc", "id", {"1", "3"}, true},
        {"select DISTINCT orientatore from schedap", "orientatore", {"<null>", "Anna", "bruno"}, false},
        {"select * from SCHEDAP where id=0", "id", {}, true},
        {R"(select * from locali where id <> 0 and mid(Città,1, 3) = "ROM" order by città)", "id", {"1", "4", "2"}, true},
        {R"(select * from lingua where ucase(Mid(italiano, 1,  12)) = "BUONGIORNO A" and len(italiano) <= 20)",
         "cerca", {"c1"}, true},
        {"select * from lingua order by mid(italiano,1,100)", "cerca", {"c3", "c1", "c2"}, true},
        {"select * from paesi order by codigo", "pais", {"AFGHANISTAN", "ITALIA", "ZAMBIA"}, true},
        {"select * from dati order by paese, Consigliin", "consigliin", {"5", "1", "2"}, true},
        {"select * from DATI where npaese = -1", "paese", {"Albania"}, true},
    };
    // The `dati` case shows ties under case-insensitive order: Albania first, then italia and
    // ITALIA tie on paese and go by Consigliin 1, 2, giving 5, 1, 2.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        Recordset rs = d.openRecordset(QString::fromUtf8(c.sql));
        EXPECT_EQ(rs.updatable(), c.updatable);
        // Checked before `column`, which walks the cursor to EOF.
        EXPECT_EQ(rs.recordCount(), c.want.size());
        EXPECT_EQ(column(rs, QString::fromUtf8(c.field)), c.want);
    }
    // the archive probe of older formats: a missing table is an error
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("select * from padron order by consejo")), 3078);
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("select * from fichas order by consejo")), 3078);
}

// Each `execute` returns the number of rows it touched.
TEST_F(InventoryTest, TheFormsActionSqlRunsAsWritten)
{
    // `= NULL` matches no row, so only the empty-string row is deleted and the count is 1.
    EXPECT_EQ(d.execute(QStringLiteral(R"(delete * from locali where CONSIGLIO = NULL OR CONSIGLIO = "")")), 1);
    EXPECT_EQ(d.openRecordset(QStringLiteral("locali")).recordCount(), 5);  // the Null row stays
    // Every one of the five rows is touched, whatever its old value.
    EXPECT_EQ(d.execute(QStringLiteral("UPDATE schedap SET doppio=0")), 5);
    EXPECT_TRUE(d.openRecordset(QStringLiteral("select * from SCHEDAP where doppio = -1")).eof());
    EXPECT_EQ(d.execute(QStringLiteral("delete * from dati")), 3);
}

TEST_F(InventoryTest, FindCriteriaOfTheOldDialect)
{
    // Sorted by paese the ids are 1, 2, 4 (paese 7), then 3 and 5.
    Recordset rs = d.openRecordset(QStringLiteral("select * from schedap order by paese"));
    struct Case {
        const char *criteria;
        int id;  // 0: no match
    };
    const Case cases[] = {
        {"id = 3", 3},
        {R"(consiglio = "C" and paese = 8)", 3},
        {R"(consiglio = "C-2" and paese = 7)", 4},
        {R"(consiglio = "C" and LTrim(RTrim(cittaa)) ="NAPOLI")", 3},
        {R"(consiglio = "C" and rtrim(cittaa) ="NAPOLI")", 0},  // a leading blank stays
        {R"(consiglio = "3-12-roma" and rtrim(cittaa) ="ROMA")", 1},
        {R"(consiglio = "C" and paese = 7)", 0},
        {"id = 123", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.criteria);
        rs.moveLast();
        const QVariant before = rs.value(QStringLiteral("id"));
        rs.findFirst(QString::fromUtf8(c.criteria));
        EXPECT_EQ(rs.noMatch(), c.id == 0);
        EXPECT_EQ(rs.value(QStringLiteral("id")).toInt(), c.id ? c.id : before.toInt());
    }
    // FindNext walks the matches in the recordset's order (paese: 7, 7, 7, 8, 9)
    QStringList seen;
    // Each step searches from the current match onward, and `noMatch` ends the walk after the
    // third paese 7 row.
    for (rs.findFirst(QStringLiteral("paese = 7")); !rs.noMatch(); rs.findNext(QStringLiteral("paese = 7")))
        seen << rs.value(QStringLiteral("id")).toString();
    // Only the count is checked, since the order among rows with equal paese is not fixed by the
    // sort.
    EXPECT_EQ(seen.size(), 3);
}
