#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QtQml/qqmlregistration.h>

namespace korvi::shell {

// Persisted key-value store (korvi-session.json). Reads are served from memory;
// writes go to disk off the UI thread, atomically, so a crash never leaves a
// half-written file behind.
class SessionStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the shell")

public:
    explicit SessionStore(QString filePath, QObject *parent = nullptr);
    ~SessionStore() override;

    Q_INVOKABLE QJsonValue get(const QString &key);
    Q_INVOKABLE void set(const QString &key, const QJsonValue &value);
    Q_INVOKABLE void remove(const QString &key);
    Q_INVOKABLE bool contains(const QString &key);

    QString filePath() const { return m_path; }
    // Blocks until every queued write has reached the disk.
    void flush();

    // Writes `data` to `path` atomically (temp file + rename). Exposed for tests.
    static bool writeAtomically(const QString &path, const QByteArray &data);

signals:
    void changed(const QString &key);

private:
    void ensureOpen();
    void saveNow();

    QString m_path;
    bool m_opened = false;
    QJsonObject m_data;
    QThreadPool m_writer;
    QMutex m_writeLock;
};

} // namespace korvi::shell
