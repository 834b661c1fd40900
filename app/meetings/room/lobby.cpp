/*
 * Turns stored JSON into call preferences, Qt's device lists into selector rows, microphone
 * samples into a level, a formula into a test tone, and the timing of three requests into a
 * connection verdict. The classes do not call each other; each keeps its own state and announces
 * changes through its signals. Device ids travel as UTF-8 strings, and in the meter and the sound
 * test an empty or unknown id falls back to the system's default device. The meter and the probe
 * advance from event-loop callbacks, so a restart has to discard what the previous run left
 * behind.
 */
#include "lobby.h"

#include "backendclient.h"
#include "sessionprovider.h"
#include "sessionstore.h"
#include "shellservices.h"

#include <QAudioFormat>
#include <QCameraDevice>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QtEndian>

#include <cmath>

using namespace Qt::StringLiterals;

namespace korvi::meetings {

CallPrefsStore::CallPrefsStore(QObject *parent)
    : CallPrefsStore(shell::ShellServices::instance()
                         ? shell::ShellServices::instance()->sessionStore()
                         : nullptr,
                     parent)
{
}

CallPrefsStore::CallPrefsStore(shell::SessionStore *store, QObject *parent)
    : QObject(parent), m_store(store)
{
}

QString CallPrefsStore::stored() const
{
    // Without shell services, or once the store has been destroyed, the preferences read as empty
    // text.
    if (!m_store)
        return {};
    const QJsonValue v = m_store->get(QString::fromUtf16(kKey));
    // The entry may be an object or JSON text held in a string. Both leave as text, which
    // readCallPrefs and mergeCallPrefs take; a value of another type becomes an empty string.
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    return v.toString();
}

CallPrefs CallPrefsStore::value() const
{
    return readCallPrefs(stored());
}

QVariantMap CallPrefsStore::prefs() const
{
    return value().toJson().toVariantMap();
}

void CallPrefsStore::save(const QVariantMap &changes)
{
    if (!m_store)
        return;
    // Reads the store again on each save, so the merge starts from the latest value even if
    // another instance wrote it. The result goes back as an object, so an entry held as a string
    // changes form at its first save. The signal below comes from this instance alone; others on
    // the same store stay silent.
    const QString merged = mergeCallPrefs(stored(), QJsonObject::fromVariantMap(changes));
    m_store->set(QString::fromUtf16(kKey), QJsonDocument::fromJson(merged.toUtf8()).object());
    emit prefsChanged();
}

DeviceList::DeviceList(QObject *parent) : QObject(parent)
{
    connect(&m_devices, &QMediaDevices::audioInputsChanged, this, &DeviceList::devicesChanged);
    connect(&m_devices, &QMediaDevices::audioOutputsChanged, this, &DeviceList::devicesChanged);
    connect(&m_devices, &QMediaDevices::videoInputsChanged, this, &DeviceList::devicesChanged);
}

QVariantList DeviceList::entries(const QList<Entry> &devices, const QString &kindLabel)
{
    QVariantList out;
    if (devices.isEmpty()) {
        out << QVariantMap{{u"id"_s, QString()}, {u"label"_s, u"No disponible"_s}};
        return out;
    }
    out << QVariantMap{{u"id"_s, QString()}, {u"label"_s, u"Predeterminado del sistema"_s}};
    int n = 0;
    for (const auto &d : devices) {
        // Counts before the skip, so the number is the position in Qt's list, not in the selector.
        // With ids "default" and "a", both unlabelled, "a" is shown as "Micrófono 2".
        ++n;
        if (d.id == u"default")
            continue;
        out << QVariantMap{
            {u"id"_s, d.id},
            {u"label"_s, d.label.isEmpty() ? kindLabel + u' ' + QString::number(n) : d.label}};
    }
    return out;
}

QVariantList DeviceList::microphones() const
{
    QList<Entry> list;
    for (const auto &d : QMediaDevices::audioInputs())
        list << Entry{QString::fromUtf8(d.id()), d.description()};
    return entries(list, u"Micrófono"_s);
}

QVariantList DeviceList::cameras() const
{
    QList<Entry> list;
    for (const auto &d : QMediaDevices::videoInputs())
        list << Entry{QString::fromUtf8(d.id()), d.description()};
    return entries(list, u"Cámara"_s);
}

QVariantList DeviceList::speakers() const
{
    QList<Entry> list;
    for (const auto &d : QMediaDevices::audioOutputs())
        list << Entry{QString::fromUtf8(d.id()), d.description()};
    return entries(list, u"Altavoz"_s);
}

MicLevelMeter::MicLevelMeter(QObject *parent) : QObject(parent) {}

MicLevelMeter::~MicLevelMeter()
{
    if (m_source)
        m_source->stop();
}

void MicLevelMeter::setActive(bool on)
{
    if (on == m_active)
        return;
    m_active = on;
    emit activeChanged();
    restart();
}

void MicLevelMeter::setDeviceId(const QString &id)
{
    if (id == m_deviceId)
        return;
    m_deviceId = id;
    emit deviceIdChanged();
    restart();
}

void MicLevelMeter::restart()
{
    // The old source goes first. Its QIODevice goes with it, which turns the QPointer m_io null.
    if (m_source) {
        m_source->stop();
        m_source.reset();
    }
    // Leftover bytes belong to the former device. Zeroing the level also makes the bar drop when
    // the meter is switched off.
    m_pending.clear();
    m_level = 0;
    emit levelChanged();
    QString error;
    if (m_active) {
        // An id that matches no input leaves the default in place, so an unplugged choice is not
        // an error by itself; NotFoundError needs a null default too.
        QAudioDevice device = QMediaDevices::defaultAudioInput();
        for (const auto &d : QMediaDevices::audioInputs())
            if (!m_deviceId.isEmpty() && QString::fromUtf8(d.id()) == m_deviceId)
                device = d;
        if (device.isNull()) {
            error = deviceErrorText(u"NotFoundError"_s, u"microphone"_s, false);
        } else {
            QAudioFormat format;
            // readAvailable reinterprets the bytes as mono floats, so a change of format here must
            // be matched there.
            format.setSampleRate(48000);
            format.setChannelCount(1);
            format.setSampleFormat(QAudioFormat::Float);
            m_source = std::make_unique<QAudioSource>(device, format);
            m_io = m_source->start();
            if (!m_io || m_source->error() != QAudio::NoError) {
                error = deviceErrorText(u"NotReadableError"_s, u"microphone"_s, false);
                m_source.reset();
            } else {
                connect(m_io, &QIODevice::readyRead, this, &MicLevelMeter::readAvailable);
            }
        }
    }
    // The text is empty after a good start or when inactive, so an older message is cleared here
    // as well.
    if (error != m_error) {
        m_error = error;
        emit errorChanged();
    }
}

void MicLevelMeter::readAvailable()
{
    if (!m_io)
        return;
    m_pending += m_io->readAll();
    constexpr int kWindow = 512;
    constexpr qsizetype kBytes = kWindow * sizeof(float);
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    // Consumes each full window of 512 × 4 = 2048 bytes, about 10.7 ms of sound, but measures one
    // only when 60 ms have passed since the last; the others are dropped so the level keeps up. A
    // pending 5000 bytes runs the loop twice and leaves 904 for the next read.
    while (m_pending.size() >= kBytes) {
        const bool due = clock.elapsed() - m_lastSample >= 60;
        if (due) {
            m_lastSample = clock.elapsed();
            m_level = micLevel(reinterpret_cast<const float *>(m_pending.constData()), kWindow);
            emit levelChanged();
        }
        m_pending.remove(0, kBytes);
    }
}

SoundTest::SoundTest(QObject *parent) : QObject(parent)
{
    m_label.setSingleShot(true);
    // Outlasts the 0.7 s tone. The flag follows this timer and not the sink, so it also falls when
    // no speaker was found.
    m_label.setInterval(900);
    connect(&m_label, &QTimer::timeout, this, [this] {
        m_playing = false;
        emit playingChanged();
    });
}

QByteArray SoundTest::toneWav()
{
    constexpr int kRate = 24000;
    constexpr int kSamples = 16800;
    QByteArray pcm(kSamples * 2, '\0');
    for (int i = 0; i < kSamples; ++i) {
        const double t = double(i) / kRate;
        const double f = t < 0.3 ? 660 : 880;
        // The first factor climbs from 0 to 1 in 25 ms, which avoids a click at the start. The
        // decay restarts every 0.35 s, giving two strikes, and the 0.35 ceiling keeps samples
        // within ±11468.
        const double amp = std::min(1.0, 40 * t) * std::exp(-4 * std::fmod(t, 0.35)) * 0.35;
        const auto v = qint16(std::lround(std::sin(2 * M_PI * f * t) * amp * 32767));
        qToLittleEndian(v, pcm.data() + 2 * i);
    }
    QByteArray wav;
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    wav.append("RIFF");
    // Counts what follows this field: 36 header bytes plus 33600 of samples, 33636. The whole
    // header is 44 bytes, the length play() cuts off.
    u32(36 + quint32(pcm.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(quint32(pcm.size()));
    wav.append(pcm);
    return wav;
}

void SoundTest::play(const QString &deviceId)
{
    m_playing = true;
    emit playingChanged();
    m_label.start();
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    for (const auto &d : QMediaDevices::audioOutputs())
        if (!deviceId.isEmpty() && QString::fromUtf8(d.id()) == deviceId)
            device = d;
    if (device.isNull())
        return; // a failure to play is ignored
    QAudioFormat format;
    format.setSampleRate(24000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // The sink pulls from m_buffer, so it stops before the buffer is closed and refilled. QBuffer
    // ignores setData while open, hence the close.
    if (m_sink)
        m_sink->stop();
    m_buffer.close();
    m_pcm = toneWav().mid(44);
    m_buffer.setData(m_pcm);
    m_buffer.open(QIODevice::ReadOnly);
    m_sink = std::make_unique<QAudioSink>(device, format);
    m_sink->start(&m_buffer);
}

ConnectionProbe::ConnectionProbe(QObject *parent) : QObject(parent)
{
    m_net.setAutoDeleteReplies(true);
}

void ConnectionProbe::check()
{
    // Replies to an earlier run carry the old ticket and are ignored. Until this run ends, ms()
    // still gives the previous result.
    ++m_ticket;
    m_checking = true;
    m_sent = 0;
    m_times.clear();
    emit changed();
    next();
}

void ConnectionProbe::next()
{
    auto *account = account::SessionProvider::instance();
    auto *client = account ? account->client() : nullptr;
    // Ends after three requests, or at once without a client, when the classifier gets an empty
    // list.
    if (!client || m_sent >= 3) {
        m_checking = false;
        m_result = classifyConnection(m_times);
        emit changed();
        return;
    }
    ++m_sent;
    QNetworkRequest req(client->endpoint(u"/functions/v1/livekit-token"_s));
    // A cached answer would not measure the network.
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setTransferTimeout(5000);
    auto *timer = new QElapsedTimer;
    timer->start();
    QNetworkReply *reply = m_net.sendCustomRequest(req, "OPTIONS");
    const quint64 ticket = m_ticket;
    connect(reply, &QNetworkReply::finished, this, [this, reply, timer, ticket] {
        const double ms = double(timer->nsecsElapsed()) / 1e6;
        delete timer;
        if (ticket != m_ticket)
            return;
        // A failed request adds no time but still counts towards the three: two successes and one
        // timeout leave two values to classify.
        if (reply->error() == QNetworkReply::NoError)
            m_times << ms;
        next();
    });
}

QString ConnectionProbe::state() const
{
    if (m_checking)
        return u"checking"_s;
    switch (m_result.quality) {
    case ConnectionQuality::Offline:
        return u"offline"_s;
    case ConnectionQuality::Good:
        return u"good"_s;
    case ConnectionQuality::Fair:
        return u"fair"_s;
    case ConnectionQuality::Poor:
        return u"poor"_s;
    }
    return {};
}

QString ConnectionProbe::line() const
{
    return m_checking ? u"Comprobando conexión…"_s : connectionLine(m_result);
}

} // namespace korvi::meetings
