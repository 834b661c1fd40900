/*
 * Works out the composer's rules and the rich text of messages from its arguments alone, keeping
 * no state between calls. The query found before the caret both opens the suggestions and tells
 * the insertion how much text to replace. Rendering is a pipeline: mentions are cut out first, the
 * text between them is split into links, and each piece is escaped as it is wrapped in markup.
 */
#include "composerrules.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::messaging::composer {

QString draftKey(const QString &conversationId)
{
    return u"korvi-draft:"_s + conversationId;
}

FileIntake acceptFiles(QList<PendingFile> selection, const QList<PendingFile> &incoming)
{
    FileIntake out;
    for (const PendingFile &f : incoming) {
        // A file of exactly 52428800 bytes is accepted and one byte more is not.
        if (f.size > kMaxFileBytes) {
            if (out.toast.isEmpty())
                out.toast = u"«%1» supera el máximo de 50 MB."_s.arg(f.name);
            continue;
        }
        if (f.size >= 1)
            selection.append(f);
    }
    // Cutting after the append favours files chosen earlier: 8 selected plus 5 incoming keeps the
    // 8 and the first 2 new ones, without a toast.
    if (selection.size() > kMaxFiles)
        selection.resize(kMaxFiles);
    out.selection = std::move(selection);
    return out;
}

std::optional<QString> mentionQuery(const QString &before)
{
    // The scan goes backwards by code point, so a letter stored as a surrogate pair counts once
    // and is never split.
    qsizetype i = before.size();
    int count = 0;
    while (i > 0) {
        const QChar last = before.at(i - 1);
        char32_t c = last.unicode();
        qsizetype width = 1;
        if (last.isLowSurrogate() && i >= 2 && before.at(i - 2).isHighSurrogate()) {
            c = QChar::surrogateToUcs4(before.at(i - 2), last);
            width = 2;
        }
        if (c != U' ' && !QChar::isLetterOrNumber(c))
            break;
        // Giving up at the 31st character also bounds the work on a long text.
        if (++count > kMaxQueryLength)
            return std::nullopt;
        i -= width;
    }
    // The loop stopped at the start or at the first character that is no letter, digit or space.
    // "hola @Ana P" gives "Ana P"; a bare "@" gives an empty query, which differs from nullopt and
    // keeps the suggestions open.
    if (i == 0 || before.at(i - 1) != u'@')
        return std::nullopt;
    if (i >= 2 && !before.at(i - 2).isSpace())
        return std::nullopt; // an e-mail address, not a mention
    return before.mid(i);
}

bool offersWholeRoster(const QString &kind)
{
    return kind == u"public" || kind == u"department";
}

QList<QJsonObject> mentionCandidates(const QList<QJsonObject> &roster, const QStringList &memberIds,
                                     bool wholeRoster, const QString &selfId, const QString &query)
{
    const QSet<QString> members(memberIds.cbegin(), memberIds.cend());
    QList<QJsonObject> out;
    for (const QJsonObject &p : roster) {
        if (out.size() >= kMaxSuggestions)
            break;
        const QString id = p.value(u"id"_s).toString();
        if (p.value(u"status"_s).toString(u"active"_s) != u"active" || id == selfId)
            continue;
        if (!wholeRoster && !members.contains(id))
            continue;
        // Every name contains the empty query, so a bare "@" lists the first eligible people.
        if (!p.value(u"full_name"_s).toString().contains(query, Qt::CaseInsensitive))
            continue;
        out.append(p);
    }
    return out;
}

TextEdit applyMention(const QString &text, int caret, const QString &fullName)
{
    caret = std::clamp(caret, 0, int(text.size()));
    QString before = text.left(caret);
    const auto query = mentionQuery(before);
    if (!query)
        return {text, caret};
    // Only the query is cut and the "@" stays. "hola @an" with the caret at 8 and "Ana Ruiz"
    // becomes "hola @Ana Ruiz " with the caret at 15.
    before.chop(query->size());
    before += fullName + u' ';
    return {before + text.mid(caret), int(before.size())};
}

QStringList mentionedIds(const QStringList &picked, const QHash<QString, QString> &fullNames,
                         const QString &text)
{
    QStringList out;
    for (const QString &id : picked) {
        const QString name = fullNames.value(id);
        // Deleting the name from the text is enough to drop its mention; an id without a known
        // name is dropped too.
        if (!name.isEmpty() && !out.contains(id) && text.contains(u'@' + name))
            out.append(id);
    }
    return out;
}

QList<BodySegment> linkSegments(const QString &text)
{
    // The second class takes the last character, so the greedy match backs off and a full stop or
    // bracket after an address stays plain text.
    static const QRegularExpression link(u"https?://[^\\s<]*[^\\s<.,;:!?)\\]'\"]"_s,
                                         QRegularExpression::UseUnicodePropertiesOption);
    QList<BodySegment> out;
    qsizetype at = 0;
    auto it = link.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > at)
            out.append({BodySegment::Kind::Text, text.mid(at, m.capturedStart() - at)});
        out.append({BodySegment::Kind::Link, m.captured()});
        at = m.capturedEnd();
    }
    if (at < text.size())
        out.append({BodySegment::Kind::Text, text.mid(at)});
    return out;
}

QList<BodySegment> bodySegments(const QString &body, const QStringList &names)
{
    QList<BodySegment> out;
    QString plain;
    // Text gathers here so that links are sought in whole runs; it must be emptied before a
    // mention is appended, or the segments would change order.
    const auto flush = [&] {
        if (!plain.isEmpty())
            out += linkSegments(plain);
        plain.clear();
    };
    const QStringView view(body);
    qsizetype i = 0;
    while (i < body.size()) {
        bool matched = false;
        if (body.at(i) == u'@') {
            // The first name that fits wins, so the order of the list decides between "Ana" and
            // "Ana Ruiz".
            for (const QString &name : names) {
                if (!name.isEmpty() && view.mid(i + 1).startsWith(name)) {
                    flush();
                    out.append({BodySegment::Kind::Mention, u'@' + name});
                    i += 1 + name.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched)
            plain += body.at(i++);
    }
    flush();
    return out;
}

namespace {

QString htmlOf(const QList<BodySegment> &segments, const QString &accent, const QString &tint)
{
    QString html = u"<span style=\"white-space:pre-wrap\">"_s;
    for (const BodySegment &s : segments) {
        // Escaping comes before any tag is added; done later, it would turn the inserted line
        // breaks into visible text.
        const QString text = s.text.toHtmlEscaped();
        switch (s.kind) {
        case BodySegment::Kind::Text: {
            QString t = text;
            t.remove(u'\r');
            html += t.replace(u'\n', u"<br>"_s);
            break;
        }
        case BodySegment::Kind::Mention:
            // Passing all values in one arg() call substitutes them in a single pass, so a "%1"
            // typed in the body is not taken for a placeholder.
            html += u"<span style=\"color:%1;background-color:%2;font-weight:600\">%3</span>"_s.arg(
                accent.toHtmlEscaped(), tint.toHtmlEscaped(), text);
            break;
        case BodySegment::Kind::Link:
            html += u"<a href=\"%1\" style=\"color:%2\">%1</a>"_s.arg(text, accent.toHtmlEscaped());
            break;
        }
    }
    return html + u"</span>"_s;
}

} // namespace

QString bodyHtml(const QString &body, const QStringList &names, const QString &accent,
                 const QString &tint)
{
    return htmlOf(bodySegments(body, names), accent, tint);
}

QString richBodyHtml(const QString &body, const QStringList &names, const QString &accent,
                     const QString &tint)
{
    const QList<BodySegment> segments = bodySegments(body, names);
    // An empty body has no segments and counts as plain.
    const bool plain = std::all_of(segments.begin(), segments.end(), [](const BodySegment &s) {
        return s.kind == BodySegment::Kind::Text;
    });
    return plain ? QString() : htmlOf(segments, accent, tint);
}

QString downloadUrl(const QString &signedUrl, const QString &fileName)
{
    const QChar glue = signedUrl.contains(u'?') ? u'&' : u'?';
    // Encoding keeps a space, "&" or "#" in the file name from ending the parameter early.
    return signedUrl + glue + u"download="_s +
           QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}

} // namespace korvi::messaging::composer
