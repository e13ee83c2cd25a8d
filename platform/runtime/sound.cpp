/*
 * Measures a wave file's length from its RIFF header, and plays it through a Qt sound effect, no
 * device, or a clock-driven simulation, chosen by the process-wide device setting. open() resets
 * all state and must come before play(). Position and isPlaying come from an elapsed-time clock
 * that starts when playback begins, not from the player, and they end when stop() or the effect's
 * report marks the sound ended.
 */
#include "platform/runtime/sound.h"

#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cstring>

#include "platform/runtime/interactive.h"

#ifdef NUVE_HAVE_MULTIMEDIA
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#endif

namespace vb {

namespace {
Sound::Device g_device = Sound::Device::Automatic;

// Reads four bytes as a little-endian unsigned value, as RIFF stores its sizes: bytes 10 00 00 00
// give 16.
quint32 le32(const char *p)
{
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16) |
           (quint32(quint8(p[3])) << 24);
}
quint16 le16(const char *p) { return quint16(quint8(p[0]) | (quint8(p[1]) << 8)); }
}

void Sound::setDevice(Device device) { g_device = device; }
Sound::Device Sound::device() { return g_device; }

Sound::Sound(QObject *parent) : QObject(parent) {}
Sound::~Sound() = default;

qint64 Sound::waveLength(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    char head[12];
    // The first 12 bytes must be "RIFF", a size, then "WAVE"; anything else has no length.
    if (f.read(head, 12) != 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
        return 0;
    quint32 byteRate = 0;
    quint16 format = 0;
    for (;;) {
        char chunk[8];
        if (f.read(chunk, 8) != 8)
            return 0;
        const quint32 size = le32(chunk + 4);
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16)
                return 0;
            const QByteArray fmt = f.read(size);
            if (fmt.size() != qsizetype(size))
                return 0;
            format = le16(fmt.constData());
            byteRate = le32(fmt.constData() + 8);
            // RIFF chunks are padded to an even size, so an odd fmt chunk is followed by one pad
            // byte.
            if (size & 1)
                f.skip(1);
        } else if (memcmp(chunk, "data", 4) == 0) {
            // Only formats 1, 3 and 0xFFFE are measured; a data chunk met before any fmt chunk
            // leaves format 0 and gives no length.
            if ((format != 1 && format != 3 && format != 0xFFFE) || byteRate == 0)
                return 0;
            // A header may claim more data than the file holds: count what is there.
            const qint64 available = f.size() - f.pos();
            const qint64 bytes = std::min<qint64>(size, available);
            // Example: 88200 bytes at a byte rate of 44100 give 2000 ms.
            return bytes * 1000 / byteRate;
        } else {
            // Other chunks are skipped with their pad byte; running off the file's end gives no
            // length.
            if (!f.skip(qint64(size) + (size & 1)))
                return 0;
        }
    }
}

bool Sound::open(const QString &path)
{
    stop();
    delete m_effect;
    m_effect = nullptr;
    m_started = m_ended = false;
    m_simulated = false;
    m_length = waveLength(path);
    if (m_length <= 0)
        return false;
    // Automatic picks the real output only in an interactive program with a default output;
    // otherwise it falls to None and the sound is refused.
    Device d = g_device;
    if (d == Device::Automatic) {
        d = Device::None;
#ifdef NUVE_HAVE_MULTIMEDIA
        if (isInteractive() && !QMediaDevices::defaultAudioOutput().isNull()) {
            auto *effect = new QSoundEffect(QMediaDevices::defaultAudioOutput(), this);
            effect->setSource(QUrl::fromLocalFile(path));
            // The effect's reports drive the same clock as the simulation: starting restarts the
            // clock, stopping marks the end.
            connect(effect, &QSoundEffect::playingChanged, this, [this, effect] {
                if (effect->isPlaying())
                    started();
                else
                    stopped();
            });
            m_effect = effect;
            return true;
        }
#endif
    }
    if (d == Device::Simulated) {
        m_simulated = true;
        return true;
    }
    // With no device the length is cleared, so callers take the silent path.
    m_length = 0;
    return false;
}

void Sound::play()
{
    if (m_length <= 0)
        return;
    if (m_simulated) {
        started();
        return;
    }
#ifdef NUVE_HAVE_MULTIMEDIA
    if (auto *effect = qobject_cast<QSoundEffect *>(m_effect))
        effect->play();
#endif
}

void Sound::stop()
{
#ifdef NUVE_HAVE_MULTIMEDIA
    if (auto *effect = qobject_cast<QSoundEffect *>(m_effect))
        effect->stop();
#endif
    // Marks the end only for a sound that started and has not ended; the effect's own stop report
    // may arrive too, which stopped() tolerates.
    if (m_started && !m_ended)
        stopped();
}

bool Sound::isPlaying() const { return m_started && !m_ended && position() < m_length; }

qint64 Sound::position() const
{
    if (!m_started)
        return 0;
    if (m_ended)
        return m_length;
    // The clock is capped at the length, so a simulated sound reads as ended once its length has
    // elapsed, though nothing marks it ended.
    return std::min(m_clock.elapsed(), m_length);
}

void Sound::started()
{
    m_started = true;
    m_ended = false;
    m_clock.start();
}

void Sound::stopped()
{
    if (m_started)
        m_ended = true;
}

}  // namespace vb
