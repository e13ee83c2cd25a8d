/*
 * Builds zip files and serves bytes over HTTP for the tests. creaZip writes entries with libzip,
 * each with Unix or DOS attributes and, given a password, AES-256 encryption; parteZip reads one
 * entry back and bytesZip answers a whole archive's bytes. ServerHttp answers on a local port from
 * its map of paths, recording each path asked, and can answer nothing or a cut body.
 */
#include "tests/common/zip_fixture.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <zip.h>

namespace testutil {

void creaZip(const QString &percorso, const QList<VoceZip> &voci)
{
    QFile::remove(percorso);
    int errore = 0;
    zip_t *z = zip_open(QFile::encodeName(percorso).constData(), ZIP_CREATE | ZIP_TRUNCATE, &errore);
    ASSERT_NE(z, nullptr) << errore;
    for (const VoceZip &v : voci) {
        // libzip frees the copy with the source; an empty entry needs none.
        void *copia = nullptr;
        if (!v.dati.isEmpty()) {
            copia = malloc(size_t(v.dati.size()));
            memcpy(copia, v.dati.constData(), size_t(v.dati.size()));
        }
        // The last argument, 1 when there is a copy, hands it to the source to free.
        zip_source_t *s = zip_source_buffer(z, copia, zip_uint64_t(v.dati.size()), copia ? 1 : 0);
        ASSERT_NE(s, nullptr);
        // ENC_RAW stores the name's bytes as given; OVERWRITE lets a later entry of the same name
        // replace an earlier one.
        const zip_int64_t i = zip_file_add(z, v.nome.constData(), s, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        ASSERT_GE(i, 0) << zip_strerror(z);
        // Unix attributes carry the mode in the high 16 bits, e.g. 0100644 for a regular file; a
        // DOS entry gets 0.
        ASSERT_EQ(zip_file_set_external_attributes(z, zip_uint64_t(i), 0, v.dos ? ZIP_OPSYS_DOS : ZIP_OPSYS_UNIX,
                                                   v.dos ? 0 : v.modo << 16),
                  0);
        if (!v.password.isEmpty())
            ASSERT_EQ(zip_file_set_encryption(z, zip_uint64_t(i), ZIP_EM_AES_256, v.password.constData()), 0)
                << zip_strerror(z);
    }
    // libzip writes the file only at close.
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

QByteArray parteZip(const QString &percorso, const char *nome)
{
    int errore = 0;
    zip_t *z = zip_open(QFile::encodeName(percorso).constData(), ZIP_RDONLY, &errore);
    // A missing or unreadable archive, or a missing entry, answers empty bytes.
    if (!z)
        return {};
    QByteArray out;
    if (zip_file_t *f = zip_fopen(z, nome, 0)) {
        char buf[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0)
            out.append(buf, qsizetype(n));
        zip_fclose(f);
    }
    // Discard closes without writing anything, as the archive was opened read-only.
    zip_discard(z);
    return out;
}

QByteArray bytesZip(const QList<VoceZip> &voci)
{
    // The temporary folder and the archive in it go when d does, after the bytes are read.
    QTemporaryDir d;
    const QString p = d.filePath(QStringLiteral("a.zip"));
    creaZip(p, voci);
    QFile f(p);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

ServerHttp::ServerHttp()
{
    // Port 0 lets the system choose a free port; indirizzo reads it back.
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            // Each connection's bytes gather in a buffer of its own, freed when the client
            // disconnects.
            auto *letto = new QByteArray;
            connect(s, &QTcpSocket::disconnected, s, [s, letto] {
                delete letto;
                s->deleteLater();
            });
            connect(s, &QTcpSocket::readyRead, s, [this, s, letto] {
                letto->append(s->readAll());
                // A request is answered only once its headers end; a body, if any, is not read.
                if (!letto->contains("\r\n\r\n"))
                    return;
                // From a first line such as GET /a.zip HTTP/1.1 the second piece, /a.zip, is the
                // key into percorsi.
                const QList<QByteArray> prima = letto->left(letto->indexOf("\r\n")).split(' ');
                const QByteArray percorso = prima.value(1);
                letto->clear();
                richieste << percorso;
                Risposta r;
                if (percorsi.contains(percorso))
                    r = percorsi.value(percorso);
                else
                    r = {404, QByteArray("<html>Not Found</html>")};
                // A mute answer sends nothing and leaves the connection open, so the client waits.
                if (r.muto)
                    return;
                // Any status but 200 gets the reason Not Found; the path's extra headers, empty
                // when none, go in as given, so each must end in CR LF.
                QByteArray testa = "HTTP/1.1 " + QByteArray::number(r.stato) + (r.stato == 200 ? " OK" : " Not Found")
                                   + "\r\n" + intestazioni.value(percorso) + "Content-Type: application/octet-stream\r\nContent-Length: "
                                   + QByteArray::number(r.corpo.size()) + "\r\nConnection: close\r\n\r\n";
                // A cut answer sends half the body while Content-Length states the full size: 500
                // of 1000 bytes.
                s->write(testa + (r.tronca ? r.corpo.left(r.corpo.size() / 2) : r.corpo));
                s->flush();
                s->disconnectFromHost();
            });
        }
    });
}

QString ServerHttp::indirizzo() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

}  // namespace testutil
