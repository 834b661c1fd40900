#pragma once
// One remote audio track played by us at a gain of our own, for levels the core's mixer cannot
// give (it only turns a remote track on or off).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QAudioSink;
class QIODevice;

namespace korvi::meetings {

class CallAudioPlayer : public QObject
{
    Q_OBJECT

public:
    // `device` is the playout device's name as the core lists it; the system's default when it
    // is empty or not found.
    explicit CallAudioPlayer(QString device, QObject *parent = nullptr);
    ~CallAudioPlayer() override;

    void setGain(double gain) { m_gain = gain; }
    double gain() const { return m_gain; }

    // 16-bit interleaved samples, queued for the output (which pulls them); the output opens
    // with the first block's format (and again when the format changes).
    void play(const qint16 *samples, int samplesPerChannel, int channels, int sampleRate);

    // Scales 16-bit samples by a gain of 0 to 1, in place.
    static void applyGain(qint16 *samples, qsizetype count, double gain);

private:
    void open(int channels, int sampleRate);

    class Queue;

    QString m_device;
    double m_gain = 1.0;
    int m_channels = 0;
    int m_rate = 0;
    std::unique_ptr<Queue> m_queue;
    std::unique_ptr<QAudioSink> m_sink;
};

} // namespace korvi::meetings
