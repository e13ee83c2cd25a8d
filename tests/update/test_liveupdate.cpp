// The update window against a local HTTP server: the update id, the check's messages, the download with
// its failures, the digest, the install roads and the hand-over to the installer.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>

#include "platform/forms/forms_launch.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/net/http.h"
#include "platform/runtime/settings.h"
#include "common/Globali.h"
#include "common/Lingue.h"
#include "tests/common/archive_fixture.h"
#include "tests/common/zip_fixture.h"
#include "update/LiveUpdateX.h"

using testutil::ServerHttp;

TEST(IdAggiornamento, ReadsTheNumberAfterTheFirstMarker)
{
    // Only the first marker, written in upper case, counts. The number after it is read with the
    // blanks between digits skipped, up to the first other character, so " 1 2abc" gives 12. A
    // fraction is rounded to a whole number: 10.5 gives 10 and 10.6 gives 11. A page with no
    // marker, no digits after the marker, or 40000 gives 0.
    const std::pair<const char *, int> casi[] = {
        {"<p>!IDAGGIORNA!=11</p>", 11},
        {"!IDAGGIORNA!=10", 10},
        {"!IDAGGIORNA!=0", 0},
        {"nessun segno", 0},
        {"!IDAGGIORNA!=10.5", 10},
        {"!IDAGGIORNA!=10.6", 11},
        {"!IDAGGIORNA!= 1 2abc", 12},
        {"!idaggiorna!=50", 0},
        {"!IDAGGIORNA!=5 poi !IDAGGIORNA!=50", 5},
        {"!IDAGGIORNA!=40000", 0},
        {"!IDAGGIORNA!=abc", 0},
    };
    for (const auto &[pagina, id] : casi)
        EXPECT_EQ(LiveUpdateX::id_aggiornamento(QString::fromUtf8(pagina)), id) << pagina;

    // The digest after !SHA256! must be 64 hex digits and is answered in lower case. With no
    // marker the answer is empty. A digit string that is too short, or that holds a non-hex
    // character (63 zeros then a g), answers "?".
    const QString cifre(64, QLatin1Char('A'));
    EXPECT_EQ(LiveUpdateX::digest_pagina(QStringLiteral("x!SHA256!=") + cifre + QStringLiteral("<br>")), cifre.toLower());
    EXPECT_EQ(LiveUpdateX::digest_pagina(QStringLiteral("niente")), QString());
    EXPECT_EQ(LiveUpdateX::digest_pagina(QStringLiteral("!SHA256!=abc")), QStringLiteral("?"));
    EXPECT_EQ(LiveUpdateX::digest_pagina(QStringLiteral("!SHA256!=") + QString(63, QLatin1Char('0')) + QLatin1Char('g')),
              QStringLiteral("?"));
}

namespace {

// Each test gets a local HTTP server, whose address is saved as the update server in the program's
// settings. It also gets a good archive: the installer go and the program NUVE under nuova/, both
// with executable mode bits, and lingua.txt at the top.
struct Aggiornamento : testutil::ProgramFolderTest {
    ServerHttp server;
    QByteArray zipBuono;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramFolderTest::SetUp());
        vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Aggiornamento"), QStringLiteral("Server"), server.indirizzo());
        zipBuono = testutil::bytesZip({{"nuova/go", "installatore", 0100755}, {"nuova/NUVE", "programma nuovo", 0100755},
                                       {"lingua.txt", "testo"}});
        // Each test starts on the network road: no picked file, and no closing-saves hook set.
        Globali::AggDaFile = false;
        Globali::FileAgg.clear();
        Lingue::salvataggi_chiusura = nullptr;
    }
    // Undoes what a test may have changed: the hook, the loaded window singleton, and the download
    // time-out that some tests set to 300 ms.
    void TearDown() override
    {
        Lingue::salvataggi_chiusura = nullptr;
        LiveUpdateX::unload();
        net::Download::setTimeout(0);
        ProgramFolderTest::TearDown();
    }
    // The answer, with its HTTP status, for the update page's path; archivio does the same for the
    // archive's path.
    void pagina(const QByteArray &testo, int stato = 200) { server.percorsi["/fileadmin/nuve/id.html"] = {stato, testo}; }
    void archivio(const ServerHttp::Risposta &r) { server.percorsi["/fileadmin/nuve/nuve.zip"] = r; }
    // Show runs the check before it returns (or, on the file road, the whole install), so the
    // tests read the labels right after apri.
    static LiveUpdateX &apri()
    {
        LiveUpdateX &w = LiveUpdateX::instance();
        w.Show();
        return w;
    }
    QString update(const QString &nome = QString()) const
    {
        // The update folder in the program folder, or a file inside it when a name is given.
        return file(QStringLiteral("update")) + (nome.isEmpty() ? QString() : QLatin1Char('/') + nome);
    }
    QStringList fileUpdate() const { return QDir(update()).entryList(QDir::Files, QDir::Name); }
    // True once LaunchScript's log holds a program launch; the End record that follows a hand-over
    // does not count.
    static bool avviato()
    {
        for (const vb::LaunchRecord &r : vb::LaunchScript::log())
            if (r.kind == vb::LaunchRecord::Program)
                return true;
        return false;
    }
};

}  // namespace

TEST_F(Aggiornamento, CheckTellsWhetherAnUpdateIsOffered)
{
    struct Caso {
        QByteArray pagina;
        int stato;
        const char *messaggio;
        bool offerto;
    };
    // The first page splits the marker across line breaks and is still read as offering 11. A page
    // offering 10 is no update. A 404, and a page without the marker, both give the no-connection
    // message.
    const Caso casi[] = {
        {"riga uno\r\n!IDAGGIOR\r\nNA!=11\r\n", 200, "Ci sono  nuovi aggiornamenti!!\nVuoi installarli ora?", true},
        {"!IDAGGIORNA!=10", 200, "NON ci sono nuovi aggiornamenti!!", false},
        {"!IDAGGIORNA!=11", 404, "NON c'è connessione internet!", false},
        {"pagina senza segno", 200, "NON c'è connessione internet!", false},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.messaggio);
        pagina(c.pagina, c.stato);
        LiveUpdateX &w = apri();
        // After a check only Label2 is shown, plus Installa when an update is offered; the
        // download's Label1 and Testo stay hidden.
        EXPECT_EQ(w.Label2->text(), QString::fromUtf8(c.messaggio));
        EXPECT_EQ(w.Installa->isVisible(), c.offerto);
        EXPECT_FALSE(w.Label1->isVisible());
        EXPECT_FALSE(w.Testo->isVisible());
        // Chiudi unloads the window, so the next apri loads it again and runs a fresh check.
        w.Command2->click();
        flush();
        EXPECT_FALSE(LiveUpdateX::isLoaded());
    }
    // The page read last is kept in Testo.txt in the program folder, and the server got exactly
    // one request per check, four in all.
    EXPECT_EQ(testutil::readFile(file(QStringLiteral("Testo.txt"))), QByteArray("pagina senza segno"));
    EXPECT_EQ(server.richieste.size(), 4);
    // A failed check leaves no earlier page behind.
    pagina("!IDAGGIORNA!=11", 404);
    apri().Command2->click();
    flush();
    // A 404 leaves Testo.txt empty, not holding the page of the earlier check.
    EXPECT_EQ(testutil::readFile(file(QStringLiteral("Testo.txt"))), QByteArray());

    // No server there at all.
    vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Aggiornamento"), QStringLiteral("Server"), QStringLiteral("http://127.0.0.1:1"));
    // Port 1 on this computer has no server, so the connection fails and the same no-connection
    // message shows.
    LiveUpdateX &w = apri();
    EXPECT_EQ(w.Label2->text(), QStringLiteral("NON c'è connessione internet!"));
    // Esc closes the window as "Chiudi" does.
    QTest::keyClick(&w, Qt::Key_Escape);
    flush();
    EXPECT_FALSE(LiveUpdateX::isLoaded());
}

TEST_F(Aggiornamento, OnlyHttpsOrThisComputerMayServeTheUpdate)
{
    EXPECT_TRUE(LiveUpdateX::kServerPredefinito.startsWith(QStringLiteral("https://")));
    // ammesso allows https to any host, but plain http only to this computer: any 127.x address,
    // ::1, and localhost in any letter case. Other hosts over http, private ranges among them, and
    // other schemes are refused.
    const struct {
        const char *url;
        bool ammesso;
    } indirizzi[] = {
        {"https://aggiornamenti.example.org/x", true}, {"http://127.0.0.1:8000/x", true}, {"http://127.5.6.7/x", true},
        {"http://[::1]:80/x", true},   {"http://LocalHost/x", true},  {"http://192.0.2.10/x", false},
        {"http://10.0.0.1/x", false},  {"http://example.org/x", false}, {"ftp://127.0.0.1/x", false},
    };
    for (const auto &i : indirizzi)
        EXPECT_EQ(net::ammesso(QUrl(QString::fromUtf8(i.url))), i.ammesso) << i.url;

    // A plain http server elsewhere: refused with a word, never asked, and no page is kept.
    testutil::writeFile(file(QStringLiteral("Testo.txt")), "!IDAGGIORNA!=99");
    // A refused check also removes the Testo.txt left from before. The label names both the https
    // requirement and the refused address.
    vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Aggiornamento"), QStringLiteral("Server"),
                    QStringLiteral("http://192.0.2.10"));
    LiveUpdateX &w = apri();
    EXPECT_TRUE(w.Label2->text().contains(QStringLiteral("https://"))) << w.Label2->text().toStdString();
    EXPECT_TRUE(w.Label2->text().contains(QStringLiteral("192.0.2.10")));
    // heightForWidth at the label's width is no taller than the label itself, so the whole wrapped
    // message is visible.
    EXPECT_LE(w.Label2->heightForWidth(w.Label2->width()), w.Label2->height());  // shown whole
    EXPECT_FALSE(w.Installa->isVisible());
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("Testo.txt"))));
    // The refusal happens in net::Download itself, not only in the window: it throws before the
    // target file is created.
    try {
        net::Download(QUrl(QStringLiteral("http://192.0.2.10/fileadmin/nuve/nuve.zip")), file(QStringLiteral("x.zip"))).run();
        ADD_FAILURE() << "a plain http download went through";
    } catch (const VbError &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("https://")));
    }
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("x.zip"))));
    w.Command2->click();
    flush();

    // A loopback server redirecting to plain http elsewhere is not followed.
    server.percorsi["/rinvio"] = {302, "", false, false};
    // The loopback server answers 302 pointing at plain http on another host. The download throws
    // with that address in the description and does not follow it.
    server.intestazioni["/rinvio"] = "Location: http://192.0.2.10/altro\r\n";
    try {
        net::Download(QUrl(server.indirizzo() + QStringLiteral("/rinvio")), file(QStringLiteral("y.bin"))).run();
        ADD_FAILURE() << "the redirection was followed";
    } catch (const VbError &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("192.0.2.10"))) << e.description().toStdString();
    }
}

TEST_F(Aggiornamento, DownloadWritesTheWholeBodyAndCountsKilobytes)
{
    // With the Italian locale the decimal comma shows: 2048 bytes are 2048/1024 = 2.00 KB, written
    // 2,00KB. The C locale is put back afterwards.
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    const QByteArray corpo(1025, 'x');
    server.percorsi["/a"] = {200, corpo};
    server.percorsi["/b"] = {200, QByteArray(2048, 'y')};
    LiveUpdateX &w = LiveUpdateX::instance();
    w.Fai_tramite_URL(server.indirizzo() + QStringLiteral("/a"), file(QStringLiteral("a.bin")));
    EXPECT_EQ(testutil::readFile(file(QStringLiteral("a.bin"))), corpo);
    // A second download to the same path replaces the first file whole, its 1025 bytes by 2048.
    w.Fai_tramite_URL(server.indirizzo() + QStringLiteral("/b"), file(QStringLiteral("a.bin")));
    EXPECT_EQ(testutil::readFile(file(QStringLiteral("a.bin"))).size(), 2048);
    EXPECT_EQ(w.Testo->text(), QStringLiteral("Download: 2,00KB"));
    QLocale::setDefault(QLocale::c());

    // Failures keep the file as it was, each with its reason.
    server.percorsi["/tronco"] = {200, QByteArray(4000, 'z'), true};
    // The third field of a Risposta cuts the connection before the body ends; the fourth leaves
    // the request unanswered.
    server.percorsi["/muto"] = {200, "", false, true};
    // A 300 ms time-out keeps the silent server's case short; TearDown puts it back to 0.
    net::Download::setTimeout(300);
    const std::pair<const char *, const char *> casi[] = {
        {"/manca", "Il server ha risposto 404"},
        {"/tronco", "Connessione interrotta"},
        {"/muto", "tempo scaduto"},
    };
    // Each failure throws a VbError naming its reason. a.bin keeps the 2048 bytes of the last good
    // download, so a failed transfer never touches the target.
    for (const auto &[percorso, motivo] : casi) {
        SCOPED_TRACE(percorso);
        try {
            w.Fai_tramite_URL(server.indirizzo() + QString::fromUtf8(percorso), file(QStringLiteral("a.bin")));
            ADD_FAILURE() << "no failure";
        } catch (const VbError &e) {
            EXPECT_TRUE(e.description().contains(QString::fromUtf8(motivo))) << e.description().toStdString();
        }
        EXPECT_EQ(testutil::readFile(file(QStringLiteral("a.bin"))).size(), 2048);
    }
}

TEST_F(Aggiornamento, InstallDownloadsUnpacksAndHandsOverAfterTheClosingSaves)
{
    // The page offers 12 and carries the archive's SHA-256 in hex, so the digest check passes.
    pagina("!IDAGGIORNA!=12\r\n!SHA256!=" + QCryptographicHash::hash(zipBuono, QCryptographicHash::Sha256).toHex() + "\r\n");
    archivio({200, zipBuono});
    // Files of an earlier update go; a folder inside stays.
    QDir().mkpath(update(QStringLiteral("vecchia")));
    testutil::writeFile(update(QStringLiteral("vecchio.dll")), "v");
    // The closing-saves hook is counted: the install runs it once, before the hand-over.
    int salvataggi = 0;
    Lingue::salvataggi_chiusura = [&](const QString &) {
        ++salvataggi;
        return true;
    };

    LiveUpdateX &w = apri();
    ASSERT_TRUE(w.Installa->isVisible());
    w.Installa->click();
    // The update folder now holds the downloaded nuve.zip and the archive's files, with those from
    // nuova/ among them at its top. The old file vecchio.dll is gone, while the folder vecchia
    // stays.
    EXPECT_EQ(fileUpdate(), (QStringList{"NUVE", "go", "lingua.txt", "nuve.zip"}));
    EXPECT_TRUE(QFileInfo(update(QStringLiteral("vecchia"))).isDir());
    // The executable mode stored in the archive survives unpacking.
    EXPECT_TRUE(QFileInfo(update(QStringLiteral("go"))).isExecutable());
    EXPECT_EQ(salvataggi, 1);
    // The hand-over is two launch records: first the installer, then End for this program.
    // NUVE_PID is set to this process's id beforehand.
    const QList<vb::LaunchRecord> lanci = vb::LaunchScript::log();
    ASSERT_EQ(lanci.size(), 2);
    EXPECT_EQ(lanci[0].kind, vb::LaunchRecord::Program);
    EXPECT_EQ(lanci[0].path, update(QStringLiteral("go")));
    EXPECT_EQ(lanci[1].kind, vb::LaunchRecord::End);
    EXPECT_EQ(qEnvironmentVariable("NUVE_PID").toLongLong(), QCoreApplication::applicationPid());
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
}

TEST_F(Aggiornamento, BadArchivesAreRefusedBeforeAnythingIsUnpackedOrStarted)
{
    const QByteArray impronta = QCryptographicHash::hash(zipBuono, QCryptographicHash::Sha256).toHex();
    struct Caso {
        const char *nome;
        QByteArray pagina;
        ServerHttp::Risposta zip;
        const char *motivo;  // in Label2 after "Aggiornamento Impossibile!"; empty: the unzip message
    };
    // In turn: a 404 for the archive, a cut connection, a zip missing its last 40 bytes, a digest
    // that does not match, one that cannot be read, and a zip holding no installer.
    const Caso casi[] = {
        {"404", "!IDAGGIORNA!=11", {404, "<html>Not Found</html>"}, "Il server ha risposto 404"},
        {"cut connection", "!IDAGGIORNA!=11", {200, zipBuono, true}, "Connessione interrotta"},
        {"truncated archive", "!IDAGGIORNA!=11", {200, zipBuono.left(zipBuono.size() - 40)}, ""},
        {"digest mismatch", "!IDAGGIORNA!=11\n!SHA256!=" + QByteArray(64, '0'), {200, zipBuono}, "SHA-256"},
        {"unreadable digest", "!IDAGGIORNA!=11\n!SHA256!=12ab", {200, zipBuono}, "SHA-256"},
        {"no installer", "!IDAGGIORNA!=11\n!SHA256!=" + impronta.toUpper(), {200, testutil::bytesZip({{"NUVE", "p"}})}, ""},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        vb::MsgBoxScript::reset();
        pagina(c.pagina);
        archivio(c.zip);
        LiveUpdateX &w = apri();
        ASSERT_TRUE(w.Installa->isVisible());
        w.Installa->click();
        // A failure shows "Aggiornamento Impossibile!" with its reason in red text (the style
        // sheet's 255, 0, 0) and hides the Installa button.
        EXPECT_TRUE(w.Label2->text().startsWith(QStringLiteral("Aggiornamento Impossibile!"))) << w.Label2->text().toStdString();
        EXPECT_TRUE(w.Label2->text().contains(QString::fromUtf8(c.motivo)));
        EXPECT_TRUE(w.Label2->styleSheet().contains(QStringLiteral("255, 0, 0")));
        EXPECT_FALSE(w.Installa->isVisible());
        // Whatever stage fails, update/go never appears and no program is started.
        EXPECT_FALSE(QFileInfo::exists(update(QStringLiteral("go"))));
        EXPECT_FALSE(avviato());
        // Only the truncated archive also raises a message box, from the unzip step.
        if (QByteArray(c.nome) == "truncated archive") {
            ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
            EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.startsWith(QStringLiteral("Errore nel file di aggiornamento: 9")));
        }
        w.Command2->click();
        flush();
    }
}

TEST_F(Aggiornamento, FileRoadInstallsFromThePickedZipAndUnsavedEditsRefuseIt)
{
    // The picked file's name holds a space, and the file lies outside the update folder.
    const QString scelto = file(QStringLiteral("scaricato/Aggiornamento 3.zip"));
    QDir().mkpath(QFileInfo(scelto).path());
    testutil::writeFile(scelto, zipBuono);
    Globali::AggDaFile = true;
    Globali::FileAgg = scelto;

    // A card with unsaved edits: refused with a message before anything is touched.
    Globali::SchedaModificata = true;
    // With SchedaModificata set, Show refuses with one message before the update folder is even
    // created, and nothing is launched.
    LiveUpdateX &w = apri();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log()[0].prompt,
              QStringLiteral("Salvare o annullare le modifiche della scheda prima di aggiornare il programma!"));
    EXPECT_FALSE(QFileInfo::exists(update()));
    EXPECT_FALSE(avviato());
    w.Command2->click();
    flush();

    // A picked file that is no update archive: the message names that file, not the program's copy.
    Globali::SchedaModificata = false;
    const QString rotto = file(QStringLiteral("scaricato/rotto.zip"));
    testutil::writeFile(rotto, "<html>non è uno zip</html>");
    Globali::FileAgg = rotto;
    vb::MsgBoxScript::reset();
    // The check is that the one message names the picked file by its native path, not the copy
    // under update/, so the user sees which file was wrong.
    apri().Command2->click();
    flush();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QDir::toNativeSeparators(rotto)))
        << vb::MsgBoxScript::log()[0].prompt.toStdString();
    EXPECT_FALSE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("update/nuve.zip")));
    EXPECT_FALSE(avviato());
    Globali::FileAgg = scelto;

    // The closing saves refuse (the card would not close): no hand-over.
    Lingue::salvataggi_chiusura = [](const QString &) { return false; };
    // When the hook refuses, the archive is already unpacked, but the label reports the failure
    // and no program is launched.
    LiveUpdateX &w2 = apri();
    EXPECT_EQ(fileUpdate(), (QStringList{"NUVE", "go", "lingua.txt", "nuve.zip"}));
    EXPECT_TRUE(w2.Label2->text().startsWith(QStringLiteral("Aggiornamento Impossibile!")));
    EXPECT_FALSE(avviato());
    w2.Command2->click();
    flush();

    // Saves made: the installer starts. The picked file may even lie in the update folder itself.
    Lingue::salvataggi_chiusura = nullptr;
    // The file road puts the picked zip at update/nuve.zip, as the listings show. Here the picked
    // file is that very file, so source and target are one. The same four files come out and the
    // installer starts.
    Globali::FileAgg = update(QStringLiteral("nuve.zip"));
    apri();
    EXPECT_EQ(fileUpdate(), (QStringList{"NUVE", "go", "lingua.txt", "nuve.zip"}));
    ASSERT_TRUE(avviato());
    EXPECT_EQ(vb::LaunchScript::log()[0].path, update(QStringLiteral("go")));
    EXPECT_EQ(server.richieste.size(), 0);  // the file road reads no page
}

TEST_F(Aggiornamento, ClosingDuringATransferStopsItAndThenCloses)
{
    pagina("!IDAGGIORNA!=11");
    archivio({200, "", false, true});  // the archive never comes
    LiveUpdateX &w = apri();
    // A QPointer, because the window may be deleted once the posted deletions run.
    QPointer<LiveUpdateX> finestra(&w);
    // Installa's click stays inside the download until it ends, so the close is sent from a timer
    // 400 ms in, while Label1 shows the download. The click must then return within 5 s.
    QTimer::singleShot(400, &w, [&w] {
        EXPECT_TRUE(w.Label1->text() == QStringLiteral("SCARCAMENTO AGGIORNAMENTO"));
        w.Command2->click();
    });
    QElapsedTimer tempo;
    tempo.start();
    w.Installa->click();
    EXPECT_LT(tempo.elapsed(), 5000);
    flush();
    EXPECT_TRUE(finestra.isNull() || finestra->isUnloaded());
    EXPECT_FALSE(avviato());
    EXPECT_FALSE(QFileInfo::exists(update(QStringLiteral("go"))));
}

TEST_F(Aggiornamento, HttpsChecksTheServersCertificate)
{
    // Skipped where Qt has no TLS backend, or where there is no openssl program to make a
    // certificate.
    if (!QSslSocket::supportsSsl() || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "no TLS support here";
    // A server with a certificate nobody vouches for.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                              "/CN=127.0.0.1", "-keyout", file("k.pem"), "-out", file("c.pem")});
    ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(testutil::readFile(file("c.pem"))));
    tls.setPrivateKey(QSslKey(testutil::readFile(file("k.pem")), QSsl::Rsa));
    QSslServer sicuro;
    sicuro.setSslConfiguration(tls);
    // Port 0 lets the system choose a free port. No handler is connected, since the download must
    // fail in the handshake, before any request is sent.
    ASSERT_TRUE(sicuro.listen(QHostAddress::LocalHost, 0));

    // a.bin holds "prima", so it can be seen to survive the refused download.
    testutil::writeFile(file(QStringLiteral("a.bin")), "prima");
    try {
        LiveUpdateX::instance().Fai_tramite_URL(QStringLiteral("https://127.0.0.1:%1/a").arg(sicuro.serverPort()),
                                                file(QStringLiteral("a.bin")));
        ADD_FAILURE() << "an unchecked certificate was accepted";
    } catch (const VbError &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("SSL"))) << e.description().toStdString();
    }
    EXPECT_EQ(testutil::readFile(file(QStringLiteral("a.bin"))), QByteArray("prima"));
}

TEST_F(Aggiornamento, TheTimeOutHoldsAfterARedirection)
{
    // The first server sends the request on to a second one that takes the connection and never answers.
    ServerHttp muto;
    muto.percorsi["/fileadmin/nuve/nuve.zip"] = {200, "", false, true};
    server.percorsi["/rinvio"] = {302, "", false, false};
    // The Location is the absolute address of the silent server's archive path.
    server.intestazioni["/rinvio"] = "Location: " + muto.indirizzo().toUtf8() + "/fileadmin/nuve/nuve.zip\r\n";
    net::Download::setTimeout(300);
    testutil::writeFile(file(QStringLiteral("a.bin")), "prima");
    net::Download scarico(QUrl(server.indirizzo() + QStringLiteral("/rinvio")), file(QStringLiteral("a.bin")));
    // A guard for the fault: without the time-out the transfer would wait for ever.
    QTimer guardia;
    // The timer aborts the transfer after 20 s, so a time-out that does not fire fails the test
    // instead of hanging it; the time-out expected here is 300 ms.
    guardia.setSingleShot(true);
    QObject::connect(&guardia, &QTimer::timeout, [&scarico] { scarico.abort(); });
    guardia.start(20000);
    try {
        scarico.run();
        ADD_FAILURE() << "no failure";
    } catch (const VbError &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("tempo scaduto"))) << e.description().toStdString();
    }
    // The silent server did receive the redirected request, so the time-out that fired is the one
    // on the second hop.
    EXPECT_EQ(muto.richieste.size(), 1);
    EXPECT_EQ(testutil::readFile(file(QStringLiteral("a.bin"))), QByteArray("prima"));
}

TEST_F(Aggiornamento, UpToFiveRedirectionsAreFollowedEachCheckedAsTheFirstAddress)
{
    // A chain of n redirections on this server, then the body.
    const auto catena = [this](const QByteArray &nome, int n, const QByteArray &corpo) {
        // For n hops, nome answers 302 to nome.1, nome.1 to nome.2, and so on, and nome.n holds
        // the body. With n = 2: /x goes to /x.1, which goes to /x.2, which answers 200.
        for (int i = 0; i < n; ++i) {
            const QByteArray da = i == 0 ? nome : nome + "." + QByteArray::number(i);
            server.percorsi[da] = {302, ""};
            server.intestazioni[da] = "Location: " + server.indirizzo().toUtf8() + nome + "." + QByteArray::number(i + 1) + "\r\n";
        }
        // With n = 0 there are no hops, and the body sits at nome itself.
        server.percorsi[n == 0 ? nome : nome + "." + QByteArray::number(n)] = {200, corpo};
    };
    // The update page and the archive, each behind two redirections: the check offers, the install runs.
    catena("/fileadmin/nuve/id.html", 2, "!IDAGGIORNA!=12\r\n!SHA256!=" + QCryptographicHash::hash(zipBuono, QCryptographicHash::Sha256).toHex() + "\r\n");
    catena("/fileadmin/nuve/nuve.zip", 2, zipBuono);
    Lingue::salvataggi_chiusura = [](const QString &) { return true; };
    LiveUpdateX &w = apri();
    ASSERT_TRUE(w.Installa->isVisible()) << w.Label2->text().toStdString();
    w.Installa->click();
    // The whole install ran without a single message box.
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(fileUpdate(), (QStringList{"NUVE", "go", "lingua.txt", "nuve.zip"}));
    EXPECT_TRUE(avviato());

    // Five are followed; a sixth is refused with its reason, and the file stays as it was.
    catena("/cinque", 5, "arrivato");
    catena("/sei", 6, "troppo");
    // Five hops reach /cinque.5. Six are stopped after five are followed, so /sei.6 is never
    // requested and a.bin keeps "arrivato".
    net::Download(QUrl(server.indirizzo() + QStringLiteral("/cinque")), file(QStringLiteral("a.bin"))).run();
    EXPECT_EQ(testutil::readFile(file(QStringLiteral("a.bin"))), QByteArray("arrivato"));
    try {
        net::Download(QUrl(server.indirizzo() + QStringLiteral("/sei")), file(QStringLiteral("a.bin"))).run();
        ADD_FAILURE() << "six redirections were followed";
    } catch (const VbError &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("troppi rinvii"))) << e.description().toStdString();
    }
    EXPECT_EQ(testutil::readFile(file(QStringLiteral("a.bin"))), QByteArray("arrivato"));
    EXPECT_FALSE(server.richieste.contains("/sei.6"));

    // Each hop is checked: the third one to plain http elsewhere is refused, never asked.
    catena("/terzo", 2, "x");
    // /terzo.2 is turned from the body into a third 302 to plain http on another host, so the
    // address check must run on every hop.
    server.intestazioni["/terzo.2"] = "Location: http://192.0.2.10/altro\r\n";
    server.percorsi["/terzo.2"] = {302, ""};
    try {
        net::Download(QUrl(server.indirizzo() + QStringLiteral("/terzo")), file(QStringLiteral("b.bin"))).run();
        ADD_FAILURE() << "the redirection was followed";
    } catch (const VbError &e) {
        // The refusal carries net::ErrIndirizzo, as for any refused address, and b.bin, which did
        // not exist before, is not created.
        EXPECT_EQ(e.number(), net::ErrIndirizzo);
        EXPECT_TRUE(e.description().contains(QStringLiteral("http://192.0.2.10/altro"))) << e.description().toStdString();
    }
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("b.bin"))));
}

// A redirection's Location may end in a fragment (HTTP allows it): it is dropped, and the download goes
// on, while the configured address keeps refusing one.
TEST_F(Aggiornamento, ARedirectionsFragmentIsDropped)
{
    // /rinvio gives an absolute Location with a fragment, and /relativo a relative one with an
    // empty fragment; both lead to /arrivo.
    server.percorsi["/rinvio"] = {302, ""};
    server.intestazioni["/rinvio"] = "Location: " + server.indirizzo().toUtf8() + "/arrivo#sezione\r\n";
    server.percorsi["/relativo"] = {302, ""};
    server.intestazioni["/relativo"] = "Location: /arrivo#\r\n";
    server.percorsi["/arrivo"] = {200, "arrivato"};
    for (const char *da : {"/rinvio", "/relativo"}) {
        SCOPED_TRACE(da);
        // a.bin is removed so that each pass must write it anew.
        QFile::remove(file(QStringLiteral("a.bin")));
        net::Download(QUrl(server.indirizzo() + QString::fromLatin1(da)), file(QStringLiteral("a.bin"))).run();
        EXPECT_EQ(testutil::readFile(file(QStringLiteral("a.bin"))), QByteArray("arrivato"));
    }
    // The server saw /arrivo without any fragment, and each redirection was followed once.
    EXPECT_EQ(server.richieste, (QList<QByteArray>{"/rinvio", "/arrivo", "/relativo", "/arrivo"}));
    // Joining the page's path onto a configured address that holds a "#" gives an invalid URL, so
    // such an address is never asked.
    EXPECT_FALSE(net::urlOf(server.indirizzo() + QStringLiteral("/x#y"), QStringLiteral("/id.html")).isValid());
}

// An https server's redirection never takes the download down to plain http, not even to this
// computer's own address (the exception for http is for a local mirror the user configures).
TEST_F(Aggiornamento, AnHttpsServerCannotRedirectToPlainHttp)
{
    if (!QSslSocket::supportsSsl() || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "no TLS support here";
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                              file("k.pem"), "-out", file("c.pem")});
    ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
    const QSslCertificate certificato(testutil::readFile(file("c.pem")));
    // The test's certificate is trusted while the test runs.
    const QSslConfiguration prima = QSslConfiguration::defaultConfiguration();
    QSslConfiguration fidato = prima;
    fidato.addCaCertificate(certificato);
    QSslConfiguration::setDefaultConfiguration(fidato);
    struct Rimetti {
        QSslConfiguration c;
        ~Rimetti() { QSslConfiguration::setDefaultConfiguration(c); }
    } rimetti{prima};

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificato);
    tls.setPrivateKey(QSslKey(testutil::readFile(file("k.pem")), QSsl::Rsa));
    QSslServer sicuro;
    sicuro.setSslConfiguration(tls);
    ASSERT_TRUE(sicuro.listen(QHostAddress::LocalHost, 0));
    // Every request gets the answer of its path: /giu sends to plain http on this computer, /su to https.
    const QByteArray base = QStringLiteral("https://127.0.0.1:%1").arg(sicuro.serverPort()).toUtf8();
    // A hand-made HTTPS server. Each socket's bytes build up in its "richiesta" property until the
    // blank line that ends the headers. The path is then read after "GET " (offset 4, up to the
    // next space), the request gets one answer, and the connection closes.
    QObject::connect(&sicuro, &QSslServer::pendingConnectionAvailable, &sicuro, [&] {
        while (QTcpSocket *s = sicuro.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &base, this] {
                // the request so far, kept on the socket until its headers are whole
                const QByteArray richiesta = s->property("richiesta").toByteArray() + s->readAll();
                s->setProperty("richiesta", richiesta);
                if (!richiesta.contains("\r\n\r\n"))
                    return;
                const QByteArray percorso = richiesta.mid(4, richiesta.indexOf(' ', 4) - 4);
                QByteArray risposta;
                if (percorso == "/giu")
                    risposta = "HTTP/1.1 302 Found\r\nLocation: " + server.indirizzo().toUtf8() + "/arrivo\r\n"
                               "Content-Length: 0\r\nConnection: close\r\n\r\n";
                else if (percorso == "/su")
                    risposta = "HTTP/1.1 302 Found\r\nLocation: " + base + "/fine\r\nContent-Length: 0\r\n"
                               "Connection: close\r\n\r\n";
                else
                    risposta = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsicuro";
                s->write(risposta);
                s->disconnectFromHost();
            });
        }
    });
    // The plain http server has /arrivo ready, yet it must receive no request at all.
    server.percorsi["/arrivo"] = {200, "in chiaro"};

    // An https redirection to https is followed: the test's server is trusted.
    net::Download(QUrl(QString::fromUtf8(base + "/su")), file(QStringLiteral("a.bin"))).run();
    EXPECT_EQ(testutil::readFile(file(QStringLiteral("a.bin"))), QByteArray("sicuro"));
    try {
        net::Download(QUrl(QString::fromUtf8(base + "/giu")), file(QStringLiteral("a.bin"))).run();
        ADD_FAILURE() << "the redirection to plain http was followed";
    } catch (const VbError &e) {
        EXPECT_EQ(e.number(), net::ErrIndirizzo);
        EXPECT_TRUE(e.description().contains(server.indirizzo() + QStringLiteral("/arrivo"))) << e.description().toStdString();
    }
    EXPECT_EQ(testutil::readFile(file(QStringLiteral("a.bin"))), QByteArray("sicuro"));
    EXPECT_TRUE(server.richieste.isEmpty());
}

TEST_F(Aggiornamento, MalformedAddressesAreRefusedAsSuchAndNeverAsked)
{
    // Each configured server address must be refused before any request. Besides the two that the
    // comment below explains, there is a backslash before an @ naming a second host, a space in
    // the path, and a trailing empty fragment.
    const QString indirizzi[] = {
        QStringLiteral("http://127.0.0.1\\@10.0.0.1:8081"),
        server.indirizzo() + QStringLiteral("/file admin"),
        // A "#" or "?" in the server part would put the page's path into the fragment or the query.
        server.indirizzo() + QStringLiteral("#@10.0.0.1"),
        server.indirizzo() + QStringLiteral("?@10.0.0.1"),
        server.indirizzo() + QStringLiteral("/x#"),
    };
    for (const QString &indirizzo : indirizzi) {
        SCOPED_TRACE(indirizzo.toStdString());
        vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Aggiornamento"), QStringLiteral("Server"), indirizzo);
        LiveUpdateX &w = apri();
        // The refusal message names the address as configured.
        EXPECT_TRUE(w.Label2->text().startsWith(QStringLiteral("Aggiornamento rifiutato: l'indirizzo del server è malformato")))
            << w.Label2->text().toStdString();
        EXPECT_TRUE(w.Label2->text().contains(indirizzo));
        EXPECT_FALSE(w.Installa->isVisible());
        w.Command2->click();
        flush();
    }
    // Not one of the five addresses reached the server.
    EXPECT_TRUE(server.richieste.isEmpty());
}

TEST_F(Aggiornamento, AServerCertificateThatIsNotValidIsSaidSoWithItsReason)
{
    if (!QSslSocket::supportsSsl() || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "no TLS support here";
    struct Caso {
        const char *nome;
        const char *cn;
        const char *giorni;  // validity of the certificate; -1: it expired
        const char *motivo;
    };
    // A self-signed certificate, one for another name, and one made with -days -1, so it has
    // already expired; each reason appears in the label's message.
    const Caso casi[] = {
        {"self-signed", "127.0.0.1", "1", "firmato da sé stesso"},
        {"wrong name", "altro.example.org", "1", "intestato a un altro nome (altro.example.org)"},
        {"expired", "127.0.0.1", "-1", "è scaduto"},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        QProcess openssl;
        // First a certificate request, then a certificate signed with the request's own key for
        // the chosen number of days; the same QProcess runs both steps in turn.
        openssl.start(QStringLiteral("openssl"), {"req", "-newkey", "rsa:2048", "-nodes", "-subj", QStringLiteral("/CN=") + c.cn,
                                                  "-keyout", file("k.pem"), "-out", file("r.csr")});
        ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
        openssl.start(QStringLiteral("openssl"), {"x509", "-req", "-in", file("r.csr"), "-signkey", file("k.pem"), "-days",
                                                  QString::fromUtf8(c.giorni), "-out", file("c.pem")});
        ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(testutil::readFile(file("c.pem"))));
        tls.setPrivateKey(QSslKey(testutil::readFile(file("k.pem")), QSsl::Rsa));
        QSslServer sicuro;
        sicuro.setSslConfiguration(tls);
        ASSERT_TRUE(sicuro.listen(QHostAddress::LocalHost, 0));
        // The configured server is the https one. The check fails in the handshake, and the label
        // says why, with no update offered.
        vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Aggiornamento"), QStringLiteral("Server"),
                        QStringLiteral("https://127.0.0.1:%1").arg(sicuro.serverPort()));
        LiveUpdateX &w = apri();
        EXPECT_TRUE(w.Label2->text().startsWith(QStringLiteral("Il certificato SSL del server non è valido: "))) << w.Label2->text().toStdString();
        EXPECT_TRUE(w.Label2->text().contains(QString::fromUtf8(c.motivo))) << w.Label2->text().toStdString();
        EXPECT_FALSE(w.Installa->isVisible());
        w.Command2->click();
        flush();
    }
}

TEST_F(Aggiornamento, ProgramsTheProgramStartsGetTheUsersOwnEnvironment)
{
    // Puts a saved variable back: a null value unsets it, anything else restores it.
    const auto rimetti = [](const char *nome, const QByteArray &v) { v.isNull() ? qunsetenv(nome) : qputenv(nome, v); };
    const QByteArray tutto = qgetenv("LC_ALL"), lingua = qgetenv("LANG"), tempo = qgetenv("LC_TIME"), percorso = qgetenv("PATH");
    qputenv("LC_ALL", "en_GB.UTF-8");
    qputenv("LANG", "en_GB.UTF-8");
    qunsetenv("LC_TIME");
    // prepareItalianEnvironment sets LC_TIME to it_IT.UTF-8 in this process only. The test then
    // checks that programs started from here do not inherit it.
    vb::prepareItalianEnvironment();
    ASSERT_EQ(qgetenv("LC_TIME"), QByteArray("it_IT.UTF-8"));

    // A program that writes down the locale it was given: the installer, and the desktop's opener of
    // workbooks (its registry says one is there).
    const QString bin = file(QStringLiteral("bin"));
    QDir().mkpath(bin);
    // Writes a shell script and makes it executable for its owner.
    const auto programma = [&](const QString &nome, const QByteArray &testo) {
        testutil::writeFile(nome, "#!/bin/sh\n" + testo);
        QFile::setPermissions(nome, QFile::permissions(nome) | QFile::ExeOwner | QFile::ExeUser);
    };
    const QString installatore = file(QStringLiteral("go"));
    // $0 is the script's own path, so the installer writes go.env beside itself.
    programma(installatore, "env > \"$0.env\"\n");
    programma(bin + QStringLiteral("/xdg-open"), "env > \"" + QFile::encodeName(file("aperto.env")) + "\"\n");
    // xdg-mime answers a desktop file name, so OpenDocument takes a handler to be present and runs
    // the fake xdg-open, which comes first on PATH.
    programma(bin + QStringLiteral("/xdg-mime"), "echo libreoffice-calc.desktop\n");
    qputenv("PATH", QFile::encodeName(bin) + ':' + percorso);
    testutil::writeFile(file(QStringLiteral("foglio.xlsx")), "PK");
    // Recording is turned off, so StartProgram and OpenDocument really start the scripts; reset
    // afterwards.
    vb::LaunchScript::setRecording(false);
    const bool avviato = vb::StartProgram(installatore);
    const bool aperto = vb::OpenDocument(file(QStringLiteral("foglio.xlsx")));
    vb::LaunchScript::reset();
    // The program keeps its own.
    EXPECT_EQ(qgetenv("LC_TIME"), QByteArray("it_IT.UTF-8"));
    // PATH and the three locale variables go back to the values saved at the start.
    qputenv("PATH", percorso);
    rimetti("LC_ALL", tutto);
    rimetti("LANG", lingua);
    rimetti("LC_TIME", tempo);

    ASSERT_TRUE(avviato);
    // The scripts run on their own, so each file is polled up to 200 times at 25 ms, five seconds
    // in all, until it has content.
    const auto ambiente = [](const QString &f) {
        QByteArray letto;
        for (int i = 0; i < 200 && (letto = testutil::readFile(f)).isEmpty(); ++i)
            QTest::qWait(25);
        return letto;
    };
    for (const QString &scritto : {installatore + QStringLiteral(".env"), file(QStringLiteral("aperto.env"))}) {
        if (!aperto && scritto.endsWith(QLatin1String("aperto.env")))
            continue;  // this platform opens no documents
        SCOPED_TRACE(scritto.toStdString());
        const QByteArray env = ambiente(scritto);
        ASSERT_FALSE(env.isEmpty());
        // Each child sees the user's LC_ALL and no LC_TIME at all: the Italian setting stays in
        // this process.
        EXPECT_TRUE(env.contains("\nLC_ALL=en_GB.UTF-8\n") || env.startsWith("LC_ALL=en_GB.UTF-8\n")) << env.toStdString();
        EXPECT_FALSE(env.contains("LC_TIME=")) << env.toStdString();
    }
}
