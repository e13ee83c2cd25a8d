// The data grid over a bound data control: cells, value items, the current row in step with the
// recordset, events and posted messages, multiple selection, lazy reading, refresh, column geometry,
// editing and deleting through the grid.
#include <gtest/gtest.h>

#include "platform/db/datacontrol.h"
#include "platform/db/native.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/grid.h"
#include "platform/forms/keys.h"
#include "platform/forms/msgbox.h"
#include "tests/common/altro_processo.h"
#include "tests/common/testutil.h"
#include "tests/common/attesa_utente.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

using namespace vb;

namespace {

// An archive with a card table schede(id auto, cognome, nome, paese Long, nato Date, quota Double),
// a data control on it and a grid bound to the control, shown offscreen.
class GridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("archivio.mdb"));
        db::Database d = db::createDatabase(path);
        db::TableDef t(QStringLiteral("schede"));
        t.appendField(testutil::contatore());
        t.appendField(db::createField(QStringLiteral("cognome"), db::dbText, 30));
        t.appendField(db::createField(QStringLiteral("nome"), db::dbText, 30));
        t.appendField(db::createField(QStringLiteral("paese"), db::dbLong));
        t.appendField(db::createField(QStringLiteral("nato"), db::dbDate));
        t.appendField(db::createField(QStringLiteral("quota"), db::dbDouble));
        d.appendTableDef(t);
        d.close();
        MsgBoxScript::reset();
    }

    // n cards "C0001".. with paese 1..3 in turn, in one transaction.
    void addCards(int n)
    {
        db::Database d = db::openDatabase(path);
        sqlite3 *h = db::NativeAccess::handle(d);
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, "INSERT INTO schede (cognome, nome, paese) VALUES (?1, ?2, ?3)", -1, &s, nullptr);
        for (int i = 1; i <= n; ++i) {
            const QByteArray c = QStringLiteral("C%1").arg(i, 4, 10, QLatin1Char('0')).toUtf8();
            sqlite3_bind_text(s, 1, c.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, "N", -1, SQLITE_STATIC);
            sqlite3_bind_int(s, 3, 1 + (i - 1) % 3);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        d.close();
    }

    // Binds the grid with the list's kind of columns: cognome, nome, paese, hidden ID.
    void bind(const QString &source = QStringLiteral("select * from schede"))
    {
        data.setDatabaseName(path);
        data.setRecordSource(source);
        data.refresh();
        const char *fields[] = {"COGNOME", "nome", "paese", "ID"};
        const char *captions[] = {"Cognome", "Nome", "Paese", ""};
        for (int i = 0; i < 4; ++i) {
            GridColumn &c = grid.Columns().Add(i);
            c.setCaption(QString::fromLatin1(captions[i]));
            c.setDataField(QString::fromLatin1(fields[i]));
            c.setWidth(2000);
        }
        grid.Columns(3).setVisible(false);
        grid.setDataSource(&data);
        grid.resize(640, 320);
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }

    QString cell(int row, int col) const { return grid.model()->index(row, col).data().toString(); }
    int currentId() const { return data.recordset().value(QStringLiteral("id")).toInt(); }
    QPoint cellPoint(int row, int col) const { return grid.visualRect(grid.model()->index(row, col)).center(); }
    void clickRow(int row, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, mods, cellPoint(row, 0));
    }
    // As the window system sends a double-click: press, release, double-click, release.
    void doubleClick(int row, int col)
    {
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cellPoint(row, col));
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cellPoint(row, col));
        QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, cellPoint(row, col));
    }
    // The ids of the selected rows, in selection order.
    std::vector<int> selectedIds()
    {
        std::vector<int> out;
        db::Recordset c = data.recordset().clone();
        for (int i = 0; i < grid.SelBookmarks().Count(); ++i) {
            c.setBookmark(grid.SelBookmarks()(i));
            out.push_back(c.value(QStringLiteral("id")).toInt());
        }
        return out;
    }
    int countRows(const QString &where = QString())
    {
        db::Database d = db::openDatabase(path);
        db::Recordset rs = d.openRecordset(QStringLiteral("select count(*) from schede ") + where);
        const int n = rs.value(0).toInt();
        d.close();
        return n;
    }

    QTemporaryDir dir;
    QString path;
    db::DataControl data;
    DataGrid grid;
};

}  // namespace

TEST_F(GridTest, ShowsFieldsInAnyCaseValueItemsFormatsAndTheHiddenKey)
{
    addCards(3);
    bind();
    EXPECT_EQ(grid.ApproxCount(), 3);
    EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Cognome"));
    EXPECT_EQ(cell(0, 0), QStringLiteral("C0001"));  // bound as "COGNOME"
    EXPECT_EQ(cell(2, 0), QStringLiteral("C0003"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("2"));     // the code until value items translate it

    GridValueItems &items = grid.Columns(2).ValueItems();
    items.Add(1, QStringLiteral("Italia"));
    items.Add(QStringLiteral("2"), QStringLiteral("Spagna"));  // values compare as text
    EXPECT_EQ(cell(0, 2), QStringLiteral("1"));  // items alone change nothing
    items.setTranslate(true);
    EXPECT_EQ(cell(0, 2), QStringLiteral("Italia"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("Spagna"));
    EXPECT_EQ(cell(2, 2), QStringLiteral("3"));  // no item: the code itself
    EXPECT_EQ(items.Count(), 2);
    EXPECT_EQ(items.Display(1), QStringLiteral("Spagna"));

    // the hidden key column gives the current row's id, as the list reads it
    EXPECT_FALSE(grid.Columns(3).Visible());
    data.recordset().moveLast();
    EXPECT_EQ(grid.Columns(3).Value().toInt(), 3);
    EXPECT_EQ(grid.Columns(0).Text(), QStringLiteral("C0003"));
    EXPECT_EQ(grid.Columns(2).CellText(grid.RowBookmark(0)), QStringLiteral("Italia"));

    // an unknown field shows empty cells; dates, formats and a display hook
    GridColumn &nato = grid.Columns().Add(4);
    nato.setDataField(QStringLiteral("nato"));
    GridColumn &quota = grid.Columns().Add(5);
    quota.setDataField(QStringLiteral("quota"));
    GridColumn &nothing = grid.Columns().Add(6);
    nothing.setDataField(QStringLiteral("manca"));
    db::Recordset rs = data.recordset();
    rs.moveFirst();
    rs.edit();
    rs.setValue(QStringLiteral("nato"), QDate(2024, 3, 5));
    rs.setValue(QStringLiteral("quota"), 1234.5);
    rs.update();
    EXPECT_EQ(cell(0, 4), QStringLiteral("05/03/2024"));
    EXPECT_EQ(cell(0, 5), QStringLiteral("1234.5"));
    EXPECT_EQ(cell(0, 6), QString());
    quota.setNumberFormat(QStringLiteral("#,##0.00"));
    QLocale loc;
    EXPECT_EQ(cell(0, 5), loc.toString(1234.5, 'f', 2));
    nato.setNumberFormat(QStringLiteral("mmmm yyyy"));
    EXPECT_EQ(cell(0, 4), loc.toString(QDate(2024, 3, 5), QStringLiteral("MMMM yyyy")));
    quota.setDisplayHook([](const QVariant &v) { return QStringLiteral("<%1>").arg(v.toDouble()); });
    EXPECT_EQ(cell(0, 5), QStringLiteral("<1234.5>"));
    EXPECT_EQ(grid.model()->index(0, 5).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);  // numbers stand right

    // headings can be written through the model, as the translation of a form does
    grid.model()->setHeaderData(1, Qt::Horizontal, QStringLiteral("Nombre"));
    EXPECT_EQ(grid.Columns(1).Caption(), QStringLiteral("Nombre"));
    EXPECT_THROW(grid.Columns(7), VbError);
}

TEST_F(GridTest, AGridWithoutColumnsShowsEveryField)
{
    addCards(2);
    data.setDatabaseName(path);
    data.setRecordSource(QStringLiteral("select id, cognome from schede"));
    data.refresh();
    DataGrid plain;
    plain.setDataSource(&data);
    ASSERT_EQ(plain.Columns().Count(), 2);
    EXPECT_EQ(plain.Columns(1).DataField(), QStringLiteral("cognome"));
    EXPECT_EQ(plain.model()->index(1, 1).data().toString(), QStringLiteral("C0002"));
}

TEST_F(GridTest, ClicksAndKeysMoveTheRecordsetAndTheRecordsetMovesTheGrid)
{
    addCards(200);
    bind();
    QSignalSpy clicks(&grid, &DataGrid::Click);
    QSignalSpy keys(&grid, &DataGrid::KeyDown);
    QSignalSpy rowcol(&grid, &DataGrid::RowColChange);

    clickRow(3);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(currentId(), 4);
    EXPECT_EQ(grid.Row(), 3);
    EXPECT_EQ(grid.Bookmark(), data.recordset().bookmark());
    EXPECT_GE(rowcol.count(), 1);

    QTest::keyClick(grid.viewport(), Qt::Key_Down);
    EXPECT_EQ(currentId(), 5);
    QTest::keyClick(grid.viewport(), Qt::Key_Escape);
    QTest::keyClick(grid.viewport(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(currentId(), 4);
    ASSERT_EQ(keys.count(), 4);
    EXPECT_EQ(keys[0][0].toInt(), 40);
    EXPECT_EQ(keys[1][0].toInt(), 27);
    EXPECT_EQ(keys[2][0].toInt(), 16);  // the Shift key itself comes first
    EXPECT_EQ(keys[3][0].toInt(), 38);
    EXPECT_EQ(keys[3][1].toInt(), 1);
    EXPECT_EQ(clicks.count(), 1);      // keys are no clicks

    // a move of the recordset in code: the grid follows and scrolls the row into view
    data.recordset().setAbsolutePosition(150);
    EXPECT_EQ(grid.currentIndex().row(), 150);
    const int top = grid.rowAt(0);
    EXPECT_LE(top, 150);
    EXPECT_LT(150, top + grid.VisibleRows());
    EXPECT_EQ(grid.RowBookmark(grid.Row()), data.recordset().bookmark());
    data.recordset().moveLast();
    EXPECT_EQ(grid.currentIndex().row(), 199);
    EXPECT_EQ(grid.model()->headerData(199, Qt::Vertical).toString(), QStringLiteral("\u25B8"));
    data.recordset().moveNext();  // EOF: no current row
    EXPECT_EQ(grid.Row(), -1);
    EXPECT_FALSE(grid.currentIndex().isValid());
    EXPECT_THROW(grid.Bookmark(), VbError);

    grid.setBookmark(grid.FirstRow());
    EXPECT_EQ(grid.Row(), 0);
}

TEST_F(GridTest, PostedMessagesArriveAfterTheHandlerHasReturned)
{
    addCards(5);
    bind();
    QStringList log;
    QObject::connect(&grid, &DataGrid::Click, &grid, [&] {
        log << QStringLiteral("click");
        grid.PostMsg(12);
        log << QStringLiteral("click end row %1").arg(currentId());
    });
    QObject::connect(&grid, &DataGrid::PostEvent, &grid, [&](int msg) {
        log << QStringLiteral("msg %1 row %2").arg(msg).arg(currentId());
    });
    clickRow(2);
    QTRY_COMPARE(log.size(), 3);
    EXPECT_EQ(log, (QStringList{QStringLiteral("click"), QStringLiteral("click end row 3"),
                                QStringLiteral("msg 12 row 3")}));

    // two posts come back in order, once each; a disabled grid still delivers them
    log.clear();
    grid.setEnabled(false);
    grid.PostMsg(17);
    grid.PostMsg(12);
    EXPECT_TRUE(log.isEmpty());
    QTRY_COMPARE(log.size(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(log, (QStringList{QStringLiteral("msg 17 row 3"), QStringLiteral("msg 12 row 3")}));
}

TEST_F(GridTest, ADisabledGridRaisesNoEventsAndStaysPut)
{
    addCards(5);
    bind();
    QSignalSpy clicks(&grid, &DataGrid::Click);
    QSignalSpy dbl(&grid, &DataGrid::DblClick);
    QSignalSpy keys(&grid, &DataGrid::KeyDown);
    QSignalSpy heads(&grid, &DataGrid::HeadClick);
    QSignalSpy posted(&grid, &DataGrid::PostEvent);
    QObject::connect(&grid, &DataGrid::Click, &grid, [&] { grid.PostMsg(12); });
    grid.setEnabled(false);
    EXPECT_FALSE(grid.Enabled());
    clickRow(3, Qt::ControlModifier);
    doubleClick(2, 0);
    QTest::keyClick(&grid, Qt::Key_Down);
    QTest::mouseClick(grid.horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    QTest::mouseClick(grid.verticalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(5, grid.rowViewportPosition(4) + 3));
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.count() + dbl.count() + keys.count() + heads.count() + posted.count(), 0);
    EXPECT_EQ(currentId(), 1);
    EXPECT_EQ(grid.SelBookmarks().Count(), 0);

    grid.setEnabled(true);
    clickRow(3);
    EXPECT_EQ(currentId(), 4);
    QTRY_COMPARE(posted.count(), 1);
    doubleClick(1, 0);
    EXPECT_EQ(dbl.count(), 1);
    EXPECT_EQ(clicks.count(), 2);  // the first half of the double-click is a click, the second is not
    EXPECT_EQ(currentId(), 2);
}

TEST_F(GridTest, MultipleSelectionHoldsBookmarksInSelectionOrder)
{
    addCards(10);
    bind();
    QSignalSpy changes(&grid, &DataGrid::SelChange);
    clickRow(1, Qt::ControlModifier);
    clickRow(5, Qt::ControlModifier);
    clickRow(3, Qt::ControlModifier);
    EXPECT_EQ(selectedIds(), (std::vector<int>{2, 6, 4}));
    EXPECT_EQ(currentId(), 4);
    clickRow(5, Qt::ControlModifier);  // again: out of the selection
    EXPECT_EQ(selectedIds(), (std::vector<int>{2, 4}));
    EXPECT_EQ(changes.count(), 4);
    // a selected row is drawn highlighted
    EXPECT_EQ(grid.model()->index(1, 0).data(Qt::BackgroundRole).value<QBrush>(), grid.palette().brush(QPalette::Highlight));

    clickRow(7, Qt::ShiftModifier);  // a range from the last Ctrl+click
    EXPECT_EQ(selectedIds(), (std::vector<int>{6, 7, 8}));
    clickRow(4, Qt::ShiftModifier);  // the range starts at the same row
    EXPECT_EQ(selectedIds(), (std::vector<int>{6, 5}));
    clickRow(0);  // a plain click drops the selection
    EXPECT_EQ(grid.SelBookmarks().Count(), 0);
    QTest::mouseClick(grid.verticalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(5, grid.rowViewportPosition(6) + 3));  // a record selector
    EXPECT_EQ(selectedIds(), (std::vector<int>{7}));
    EXPECT_EQ(currentId(), 7);

    // from code
    GridSelBookmarks &sel = grid.SelBookmarks();
    sel.Add(grid.RowBookmark(2));
    sel.Add(grid.RowBookmark(2));
    EXPECT_EQ(selectedIds(), (std::vector<int>{7, 3}));
    sel.Remove(0);
    EXPECT_EQ(selectedIds(), (std::vector<int>{3}));
    EXPECT_THROW(sel.Remove(1), VbError);
    sel.Clear();
    EXPECT_EQ(sel.Count(), 0);

    grid.setMultiSelect(dbgMultiSelectNone);
    clickRow(2, Qt::ControlModifier);
    EXPECT_EQ(sel.Count(), 0);
    EXPECT_EQ(currentId(), 3);
}

TEST_F(GridTest, WalkingTheSelectionDeletesExactlyTheSelectedCards)
{
    // the list's multiple deletion: for each selected row, make it current, read the hidden id, find
    // and delete the card on a clone; then refresh
    addCards(8);
    bind();
    clickRow(6);
    clickRow(1, Qt::ControlModifier);
    clickRow(4, Qt::ControlModifier);
    clickRow(6, Qt::ControlModifier);
    ASSERT_EQ(grid.SelBookmarks().Count(), 3);
    db::Recordset copy = data.recordset().clone();
    for (int i = 0; i < grid.SelBookmarks().Count(); ++i) {
        grid.setBookmark(grid.SelBookmarks()(i));
        QCoreApplication::processEvents();
        copy.findFirst(QStringLiteral("id = ") + grid.Columns(3).Value().toString());
        if (!copy.noMatch())
            copy.deleteRecord();
    }
    EXPECT_EQ(grid.ApproxCount(), 5);  // the grid dropped the rows at once
    EXPECT_EQ(countRows(QStringLiteral("where id in (2, 5, 7)")), 0);
    EXPECT_EQ(countRows(), 5);
    data.refresh();
    EXPECT_EQ(grid.SelBookmarks().Count(), 0);  // a new query drops the selection
    EXPECT_EQ(cell(1, 0), QStringLiteral("C0003"));
}

TEST_F(GridTest, ALargeListBindsAndScrollsWithoutReadingItsRows)
{
    addCards(200000);
    QElapsedTimer t;
    t.start();
    bind();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.ApproxCount(), 200000);
    EXPECT_LT(grid.rowReads(), 200);
    data.recordset().moveLast();  // the grid follows to the end
    QCoreApplication::processEvents();
    grid.viewport()->repaint();
    EXPECT_EQ(cell(199999, 0), QStringLiteral("C200000"));
    EXPECT_LT(grid.rowReads(), 400);
    QTest::keyClick(grid.viewport(), Qt::Key_PageUp);
    QTest::keyClick(grid.viewport(), Qt::Key_Z);  // typing does not search the rows
    grid.viewport()->repaint();
    EXPECT_LT(grid.rowReads(), 600);
    EXPECT_LT(t.elapsed(), 5000);  // a generous bound: the reads are what matters
}

TEST_F(GridTest, RefreshAndWritesThroughTheRecordsetShowAtOnce)
{
    addCards(6);
    bind();
    EXPECT_EQ(cell(0, 0), QStringLiteral("C0001"));
    db::Recordset rs = data.recordset();
    rs.setAbsolutePosition(1);
    rs.edit();
    rs.setValue(QStringLiteral("cognome"), QStringLiteral("ROSSI"));
    rs.update();
    EXPECT_EQ(cell(1, 0), QStringLiteral("ROSSI"));
    rs.addNew();
    rs.setValue(QStringLiteral("cognome"), QStringLiteral("NUOVO"));
    rs.update();
    EXPECT_EQ(grid.ApproxCount(), 7);
    EXPECT_EQ(cell(6, 0), QStringLiteral("NUOVO"));
    rs.setAbsolutePosition(0);
    rs.deleteRecord();
    EXPECT_EQ(grid.ApproxCount(), 6);
    EXPECT_EQ(cell(0, 0), QStringLiteral("ROSSI"));

    // a new record source: the rows of the new query, current row the first
    data.setRecordSource(QStringLiteral("select * from schede where paese = 3 order by cognome desc"));
    data.refresh();
    ASSERT_EQ(grid.ApproxCount(), 2);
    EXPECT_EQ(cell(0, 0), QStringLiteral("C0006"));
    EXPECT_EQ(cell(1, 0), QStringLiteral("C0003"));
    EXPECT_EQ(grid.currentIndex().row(), 0);

    // a refused query leaves the control without rows; Refresh empties the grid
    data.setRecordSource(QStringLiteral("select * from manca"));
    EXPECT_THROW(data.refresh(), VbError);
    grid.Refresh();
    EXPECT_EQ(grid.ApproxCount(), 0);
    data.setRecordSource(QStringLiteral("schede"));
    data.refresh();
    EXPECT_EQ(grid.ApproxCount(), 6);

    // a change made elsewhere shows after Refresh
    db::Database other = db::openDatabase(path);
    other.execute(QStringLiteral("UPDATE schede SET cognome = \"X\" WHERE id = 3"));
    other.close();
    grid.Refresh();
    EXPECT_EQ(cell(1, 0), QStringLiteral("X"));
}

TEST_F(GridTest, ColumnWidthsVisibilityLeftAndTheUsersLayoutChanges)
{
    addCards(3);
    bind();
    EXPECT_EQ(grid.Columns(0).Width(), 2000);  // as given, whatever the pixels
    QHeaderView *h = grid.horizontalHeader();
    EXPECT_EQ(h->sectionSize(0), twipsToPixelsX(2000));
    const int left0 = grid.Columns(0).Left();
    EXPECT_GT(left0, 0);  // frame and record selectors
    EXPECT_EQ(left0, pixelsToTwipsX(grid.viewport()->x()));
    EXPECT_EQ(grid.Columns(1).Left(), left0 + pixelsToTwipsX(h->sectionSize(0)));
    EXPECT_EQ(grid.Columns(3).Left(), 0);  // hidden

    grid.Columns(0).setVisible(false);
    EXPECT_EQ(grid.Columns(0).Left(), 0);
    EXPECT_EQ(grid.Columns(1).Left(), left0);
    grid.Columns(0).setVisible(true);
    EXPECT_EQ(h->sectionSize(0), twipsToPixelsX(2000));

    // scrolled sideways: the columns out on the left read 0, the first shown starts the cells
    QSignalSpy scrolls(&grid, &DataGrid::Scroll);
    for (int i = 4; i < 10; ++i)
        grid.Columns().Add(i).setWidth(2000);
    grid.setLeftCol(2);
    EXPECT_EQ(grid.LeftCol(), 2);
    EXPECT_GE(scrolls.count(), 1);
    EXPECT_EQ(grid.Columns(0).Left(), 0);
    EXPECT_EQ(grid.Columns(1).Left(), 0);
    EXPECT_EQ(grid.Columns(2).Left(), left0);
    grid.setLeftCol(0);

    // the user drags a width, moves a column, clicks a heading
    QSignalSpy resized(&grid, &DataGrid::ColResize);
    QSignalSpy moved(&grid, &DataGrid::ColMove);
    QSignalSpy heads(&grid, &DataGrid::HeadClick);
    h->resizeSection(1, 100);
    ASSERT_EQ(resized.count(), 1);
    EXPECT_EQ(resized[0][0].toInt(), 1);
    EXPECT_EQ(grid.Columns(1).Width(), pixelsToTwipsX(100));
    h->moveSection(2, 0);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 2);
    EXPECT_EQ(grid.Columns(2).Order(), 0);
    EXPECT_EQ(grid.Columns(0).Order(), 1);
    grid.Columns(1).setWidth(3000);  // from code: no notification
    grid.Columns(2).setOrder(2);
    EXPECT_EQ(resized.count(), 1);
    EXPECT_EQ(moved.count(), 1);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(1) + 10, 5));
    ASSERT_EQ(heads.count(), 1);
    EXPECT_EQ(heads[0][0].toInt(), 1);
    EXPECT_EQ(currentId(), 1);  // a heading click moves no row
}

TEST_F(GridTest, CellsAreEditedThroughTheRecordsetOnlyWhenAllowed)
{
    addCards(3);
    bind();
    const QModelIndex c01 = grid.model()->index(1, 0);
    EXPECT_FALSE(grid.model()->flags(c01) & Qt::ItemIsEditable);  // read-only by default
    EXPECT_FALSE(grid.model()->setData(c01, QStringLiteral("NO")));
    QSignalSpy updated(&grid, &DataGrid::AfterColUpdate);
    grid.setAllowUpdate(true);
    grid.Columns(1).setLocked(true);
    EXPECT_FALSE(grid.model()->flags(grid.model()->index(1, 1)) & Qt::ItemIsEditable);

    // typed into the cell: double-click, type, Enter
    doubleClick(1, 0);
    auto *editor = grid.viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("BIANCHI"));
    QTest::keyClick(editor, Qt::Key_Return);
    QPointer<QLineEdit> closing(editor);
    QTRY_VERIFY(!closing || !closing->isVisible());
    EXPECT_EQ(cell(1, 0), QStringLiteral("BIANCHI"));
    EXPECT_EQ(countRows(QStringLiteral("where id = 2 and cognome = \"BIANCHI\"")), 1);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(currentId(), 2);

    // a value the field refuses: reported, nothing written, no pending edit left
    EXPECT_FALSE(grid.model()->setData(grid.model()->index(2, 2), QStringLiteral("abc")));
    ASSERT_EQ(MsgBoxScript::log().size(), 1);
    EXPECT_EQ(cell(2, 2), QStringLiteral("3"));
    EXPECT_EQ(data.recordset().editMode(), db::Recordset::EditNone);
    EXPECT_TRUE(grid.model()->setData(grid.model()->index(2, 2), QString()));  // emptied: Null
    EXPECT_EQ(countRows(QStringLiteral("where id = 3 and paese is null")), 1);
}

TEST_F(GridTest, ACellWhoseFieldAnotherConnectionChangedIsNotWrittenOverUnlessTheUserSaysSo)
{
    addCards(2);
    bind();
    grid.setAllowUpdate(true);
    grid.setTextTranslation([](const QString &t) { return QStringLiteral("[") + t + u']'; });
    ASSERT_EQ(cell(1, 0), QStringLiteral("C0002"));  // the row as the grid shows it

    // Another field changed meanwhile: the cell is written beside it, without a question.
    {
        db::Database altra = db::openDatabase(path);
        altra.execute(QStringLiteral("update schede set nome = \"X\" where id = 2"));
        altra.close();
    }
    EXPECT_TRUE(grid.model()->setData(grid.model()->index(1, 0), QStringLiteral("ROSSI")));
    EXPECT_TRUE(MsgBoxScript::log().isEmpty());
    EXPECT_EQ(countRows(QStringLiteral("where id = 2 and cognome = \"ROSSI\" and nome = \"X\"")), 1);

    for (const bool scrivi : {false, true}) {
        SCOPED_TRACE(scrivi ? "written over" : "kept");
        MsgBoxScript::reset();
        ASSERT_EQ(cell(1, 0), scrivi ? QStringLiteral("X") : QStringLiteral("ROSSI"));  // as the grid shows it
        // Another copy of the program changes the same field meanwhile.
        db::Database altra = db::openDatabase(path);
        altra.execute(QStringLiteral("update schede set cognome = \"%1\" where id = 2").arg(scrivi ? "Y" : "X"));
        altra.close();
        MsgBoxScript::push(scrivi ? vbYes : vbNo);
        EXPECT_EQ(grid.model()->setData(grid.model()->index(1, 0), QStringLiteral("BIANCHI")), scrivi);
        ASSERT_EQ(MsgBoxScript::log().size(), 1);
        // The stored value and the typed one named, through the language hook, no "another user" claimed.
        const QString domanda = MsgBoxScript::log()[0].prompt;
        EXPECT_TRUE(domanda.startsWith(QStringLiteral("[Il campo \"Cognome\""))) << domanda.toStdString();
        EXPECT_TRUE(domanda.contains(QStringLiteral("ora registrato \"%1\", tuo \"BIANCHI\"").arg(scrivi ? "Y" : "X")))
            << domanda.toStdString();
        EXPECT_FALSE(domanda.contains(QStringLiteral("altro utente")));
        EXPECT_EQ(countRows(QStringLiteral("where id = 2 and cognome = \"%1\"").arg(scrivi ? "BIANCHI" : "X")), 1);
        EXPECT_EQ(cell(1, 0), scrivi ? QStringLiteral("BIANCHI") : QStringLiteral("X"));
        EXPECT_EQ(data.recordset().editMode(), db::Recordset::EditNone);
    }
}

TEST_F(GridTest, ACellCommittedAsItShowedWritesNothingWhateverFormItsValueIsStoredIn)
{
    addCards(1);
    const auto unTerzo = [&] {
        // A share of a third: the cell shows it rounded to the digits a number is written with.
        db::Database d = db::openDatabase(path);
        db::Recordset rs = d.openRecordset(QStringLiteral("select * from schede"));
        rs.edit();
        rs.setValue(QStringLiteral("quota"), 1.0 / 3);
        rs.update();
        rs.close();
        d.close();
    };
    unTerzo();
    GridColumn &quota = grid.Columns().Add(0);
    quota.setCaption(QStringLiteral("Quota"));
    quota.setDataField(QStringLiteral("quota"));
    bind();
    ASSERT_EQ(grid.Columns(4).DataField(), QStringLiteral("quota"));
    grid.setAllowUpdate(true);
    const QString mostrata = cell(0, 4);
    ASSERT_TRUE(mostrata.startsWith(QStringLiteral("0.333"))) << mostrata.toStdString();

    // The editor opens on the cell; another copy changes the share meanwhile; Enter with the text as shown.
    doubleClick(0, 4);
    auto *editor = grid.viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->text(), mostrata);
    {
        db::Database altra = db::openDatabase(path);
        altra.execute(QStringLiteral("update schede set quota = 2"));
        altra.close();
    }
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(MsgBoxScript::log().isEmpty()) << MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_EQ(countRows(QStringLiteral("where quota = 2")), 1);

    // Alone, the cell committed unchanged leaves the stored third as it is.
    unTerzo();
    data.refresh();
    EXPECT_TRUE(grid.model()->setData(grid.model()->index(0, 4), cell(0, 4)));
    EXPECT_EQ(countRows(QStringLiteral("where quota > 0.33 and quota < 0.34 and quota <> 0.333333333333333")), 1);
}

TEST_F(GridTest, ACellRefusedWhileAnotherProcessHoldsTheArchiveIsWrittenAgainOrDroppedAsTheUserSays)
{
    addCards(2);
    bind();
    grid.setAllowUpdate(true);
    for (const bool riprova : {false, true}) {
        SCOPED_TRACE(riprova ? "tried again" : "dropped");
        MsgBoxScript::reset();
        ASSERT_EQ(cell(0, 1), QStringLiteral("N"));
        testutil::AltroProcesso altro(path, "UPDATE schede SET paese = 7 WHERE id = 2");
        ASSERT_TRUE(altro.tiene());
        // The first wait ends refused; a second one (the try again) finds the other process done.
        int attese = 0;
        db::setBusyWait([&](int) {
            if (++attese == 1)
                return false;
            EXPECT_TRUE(altro.fine('C'));
            return true;
        });
        MsgBoxScript::push(riprova ? vbYes : vbNo);
        EXPECT_EQ(grid.model()->setData(grid.model()->index(0, 1), QStringLiteral("Z")), riprova);
        db::setBusyWait({});
        ASSERT_EQ(MsgBoxScript::log().size(), 1);
        EXPECT_TRUE(MsgBoxScript::log()[0].prompt.contains(QStringLiteral("riprovare a scrivere il valore \"Z\" nel campo \"Nome\"")))
            << MsgBoxScript::log()[0].prompt.toStdString();
        EXPECT_EQ(countRows(QStringLiteral("where id = 1 and nome = \"Z\"")), riprova ? 1 : 0);
        if (riprova)
            EXPECT_EQ(countRows(QStringLiteral("where id = 2 and paese = 7")), 1);
    }
}

TEST_F(GridTest, RowsUnreadWhileAnotherProcessHoldsTheArchiveAreNotKeptAskNothingAndFillOnceItIsFree)
{
    addCards(400);
    bind();
    QCoreApplication::processEvents();
    ASSERT_EQ(cell(0, 0), QStringLiteral("C0001"));
    testutil::UtenteCheSmette utente;
    testutil::Registro registro;
    // The paints of the grid from now on, the test's own reads of the cells aside.
    int dipinti = 0;
    struct Conta : QObject {
        int &n;
        explicit Conta(int &n) : n(n) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++n;
            return false;
        }
    } conta(dipinti);
    grid.viewport()->installEventFilter(&conta);

    testutil::AltroProcesso altro(path, "UPDATE schede SET nome = 'Y' WHERE id = 1", testutil::AltroProcesso::Esclusivo);
    ASSERT_TRUE(altro.tiene());
    // The scroll bar dragged down over rows never read: every step paints, none opens a window.
    QScrollBar *barra = grid.verticalScrollBar();
    barra->setSliderDown(true);
    for (int v = 10; v <= 200; v += 10) {
        barra->setSliderPosition(v);
        grid.viewport()->repaint();
    }
    barra->setSliderDown(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(utente.finestre(), 0);
    const int primo = grid.rowAt(0);
    const int righe = grid.VisibleRows();
    const auto grigia = [&](int r) {
        return grid.model()->index(r, 0).data(Qt::BackgroundRole).value<QBrush>().color() == QColor(220, 220, 220);
    };
    ASSERT_GE(primo, 150);
    ASSERT_GE(righe, 5);
    // The rows shown are not read yet: no text, greyed, while a row read before keeps its look.
    for (int r = primo; r < primo + righe; ++r) {
        EXPECT_EQ(cell(r, 0), QString()) << r;
        EXPECT_TRUE(grigia(r)) << r;
    }
    EXPECT_FALSE(grigia(1));
    // A cell of a row not read opens no editor: it has no value to edit, nor the row as read to write
    // over.
    grid.setAllowUpdate(true);
    doubleClick(primo + 1, 1);
    EXPECT_EQ(grid.viewport()->findChild<QLineEdit *>(), nullptr);
    grid.setAllowUpdate(false);
    QCoreApplication::processEvents();
    // A paint while the archive is held tries one row, not each: a refused read waits its bound.
    const int letture = grid.rowReads();
    grid.viewport()->repaint();
    EXPECT_LE(grid.rowReads() - letture, 1);

    // Released: within a second or so the grid paints again by itself, reading every row it shows.
    dipinti = 0;
    const int lette = grid.rowReads();
    ASSERT_TRUE(altro.fine('R'));
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid.rowReads() >= lette + righe; }, 3000));  // the test reads none
    EXPECT_GT(dipinti, 0);
    for (int r = primo; r < primo + righe; ++r) {
        EXPECT_EQ(cell(r, 0), QStringLiteral("C%1").arg(r + 1, 4, 10, QLatin1Char('0'))) << r;
        EXPECT_FALSE(grigia(r)) << r;
    }
    EXPECT_EQ(utente.finestre(), 0);
    EXPECT_FALSE(registro.testo().contains(QStringLiteral("paint"), Qt::CaseInsensitive)) << registro.testo().toStdString();
}

TEST_F(GridTest, ACellOfARowAnotherConnectionDeletedIsOfferedAsANewRow)
{
    addCards(2);
    bind();
    grid.setAllowUpdate(true);
    for (const bool nuova : {false, true}) {
        SCOPED_TRACE(nuova ? "stored anew" : "dropped");
        MsgBoxScript::reset();
        ASSERT_EQ(cell(nuova ? 0 : 1, 0), nuova ? QStringLiteral("C0001") : QStringLiteral("C0002"));  // shown
        db::Database altra = db::openDatabase(path);
        altra.execute(QStringLiteral("delete * from schede where id = %1").arg(nuova ? 1 : 2));
        altra.close();
        MsgBoxScript::push(nuova ? vbYes : vbNo);
        EXPECT_EQ(grid.model()->setData(grid.model()->index(nuova ? 0 : 1, 1), QStringLiteral("Z")), nuova);
        ASSERT_EQ(MsgBoxScript::log().size(), 1);
        EXPECT_TRUE(MsgBoxScript::log()[0].prompt.contains(QStringLiteral("eliminata"))) << MsgBoxScript::log()[0].prompt.toStdString();
    }
    // The row deleted second is back, as the grid showed it, with the typed name.
    EXPECT_EQ(countRows(), 1);
    EXPECT_EQ(countRows(QStringLiteral("where cognome = \"C0001\" and nome = \"Z\" and paese = 1")), 1);
}

TEST_F(GridTest, TheDeleteKeyDeletesTheSelectedRowsWhenAllowed)
{
    addCards(5);
    bind();
    clickRow(3, Qt::ControlModifier);
    clickRow(1, Qt::ControlModifier);  // current: id 2
    QTest::keyClick(grid.viewport(), Qt::Key_Delete);
    EXPECT_EQ(countRows(), 5);  // not allowed: nothing goes
    grid.setAllowDelete(true);
    QTest::keyClick(grid.viewport(), Qt::Key_Delete);
    EXPECT_EQ(countRows(QStringLiteral("where id in (2, 4)")), 0);
    EXPECT_EQ(countRows(), 3);
    EXPECT_EQ(grid.ApproxCount(), 3);
    EXPECT_EQ(grid.SelBookmarks().Count(), 0);
    EXPECT_EQ(currentId(), 3);  // the current row went: the next one is current
}

TEST(GridKeys, KeyCodesAndShiftStateAreTheOldOnes)
{
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        int code;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, 65},     {Qt::Key_Z, Qt::ShiftModifier, 90},
        {Qt::Key_5, Qt::NoModifier, 53},     {Qt::Key_5, Qt::KeypadModifier, 101},
        {Qt::Key_F1, Qt::NoModifier, 112},   {Qt::Key_Escape, Qt::NoModifier, 27},
        {Qt::Key_Return, Qt::NoModifier, 13}, {Qt::Key_Enter, Qt::KeypadModifier, 13},
        {Qt::Key_Alt, Qt::AltModifier, 18},  {Qt::Key_Down, Qt::NoModifier, 40},
        {Qt::Key_Delete, Qt::NoModifier, 46}, {Qt::Key_PageUp, Qt::NoModifier, 33},
        {Qt::Key_unknown, Qt::NoModifier, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vbKeyCode(c.key, c.mods), c.code) << c.key;
    EXPECT_EQ(vbShiftState(Qt::ShiftModifier | Qt::AltModifier), 5);
    EXPECT_EQ(vbShiftState(Qt::ControlModifier), 2);
}
