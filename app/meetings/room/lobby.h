#pragma once
// What the pre-join lobby and the in-call devices panel need besides the preview itself:
// device lists, the saved call preferences, the microphone level, the sound test and the
// connection check.

#include "meetingrules.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>
#include <QBuffer>
#include <QMediaDevices>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace korvi::shell {
class SessionStore;
}

namespace korvi::meetings {

// korvi-call-prefs in the local preference store.
class CallPrefsStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap prefs READ prefs NOTIFY prefsChanged)

public:
    explicit CallPrefsStore(QObject *parent = nullptr);
    explicit CallPrefsStore(shell::SessionStore *store, QObject *parent = nullptr);

    QVariantMap prefs() const;
    CallPrefs value() const;
    // Merges the changed fields into the stored object; an empty device id clears it.
    Q_INVOKABLE void save(const QVariantMap &changes);

    static constexpr const char16_t *kKey = u"korvi-call-prefs";

signals:
    void prefsChanged();

private:
    QString stored() const;
    QPointer<shell::SessionStore> m_store;
};

// Devices by kind, as the selectors list them: "Predeterminado del sistema" (id "") and each
// device except the one whose id is "default", named by its label or "{kind} {n}".
class DeviceList : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList cameras READ cameras NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList speakers READ speakers NOTIFY devicesChanged)
    Q_PROPERTY(bool outputChoice READ outputChoice CONSTANT)

public:
    explicit DeviceList(QObject *parent = nullptr);

    QVariantList microphones() const;
    QVariantList cameras() const;
    QVariantList speakers() const;
    bool outputChoice() const { return true; }

    struct Entry
    {
        QString id;
        QString label;
    };
    // The selector's entries from (id, description) pairs; `empty` when there are none.
    static QVariantList entries(const QList<Entry> &devices, const QString &kindLabel);

signals:
    void devicesChanged();

private:
    QMediaDevices m_devices;
};

// Level of the chosen microphone, 0..1, over 512-sample windows at most every 60 ms.
class MicLevelMeter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY deviceIdChanged)
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    Q_PROPERTY(int segments READ segments NOTIFY levelChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit MicLevelMeter(QObject *parent = nullptr);
    ~MicLevelMeter() override;

    bool active() const { return m_active; }
    void setActive(bool on);
    QString deviceId() const { return m_deviceId; }
    void setDeviceId(const QString &id);
    double level() const { return m_level; }
    int segments() const { return litSegments(m_level); }
    QString error() const { return m_error; }

signals:
    void activeChanged();
    void deviceIdChanged();
    void levelChanged();
    void errorChanged();

private:
    void restart();
    void readAvailable();

    bool m_active = false;
    QString m_deviceId;
    double m_level = 0;
    QString m_error;
    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_io;
    QByteArray m_pending;
    qint64 m_lastSample = 0;
};

// "Probar sonido": the two-tone WAV made in memory, through the chosen speaker.
class SoundTest : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)

public:
    explicit SoundTest(QObject *parent = nullptr);
    Q_INVOKABLE void play(const QString &deviceId);
    bool playing() const { return m_playing; }

    // PCM 16-bit mono at 24 kHz, 16,800 samples, with its WAV header.
    static QByteArray toneWav();

signals:
    void playingChanged();

private:
    bool m_playing = false;
    QTimer m_label;
    std::unique_ptr<QAudioSink> m_sink;
    QBuffer m_buffer;
    QByteArray m_pcm;
};

// Three timed OPTIONS requests to the meeting token function, one after another.
class ConnectionProbe : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString state READ state NOTIFY changed) // checking, offline, good, fair, poor
    Q_PROPERTY(QString line READ line NOTIFY changed)
    Q_PROPERTY(int ms READ ms NOTIFY changed)

public:
    explicit ConnectionProbe(QObject *parent = nullptr);
    Q_INVOKABLE void check();
    QString state() const;
    QString line() const;
    int ms() const { return m_result.ms; }

signals:
    void changed();

private:
    void next();

    QNetworkAccessManager m_net;
    quint64 m_ticket = 0;
    bool m_checking = false;
    int m_sent = 0;
    QList<double> m_times;
    ConnectionCheck m_result;
};

} // namespace korvi::meetings
