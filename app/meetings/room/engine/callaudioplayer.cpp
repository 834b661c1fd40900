#include "callaudioplayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvi::meetings {

namespace {

// What may wait for the speaker: enough to ride over a busy UI thread, short enough not to lag
// behind the picture. Older samples go first when more arrives.
constexpr int kQueueMs = 200;
// After running dry, the queue gathers this much before it plays again, so that blocks arriving
// a little unevenly do not each leave a gap.
constexpr int kPrimeMs = 40;
constexpr int kOutputBufferMs = 100;

} // namespace

// Samples waiting for the output, which pulls them on its own schedule. After running dry the
// queue primes again before it gives anything, and says when it has samples again.
class CallAudioPlayer::Queue : public QIODevice
{
public:
    Queue(qsizetype capacity, qsizetype prime) : m_capacity(capacity), m_prime(prime)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void push(const QByteArray &bytes)
    {
        m_bytes.append(bytes);
        if (m_bytes.size() > m_capacity)
            m_bytes.remove(0, (m_bytes.size() - m_capacity) & ~qsizetype(1));
        if (!m_playing && m_bytes.size() >= m_prime) {
            m_playing = true;
            emit readyRead();
        }
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return (m_playing ? m_bytes.size() : 0) + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        if (!m_playing)
            return 0;
        const qsizetype n = std::min<qsizetype>(max & ~qint64(1), m_bytes.size());
        std::memcpy(data, m_bytes.constData(), static_cast<std::size_t>(n));
        m_bytes.remove(0, n);
        if (n == 0)
            m_playing = false;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qsizetype m_capacity;
    qsizetype m_prime;
    bool m_playing = false;
    QByteArray m_bytes;
};

CallAudioPlayer::CallAudioPlayer(QString device, QObject *parent)
    : QObject(parent), m_device(std::move(device))
{
}

CallAudioPlayer::~CallAudioPlayer()
{
    if (m_sink)
        m_sink->stop();
}

void CallAudioPlayer::applyGain(qint16 *samples, qsizetype count, double gain)
{
    gain = std::clamp(gain, 0.0, 1.0);
    if (gain >= 1.0)
        return;
    // Fixed point: a gain below 1 cannot overflow, and rounding keeps silence silent.
    const int q = static_cast<int>(std::lround(gain * 32768.0));
    for (qsizetype i = 0; i < count; ++i)
        samples[i] =
            static_cast<qint16>((samples[i] * q + (samples[i] >= 0 ? 16384 : -16384)) / 32768);
}

void CallAudioPlayer::open(int channels, int sampleRate)
{
    if (m_sink)
        m_sink->stop();
    m_sink.reset();
    m_queue.reset();
    m_channels = channels;
    m_rate = sampleRate;
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    QAudioDevice out = QMediaDevices::defaultAudioOutput();
    if (!m_device.isEmpty()) {
        for (const QAudioDevice &d : QMediaDevices::audioOutputs()) {
            if (d.description() == m_device || QString::fromUtf8(d.id()) == m_device)
                out = d;
        }
    }
    if (out.isNull() || !out.isFormatSupported(format))
        return;
    m_queue = std::make_unique<Queue>(format.bytesForDuration(kQueueMs * 1000),
                                      format.bytesForDuration(kPrimeMs * 1000));
    m_sink = std::make_unique<QAudioSink>(out, format);
    m_sink->setBufferSize(format.bytesForDuration(kOutputBufferMs * 1000));
    m_sink->start(m_queue.get());
}

void CallAudioPlayer::play(const qint16 *samples, int samplesPerChannel, int channels,
                           int sampleRate)
{
    if (samplesPerChannel <= 0 || channels <= 0 || sampleRate <= 0)
        return;
    if (channels != m_channels || sampleRate != m_rate)
        open(channels, sampleRate);
    if (!m_queue)
        return;
    const qsizetype count = qsizetype(samplesPerChannel) * channels;
    QByteArray block(reinterpret_cast<const char *>(samples), count * qsizetype(sizeof(qint16)));
    applyGain(reinterpret_cast<qint16 *>(block.data()), count, m_gain);
    m_queue->push(block);
}

} // namespace korvi::meetings
