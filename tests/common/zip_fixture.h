#pragma once
// ZIP archives made for the tests with libzip, and a small HTTP server of the test's own on 127.0.0.1.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace testutil {

struct VoceZip {
    QByteArray nome;            // the stored path
    QByteArray dati;
    quint32 modo = 0100644;     // Unix mode (file type and permissions)
    QByteArray password;        // encrypted with it when not empty
    bool dos = false;           // made on Windows: no Unix mode at all
};

// Writes the archive; a failure fails the test.
void creaZip(const QString &percorso, const QList<VoceZip> &voci);
// The same archive's bytes.
QByteArray bytesZip(const QList<VoceZip> &voci);
// The bytes of one stored entry of an archive (a part of a workbook); empty when it is missing.
QByteArray parteZip(const QString &percorso, const char *nome);

// Answers GET requests from a table of paths. A path not in the table gets 404.
class ServerHttp : public QObject
{
    Q_OBJECT
public:
    struct Risposta {
        int stato = 200;
        QByteArray corpo;
        bool tronca = false;  // announces the whole body, sends half of it and closes
        bool muto = false;    // never answers
    };

    ServerHttp();
    // "http://127.0.0.1:<port>"
    QString indirizzo() const;
    QMap<QByteArray, Risposta> percorsi;
    QMap<QByteArray, QByteArray> intestazioni;  // further header lines of a path's answer, each ended by CR LF
    QList<QByteArray> richieste;  // the paths asked for, in order

private:
    QTcpServer m_server;
};

}  // namespace testutil
