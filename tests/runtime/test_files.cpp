/*
 * Checks the file helpers: lines stored one byte per character with CR LF ends, copying, deleting
 * with wildcards, attributes and folders. Failures are checked by the VbError number they raise,
 * and most of those checks also confirm that the disk stayed as it was. The fixture gives each
 * test a fresh temporary folder. setFileInUseForTests installs a predicate that makes the chosen
 * paths behave as held, so copies and deletions on them are refused.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/runtime/files.h"
#include "platform/runtime/vb.h"
#include "tests/common/testutil.h"

using namespace vb;

namespace {

// Short local names for the shared test helpers that read and write a file's raw bytes.
constexpr auto &bytesOf = testutil::readFile;
constexpr auto &putBytes = testutil::writeFile;
using testutil::errorNumberOf;

class Files : public ::testing::Test
{
protected:
    // Clears the held-file predicate so that no later test inherits a path that is refused.
    void TearDown() override { setFileInUseForTests({}); }
    QString file(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(Files, AnsiLinesRoundTripWithCrLfBytes)
{
    const QString path = file("recent.ini");
    // The empty last line must still get its own CR LF, and "à" and "€" must each become one byte.
    WriteAnsiLines(path, {QString::fromUtf8("C:/archivi/città.mdb"), QString::fromUtf8("€"), QString()});
    EXPECT_EQ(bytesOf(path), QByteArray("C:/archivi/citt\xE0.mdb\r\n\x80\r\n\r\n"));
    EXPECT_EQ(ReadAnsiLines(path), QStringList({QString::fromUtf8("C:/archivi/città.mdb"), QString::fromUtf8("€"), QString()}));
}

TEST_F(Files, ReadingAcceptsLfAndCrAndALastLineWithoutEnd)
{
    // A lone CR also ends a line. A final line end adds no empty line, so "\r\n" gives one empty
    // line and an empty file gives none; byte 0x85 reads back as "…".
    const struct { QByteArray bytes; QStringList lines; } cases[] = {
        {"a\nb", {"a", "b"}}, {"a\r\nb\r\n", {"a", "b"}}, {"a\rb\r\n\r\nc", {"a", "b", "", "c"}},
        {"", {}}, {"\r\n", {""}}, {"x\x85", {QString::fromUtf8("x…")}},
    };
    for (const auto &c : cases) {
        putBytes(file("t.txt"), c.bytes);
        EXPECT_EQ(ReadAnsiLines(file("t.txt")), c.lines) << c.bytes.toStdString();
    }
}

TEST_F(Files, CrLfSplitAcrossReadsIsOneLineEnd)
{
    // Lines of various lengths so that some CR LF pairs fall on the reader's 64 KiB boundaries.
    QStringList lines;
    QByteArray bytes;
    // Line lengths cycle through 1..97 and letters through a..z, so over about 400000 bytes the
    // pair ends fall at many different offsets from the read boundaries.
    for (int i = 0; bytes.size() < 400000; ++i) {
        const QString line = QString(i % 97 + 1, QChar(u'a' + i % 26));
        lines << line;
        bytes += line.toLatin1() + "\r\n";
    }
    putBytes(file("big.txt"), bytes);
    ASSERT_EQ(ReadAnsiLines(file("big.txt")), lines);
    // And a file built so that the CR is the last byte of the first read.
    QByteArray edge(65535, 'x');
    edge += "\r\nnext";
    putBytes(file("edge.txt"), edge);
    EXPECT_EQ(ReadAnsiLines(file("edge.txt")), QStringList({QString(65535, u'x'), "next"}));
}

TEST_F(Files, ReadAndWriteFailuresRaiseAndKeepTheOldFile)
{
    EXPECT_EQ(errorNumberOf([&] { ReadAnsiLines(file("missing.cfg")); }), ErrFileNotFound);
    // The missing folder is reported as ErrPathNotFound rather than being created.
    EXPECT_EQ(errorNumberOf([&] { WriteAnsiLines(file("no/such/folder.cfg"), {"x"}); }), ErrPathNotFound);
    EXPECT_FALSE(QFileInfo::exists(file("no")));

    const QString path = file("config.cfg");
    WriteAnsiLines(path, {"old"});
    {
        // AnsiWriter writes elsewhere until commit(), so the target keeps its old content until
        // then.
        AnsiWriter w(path);
        w.writeLine("new, half written");
        // destroyed without commit(): a failure midway
    }
    EXPECT_EQ(ReadAnsiLines(path), QStringList({"old"}));
    AnsiWriter w(path);
    w.write(QString(QChar(7)) + "schedap");
    w.writeLine();
    w.commit();
    EXPECT_EQ(bytesOf(path), QByteArray("\x07schedap\r\n"));
    // A committed writer leaves only the target file, with no work file beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"config.cfg"}));  // no stray temp files
}

TEST_F(Files, AppPathCanBeSetForTests)
{
    const QString real = QCoreApplication::applicationDirPath();
    EXPECT_EQ(AppPath(), real);
    // The trailing slash is dropped, and AppFile joins the name back with a single "/". An empty
    // path restores the real folder.
    setAppPathForTests(dir.path() + "/");
    EXPECT_EQ(AppPath(), dir.path());
    EXPECT_EQ(AppFile("model.mdp"), dir.path() + "/model.mdp");
    setAppPathForTests(QString());
    EXPECT_EQ(AppPath(), real);
}

TEST_F(Files, CopyReplacesTheTarget)
{
    putBytes(file("model.mdp"), "model");
    putBytes(file("tmp.mdb"), "old and longer content");
    // The longer old target is replaced whole, and it takes the source's time stamp as well as its
    // bytes.
    FileCopy(file("model.mdp"), file("tmp.mdb"));
    EXPECT_EQ(bytesOf(file("tmp.mdb")), "model");
    EXPECT_EQ(FileDateTime(file("tmp.mdb")), FileDateTime(file("model.mdp")));
    EXPECT_EQ(FileLen(file("tmp.mdb")), 5);
    EXPECT_EQ(errorNumberOf([&] { FileCopy(file("none.mdp"), file("tmp.mdb")); }), ErrFileNotFound);
    EXPECT_EQ(errorNumberOf([&] { FileCopy(file("model.mdp"), file("none/tmp.mdb")); }), ErrPathNotFound);

    // A held target refuses the copy with ErrPermissionDenied and keeps its earlier content.
    setFileInUseForTests([&](const QString &p) { return p == file("tmp.mdb"); });
    putBytes(file("other.mdp"), "other");
    EXPECT_EQ(errorNumberOf([&] { FileCopy(file("other.mdp"), file("tmp.mdb")); }), ErrPermissionDenied);
    EXPECT_EQ(bytesOf(file("tmp.mdb")), "model");
}

TEST_F(Files, KillRefusesMissingAndHeldFiles)
{
    putBytes(file("tempX.mdb"), "x");
    setFileInUseForTests([&](const QString &p) { return p == file("tempX.mdb"); });
    try {
        Kill(file("tempX.mdb"));
        FAIL();
    } catch (const VbError &e) {
        EXPECT_EQ(e.number(), ErrPermissionDenied);
        EXPECT_EQ(e.description(), "Permesso negato");
    }
    EXPECT_TRUE(FileExists(file("tempX.mdb")));
    setFileInUseForTests({});
    Kill(file("tempX.mdb"));
    EXPECT_FALSE(FileExists(file("tempX.mdb")));
    EXPECT_EQ(errorNumberOf([&] { Kill(file("tempX.mdb")); }), ErrFileNotFound);
    // A folder is not a file to Kill, so it is reported as not found.
    EXPECT_EQ(errorNumberOf([&] { Kill(dir.path()); }), ErrFileNotFound);
}

TEST_F(Files, KillAndDirWithPatterns)
{
    QDir(dir.path()).mkdir("update");
    for (const char *name : {"update/b.DLL", "update/a.dll", "update/GO.EXE", "update/nuve.zip"})
        putBytes(file(name), "x");
    // Patterns match regardless of case, and "?" matches exactly one character, so "?.dll" finds
    // both one-letter names.
    EXPECT_EQ(DirFiles(file("update"), "*.dll"), QStringList({"a.dll", "b.DLL"}));
    EXPECT_EQ(DirFiles(file("update"), "go.exe"), QStringList({"GO.EXE"}));
    EXPECT_EQ(DirFiles(file("update"), "?.dll").size(), 2);
    EXPECT_EQ(DirFiles(file("update"), "*.*").size(), 4);
    EXPECT_TRUE(DirFiles(file("missing"), "*").isEmpty());

    setFileInUseForTests([&](const QString &p) { return p.endsWith("a.dll"); });
    // With one matching file held, Kill deletes none of the four: every match is checked before
    // any is removed.
    EXPECT_EQ(errorNumberOf([&] { Kill(file("update/*.*")); }), ErrPermissionDenied);
    EXPECT_EQ(DirFiles(file("update"), "*").size(), 4);  // nothing deleted
    setFileInUseForTests({});
    Kill(file("update/*.*"));
    EXPECT_TRUE(DirFiles(file("update"), "*").isEmpty());
    EXPECT_TRUE(DirExists(file("update")));
    // A pattern matching nothing raises ErrFileNotFound, and the emptied folder itself remains.
    EXPECT_EQ(errorNumberOf([&] { Kill(file("update/*.*")); }), ErrFileNotFound);
}

TEST_F(Files, AttributesAndFolders)
{
    const QString path = file("archivio.mdb");
    putBytes(path, "abc");
    QFile::setPermissions(path, QFileDevice::ReadOwner);
    EXPECT_FALSE(QFile::permissions(path) & QFileDevice::WriteOwner);
    // SetAttrNormal gives the owner write permission back on a file made read-only.
    SetAttrNormal(path);
    EXPECT_TRUE(QFile::permissions(path) & QFileDevice::WriteOwner);
    EXPECT_FALSE(FileExists(dir.path()));
    EXPECT_EQ(errorNumberOf([&] { SetAttrNormal(file("none")); }), ErrFileNotFound);
    EXPECT_EQ(errorNumberOf([&] { FileLen(file("none")); }), ErrFileNotFound);

    MkDir(file("lingua"));
    EXPECT_TRUE(DirExists(file("lingua")));
    // MkDir on an existing folder raises ErrPathFileAccess, and it does not create missing
    // parents, so "a/b" raises ErrPathNotFound.
    EXPECT_EQ(errorNumberOf([&] { MkDir(file("lingua")); }), ErrPathFileAccess);
    EXPECT_EQ(errorNumberOf([&] { MkDir(file("a/b")); }), ErrPathNotFound);
}
