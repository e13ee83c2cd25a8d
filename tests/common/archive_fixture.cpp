/*
 * Test helpers that add rows to an archive, read rows and ids back, count them and collect the
 * scripted message boxes, plus a chain of fixtures. ProgramFolderTest points the program at a
 * temporary folder and settings file and resets every dialog script. ArchiveTest adds an archive
 * copied from the program's model. OpenArchiveTest adds the Italian language file and shows the
 * main window. WorkbookTest adds a reports folder and records the files that would be opened. Each
 * derived SetUp runs its base's first and stops on a fatal failure, and WorkbookTest's TearDown
 * undoes its own changes before calling the base TearDown.
 */
#include "tests/common/archive_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "cards/Scheda.h"
#include "list/Lista.h"
#include "platform/forms/filedialog.h"
#include "platform/runtime/files.h"
#include "platform/forms/forms.h"
#include "platform/forms/forms_launch.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/settings.h"
#include "common/Globali.h"
#include "shell/Main.h"

namespace testutil {

qint64 aggiungiRiga(db::Database &d, const QString &tabella, const Campi &campi)
{
    db::Recordset rs = d.openRecordset(tabella);
    rs.addNew();
    for (const auto &[campo, valore] : campi)
        rs.setValue(campo, valore);
    rs.update();
    qint64 id = 0;
    // The new row's id is read back only when the table has an id column; the bookmark is moved to
    // the last-modified record so the value comes from the row just added. A table without that
    // column gives 0.
    if (rs.fieldIndex(QStringLiteral("id")) >= 0) {
        rs.setBookmark(rs.lastModified());
        id = rs.value(QStringLiteral("id")).toLongLong();
    }
    rs.close();
    return id;
}

qint64 aggiungiRiga(const QString &archivio, const QString &tabella, const Campi &campi)
{
    db::Database d = db::openDatabase(archivio);
    const qint64 id = aggiungiRiga(d, tabella, campi);
    d.close();
    return id;
}

int conta(const QString &archivio, const QString &tabella)
{
    db::Database d = db::openDatabase(archivio, true);
    const int n = d.openRecordset(tabella).recordCount();
    d.close();
    return n;
}

QStringList messaggi()
{
    QStringList out;
    for (const vb::MsgBoxRecord &r : vb::MsgBoxScript::log())
        out << r.prompt;
    return out;
}

QStringList messaggiConTitolo()
{
    QStringList out;
    for (const vb::MsgBoxRecord &r : vb::MsgBoxScript::log())
        out << r.prompt + QStringLiteral(" | ") + r.title;
    return out;
}

QList<QVariantList> righe(const QString &archivio, const QString &sql)
{
    db::Database d = db::openDatabase(archivio, true);
    db::Recordset rs = d.openRecordset(sql);
    QList<QVariantList> out;
    for (; !rs.eof(); rs.moveNext()) {
        QVariantList r = rs.values();
        // Column 0 is skipped here and dropped below, so each returned row holds only the later
        // columns. Null text or memo values become empty strings; for example {5, null text, 3}
        // comes back as {"", 3}.
        for (int i = 1; i < r.size(); ++i) {
            const int tipo = rs.fieldDef(i).type;
            if ((tipo == db::dbText || tipo == db::dbMemo) && r[i].isNull())
                r[i] = QString(QLatin1String(""));
        }
        r.removeFirst();
        out << r;
    }
    d.close();
    return out;
}

QByteArray riga(const QList<QByteArray> &pezzi)
{
    QByteArray out;
    // Every piece, the last one included, is followed by '\x08', and the line ends with CRLF:
    // {"a","b"} gives "a\x08b\x08\r\n".
    for (const QByteArray &p : pezzi)
        out += p + '\x08';
    return out + "\r\n";
}

// ---- ProgramFolderTest ----------------------------------------------------------------------------

void ProgramFolderTest::SetUp()
{
    ASSERT_TRUE(dir.isValid() && profilo.isValid());
    vb::setAppPathForTests(dir.path());
    vb::setSettingsFile(profilo.filePath(QStringLiteral("settings.ini")));
    vb::MsgBoxScript::reset();
    vb::ModalScript::reset();
    vb::LaunchScript::reset();
    vb::FileDialogScript::reset();
    Globali::SchedaModificata = false;
    Globali::FileLingua.clear();
}

void ProgramFolderTest::TearDown()
{
    Globali::SchedaModificata = false;
    // The forms are unloaded before flush() so that the deletions they post are carried out within
    // this test, before the paths and scripts are cleared.
    Scheda::unload();
    Lista::unload();
    Main::unload();
    flush();
    vb::setAppPathForTests(QString());
    vb::setSettingsFile(QString());
    vb::MsgBoxScript::reset();
    vb::ModalScript::reset();
    vb::LaunchScript::reset();
    vb::FileDialogScript::reset();
}

void ProgramFolderTest::copiaDalProgramma(const QString &nome, const QString &come) const
{
    const QString dove = file(come.isEmpty() ? nome : come);
    QDir().mkpath(QFileInfo(dove).path());
    ASSERT_TRUE(QFile::copy(programDir() + QLatin1Char('/') + nome, dove)) << nome.toStdString();
    // Only owner read and write are set on the copy, whatever bits the program's file had, so the
    // test can change and delete it.
    QFile::setPermissions(dove, QFile::ReadOwner | QFile::WriteOwner);
}

QString ProgramFolderTest::copiaModello(const QString &nome) const
{
    // Copies the model.mdp that is already in the test folder, so it must have been copied there
    // first, for example with copiaDalProgramma.
    vb::FileCopy(file(QStringLiteral("model.mdp")), file(nome));
    return file(nome);
}

void ProgramFolderTest::flush()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- ArchiveTest ----------------------------------------------------------------------------------

void ArchiveTest::SetUp()
{
    ASSERT_NO_FATAL_FAILURE(ProgramFolderTest::SetUp());
    archivio = file(QStringLiteral("archivio.mdb"));
    ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QStringLiteral("model.mdp"), QStringLiteral("archivio.mdb")));
    Globali::PercorsoDB = archivio;
    Globali::FiltroPers.clear();
    Globali::DescrFiltroPers.clear();
}

qint64 ArchiveTest::aggiungi(const Campi &campi) const
{
    return aggiungiRiga(archivio, QStringLiteral("schedap"), campi);
}

QVariant ArchiveTest::valore(qint64 id, const QString &campo) const
{
    db::Database d = db::openDatabase(archivio);
    db::Recordset rs = d.openRecordset(QStringLiteral("select * from schedap where id = ") + QString::number(id));
    // A missing id gives a null QVariant rather than failing.
    const QVariant v = rs.eof() ? QVariant() : rs.value(campo);
    d.close();
    return v;
}

QList<qint64> ArchiveTest::ids(const QString &sql) const
{
    QList<qint64> out;
    db::Database d = db::openDatabase(archivio);
    db::Recordset rs = d.openRecordset(sql);
    for (; !rs.eof(); rs.moveNext())
        out << rs.value(QStringLiteral("id")).toLongLong();
    d.close();
    return out;
}

// ---- OpenArchiveTest ------------------------------------------------------------------------------

void OpenArchiveTest::SetUp()
{
    ASSERT_NO_FATAL_FAILURE(ArchiveTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(copiaDalProgramma(QStringLiteral("lingua/italiano.mdb")));
    Globali::FileLingua = file(QStringLiteral("lingua/italiano.mdb"));
    Main::instance().Show();
}

QList<qint64> OpenArchiveTest::idsLista(Lista &l)
{
    QList<qint64> ids;
    // Walks a clone of the list's recordset instead of the list's own recordset; the ids come back
    // in the recordset's order.
    for (db::Recordset c = l.Data1->recordset().clone(); !c.eof(); c.moveNext())
        ids << c.value(QStringLiteral("id")).toLongLong();
    return ids;
}

// ---- WorkbookTest ---------------------------------------------------------------------------------

void WorkbookTest::SetUp()
{
    ASSERT_NO_FATAL_FAILURE(OpenArchiveTest::SetUp());
    xl::setReportsFolder(dir.filePath(QStringLiteral("rapporti")));
    aperti.clear();
    // The previous opener is kept so TearDown can put it back. Meanwhile each path is recorded in
    // `aperti`, and true is returned without opening anything.
    m_opener = vb::setFileOpener([this](const QString &path) {
        aperti << path;
        return true;
    });
}

void WorkbookTest::TearDown()
{
    vb::setFileOpener(m_opener);
    xl::setReportsFolder(QString());
    OpenArchiveTest::TearDown();
}

}  // namespace testutil
