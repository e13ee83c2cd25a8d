#pragma once
// HTTP downloads (namespace `net`), over QNetworkAccessManager: https with the certificate checked;
// plain http only on this computer's own loopback addresses (127.0.0.0/8, ::1, localhost), which tests
// and local mirrors use. Up to five redirections in a row are followed, each only where a request could
// have gone and never from https down to http; a redirection's fragment is dropped; a sixth is a failure.
//
// A download writes the body into a file in pieces of at most 1024 bytes, beside the old file, and swaps
// it in only when the whole body arrived with a 2xx status: a status outside 2xx, a body shorter than
// announced, a dropped connection or a time-out is a failure (VbError with a description) and leaves
// the file as it was. While the transfer runs the program's events keep running (the window repaints and
// its buttons work); nothing else is started meanwhile.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace net {

class Download
{
public:
    Download(const QUrl &url, const QString &file);
    ~Download();
    Download(const Download &) = delete;
    Download &operator=(const Download &) = delete;

    // Called every `intervalloAttesa` ms while the request waits for its answer or its next piece.
    std::function<void()> onWait;
    // Called after each piece written, with the bytes written so far.
    std::function<void(qint64 bytes)> onProgress;
    int intervalloAttesa = 300;

    // Runs the transfer to its end; throws VbError on failure. Bytes written, on success.
    qint64 run();
    // Stops a running transfer (from a handler that runs during it); run() then throws.
    void abort();
    bool isRunning() const { return m_running; }

    // The time a transfer may go without receiving anything before it fails, in ms (30 s unless set).
    static void setTimeout(int ms);
    static int timeout();

private:
    // One request of a chain of redirections, asked and awaited; its body goes to `out` unless it is a
    // redirection's.
    struct Risposta;
    Risposta chiedi(QNetworkAccessManager &rete, const QUrl &url, QFile &out, qint64 &scritti);

    QUrl m_url;
    QString m_file;
    bool m_running = false;
    bool m_aborted = false;
    QPointer<QNetworkReply> m_reply;
};

// The error numbers of the failures that are no lack of connection: an address refused (malformed, or
// plain http elsewhere, or a redirection there) and a server certificate that is not valid.
inline constexpr int ErrIndirizzo = 1001;
inline constexpr int ErrCertificato = 1002;

// True for an absolute, well-formed http or https URL with a host and no fragment.
bool indirizzoHttp(const QUrl &url);
// The message that refuses a malformed address.
QString rifiutoMalformato(const QString &indirizzo);

// The URL of a server address ("http://host:port", with or without a path of its own) followed by a
// path; invalid when the address is not an absolute http or https URL with a host, or when it holds a
// "#" or a "?" (the path would go into the fragment or the query).
QUrl urlOf(const QString &server, const QString &path);

// True for an address a download may ask: https, or http on a loopback address.
bool ammesso(const QUrl &url);
// The message that refuses a plain http address elsewhere.
QString rifiutoHttp(const QUrl &url);

}  // namespace net
