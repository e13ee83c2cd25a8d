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
#include <optional>

namespace net {

namespace {
int g_timeout = 30000;
constexpr qint64 kPezzo = 1024;
}

// Why the server's certificate was refused, in the user's words.
QString certificatoNonValido(const QList<QSslError> &errori, const QString &altrimenti);

void Download::setTimeout(int ms) { g_timeout = ms > 0 ? ms : 30000; }
int Download::timeout() { return g_timeout; }

Download::Download(const QUrl &url, const QString &file) : m_url(url), m_file(file) {}

Download::~Download()
{
    if (m_reply)
        m_reply->abort();
}

void Download::abort()
{
    m_aborted = true;
    if (m_reply)
        m_reply->abort();
}

qint64 Download::run()
{
    const QString indirizzo = m_url.toDisplayString();
    if (!indirizzoHttp(m_url))
        throw VbError(rifiutoMalformato(m_url.isValid() ? indirizzo : m_url.toString()), ErrIndirizzo);
    if (!ammesso(m_url))
        throw VbError(rifiutoHttp(m_url), ErrIndirizzo);

    // The download is written beside the file and swapped in only when it arrived whole.
    std::optional<vb::SwapFile> posto;
    try {
        posto.emplace(m_file);
    } catch (const VbError &) {
        throw VbError(QStringLiteral("Impossibile scrivere ") + QDir::toNativeSeparators(m_file));
    }
    QFile out(posto->workPath());
    if (!out.open(QIODevice::WriteOnly))
        throw VbError(QStringLiteral("Impossibile scrivere ") + QDir::toNativeSeparators(m_file));

    QNetworkAccessManager rete;
    QNetworkRequest richiesta(m_url);
    richiesta.setTransferTimeout(g_timeout);
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The body as sent, so that its length is the one announced.
    richiesta.setRawHeader("Accept-Encoding", "identity");
    // A redirection is followed only to an address this layer would have asked itself.
    richiesta.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply *risposta = rete.get(richiesta);
    // The time-out is kept here too: the request's own is lost when a redirection is followed. Every sign
    // of life (a redirection, headers, a piece of the body) starts the count again.
    bool scaduto = false;
    QTimer silenzio;
    silenzio.setSingleShot(true);
    silenzio.setInterval(g_timeout);
    QObject::connect(&silenzio, &QTimer::timeout, risposta, [&, risposta] {
        scaduto = true;
        risposta->abort();
    });
    const auto vivo = [&silenzio] { silenzio.start(); };
    QObject::connect(risposta, &QNetworkReply::metaDataChanged, &silenzio, vivo);
    QObject::connect(risposta, &QNetworkReply::downloadProgress, &silenzio, vivo);
    QString rinvioRifiutato;
    QObject::connect(risposta, &QNetworkReply::redirected, risposta, [&, risposta](const QUrl &verso) {
        silenzio.start();
        if (ammesso(verso)) {
            emit risposta->redirectAllowed();
        } else {
            rinvioRifiutato = rifiutoHttp(verso);
            risposta->abort();
        }
    });
    QList<QSslError> erroriCertificato;
    QObject::connect(risposta, &QNetworkReply::sslErrors, risposta,
                     [&erroriCertificato](const QList<QSslError> &errori) { erroriCertificato += errori; });
    m_reply = risposta;
    m_running = true;
    m_aborted = false;

    qint64 scritti = 0;
    bool scritturaFallita = false;
    QEventLoop attesa;
    QTimer orologio;
    orologio.setInterval(intervalloAttesa);
    QObject::connect(&orologio, &QTimer::timeout, &attesa, [this] {
        if (onWait)
            onWait();
    });
    QObject::connect(risposta, &QNetworkReply::readyRead, &attesa, [&] {
        while (!m_aborted && !scritturaFallita && risposta->bytesAvailable() > 0) {
            const QByteArray pezzo = risposta->read(kPezzo);
            if (pezzo.isEmpty())
                break;
            if (out.write(pezzo) != pezzo.size()) {
                scritturaFallita = true;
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
    if (!risposta->isFinished())
        attesa.exec();
    orologio.stop();
    silenzio.stop();
    m_running = false;

    struct Fine {
        QNetworkReply *r;
        ~Fine() { r->deleteLater(); }
    } fine{risposta};
    m_reply = nullptr;

    if (!rinvioRifiutato.isEmpty())
        throw VbError(rinvioRifiutato, ErrIndirizzo);
    if (scaduto)
        throw VbError(QStringLiteral("Il server non risponde (tempo scaduto): ") + indirizzo);
    if (!erroriCertificato.isEmpty() || risposta->error() == QNetworkReply::SslHandshakeFailedError)
        throw VbError(certificatoNonValido(erroriCertificato, risposta->errorString()) + QStringLiteral(": ") + indirizzo,
                      ErrCertificato);
    if (m_aborted)
        throw VbError(QStringLiteral("Download interrotto: ") + indirizzo);
    if (scritturaFallita)
        throw VbError(QStringLiteral("Impossibile scrivere ") + QDir::toNativeSeparators(m_file));
    const QVariant stato = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (stato.isValid() && (stato.toInt() < 200 || stato.toInt() > 299))
        throw VbError(QStringLiteral("Il server ha risposto %1 %2: ")
                          .arg(stato.toInt())
                          .arg(risposta->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                      + indirizzo);
    switch (risposta->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        throw VbError(QStringLiteral("Il server non risponde (tempo scaduto): ") + indirizzo);
    case QNetworkReply::RemoteHostClosedError:
        throw VbError(QStringLiteral("Connessione interrotta durante il download: ") + indirizzo);
    default:
        throw VbError(QStringLiteral("Download non riuscito (") + risposta->errorString() + QStringLiteral("): ") + indirizzo);
    }
    if (!stato.isValid())
        throw VbError(QStringLiteral("Download non riuscito: ") + indirizzo);
    const QVariant attesi = risposta->header(QNetworkRequest::ContentLengthHeader);
    if (attesi.isValid() && attesi.toLongLong() != scritti)
        throw VbError(QStringLiteral("Connessione interrotta durante il download: ") + indirizzo);
    out.close();
    if (out.error() != QFileDevice::NoError)
        throw VbError(QStringLiteral("Impossibile scrivere ") + QDir::toNativeSeparators(m_file));
    posto->commit();
    return scritti;
}

bool indirizzoHttp(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
           && !url.host().isEmpty();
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
        if (!motivi.contains(m))
            motivi << m;
    }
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
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + path, QUrl::StrictMode);
    return indirizzoHttp(url) ? url : QUrl();
}

}  // namespace net
