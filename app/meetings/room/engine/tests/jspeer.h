/*
 * Drives a child node process for a test: commands go to its stdin a line each, and every complete
 * stdout line that parses as a JSON object is appended to one event list. Tests wait by polling
 * that list with the counting and error helpers while the Qt event loop runs, since the list grows
 * only when the readiness signal is delivered. Nothing here removes events, so waiting for a
 * repeated one means comparing with a count taken earlier.
 */
#pragma once
// One of the official peers (meet/tests/js): a node process that prints JSON events a line and
// takes commands on stdin. Shared by the call tests that put an official client beside ours.
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace korvi::meetings::testpeers {

class JsPeer : public QObject
{
public:
    QProcess process;
    QList<QJsonObject> events;

    JsPeer()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, this, [this] {
            while (process.canReadLine()) {
                const auto doc = QJsonDocument::fromJson(process.readLine());
                // Output that is not a JSON object, such as plain text or an array, is dropped
                // without an error.
                if (doc.isObject())
                    events.append(doc.object());
            }
        });
    }
    ~JsPeer() override
    {
        // The script gets ten seconds to leave by itself; the kill and the second wait keep the
        // child from outliving its QProcess.
        if (process.state() != QProcess::NotRunning) {
            process.write("quit\n");
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }

    // Starts `script` of KORVI_MEET_JS_DIR with node (inside the network namespace `netns`
    // when given); false where either is missing.
    bool start(const QString &script, const QProcessEnvironment &env, const QStringList &args = {},
               const QString &netns = {})
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        const QString dir = qEnvironmentVariable("KORVI_MEET_JS_DIR");
        if (node.isEmpty() || dir.isEmpty())
            return false;
        process.setProcessEnvironment(env);
        // The program heads the list, so the whole list can also follow `ip netns exec <netns>`
        // unchanged.
        const QStringList command = QStringList{node, dir + u'/' + script} + args;
        if (netns.isEmpty())
            process.start(command.first(), command.mid(1));
        else
            process.start(QStringLiteral("ip"),
                          QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns} +
                              command);
        return process.waitForStarted(10000);
    }

    // An empty `from` or `key` matches every event, and `value` counts only with a key. Values are
    // compared as text, so a JSON 1 matches "1".
    int count(const QString &ev, const QString &from = {}, const QString &key = {},
              const QString &value = {}) const
    {
        int n = 0;
        for (const auto &e : events) {
            if (e.value(u"ev").toString() == ev &&
                (from.isEmpty() || e.value(u"from").toString() == from) &&
                (key.isEmpty() || e.value(key).toVariant().toString() == value))
                ++n;
        }
        return n;
    }
    QString errors() const
    {
        QStringList out;
        for (const auto &e : events) {
            if (e.value(u"ev").toString() == u"error")
                out << e.value(u"message").toString();
        }
        return out.join(u'\n');
    }
    void send(const QByteArray &line) { process.write(line + '\n'); }
    QString dump() const
    {
        QStringList out;
        for (const auto &e : events)
            out << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
        return out.join(u'\n');
    }
};

} // namespace korvi::meetings::testpeers
