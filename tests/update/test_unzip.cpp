// The unzip layer and the update's unzip adapter: entries flattened into the folder, unsafe and damaged
// archives refused with nothing written, run bits, passwords, and the adapter's message and answers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <utility>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/forms/msgbox.h"
#include "platform/zip/unzip.h"
#include "tests/common/testutil.h"
#include "tests/common/zip_fixture.h"
#include "update/Scomprime.h"

using testutil::VoceZip;

namespace {

struct Unzip : ::testing::Test {
    QTemporaryDir d;
    QString zip() const { return d.filePath(QStringLiteral("nuve.zip")); }
    QString dest() const { return d.filePath(QStringLiteral("update")); }
    // The plain files of the destination (the hidden work folder must be gone).
    QStringList contenuto() const
    {
        return QDir(dest()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    void SetUp() override
    {
        vb::MsgBoxScript::reset();
        QDir().mkpath(dest());
    }
};

}  // namespace

TEST_F(Unzip, EntriesLandInTheFolderWithoutTheirPathsAndKeepTheirRunBits)
{
    testutil::writeFile(dest() + QStringLiteral("/go"), "vecchio");
    testutil::creaZip(zip(), {{"nuove/bin/go", "#!/bin/sh\n", 0100755},
                              {"nuove/", "", 040755},
                              {"dati\\lingua.mdb", "L"},
                              {"NUVE", "programma", 0100750},
                              {"leggimi.txt", "ciao"}});
    const unzip::Risultato r = unzip::estrai(zip(), dest());
    ASSERT_EQ(r.codice, unzip::Ok) << r.descrizione.toStdString();
    EXPECT_EQ(r.elenco, (QStringList{"go", "lingua.mdb", "NUVE", "leggimi.txt"}));
    EXPECT_EQ(contenuto(), (QStringList{"NUVE", "go", "leggimi.txt", "lingua.mdb"}));
    EXPECT_EQ(testutil::readFile(dest() + QStringLiteral("/go")), QByteArray("#!/bin/sh\n"));  // overwritten
    EXPECT_TRUE(QFileInfo(dest() + QStringLiteral("/go")).isExecutable());
    EXPECT_TRUE(QFileInfo(dest() + QStringLiteral("/NUVE")).isExecutable());
    EXPECT_FALSE(QFileInfo(dest() + QStringLiteral("/leggimi.txt")).isExecutable());
}

// The files swapped in are made to last by a flush of the folder: when that fails (here the folder
// becomes one its user may write into but not read while the files go in), the unpack says so.
TEST_F(Unzip, AFolderThatCannotBeFlushedAfterTheFilesWentInIsTold)
{
    ASSERT_EQ(::chmod(QFile::encodeName(d.path()).constData(), 0777), 0);
    testutil::writeFile(dest() + QStringLiteral("/go"), "vecchio");
    for (const QString &f : {dest(), dest() + QStringLiteral("/go")})
        ASSERT_TRUE(::chown(QFile::encodeName(f).constData(), 65534, 65534) == 0 || ::geteuid() != 0);
    testutil::creaZip(zip(), {{"go", "nuovo"}, {"leggimi.txt", "ciao"}});
    const pid_t figlio = ::fork();
    if (figlio == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(6);
        unzip::Opzioni opzioni;
        opzioni.sovrascrivi = false;
        const QString cartella = dest();
        opzioni.chiediSovrascrittura = [cartella](const QString &) {
            ::chmod(QFile::encodeName(cartella).constData(), 0333);
            return int(unzip::Sovrascrivi);
        };
        const unzip::Risultato r = unzip::estrai(zip(), dest(), opzioni);
        ::_exit(r.codice == unzip::ScritturaFallita && r.descrizione.contains(QStringLiteral("(permesso negato)")) ? 0
                : r.codice == unzip::Ok                                                                             ? 5
                                                                                                                    : 4);
    }
    int stato = 0;
    ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
    ::chmod(QFile::encodeName(dest()).constData(), 0755);
    ASSERT_TRUE(WIFEXITED(stato));
    EXPECT_EQ(WEXITSTATUS(stato), 0) << "5: said it went well";
}

TEST_F(Unzip, HostilePathsLandUnderTheirLastNameInsideTheFolder)
{
    const QString fuori = d.filePath(QStringLiteral("fuori"));
    QDir().mkpath(fuori);
    struct Caso {
        const char *percorso;
        const char *nome;
    };
    const Caso casi[] = {
        {"../evil.txt", "evil.txt"},
        {"/abs/x", "x"},
        {"C:\\x\\y.txt", "y.txt"},
        {"a\\..\\..\\b.txt", "b.txt"},
        {"../../fuori/c.txt", "c.txt"},
        {"C:z.txt", "C:z.txt"},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.percorso);
        QDir(dest()).removeRecursively();
        QDir().mkpath(dest());
        testutil::creaZip(zip(), {{"go", "installatore", 0100755}, {c.percorso, "dati"}});
        const unzip::Risultato r = unzip::estrai(zip(), dest());
        ASSERT_EQ(r.codice, unzip::Ok) << r.descrizione.toStdString();
        EXPECT_EQ(testutil::readFile(dest() + QLatin1Char('/') + QString::fromUtf8(c.nome)), QByteArray("dati"));
        EXPECT_EQ(contenuto().size(), 2) << contenuto().join(',').toStdString();
    }
    EXPECT_TRUE(QDir(fuori).isEmpty());
    EXPECT_FALSE(QFile::exists(d.filePath(QStringLiteral("evil.txt"))));
}

TEST_F(Unzip, AnArchiveMadeOnWindowsGivesTheInstallerAndTheProgramTheirRunBits)
{
    testutil::creaZip(zip(), {{"go", "#!/bin/sh\n", 0, {}, true}, {"NUVE", "p", 0, {}, true}, {"leggimi.txt", "x", 0, {}, true}});
    ASSERT_EQ(unzip::estrai(zip(), dest()).codice, unzip::Ok);
    EXPECT_TRUE(QFileInfo(dest() + QStringLiteral("/go")).isExecutable());
    EXPECT_TRUE(QFileInfo(dest() + QStringLiteral("/NUVE")).isExecutable());
    EXPECT_FALSE(QFileInfo(dest() + QStringLiteral("/leggimi.txt")).isExecutable());
}

TEST_F(Unzip, AnArchiveThatUnpacksPastTheBoundIsRefusedBeforeWriting)
{
    // 4 MB of zeros pack into a few kilobytes.
    testutil::creaZip(zip(), {{"go", "installatore", 0100755}, {"bomba", QByteArray(4 << 20, '\0')}});
    ASSERT_LT(QFileInfo(zip()).size(), 100000);
    unzip::Opzioni opzioni;
    opzioni.limite = 1 << 20;
    const unzip::Risultato r = unzip::estrai(zip(), dest(), opzioni);
    EXPECT_EQ(r.codice, unzip::TroppoGrande);
    EXPECT_TRUE(r.descrizione.contains(QStringLiteral("1 MB"))) << r.descrizione.toStdString();
    EXPECT_TRUE(contenuto().isEmpty());
    // Under the bound it unpacks.
    opzioni.limite = 8 << 20;
    EXPECT_EQ(unzip::estrai(zip(), dest(), opzioni).codice, unzip::Ok);

    // An entry whose directory declares less than its data holds: the bytes written are counted.
    QDir(dest()).removeRecursively();
    QDir().mkpath(dest());
    QByteArray bugiardo = testutil::bytesZip({{"bomba", QByteArray(4 << 20, '\0')}});
    const QByteArray vero = QByteArray::fromRawData("\x00\x00\x40\x00", 4);  // 4 MiB, little-endian
    const QByteArray finto = QByteArray::fromRawData("\x00\x10\x00\x00", 4);  // 4 KiB
    for (qsizetype p = bugiardo.indexOf(vero); p >= 0; p = bugiardo.indexOf(vero, p + 4))
        bugiardo.replace(p, 4, finto);
    testutil::writeFile(zip(), bugiardo);
    opzioni.limite = 1 << 20;
    EXPECT_NE(unzip::estrai(zip(), dest(), opzioni).codice, unzip::Ok);
    EXPECT_TRUE(contenuto().isEmpty());
}

TEST_F(Unzip, UnsafeOrDamagedArchivesAreRefusedWholeWithNothingWritten)
{
    const VoceZip buona{"go", "installatore", 0100755};
    struct Caso {
        const char *nome;
        QList<VoceZip> voci;
        int codice;
    };
    const QList<Caso> casi = {
        {"symbolic link", {buona, {"collegamento", "/etc/passwd", 0120777}}, unzip::VoceRifiutata},
        {"dot-dot name", {buona, {"a/..", "x"}}, unzip::VoceRifiutata},
        {"dot name", {buona, {"a/.", "x"}}, unzip::VoceRifiutata},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        testutil::creaZip(zip(), c.voci);
        const unzip::Risultato r = unzip::estrai(zip(), dest());
        EXPECT_EQ(r.codice, c.codice);
        EXPECT_FALSE(r.descrizione.isEmpty());
        EXPECT_TRUE(contenuto().isEmpty()) << contenuto().join(',').toStdString();
    }

    // A name holding a NUL byte (libzip would hand it over with a blank in its place).
    testutil::creaZip(zip(), {buona, {"abcQdef", "x"}});
    QByteArray bytes = testutil::readFile(zip());
    bytes.replace("abcQdef", QByteArray("abc\0def", 7));
    testutil::writeFile(zip(), bytes);
    EXPECT_EQ(unzip::estrai(zip(), dest()).codice, unzip::VoceRifiutata);
    EXPECT_TRUE(contenuto().isEmpty());

    // Cut short, and not a ZIP at all (an error page), and missing.
    const QByteArray intero = testutil::bytesZip({buona, {"NUVE", QByteArray(5000, 'n')}});
    testutil::writeFile(zip(), intero.left(intero.size() - 30));
    EXPECT_EQ(unzip::estrai(zip(), dest()).codice, unzip::NonZip);
    testutil::writeFile(zip(), "<html>404 Not Found</html>");
    EXPECT_EQ(unzip::estrai(zip(), dest()).codice, unzip::NonZip);
    EXPECT_EQ(unzip::estrai(d.filePath(QStringLiteral("manca.zip")), dest()).codice, unzip::NonZip);
    EXPECT_TRUE(contenuto().isEmpty());

    // A damaged entry further on (its data altered, the directory intact): the first is not kept either.
    QByteArray guasto = testutil::bytesZip({buona, {"NUVE", QByteArray(5000, 'n')}});
    const qsizetype dati = guasto.indexOf(QByteArray(20, 'n'));
    if (dati >= 0) {
        guasto[dati + 10] = 'X';
    } else {  // stored compressed: alter a byte inside the second entry's data
        const qsizetype secondo = guasto.indexOf("NUVE") + 4;
        guasto[secondo + 5] = char(guasto[secondo + 5] ^ 0x55);
    }
    testutil::writeFile(zip(), guasto);
    EXPECT_NE(unzip::estrai(zip(), dest()).codice, unzip::Ok);
    EXPECT_TRUE(contenuto().isEmpty());
}

TEST_F(Unzip, EncryptedEntriesOpenWithTheUpdatePasswordOnly)
{
    testutil::creaZip(zip(), {{"go", "segreto", 0100755, Scomprime::kPassword}});
    unzip::Opzioni sbagliata;
    sbagliata.password = "altra";
    EXPECT_EQ(unzip::estrai(zip(), dest(), sbagliata).codice, unzip::PasswordErrata);
    EXPECT_TRUE(contenuto().isEmpty());

    EXPECT_EQ(Scomprime::scomprimi_zip(zip(), dest()), 0);
    EXPECT_EQ(testutil::readFile(dest() + QStringLiteral("/go")), QByteArray("segreto"));
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());  // success shows nothing
}

TEST_F(Unzip, AdapterReportsTheCodeAndListsOnlyWithoutAFolder)
{
    testutil::writeFile(zip(), "non sono uno zip");
    EXPECT_EQ(Scomprime::scomprimi_zip(zip(), dest()), unzip::NonZip);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const vb::MsgBoxRecord m = vb::MsgBoxScript::log()[0];
    EXPECT_TRUE(m.prompt.startsWith(QStringLiteral("Errore nel file di aggiornamento: 9\n"))) << m.prompt.toStdString();
    EXPECT_EQ(m.buttons, vb::vbOKOnly);
    EXPECT_EQ(m.title, QStringLiteral("Selvaro"));

    testutil::creaZip(zip(), {{"go", "x"}});
    EXPECT_EQ(Scomprime::scomprimi_zip(zip(), QString()), 0);
    EXPECT_TRUE(contenuto().isEmpty());
}

TEST_F(Unzip, OverwriteQuestionAnswers)
{
    const std::pair<int, int> casi[] = {{vb::vbNo, unzip::NonSovrascrivere},
                                        {vb::vbCancel, unzip::NessunaSovrascrittura},
                                        {vb::vbYes, unzip::Sovrascrivi}};
    for (const auto &[risposta, atteso] : casi) {
        vb::MsgBoxScript::push(risposta);
        EXPECT_EQ(Scomprime::cb_sovrascrivi(QStringLiteral("go")), atteso);
        const vb::MsgBoxRecord m = vb::MsgBoxScript::log().last();
        EXPECT_EQ(m.prompt, QStringLiteral("Overwrite go?"));
        EXPECT_EQ(m.title, QStringLiteral("VBUnZip32 - File Already Exists!"));
        EXPECT_EQ(m.buttons, vb::vbYesNoCancel | vb::vbExclamation);
    }

    // Asked when overwriting is off: No keeps that file, Cancel keeps every further one.
    testutil::writeFile(dest() + QStringLiteral("/a"), "vecchio a");
    testutil::writeFile(dest() + QStringLiteral("/b"), "vecchio b");
    testutil::creaZip(zip(), {{"a", "nuovo a"}, {"b", "nuovo b"}, {"c", "nuovo c"}});
    unzip::Opzioni chiedi;
    chiedi.sovrascrivi = false;
    chiedi.chiediSovrascrittura = Scomprime::cb_sovrascrivi;
    vb::MsgBoxScript::push(vb::vbNo);
    vb::MsgBoxScript::push(vb::vbYes);
    EXPECT_EQ(unzip::estrai(zip(), dest(), chiedi).codice, unzip::Ok);
    EXPECT_EQ(testutil::readFile(dest() + QStringLiteral("/a")), QByteArray("vecchio a"));
    EXPECT_EQ(testutil::readFile(dest() + QStringLiteral("/b")), QByteArray("nuovo b"));
    EXPECT_EQ(testutil::readFile(dest() + QStringLiteral("/c")), QByteArray("nuovo c"));
}

TEST_F(Unzip, NoNameHasASpecialMeaningInTheFolder)
{
    // A name beginning with ':' (a resource path to Qt), and names that are another entry's work name.
    testutil::creaZip(zip(), {{"go", "installatore", 0100755},
                              {"lingua/:note.txt", "nota"},
                              {".x.nuovo", "punto"},
                              {"x", "ics"},
                              {".x.nuovo-journal", "diario"},
                              {"..x.nuovo.nuovo", "doppio"}});
    EXPECT_EQ(Scomprime::scomprimi_zip(zip(), dest()), 0);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    const std::pair<const char *, const char *> attesi[] = {
        {":note.txt", "nota"}, {".x.nuovo", "punto"}, {"x", "ics"}, {".x.nuovo-journal", "diario"}, {"..x.nuovo.nuovo", "doppio"}};
    for (const auto &[nome, dati] : attesi)
        EXPECT_EQ(testutil::readFile(dest() + QLatin1Char('/') + QString::fromUtf8(nome)), QByteArray(dati)) << nome;
    EXPECT_EQ(contenuto().size(), 6) << contenuto().join(',').toStdString();
}

namespace {

quint32 crc32(const QByteArray &dati)
{
    quint32 c = 0xFFFFFFFFu;
    for (const char b : dati) {
        c ^= quint8(b);
        for (int i = 0; i < 8; ++i)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// An archive of one stored entry encrypted with the traditional PKWARE method, as "zip -P" writes it.
QByteArray zipPkware(const QByteArray &nome, const QByteArray &dati, const QByteArray &password)
{
    quint32 k[3] = {0x12345678u, 0x23456789u, 0x34567890u};
    const auto passo = [](quint32 v, quint8 c) {
        v ^= c;
        for (int i = 0; i < 8; ++i)
            v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        return v;
    };
    const auto aggiorna = [&](quint8 c) {
        k[0] = passo(k[0], c);
        k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
        k[2] = passo(k[2], quint8(k[1] >> 24));
    };
    const auto cifra = [&](quint8 c) {
        const quint32 t = (k[2] | 2) & 0xFFFF;
        const quint8 out = c ^ quint8((t * (t ^ 1)) >> 8);
        aggiorna(c);
        return char(out);
    };
    for (const char c : password)
        aggiorna(quint8(c));
    const quint32 crc = crc32(dati);
    QByteArray corpo;
    for (int i = 0; i < 11; ++i)
        corpo += cifra(quint8(i * 37 + 5));
    corpo += cifra(quint8(crc >> 24));
    for (const char c : dati)
        corpo += cifra(quint8(c));

    const auto le = [](QByteArray &b, quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            b += char((v >> (8 * i)) & 0xFF);
    };
    QByteArray z("PK\x03\x04", 4);
    le(z, 20, 2), le(z, 1, 2), le(z, 0, 2), le(z, 0, 2), le(z, 0x21, 2), le(z, crc, 4);
    le(z, quint32(corpo.size()), 4), le(z, quint32(dati.size()), 4), le(z, quint32(nome.size()), 2), le(z, 0, 2);
    z += nome + corpo;
    const quint32 inizioCd = quint32(z.size());
    QByteArray cd("PK\x01\x02", 4);
    le(cd, (3 << 8) | 20, 2), le(cd, 20, 2), le(cd, 1, 2), le(cd, 0, 2), le(cd, 0, 2), le(cd, 0x21, 2), le(cd, crc, 4);
    le(cd, quint32(corpo.size()), 4), le(cd, quint32(dati.size()), 4), le(cd, quint32(nome.size()), 2);
    le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 2), le(cd, 0, 2), le(cd, 0100644u << 16, 4), le(cd, 0, 4);
    cd += nome;
    z += cd;
    z += QByteArray("PK\x05\x06", 4);
    le(z, 0, 2), le(z, 0, 2), le(z, 1, 2), le(z, 1, 2), le(z, quint32(cd.size()), 4), le(z, inizioCd, 4), le(z, 0, 2);
    return z;
}

}  // namespace

TEST_F(Unzip, EncryptedEntriesAreJudgedBeforeTheyAreOpened)
{
    // The update's own kind: the traditional method with the fixed password.
    const QByteArray buono = zipPkware("go", "installatore cifrato", Scomprime::kPassword);
    testutil::writeFile(zip(), buono);
    ASSERT_EQ(Scomprime::scomprimi_zip(zip(), dest()), unzip::Ok);
    EXPECT_EQ(testutil::readFile(dest() + QStringLiteral("/go")), QByteArray("installatore cifrato"));
    QDir(dest()).removeRecursively();
    QDir().mkpath(dest());

    // Another password, a damaged header, a header cut short: refused with nothing written.
    const qsizetype testa = 30 + 2;  // the local header and the name: the encryption header follows
    QByteArray guasto = buono;
    guasto[testa + 11] = char(guasto[testa + 11] ^ 0x40);
    struct Caso {
        const char *nome;
        QByteArray archivio;
        QByteArray password;
        int codice;
    };
    const Caso casi[] = {
        {"another password", buono, "altra", unzip::PasswordErrata},
        {"damaged header", guasto, Scomprime::kPassword, unzip::PasswordErrata},
        {"AES, another password", testutil::bytesZip({{"go", "segreto", 0100755, Scomprime::kPassword}}), "altra", unzip::PasswordErrata},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        testutil::writeFile(zip(), c.archivio);
        unzip::Opzioni o;
        o.password = c.password;
        const unzip::Risultato r = unzip::estrai(zip(), dest(), o);
        EXPECT_EQ(r.codice, c.codice) << r.descrizione.toStdString();
        EXPECT_TRUE(contenuto().isEmpty()) << contenuto().join(',').toStdString();
    }
}

// An update of thousands of entries, unpacked by a process held to the common limit of 1,024 open files:
// the work files waiting for their swap hold no descriptor each, on a disk with hard links and on one
// without. A link already in the folder under an entry's name is replaced, and what it names outside is
// not touched.
TEST_F(Unzip, ThousandsOfEntriesUnpackUnderTheCommonLimitOfOpenFiles)
{
    const QString fuori = d.filePath(QStringLiteral("fuori"));
    QList<VoceZip> voci;
    for (int i = 0; i < 5000; ++i)
        voci.append({QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0')).toUtf8(), QByteArray::number(i)});
    testutil::creaZip(zip(), voci);
    for (const bool senzaLink : {false, true}) {
        SCOPED_TRACE(senzaLink ? "without hard links" : "with hard links");
        QDir(dest()).removeRecursively();
        QDir(fuori).removeRecursively();
        QDir().mkpath(dest());
        QDir().mkpath(fuori);
        testutil::writeFile(fuori + QStringLiteral("/f00007"), "fuori");
        ASSERT_TRUE(QFile::link(fuori + QStringLiteral("/f00007"), dest() + QStringLiteral("/f00007")));

        const pid_t figlio = ::fork();
        if (figlio == 0) {
            if (senzaLink && !testutil::senzaLinkFisici())
                ::_exit(97);
            struct rlimit limite {};
            ::getrlimit(RLIMIT_NOFILE, &limite);
            limite.rlim_cur = std::min<rlim_t>(1024, limite.rlim_max);
            if (::setrlimit(RLIMIT_NOFILE, &limite) != 0)
                ::_exit(99);
            const unzip::Risultato r = unzip::estrai(zip(), dest());
            ::_exit(r.codice == unzip::Ok ? 0 : r.codice == 0 ? 98 : r.codice);
        }
        int stato = 0;
        ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
        ASSERT_TRUE(WIFEXITED(stato));
        ASSERT_EQ(WEXITSTATUS(stato), 0);
        const QStringList dentro = contenuto();
        EXPECT_EQ(dentro.size(), 5000);  // and no work file or lock left
        EXPECT_EQ(testutil::readFile(dest() + QStringLiteral("/f04999")), QByteArray("4999"));
        EXPECT_FALSE(QFileInfo(dest() + QStringLiteral("/f00007")).isSymLink());
        EXPECT_EQ(testutil::readFile(dest() + QStringLiteral("/f00007")), QByteArray("7"));
        EXPECT_EQ(testutil::readFile(fuori + QStringLiteral("/f00007")), QByteArray("fuori"));
        EXPECT_EQ(QDir(fuori).entryList(QDir::Files | QDir::Hidden), QStringList{"f00007"});
    }
}

// On a disk without hard links each work file's lock is a small file naming the first lock of its run.
// An unpack killed before its swaps leaves them all; the next unpack of the same folder takes the first
// lock again, and the markers naming it are known for a dead run's (they name that run, not the lock's
// name alone): it unpacks, and nothing of either run is left beside the files.
TEST_F(Unzip, AnUnpackKilledOnADiskWithoutLinksNeverBlocksTheNextOne)
{
    testutil::creaZip(zip(), {{"a", "1"}, {"bb", "22"}, {"ccc", "333"}});
    testutil::writeFile(dest() + QStringLiteral("/a"), "vecchio");
    const auto inUnFiglio = [&](bool uccidi) {
        const pid_t figlio = ::fork();
        if (figlio == 0) {
            if (!testutil::senzaLinkFisici())
                ::_exit(97);
            unzip::Opzioni o;
            if (uccidi) {
                // Asked about "a", swapped first: every entry's work file and lock are there.
                o.sovrascrivi = false;
                o.chiediSovrascrittura = [](const QString &) {
                    ::raise(SIGKILL);
                    return int(unzip::Sovrascrivi);
                };
            }
            ::_exit(unzip::estrai(zip(), dest(), o).codice);
        }
        int stato = 0;
        EXPECT_EQ(::waitpid(figlio, &stato, 0), figlio);
        return stato;
    };
    const int ucciso = inUnFiglio(true);
    if (WIFEXITED(ucciso) && WEXITSTATUS(ucciso) == 97)
        GTEST_SKIP() << "no way to take hard links away here";
    ASSERT_TRUE(WIFSIGNALED(ucciso));
    ASSERT_TRUE(testutil::readFile(dest() + QStringLiteral("/.ccc.nuovo-lock")).startsWith("NUVE lotto\n"));

    for (int volta = 1; volta <= 2; ++volta) {
        SCOPED_TRACE(volta);
        const int stato = inUnFiglio(false);
        ASSERT_TRUE(WIFEXITED(stato));
        EXPECT_EQ(WEXITSTATUS(stato), unzip::Ok);
        EXPECT_EQ(contenuto(), (QStringList{"a", "bb", "ccc"}));
        EXPECT_EQ(testutil::readFile(dest() + QStringLiteral("/a")), QByteArray("1"));
    }
}

// On a disk without hard links an unpack is held between writing its files and swapping them in (asked
// about its first file), while a second unpack of the same folder runs in another process, its entries
// in the other order: its first lock is then the first run's mark of its last file. The second is
// refused without touching the first's files (its work files and marks as they were, byte for byte),
// and the first, let go, swaps in every file.
TEST_F(Unzip, ASecondUnpackNeverTakesTheMarksOfALiveOne)
{
    constexpr int kFile = 300;
    QList<VoceZip> voci;
    for (int i = 0; i < kFile; ++i) {
        const QByteArray nome = QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')).toUtf8();
        voci.append({nome, "nuovo " + nome});
        testutil::writeFile(dest() + QLatin1Char('/') + QString::fromUtf8(nome), "vecchio");
    }
    testutil::creaZip(zip(), voci);
    const QString rovescio = d.filePath(QStringLiteral("rovescio.zip"));
    testutil::creaZip(rovescio, QList<VoceZip>(voci.crbegin(), voci.crend()));

    // The first unpack says when it is held and waits to be let go (the test closes its end of the pipe).
    int tenuto[2];
    int via[2];
    ASSERT_EQ(::pipe(tenuto), 0);
    ASSERT_EQ(::pipe(via), 0);
    const pid_t primo = ::fork();
    if (primo == 0) {
        ::close(tenuto[0]);
        ::close(via[1]);
        if (!testutil::senzaLinkFisici())
            ::_exit(97);
        unzip::Opzioni o;
        o.sovrascrivi = false;
        bool chiesto = false;
        o.chiediSovrascrittura = [&](const QString &) {
            char c = 'T';
            if (!std::exchange(chiesto, true) && (::write(tenuto[1], &c, 1) != 1 || ::read(via[0], &c, 1) < 0))
                ::_exit(96);
            return int(unzip::Sovrascrivi);
        };
        ::_exit(unzip::estrai(zip(), dest(), o).codice);
    }
    ::close(tenuto[1]);
    ::close(via[0]);
    // Let go and waited for whatever the test finds: no process outlives it.
    int statoPrimo = -1;
    const auto lasciaAndare = [&] {
        if (via[1] >= 0) {
            ::close(via[1]);
            via[1] = -1;
            EXPECT_EQ(::waitpid(primo, &statoPrimo, 0), primo);
        }
    };
    struct AllaFine {
        std::function<void()> passo;
        ~AllaFine() { passo(); }
    } allaFine{[&] {
        lasciaAndare();
        ::close(tenuto[0]);
    }};
    char c = 0;
    if (::read(tenuto[0], &c, 1) != 1) {
        lasciaAndare();
        if (WIFEXITED(statoPrimo) && WEXITSTATUS(statoPrimo) == 97)
            GTEST_SKIP() << "no way to take hard links away here";
        FAIL() << "the first unpack ended before its swaps: " << statoPrimo;
    }

    // The first run's work files and marks, as they are while it is held.
    const auto nascosti = [this] {
        QStringList out;
        for (const QString &f : QDir(dest()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden))
            out << f + QStringLiteral(": ") + QString::fromUtf8(testutil::readFile(dest() + QLatin1Char('/') + f)).replace(u'\n', u'|');
        return out;
    };
    const QStringList prima = nascosti();
    ASSERT_EQ(prima.size(), 2 * kFile);
    ASSERT_TRUE(prima.last().startsWith(QStringLiteral(".f0299.nuovo-lock: NUVE lotto|"))) << prima.last().toStdString();

    const pid_t secondo = ::fork();
    if (secondo == 0) {
        if (!testutil::senzaLinkFisici())
            ::_exit(97);
        const unzip::Risultato r = unzip::estrai(rovescio, dest());
        ::_exit(r.codice == unzip::ScritturaFallita && r.descrizione == QStringLiteral("Impossibile scrivere f0299") ? 0
                                                                                                                   : 90 + r.codice);
    }
    int stato = 0;
    ASSERT_EQ(::waitpid(secondo, &stato, 0), secondo);
    ASSERT_TRUE(WIFEXITED(stato));
    EXPECT_EQ(WEXITSTATUS(stato), 0) << "90 + the second unpack's code";
    EXPECT_EQ(nascosti(), prima);

    lasciaAndare();
    ASSERT_TRUE(WIFEXITED(statoPrimo));
    EXPECT_EQ(WEXITSTATUS(statoPrimo), unzip::Ok);
    ASSERT_EQ(contenuto().size(), kFile);  // no work file or mark left
    for (const VoceZip &v : voci)
        EXPECT_EQ(testutil::readFile(dest() + QLatin1Char('/') + QString::fromUtf8(v.nome)), v.dati) << v.nome.constData();
}
