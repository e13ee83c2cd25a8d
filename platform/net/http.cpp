/*
 * Downloads one URL into a file over HTTP(S), following redirections by hand one request at a
 * time. run() checks the address, opens a swap work file, then for each hop calls chiedi(), which
 * sends a GET and spins a local event loop until the reply finishes, writing body pieces into the
 * work file. run() then checks the reply's outcome in a fixed order and commits the swap only when
 * the final body arrived whole. m_reply, m_running and m_aborted are shared with abort(), so
 * handlers that run during the loop can stop the transfer; g_timeout is shared by every download.
 */
#include "platform/net/http.h"

#include <QHostAddress>

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>

#include "platform/runtime/error.h"
#include "platform/runtime/swapfile.h"

#include <QFile>
#include <memory>
#include <optional>

namespace net {

namespace {
// Shared by every Download; it is read when each request starts, so a change affects only later
// requests.
int g_timeout = 30000;
constexpr qint64 kPezzo = 1024;
constexpr int kRinvii = 5;

QString troppiRinvii(const QString &indirizzo)
{
    return QStringLiteral("Download non riuscito: troppi rinvii (più di %1) a partire da ").arg(kRinvii) + indirizzo;
}
}

// Why the server's certificate was refused, in the user's words.
QString certificatoNonValido(const QList<QSslError> &errori, const QString &altrimenti);

// A zero or negative value goes back to the default: setTimeout(0) gives 30000.
void Download::setTimeout(int ms) { g_timeout = ms > 0 ? ms : 30000; }
int Download::timeout() { return g_timeout; }

Download::Download(const QUrl &url, const QString &file) : m_url(url), m_file(file) {}

Download::~Download()
{
    // m_reply is a QPointer, so it reads null once the reply is gone and nothing is aborted then.
    if (m_reply)
        m_reply->abort();
}

void Download::abort()
{
    // The flag is set before the reply is aborted, so the readyRead loop and run() already see it
    // when the abort's signals arrive.
    m_aborted = true;
    if (m_reply)
        m_reply->abort();
}

// The deleter uses deleteLater, so the reply is not destroyed while its own signals may still be
// on the stack; the flags record why the request ended, for run().
struct Download::Risposta {
    struct Fine {
        void operator()(QNetworkReply *r) const { r->deleteLater(); }
    };
    std::unique_ptr<QNetworkReply, Fine> risposta;
    bool scaduto = false;
    bool scritturaFallita = false;
    bool rinvio = false;
    QList<QSslError> erroriCertificato;
};

qint64 Download::run()
{
    const QString indirizzo = m_url.toDisplayString();
    // An invalid URL is quoted in its raw form, since its display string may be empty or altered.
    if (!indirizzoHttp(m_url))
        throw VbError(rifiutoMalformato(m_url.isValid() ? indirizzo : m_url.toString()), ErrIndirizzo);
    if (!ammesso(m_url))
        throw VbError(rifiutoHttp(m_url), ErrIndirizzo);

    // The download is written beside the file and swapped in only when it arrived whole.
    std::optional<vb::SwapFile> posto;
    // A SwapFile that cannot be prepared is reported as the target file being unwritable, the same
    // text as a later write failure.
    try {
        posto.emplace(m_file);
        posto->createWork();
    } catch (const VbError &) {
        throw VbError(QStringLiteral("Impossibile scrivere ") + QDir::toNativeSeparators(m_file));
    }
    QFile out(posto->workPath());
    if (!out.open(QIODevice::WriteOnly))
        throw VbError(QStringLiteral("Impossibile scrivere ") + QDir::toNativeSeparators(m_file));

    QNetworkAccessManager rete;
    QUrl attuale = m_url;
    qint64 scritti = 0;
    // Cleared so that an abort from an earlier run() does not fail this one at once.
    m_aborted = false;
    // Each request of the chain of redirections is asked and checked here, one after the other (Qt's
    // own following of redirections loses its way after two of them).
    for (int rinvii = 0;; ++rinvii) {
        // scritti adds up over the whole chain, but redirection bodies are never written, so only
        // the final body counts.
        Risposta r = chiedi(rete, attuale, out, scritti);
        QNetworkReply *risposta = r.risposta.get();
        // The time-out is checked first: the silence timer aborts the reply, and that abort would
        // otherwise look like a plain cancellation.
        if (r.scaduto)
            throw VbError(QStringLiteral("Il server non risponde (tempo scaduto): ") + indirizzo);
        // A handshake failure with no listed SSL errors is still a certificate failure;
        // certificatoNonValido then quotes the reply's errorString.
        if (!r.erroriCertificato.isEmpty() || risposta->error() == QNetworkReply::SslHandshakeFailedError)
            throw VbError(certificatoNonValido(r.erroriCertificato, risposta->errorString()) + QStringLiteral(": ") + indirizzo,
                          ErrCertificato);
        if (m_aborted)
            throw VbError(QStringLiteral("Download interrotto: ") + indirizzo);
        if (r.scritturaFallita)
            throw VbError(QStringLiteral("Impossibile scrivere ") + QDir::toNativeSeparators(m_file));
        const QVariant stato = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QUrl rinvio = risposta->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (risposta->error() == QNetworkReply::NoError && r.rinvio && rinvio.isValid()) {
            // A redirection goes only where a request could have gone, at most kRinvii in a row. Its
            // fragment is the page's own business and is dropped, as browsers do. An https answer never
            // sends the download down to plain http, not even to this computer: the exception for
            // http is for a local mirror the user configures.
            QUrl verso = attuale.resolved(rinvio);
            verso.setFragment(QString());
            // rinvii counts the redirections already followed. Hops 0 to 4 are followed; the sixth
            // redirection (rinvii 5) gives 6 > 5 and fails.
            if (rinvii + 1 > kRinvii)
                throw VbError(troppiRinvii(indirizzo), ErrIndirizzo);
            if (!indirizzoHttp(verso))
                throw VbError(rifiutoMalformato(verso.toString()), ErrIndirizzo);
            if (!ammesso(verso) || (attuale.scheme() == QLatin1String("https") && verso.scheme() != QLatin1String("https")))
                throw VbError(rifiutoHttp(verso), ErrIndirizzo);
            attuale = verso;
            continue;
        }
        // The status is checked before the network error, so a 404 reads "Il server ha risposto
        // 404 Not Found" rather than Qt's generic error text.
        if (stato.isValid() && (stato.toInt() < 200 || stato.toInt() > 299))
            throw VbError(QStringLiteral("Il server ha risposto %1 %2: ")
                              .arg(stato.toInt())
                              .arg(risposta->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                          + indirizzo);
        switch (risposta->error()) {
        case QNetworkReply::NoError:
            break;
        // m_aborted and scaduto were handled above, so a cancellation left here comes from Qt's
        // own transfer time-out set in chiedi().
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            throw VbError(QStringLiteral("Il server non risponde (tempo scaduto): ") + indirizzo);
        case QNetworkReply::RemoteHostClosedError:
            throw VbError(QStringLiteral("Connessione interrotta durante il download: ") + indirizzo);
        default:
            throw VbError(QStringLiteral("Download non riuscito (") + risposta->errorString() + QStringLiteral("): ") + indirizzo);
        }
        // No error and no status means no HTTP answer arrived at all.
        if (!stato.isValid())
            throw VbError(QStringLiteral("Download non riuscito: ") + indirizzo);
        const QVariant attesi = risposta->header(QNetworkRequest::ContentLengthHeader);
        // Accept-Encoding identity makes the announced length comparable to the bytes written: if
        // 5000 are announced and 4096 are written, the connection is reported as interrupted.
        if (attesi.isValid() && attesi.toLongLong() != scritti)
            throw VbError(QStringLiteral("Connessione interrotta durante il download: ") + indirizzo);
        break;
    }
    // Close errors are checked before commit, so a file that failed to flush never replaces the
    // old one.
    out.close();
    if (out.error() != QFileDevice::NoError)
        throw VbError(QStringLiteral("Impossibile scrivere ") + QDir::toNativeSeparators(m_file));
    posto->commit();
    return scritti;
}

// Sends one GET for url and returns when the reply has finished, appending any non-redirection
// body to out and adding its size to scritti.
Download::Risposta Download::chiedi(QNetworkAccessManager &rete, const QUrl &url, QFile &out, qint64 &scritti)
{
    QNetworkRequest richiesta(url);
    richiesta.setTransferTimeout(g_timeout);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The body as sent, so that its length is the one announced.
    richiesta.setRawHeader("Accept-Encoding", "identity");
    // A redirection comes back as an answer of its own: run() checks it and asks its target.
    richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    Risposta r;
    // The reply belongs to r from here on, so every return path ends up deleting it.
    r.risposta.reset(rete.get(richiesta));
    QNetworkReply *risposta = r.risposta.get();
    // The time-out is kept here too, from one sign of life (headers, a piece of the body) to the next.
    QTimer silenzio;
    silenzio.setSingleShot(true);
    silenzio.setInterval(g_timeout);
    // The reply is the context, so this connection goes away together with the reply.
    QObject::connect(&silenzio, &QTimer::timeout, risposta, [&r, risposta] {
        r.scaduto = true;
        risposta->abort();
    });
    const auto vivo = [&silenzio] { silenzio.start(); };
    QObject::connect(risposta, &QNetworkReply::metaDataChanged, &silenzio, vivo);
    QObject::connect(risposta, &QNetworkReply::downloadProgress, &silenzio, vivo);
    // Every handler that reaches this call's state lives no longer than the call (its context is local).
    QEventLoop attesa;
    QObject::connect(risposta, &QNetworkReply::sslErrors, &attesa,
                     [&r](const QList<QSslError> &errori) { r.erroriCertificato += errori; });
    // Set for the duration of the loop, so abort() called from onWait or onProgress reaches this
    // reply.
    m_reply = risposta;
    m_running = true;

    QTimer orologio;
    orologio.setInterval(intervalloAttesa);
    QObject::connect(&orologio, &QTimer::timeout, &attesa, [this] {
        if (onWait)
            onWait();
    });
    // A 3xx body is drained and thrown away, so it never mixes with the file's bytes.
    QObject::connect(risposta, &QNetworkReply::readyRead, &attesa, [&, risposta] {
        // The body of a redirection is not the file's.
        const int stato = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (stato >= 300 && stato <= 399) {
            r.rinvio = true;
            risposta->readAll();
            return;
        }
        // Reads in pieces of at most kPezzo bytes and stops as soon as an abort or a failed write
        // is seen.
        while (!m_aborted && !r.scritturaFallita && risposta->bytesAvailable() > 0) {
            const QByteArray pezzo = risposta->read(kPezzo);
            if (pezzo.isEmpty())
                break;
            // A short write fails the whole download; aborting the reply ends the event loop.
            if (out.write(pezzo) != pezzo.size()) {
                r.scritturaFallita = true;
                risposta->abort();
                break;
            }
            scritti += pezzo.size();
            if (onProgress)
                onProgress(scritti);
        }
    });
    QObject::connect(risposta, &QNetworkReply::finished, &attesa, &QEventLoop::quit);
    orologio.start();
    silenzio.start();
    // A reply that has already finished will not emit finished again, so exec() would never
    // return; it is skipped in that case.
    if (!risposta->isFinished() && !m_aborted)
        attesa.exec();
    orologio.stop();
    silenzio.stop();
    m_running = false;
    m_reply = nullptr;
    const int stato = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Recomputed from the final status, since an empty-bodied redirection may never fire
    // readyRead.
    r.rinvio = stato >= 300 && stato <= 399;
    return r;
}

bool indirizzoHttp(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
           && !url.host().isEmpty() && !url.hasFragment();
}

QString rifiutoMalformato(const QString &indirizzo)
{
    return QStringLiteral("Aggiornamento rifiutato: l'indirizzo del server è malformato (ammessi solo indirizzi "
                          "https:// completi, senza spazi né caratteri non validi). Indirizzo rifiutato: ")
           + indirizzo;
}

QString certificatoNonValido(const QList<QSslError> &errori, const QString &altrimenti)
{
    QStringList motivi;
    for (const QSslError &e : errori) {
        QString m;
        switch (e.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
            m = QStringLiteral("è firmato da sé stesso, non da un'autorità riconosciuta");
            break;
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            m = QStringLiteral("non è garantito da un'autorità riconosciuta");
            break;
        case QSslError::HostNameMismatch:
            m = QStringLiteral("è intestato a un altro nome (%1)")
                    .arg(e.certificate().subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", ")));
            break;
        case QSslError::CertificateExpired:
            m = QStringLiteral("è scaduto il %1").arg(e.certificate().expiryDate().toLocalTime().toString(QStringLiteral("dd/MM/yyyy")));
            break;
        case QSslError::CertificateNotYetValid:
            m = QStringLiteral("non è ancora valido (dal %1)")
                    .arg(e.certificate().effectiveDate().toLocalTime().toString(QStringLiteral("dd/MM/yyyy")));
            break;
        case QSslError::CertificateRevoked:
            m = QStringLiteral("è stato revocato");
            break;
        default:
            m = e.errorString();
        }
        // Errors that share a message are listed once: SelfSigned and SelfSignedInChain together
        // yield one reason.
        if (!motivi.contains(m))
            motivi << m;
    }
    // With no listed errors, the caller's fallback text becomes the only reason.
    if (motivi.isEmpty())
        motivi << altrimenti;
    return QStringLiteral("Il certificato SSL del server non è valido: ") + motivi.join(QStringLiteral("; "));
}

bool ammesso(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    // The name comparison ignores case, so "LOCALHOST" is accepted.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress indirizzo(host);
    return !indirizzo.isNull() && indirizzo.isLoopback();
}

QString rifiutoHttp(const QUrl &url)
{
    return QStringLiteral("Il server degli aggiornamenti deve essere raggiunto in https://: un indirizzo http:// non "
                          "protegge il programma scaricato (ammesso solo sul computer stesso, 127.0.0.1 o localhost). "
                          "Indirizzo rifiutato: ")
           + url.toDisplayString();
}

QUrl urlOf(const QString &server, const QString &path)
{
    QString base = server.trimmed();
    // A "#" or "?" would carry the path into the fragment or the query: the server's root would be asked.
    if (base.contains(QLatin1Char('#')) || base.contains(QLatin1Char('?')))
        return QUrl();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // StrictMode makes a URL with spaces or invalid characters invalid, so indirizzoHttp rejects
    // it.
    const QUrl url(base + path, QUrl::StrictMode);
    return indirizzoHttp(url) ? url : QUrl();
}

}  // namespace net
