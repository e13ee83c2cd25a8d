#include "platform/net/http.h"

#include <QHostAddress>

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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
    if (!m_url.isValid() || (m_url.scheme() != QLatin1String("http") && m_url.scheme() != QLatin1String("https"))
        || m_url.host().isEmpty())
        throw VbError(QStringLiteral("Indirizzo non valido: ") + indirizzo);
    if (!ammesso(m_url))
        throw VbError(rifiutoHttp(m_url));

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
    QString rinvioRifiutato;
    QObject::connect(risposta, &QNetworkReply::redirected, risposta, [&, risposta](const QUrl &verso) {
        if (ammesso(verso)) {
            emit risposta->redirectAllowed();
        } else {
            rinvioRifiutato = rifiutoHttp(verso);
            risposta->abort();
        }
    });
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
    if (!risposta->isFinished())
        attesa.exec();
    orologio.stop();
    m_running = false;

    struct Fine {
        QNetworkReply *r;
        ~Fine() { r->deleteLater(); }
    } fine{risposta};
    m_reply = nullptr;

    if (!rinvioRifiutato.isEmpty())
        throw VbError(rinvioRifiutato);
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
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.host().isEmpty())
        return QUrl();
    return url;
}

}  // namespace net
