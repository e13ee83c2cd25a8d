#pragma once
// Playing a wave file (namespace `vb`) with its length and position in milliseconds, without blocking.
//
// The length comes from the file's own header, so it is known as soon as open() returns. It is 0 when the
// file is missing or not a PCM wave, and when there is no sound device; the caller then takes its silent
// path. The position is 0 until the sound has really started, then the time played, and the length once
// the sound has ended.
//
// Device: the real audio output (Qt Multimedia, when the build has it and the program is interactive),
// none, or a simulated one that "plays" by the clock (test hook: Sound::setDevice).
#include <QElapsedTimer>
#include <QObject>
#include <QString>

namespace vb {

class Sound : public QObject
{
    Q_OBJECT
public:
    enum class Device { Automatic, None, Simulated };
    // Test hook: the device every Sound opened from now on uses.
    static void setDevice(Device device);
    static Device device();

    explicit Sound(QObject *parent = nullptr);
    ~Sound() override;

    // Opens the file; answers true when it can be played (length > 0).
    bool open(const QString &path);
    qint64 length() const { return m_length; }
    qint64 position() const;
    void play();
    void stop();
    bool isPlaying() const;

    // Length in milliseconds of a PCM wave file; 0 when the file is missing or not such a file.
    static qint64 waveLength(const QString &path);

private:
    void started();
    void stopped();

    qint64 m_length = 0;
    bool m_simulated = false;
    bool m_started = false;
    bool m_ended = false;
    QElapsedTimer m_clock;
    QObject *m_effect = nullptr;  // the real player, when there is one
};

}  // namespace vb
