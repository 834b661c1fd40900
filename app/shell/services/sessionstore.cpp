/*
 * Keeps a JSON object in memory, loads it on first use and writes the whole of it out after each
 * change. Changes are applied on the calling thread, while a single worker does the disk work from
 * its own copy of the bytes. The map itself has no lock, so the accessors belong on one thread.
 */
#include "sessionstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace korvi::shell {

SessionStore::SessionStore(QString filePath, QObject *parent)
    : QObject(parent), m_path(std::move(filePath))
{
    // Every set/delete saves at once (the store's 200 ms auto-save never has
    // pending work); one writer thread keeps the writes in order.
    m_writer.setMaxThreadCount(1);
}

SessionStore::~SessionStore()
{
    // Queued writes use this object and its mutex, so they must finish before the members are
    // destroyed.
    m_writer.waitForDone();
}

void SessionStore::ensureOpen()
{
    if (m_opened)
        return;
    // Set before reading, so a failed load is not tried again; content that is not a JSON object
    // also leaves the store empty.
    m_opened = true;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return; // a missing file is an empty store
    const auto doc = QJsonDocument::fromJson(f.readAll());
    if (doc.isObject())
        m_data = doc.object();
}

QJsonValue SessionStore::get(const QString &key)
{
    ensureOpen();
    return m_data.value(key);
}

bool SessionStore::contains(const QString &key)
{
    ensureOpen();
    return m_data.contains(key);
}

void SessionStore::set(const QString &key, const QJsonValue &value)
{
    ensureOpen();
    m_data.insert(key, value);
    saveNow();
    emit changed(key);
}

void SessionStore::remove(const QString &key)
{
    ensureOpen();
    m_data.remove(key);
    saveNow();
    emit changed(key);
}

void SessionStore::saveNow()
{
    // Serialised here, not in the worker, so a later set() cannot alter a write that is already
    // queued.
    const QByteArray bytes = QJsonDocument(m_data).toJson(QJsonDocument::Compact);
    const QString path = m_path;
    m_writer.start([this, path, bytes] {
        QMutexLocker lock(&m_writeLock);
        writeAtomically(path, bytes);
    });
}

void SessionStore::flush()
{
    m_writer.waitForDone();
}

bool SessionStore::writeAtomically(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // Without commit() the existing file stays as it was.
    if (out.write(data) != data.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace korvi::shell
