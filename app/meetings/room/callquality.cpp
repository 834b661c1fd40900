/*
 * Turns raw track statistics into the rows of a call quality view and into a JSON text for
 * diagnostics. QualitySampler::sample() splits streams into sent and received rows, and gets
 * speeds through rate(), which compares each counter with the one stored by the previous call. The
 * same sampler must therefore be kept between calls, and its first sample shows zero speeds.
 * qualityDiagnostics() then writes a finished sample as text, with the fields in a fixed order.
 */
#include "callquality.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTimeZone>

#include <cmath>

using namespace Qt::StringLiterals;

namespace korvi::meetings {
namespace {

int rounded(double v)
{
    return int(std::lround(v));
}

QString layerWord(const QString &rid)
{
    if (rid == u"f")
        return u"alta"_s;
    if (rid == u"h")
        return u"media"_s;
    return u"baja"_s;
}

// No limitation gives an empty note; a reason without a translation is shown as received.
QString limitationNote(const QString &reason)
{
    if (reason.isEmpty() || reason == u"none")
        return {};
    if (reason == u"bandwidth")
        return u"limitado por la red"_s;
    if (reason == u"cpu")
        return u"limitado por el procesador"_s;
    return reason;
}

bool isVideo(TrackSource s)
{
    return s == TrackSource::Camera || s == TrackSource::ScreenShare;
}

} // namespace

// Change per second since the previous sample, times factor. With factor 8, bytes going from
// 100000 to 225000 in 1000 ms give 1000000 bits per second, which callers divide by 1000 to show
// 1000 kbps. A key seen for the first time, or a clock that has not advanced, gives 0, and a
// counter that restarted lower is held at 0.
double QualitySampler::rate(const QString &key, double value, qint64 nowMs, double factor)
{
    m_current.insert(key, {value, nowMs});
    const auto it = m_previous.constFind(key);
    if (it == m_previous.constEnd() || nowMs <= it->at)
        return 0;
    return std::max(0.0, (value - it->value) * factor * 1000.0 / double(nowMs - it->at));
}

QualitySample QualitySampler::sample(const QList<CallTrackStats> &stats, const NameOf &nameOf,
                                     qint64 nowMs)
{
    QualitySample out;
    out.at = nowMs;
    // Starting empty means streams missing from this sample are forgotten once m_current replaces
    // m_previous at the end.
    m_current.clear();
    for (const auto &track : stats) {
        // An empty identity marks the local participant's own tracks.
        const bool mine = track.participantIdentity.isEmpty();
        const QString base = track.participantIdentity + u'/' + track.trackSid + u'/';
        bool layered = false;
        // One outbound stream with a rid is enough for every sent video row of the track to carry
        // its layer word.
        for (const auto &s : track.streams)
            layered = layered || (s.outbound && !s.rid.isEmpty());
        for (const auto &s : track.streams) {
            const QString key = base + s.rid + u'/';
            if (mine && s.outbound) {
                if (s.roundTripTime) {
                    // Seconds become milliseconds, and the slowest stream wins: 0.045 and 0.060
                    // give 60.
                    const int ms = rounded(*s.roundTripTime * 1000);
                    out.rtt = out.rtt ? std::max(*out.rtt, ms) : ms;
                }
                // Taken before the size check below, so a layer that sends no picture still stores
                // its counter and has a baseline when it starts.
                const int kbps = rounded(rate(key + u"bytes"_s, double(s.bytes), nowMs, 8) / 1000);
                QualityRow row;
                row.who = u"Tú"_s;
                if (isVideo(track.source)) {
                    if (s.frameWidth == 0)
                        continue;
                    row.what =
                        track.source == TrackSource::ScreenShare ? u"Pantalla"_s : u"Cámara"_s;
                    if (layered)
                        row.what += u" ("_s + layerWord(s.rid) + u')';
                    row.res = u"%1×%2"_s.arg(s.frameWidth).arg(s.frameHeight);
                    row.fps = rounded(s.framesPerSecond);
                    row.kbps = kbps;
                    row.note = limitationNote(s.qualityLimitationReason);
                } else {
                    row.what = track.source == TrackSource::ScreenShareAudio
                                   ? u"Audio de pantalla"_s
                                   : u"Micrófono"_s;
                    row.kbps = kbps;
                }
                out.send.append(row);
            } else if (!mine && !s.outbound) {
                QString name = nameOf ? nameOf(track.participantIdentity) : QString();
                QualityRow row;
                row.who = name.isEmpty() ? u"Participante"_s : name;
                row.kbps = rounded(rate(key + u"bytes"_s, double(s.bytes), nowMs, 8) / 1000);
                // The lost count can be negative in RTP statistics, so it is held at 0. The
                // percentage uses the counters as they stand, to one decimal: 985 received and 15
                // lost give 1.5.
                const double total =
                    double(s.packetsReceived) + double(std::max<qint64>(0, s.packetsLost));
                row.loss =
                    total > 0
                        ? std::round(1000.0 * double(std::max<qint64>(0, s.packetsLost)) / total) /
                              10.0
                        : 0.0;
                row.jitter = rounded(s.jitter * 1000);
                if (s.kind == u"video" || isVideo(track.source)) {
                    row.what =
                        track.source == TrackSource::ScreenShare ? u"Pantalla"_s : u"Cámara"_s;
                    row.res =
                        s.frameWidth > 0 ? u"%1×%2"_s.arg(s.frameWidth).arg(s.frameHeight) : u"—"_s;
                    // Received video gets its frame rate from the decoded frame counter, while
                    // sent video uses the reported rate.
                    row.fps = rounded(rate(key + u"frames"_s, double(s.framesDecoded), nowMs, 1));
                    // Drops the six characters of the prefix, so video/VP8 reads VP8.
                    row.note = s.codec.startsWith(u"video/") ? s.codec.mid(6) : s.codec;
                } else {
                    row.what = u"Audio"_s;
                }
                out.recv.append(row);
            }
        }
    }
    m_previous = m_current;
    return out;
}

QJsonObject qualityRowJson(const QualityRow &row)
{
    QJsonObject o{{u"who"_s, row.who}, {u"what"_s, row.what}};
    if (!row.res.isEmpty())
        o.insert(u"res"_s, row.res);
    // The numeric checks ask whether a value was set, so a measured 0 is still written.
    if (row.fps)
        o.insert(u"fps"_s, *row.fps);
    if (row.kbps)
        o.insert(u"kbps"_s, *row.kbps);
    if (row.loss)
        o.insert(u"loss"_s, *row.loss);
    if (row.jitter)
        o.insert(u"jitter"_s, *row.jitter);
    if (!row.note.isEmpty())
        o.insert(u"note"_s, row.note);
    return o;
}

namespace {

// JSON with keys in the order given (QJsonObject sorts them), two spaces per level.
QString scalar(const QJsonValue &v)
{
    // QJsonDocument takes only arrays and objects, so the value is wrapped in an array and the
    // brackets are cut off. This leaves quoting and escaping to Qt.
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

QString indent(int level)
{
    return QString(level * 2, u' ');
}

QString rowText(const QualityRow &row, int level)
{
    const QJsonObject o = qualityRowJson(row);
    QStringList parts;
    // This list fixes the output order; a field added to qualityRowJson() must be named here too
    // or it will not appear in the text.
    for (const char *k : {"who", "what", "res", "fps", "kbps", "loss", "jitter", "note"}) {
        const QString key = QString::fromLatin1(k);
        if (o.contains(key))
            parts << indent(level + 1) + scalar(key) + u": "_s + scalar(o.value(key));
    }
    return indent(level) + u"{\n"_s + parts.join(u",\n"_s) + u'\n' + indent(level) + u'}';
}

QString rowsText(const QList<QualityRow> &rows, int level)
{
    if (rows.isEmpty())
        return u"[]"_s;
    QStringList parts;
    for (const auto &r : rows)
        parts << rowText(r, level + 1);
    return u"[\n"_s + parts.join(u",\n"_s) + u'\n' + indent(level) + u']';
}

} // namespace

QByteArray qualityDiagnostics(const QualitySample &sample, const QString &userAgent)
{
    const QString at =
        QDateTime::fromMSecsSinceEpoch(sample.at, Qt::UTC).toString(Qt::ISODateWithMs);
    QStringList fields;
    fields << indent(1) + u"\"app\": \"KORVI\""_s;
    fields << indent(1) + u"\"agente\": "_s + scalar(userAgent);
    if (sample.rtt) // absent, as the web clients leave it out
        fields << indent(1) + u"\"rtt\": "_s + QString::number(*sample.rtt);
    fields << indent(1) + u"\"send\": "_s + rowsText(sample.send, 1);
    fields << indent(1) + u"\"recv\": "_s + rowsText(sample.recv, 1);
    fields << indent(1) + u"\"at\": "_s + scalar(at);
    // Separators come from the join, so leaving out rtt leaves no stray comma.
    return (u"{\n"_s + fields.join(u",\n"_s) + u"\n}"_s).toUtf8();
}

QString callUserAgent()
{
    const QString version = QCoreApplication::applicationVersion();
    // The multi-argument arg() replaces all markers in one pass, so a percent sign inside a value
    // is not expanded again.
    return u"KORVI/%1 (%2; %3) Qt/%4"_s.arg(
        version.isEmpty() ? u"dev"_s : version, QSysInfo::prettyProductName(),
        QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()));
}

} // namespace korvi::meetings
