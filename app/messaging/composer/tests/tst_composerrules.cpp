// Composer and message-text rules: file intake, mention suggestions and survival, the link end
// rule, escaped rich text, and drafts that outlive the process.
#include "composerrules.h"
#include "composerstate.h"
#include "conversationvalues.h"
#include "peopleroster.h"
#include "sessionstore.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace korvi;
using namespace korvi::messaging::composer;
using namespace Qt::Literals::StringLiterals;
using Kind = BodySegment::Kind;

// Calls the composer's free functions with literal inputs and compares exact results, then drives
// ComposerState objects the way a text box would: textEdited with a text and caret, then
// suggestions, moveHighlight and pick, each call building on the state left by the one before. A
// test creates its own states, stores and temporary directories, so the tests share no data and do
// not depend on their order. Where a result hangs on the user, the time or a stored draft, the
// test hands in its own id, clock or session store. Table-driven tests get their rows from the
// slot of the same name ending in _data.
Q_DECLARE_METATYPE(QList<BodySegment>)

namespace {

// Builds a roster row with the three keys the candidate rules are tested on. The status defaults
// to active, so only a test about another status has to spell it out.
QJsonObject person(const QString &id, const QString &name, const QString &status = u"active"_s)
{
    return {{u"id"_s, id}, {u"full_name"_s, name}, {u"status"_s, status}};
}

// Reduces people to their full names and keeps their order, so one comparison checks both who is
// offered and in which sequence.
QStringList names(const QList<QJsonObject> &people)
{
    QStringList out;
    for (const auto &p : people)
        out << p.value(u"full_name"_s).toString();
    return out;
}

// The size is simply claimed and nothing is written under the path, so a file over 50 MB costs
// nothing here. It also means acceptFiles has to judge by the given size and not by the disk. The
// mime type stays empty.
PendingFile file(const QString &name, qint64 size)
{
    return {name, size, {}, u"/tmp/"_s + name};
}

} // namespace

// Qt Test runs the private slots without parameters as tests. A slot with a _data partner runs
// once per row, and each QFETCH must repeat the name and type of a column added there.
class TestComposerRules : public QObject
{
    Q_OBJECT

private slots:
    void fileIntake()
    {
        QList<PendingFile> twelve;
        for (int i = 1; i <= 12; ++i)
            twelve << file(u"f%1.txt"_s.arg(i), 10);
        // Starting from an empty selection, twelve small files fill the ten places in the order
        // given: f1 to f10 stay, f11 and f12 fall out. The order matters because the selection is
        // also the order in which files are shown and sent.
        FileIntake in = acceptFiles({}, twelve);
        QCOMPARE(in.selection.size(), 10);
        QCOMPARE(in.selection.first().name, u"f1.txt"_s);
        QCOMPARE(in.selection.last().name, u"f10.txt"_s);
        QVERIFY(in.toast.isEmpty()); // more than ten are dropped silently

        // The oversize toast names the first such file; the others still join; empty files
        // vanish without a word; exactly 50 MB is fine.
        in = acceptFiles({file(u"ya.txt"_s, 1)},
                         {file(u"vacío.txt"_s, 0), file(u"video.mp4"_s, 62914560),
                          file(u"justo.bin"_s, kMaxFileBytes),
                          file(u"otro.iso"_s, kMaxFileBytes + 1)});
        // Two files are too large, the first at 62914560 bytes (60 × 1024 × 1024) and otro.iso at
        // one byte over the limit, yet the toast names just the first. The selection ends with two
        // entries: the one that was there before and the file of exactly kMaxFileBytes, so the
        // limit itself is allowed.
        QCOMPARE(in.toast, u"«video.mp4» supera el máximo de 50 MB."_s);
        QCOMPARE(in.selection.size(), 2);
        QCOMPARE(in.selection.at(1).name, u"justo.bin"_s);

        // A full selection stays as it was.
        QList<PendingFile> ten(twelve.mid(0, 10));
        // With ten files already chosen, an eleventh is turned away, and the last entry is still
        // f10. Existing files are never pushed out to make room.
        QCOMPARE(acceptFiles(ten, {file(u"once.txt"_s, 3)}).selection.last().name, u"f10.txt"_s);
    }

    void mentionQuery_data()
    {
        // The column "before" is the text from the start up to the caret; what follows the caret
        // plays no part in finding a query. The rows come in pairs around each limit, such as 30
        // characters open and 31 closed.
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("query");
        QTest::newRow("bare @ at the start") << u"@"_s << true << QString();
        QTest::newRow("after a space") << u"hola @an"_s << true << u"an"_s;
        QTest::newRow("after a line break") << u"hola\n@An"_s << true << u"An"_s;
        QTest::newRow("spaces belong to the query") << u"@ana d"_s << true << u"ana d"_s;
        QTest::newRow("other scripts") << u"@Ñandú 東京"_s << true << u"Ñandú 東京"_s;
        QTest::newRow("30 characters") << (u"@"_s + QString(30, u'a')) << true << QString(30, u'a');
        QTest::newRow("31 characters") << (u"@"_s + QString(31, u'a')) << false << QString();
        QTest::newRow("inside a word (e-mail)") << u"ana@empresa"_s << false << QString();
        QTest::newRow("punctuation ends it") << u"@ana."_s << false << QString();
        QTest::newRow("no @") << u"hola ana"_s << false << QString();
        QTest::newRow("the last @ counts") << u"@ana hola @be"_s << true << u"be"_s;
    }
    void mentionQuery()
    {
        QFETCH(QString, before);
        QFETCH(bool, open);
        QFETCH(QString, query);
        // The full qualification is needed: inside this class the plain name finds the test slot
        // mentionQuery and hides the free function.
        const auto q = korvi::messaging::composer::mentionQuery(before);
        QCOMPARE(q.has_value(), open);
        // The optional may only be dereferenced when a query is open. An open query can still be
        // empty, as for a bare "@", so has_value and emptiness are two different answers.
        if (open)
            QCOMPARE(*q, query);
    }

    void candidates()
    {
        // Eight people besides the user contain "an" somewhere in the name. Id 3 is suspended and
        // drops out, which leaves seven for six places, so id 8 at the end of the roster is cut.
        // The match is on any part of the name: ids 2 and 5 have it in the middle of a word.
        const QList<QJsonObject> roster{
            person(u"me"_s, u"Ana Díaz"_s),        person(u"1"_s, u"Juana Pérez"_s),
            person(u"2"_s, u"Daniel Soto"_s),      person(u"3"_s, u"Andrea Ruiz"_s, u"suspended"_s),
            person(u"4"_s, u"Mariana Luna"_s),     person(u"5"_s, u"Fernando Gil"_s),
            person(u"6"_s, u"Ana María Paz"_s),    person(u"7"_s, u"Anabel Ríos"_s),
            person(u"8"_s, u"Sebastián Nandez"_s), person(u"9"_s, u"Beto Lagos"_s),
        };
        // "an" in a public channel: six active people, not self, in roster order.
        QCOMPARE(names(mentionCandidates(roster, {}, true, u"me"_s, u"an"_s)),
                 (QStringList{u"Juana Pérez"_s, u"Daniel Soto"_s, u"Mariana Luna"_s,
                              u"Fernando Gil"_s, u"Ana María Paz"_s, u"Anabel Ríos"_s}));
        // A private channel offers only its members; case does not matter.
        QCOMPARE(names(mentionCandidates(roster, {u"me"_s, u"2"_s, u"9"_s, u"3"_s}, false, u"me"_s,
                                         u"AN"_s)),
                 QStringList{u"Daniel Soto"_s});
        // An empty query matches everyone who may be offered, so the member list alone decides:
        // one member gives one candidate.
        QCOMPARE(mentionCandidates(roster, {u"9"_s}, false, u"me"_s, QString()).size(), 1);
        // Public and department conversations offer the whole roster, the other three kinds only
        // their members. A wrong answer for a private kind would suggest people who cannot read
        // the conversation.
        QVERIFY(offersWholeRoster(u"public"_s) && offersWholeRoster(u"department"_s));
        QVERIFY(!offersWholeRoster(u"private"_s) && !offersWholeRoster(u"group"_s) &&
                !offersWholeRoster(u"dm"_s));
    }

    void picking()
    {
        // The query before the caret is replaced; the text after the caret stays.
        const TextEdit e = applyMention(u"hola @jua y adiós"_s, 9, u"Juana Pérez"_s);
        // The caret at 9 stands right after "@jua", which begins at 5. Those four characters give
        // way to "@", the 11-letter name and a space, 13 in all, so the caret lands at 5 + 13 =
        // 18. The space that followed the query is kept, hence two spaces in the result.
        QCOMPARE(e.text, u"hola @Juana Pérez  y adiós"_s);
        QCOMPARE(e.caret, 18);
        const TextEdit bare = applyMention(u"@"_s, 1, u"Beto Lagos"_s);
        QCOMPARE(bare.text, u"@Beto Lagos "_s);
        // One "@", ten characters of name and the added space make 12, which puts the caret at the
        // end, ready for the next word.
        QCOMPARE(bare.caret, 12);
    }

    // A mention lives only while "@" + the current full name stays in the text.
    void mentionSurvival()
    {
        const QHash<QString, QString> fullNames{{u"1"_s, u"Juana Pérez"_s},
                                                {u"2"_s, u"Beto Lagos"_s}};
        // Id 1 is picked twice on purpose: the result must list it once, at its first place, or
        // the same person would be mentioned twice in one message.
        const QStringList picked{u"1"_s, u"2"_s, u"1"_s};
        QCOMPARE(mentionedIds(picked, fullNames, u"@Juana Pérez y @Beto Lagos"_s),
                 (QStringList{u"1"_s, u"2"_s}));
        // Cutting the name short by two letters is enough to lose the mention, and so is dropping
        // the "@" in the next check. The comparison needs the whole "@" + name.
        QCOMPARE(mentionedIds(picked, fullNames, u"@Juana Pér y @Beto Lagos"_s),
                 QStringList{u"2"_s});
        QCOMPARE(mentionedIds(picked, fullNames, u"Juana Pérez"_s), QStringList{});
        QCOMPARE(mentionedIds({}, fullNames, u"@Juana Pérez"_s), QStringList{}); // typed by hand

        // The same through the composer state: pick, then edit the name away.
        ComposerState state;
        QTemporaryDir dir;
        // The store is declared after the state and so is destroyed before it. ComposerState keeps
        // it in a QPointer, which turns null at that moment instead of dangling.
        shell::SessionStore store(dir.filePath(u"s.json"_s));
        state.setStore(&store);
        state.setSelfId(u"me"_s);
        state.setConversationId(u"c"_s);
        state.setMembers({QVariantMap{{u"user_id"_s, u"1"_s}, {u"full_name"_s, u"Juana Pérez"_s}},
                          QVariantMap{{u"user_id"_s, u"me"_s}, {u"full_name"_s, u"Ana Díaz"_s}}});
        // The caret 8 is the length of the text, so the query is "ju". The user's own row is in
        // the member list as well, but just one suggestion comes back.
        state.textEdited(u"hola @ju"_s, 8);
        QVERIFY(state.suggesting());
        QCOMPARE(state.suggestions().size(), 1);
        // The index -1 takes the highlighted suggestion, here the first. The pick also records the
        // id, which is what lets mentionsFor find it in the next lines; a name typed by hand has
        // no such record.
        const ComposerEdit picked1 = state.pick(-1, u"hola @ju"_s, 8);
        QCOMPARE(picked1.text, u"hola @Juana Pérez "_s);
        QVERIFY(!state.suggesting());
        QCOMPARE(state.mentionsFor(u"hola @Juana Pérez"_s), QStringList{u"1"_s});
        QCOMPARE(state.mentionsFor(u"hola @Juana"_s), QStringList{});
    }

    void suggestionKeys()
    {
        ComposerState state;
        state.setSelfId(u"me"_s);
        state.setKind(u"group"_s);
        QVariantList members;
        // The name serves as the id too. Three members that all match "@ana" give the highlight
        // three positions, 0 to 2, enough to tell wrapping from stopping at an end.
        for (const QString &n : {u"Ana Uno"_s, u"Ana Dos"_s, u"Ana Tres"_s})
            members << QVariantMap{{u"user_id"_s, n}, {u"full_name"_s, n}};
        state.setMembers(members);
        state.textEdited(u"@ana"_s, 4);
        QCOMPARE(state.highlighted(), 0);
        state.moveHighlight(-1); // wraps to the end
        QCOMPARE(state.highlighted(), 2);
        state.moveHighlight(1); // and back to the start
        QCOMPARE(state.highlighted(), 0);
        state.moveHighlight(1);
        // The highlight went 0, 2, 0, 1, so -1 picks the second member. The text handed to pick
        // has to be the text the suggestions were computed for, because the caret marks where the
        // query ends.
        QCOMPARE(state.pick(-1, u"@ana"_s, 4).text, u"@Ana Dos "_s);
        state.textEdited(u"@ana x."_s, 7); // punctuation closes the list
        QVERIFY(!state.suggesting());
        // Here the query is open, unlike in the case before, but the candidate list is empty.
        // suggesting() requires both, so the popup never appears without rows.
        state.textEdited(u"@zz"_s, 3); // nobody matches: nothing shown
        QVERIFY(!state.suggesting());
    }

    // The conversation hands its members over as typed rows, the harness as maps: in a group,
    // both offer exactly the members for "@", with their names, never the user themself.
    void membersTypedOrMapped_data()
    {
        // The same three people are given as typed values, as maps and as a mixture within one
        // list, so the conversion has to look at each row by itself and not settle the format from
        // the first one.
        QTest::addColumn<QVariantList>("members");
        const auto typed = [](const QString &id, const QString &name) {
            messaging::ConversationMember m;
            m.user_id = id;
            m.full_name = name;
            m.role = u"member"_s;
            return QVariant::fromValue(m);
        };
        const auto mapped = [](const QString &id, const QString &name) {
            return QVariant(QVariantMap{{u"user_id"_s, id}, {u"full_name"_s, name}});
        };
        QTest::newRow("typed") << QVariantList{typed(u"1"_s, u"Beto Lagos"_s),
                                               typed(u"2"_s, u"Berta Ruiz"_s),
                                               typed(u"me"_s, u"Benito Yo"_s)};
        QTest::newRow("maps") << QVariantList{mapped(u"1"_s, u"Beto Lagos"_s),
                                              mapped(u"2"_s, u"Berta Ruiz"_s),
                                              mapped(u"me"_s, u"Benito Yo"_s)};
        QTest::newRow("mixed") << QVariantList{typed(u"1"_s, u"Beto Lagos"_s),
                                               mapped(u"2"_s, u"Berta Ruiz"_s),
                                               typed(u"me"_s, u"Benito Yo"_s)};
    }

    void membersTypedOrMapped()
    {
        QFETCH(QVariantList, members);
        org::PeopleRoster emptyRoster; // no roster entries: the members stand in for it
        ComposerState state;
        state.setRoster(&emptyRoster);
        state.setSelfId(u"me"_s);
        state.setKind(u"group"_s);
        state.setMembers(members);
        // All three names contain "be", the user's own included. If the own id were not read from
        // a typed row, a third suggestion would show up below.
        state.textEdited(u"hola @be"_s, 8);
        QVERIFY(state.suggesting());
        QStringList offered;
        for (const QVariant &v : state.suggestions())
            offered << v.toMap().value(u"full_name"_s).toString();
        offered.sort();
        // Both sides are sorted because this test is about who is offered, not the order; for the
        // same reason the pick below accepts either name. The extra parentheses keep the
        // preprocessor from splitting the macro argument at the comma inside the braces.
        QCOMPARE(offered, (QStringList{u"Berta Ruiz"_s, u"Beto Lagos"_s}));
        const QString picked = state.pick(-1, u"hola @be"_s, 8).text;
        QVERIFY2(picked == u"hola @Beto Lagos "_s || picked == u"hola @Berta Ruiz "_s,
                 qPrintable(picked));
    }

    void links_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("end of sentence")
            << u"Mira https://korvi.test/a."_s << QStringList{u"https://korvi.test/a"_s};
        QTest::newRow("in parentheses")
            << u"(ver http://korvi.test/x?q=1)"_s << QStringList{u"http://korvi.test/x?q=1"_s};
        // The trailing "?" and "!" are taken off one after the other, but "»" is not among the
        // excluded last characters and stays in the link.
        QTest::newRow("several closers")
            << u"«https://a.test/b»!?"_s << QStringList{u"https://a.test/b»"_s};
        QTest::newRow("each excluded last character")
            << u"https://a.test/1, https://a.test/2; https://a.test/3: https://a.test/4! "
               "https://a.test/5? https://a.test/6] https://a.test/7' https://a.test/8\""_s
            << QStringList{u"https://a.test/1"_s, u"https://a.test/2"_s, u"https://a.test/3"_s,
                           u"https://a.test/4"_s, u"https://a.test/5"_s, u"https://a.test/6"_s,
                           u"https://a.test/7"_s, u"https://a.test/8"_s};
        QTest::newRow("excluded characters inside stay")
            << u"https://a.test/x.y,z)w end"_s << QStringList{u"https://a.test/x.y,z)w"_s};
        // A link runs on to the next white space or "<". Punctuation counts only at its very end,
        // so in the row above the comma and parenthesis inside survive.
        QTest::newRow("< ends a link")
            << u"https://a.test/p<b>"_s << QStringList{u"https://a.test/p"_s};
        QTest::newRow("two links, line break")
            << u"http://a.test\nhttps://b.test/c"_s
            << QStringList{u"http://a.test"_s, u"https://b.test/c"_s};
        QTest::newRow("no scheme, other schemes")
            << u"www.a.test ftp://a.test javascript:x"_s << QStringList{};
        // Neither address has anything left after its scheme: a space follows the first, and the
        // second has only a period, which the end rule removes.
        QTest::newRow("nothing after the scheme") << u"http:// https://."_s << QStringList{};
    }
    void links()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QStringList found;
        QString rebuilt;
        for (const BodySegment &s : linkSegments(text)) {
            if (s.kind == Kind::Link)
                found << s.text;
            // Text and link segments are joined again in order. Punctuation trimmed off a link
            // therefore has to come back in the text segment that follows it.
            rebuilt += s.text;
        }
        QCOMPARE(found, links);
        QCOMPARE(rebuilt, text); // nothing lost or doubled
    }

    void bodySegments()
    {
        // Mentions only for the given names, tried in order; typed names of others stay text.
        const QList<BodySegment> s = korvi::messaging::composer::bodySegments(
            u"@Ana Díaz Ruiz y @Beto, mira https://a.test. @Carla"_s,
            {u"Ana Díaz"_s, u"Ana Díaz Ruiz"_s, u"Beto"_s});
        // The shorter name comes first in the list and wins although the longer one would fit too,
        // so " Ruiz" is left as plain text. The order of the names is thus part of the input. The
        // period after the link moves into the next text segment.
        const QList<BodySegment> expected{
            {Kind::Mention, u"@Ana Díaz"_s},   {Kind::Text, u" Ruiz y "_s},
            {Kind::Mention, u"@Beto"_s},       {Kind::Text, u", mira "_s},
            {Kind::Link, u"https://a.test"_s}, {Kind::Text, u". @Carla"_s}};
        QCOMPARE(s.size(), expected.size());
        for (int i = 0; i < s.size(); ++i)
            QVERIFY2(s.at(i) == expected.at(i), qPrintable(s.at(i).text));
        // Without names an "@" has no special meaning, and the whole body comes back as a single
        // text segment.
        QCOMPARE(korvi::messaging::composer::bodySegments(u"@Ana Díaz"_s, {}).size(), 1);
    }

    // The body is untrusted: markup in it is shown as text, never interpreted.
    void bodyHtmlEscapes()
    {
        // The name itself contains markup, so it must be matched against the raw body and escaped
        // afterwards; the other way round "@Ana <i>" would not be found. The final x keeps the
        // quote before it inside the link, where it has to be escaped for the href attribute.
        const QString html = bodyHtml(
            u"<img src=x onerror=1> & <b>hola</b>\n@Ana <i>\nhttps://a.test/?a=1&b=\"2\"x"_s,
            {u"Ana <i>"_s}, u"#112233"_s, u"#445566"_s);
        QVERIFY(!html.contains(u"<img"_s));
        QVERIFY(!html.contains(u"<b>"_s));
        QVERIFY(html.contains(u"&lt;img src=x onerror=1&gt; &amp; &lt;b&gt;hola&lt;/b&gt;<br>"_s));
        QVERIFY(html.contains(u">@Ana &lt;i&gt;</span>"_s));
        QVERIFY(html.contains(
            u"<a href=\"https://a.test/?a=1&amp;b=&quot;2&quot;x\" style=\"color:#112233\">"_s));
        // The accent colours both links and mentions, while the tint is the background of a
        // mention alone.
        QVERIFY(html.contains(u"color:#112233;background-color:#445566"_s));
    }

    // Only a body with a mention or a link needs rich text; markup in a plain one stays text.
    void richBodyOnlyWhenNeeded_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("rich");
        QTest::newRow("plain with markup")
            << u"<b>hola</b> &amp;\r\nadiós"_s << QStringList{} << false;
        QTest::newRow("typed name, not picked")
            << u"hola @Ana"_s << QStringList{u"Beto"_s} << false;
        QTest::newRow("not a link") << u"ftp://a.test http:/b"_s << QStringList{} << false;
        QTest::newRow("mention") << u"hola @Ana"_s << QStringList{u"Ana"_s} << true;
        QTest::newRow("link") << u"mira https://a.test."_s << QStringList{} << true;
    }
    void richBodyOnlyWhenNeeded()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, names);
        QFETCH(bool, rich);
        // An empty result is the signal that plain text will do. When there is one it must equal
        // bodyHtml exactly, so both functions have to agree on what a mention or link is.
        const QString html = richBodyHtml(body, names, u"#112233"_s, u"#445566"_s);
        QCOMPARE(!html.isEmpty(), rich);
        if (rich)
            QCOMPARE(html, bodyHtml(body, names, u"#112233"_s, u"#445566"_s));
    }

    void downloadLinks()
    {
        // The address already has a query, so the name is added with "&". Its own "&" has to
        // become %26, otherwise the file name would end there and a new parameter begin.
        QCOMPARE(
            downloadUrl(u"http://127.0.0.1:1/storage/v1/object/sign/org-files/o/f.pdf?token=t"_s,
                        u"Acta final & anexos.pdf"_s),
            u"http://127.0.0.1:1/storage/v1/object/sign/org-files/o/f.pdf?token=t"
            "&download=Acta%20final%20%26%20anexos.pdf"_s);
    }

    // The draft is written to the session store file at every change and read back by a new
    // process; sending removes it.
    void draftSurvivesRestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"korvi-session.json"_s);
        {
            shell::SessionStore store(path);
            ComposerState state;
            state.setStore(&store);
            state.setConversationId(u"c1"_s);
            QCOMPARE(state.draft(), QString());
            state.textEdited(u"Hola"_s, 4);
            // Each call replaces the stored draft with the whole text. The caret 19 is the end: 12
            // characters, the line break and 6 more. Switching to c2 below leaves the draft of c1
            // in the store.
            state.textEdited(u"Hola equipo,\nmañana"_s, 19);
            state.setConversationId(u"c2"_s);
            state.textEdited(u"otro"_s, 4);
            // The file must hold the last change before the next block opens it through a second
            // store, which knows nothing of this one's memory.
            store.flush();
        }
        {
            shell::SessionStore store(path);
            QCOMPARE(store.get(u"korvi-draft:c1"_s).toString(), u"Hola equipo,\nmañana"_s);
            ComposerState state;
            state.setStore(&store);
            state.setConversationId(u"c1"_s);
            QCOMPARE(state.draft(), u"Hola equipo,\nmañana"_s);
            // Only the draft of the current conversation goes; that of c2 stays. The flush and the
            // third store then prove that the removal reached the file as well.
            state.clearAfterSend();
            QVERIFY(!store.contains(u"korvi-draft:c1"_s));
            QCOMPARE(store.get(u"korvi-draft:c2"_s).toString(), u"otro"_s);
            store.flush();
        }
        shell::SessionStore reopened(path);
        QVERIFY(!reopened.contains(u"korvi-draft:c1"_s));
    }

    void typingThrottle()
    {
        qint64 now = 1000;
        ComposerState state;
        // The clock reads the local variable by reference, so the test moves time by changing it
        // and never has to wait.
        state.setClock([&] { return now; });
        QVERIFY(state.textEdited(u"a"_s, 1));
        now += 2499;
        // The signal at 1000 is followed by an edit at 3499, 2499 ms later and one too early. The
        // next edit at 3500 is due, which shows that a refused edit does not restart the interval.
        QVERIFY(!state.textEdited(u"ab"_s, 2));
        now += 1;
        QVERIFY(state.textEdited(u"abc"_s, 3));
    }

    // Pasted files join the selection (and insert no text); pasted text is left to the box.
    void paste()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(u"a.txt"_s);
        QFile f(a);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("abc");
        // Closing writes out the buffered bytes. Without it the size read from disk, shown below
        // as "3 B", could still be 0.
        f.close();
        ComposerState state;
        QMimeData files;
        // The second address names a file that does not exist. It is left out, and the paste still
        // counts as handled because of the first.
        files.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(dir.filePath(u"nada"_s))});
        QVERIFY(state.paste(&files).value(u"handled"_s).toBool());
        QCOMPARE(state.files().size(), 1);
        QCOMPARE(state.files().at(0).toMap().value(u"sizeLabel"_s).toString(), u"3 B"_s);
        QMimeData text;
        text.setText(u"https://a.test"_s);
        QVERIFY(!state.paste(&text).value(u"handled"_s).toBool());
        QMimeData image;
        QImage img(4, 4, QImage::Format_RGB32);
        img.fill(Qt::red);
        // Picture data has no file behind it, so the state has to produce one and gives it the
        // type image/png. It is added after the text file, at index 1.
        image.setImageData(img);
        QVERIFY(state.paste(&image).value(u"handled"_s).toBool());
        QCOMPARE(state.files().size(), 2);
        QCOMPARE(state.files().at(1).toMap().value(u"mime"_s).toString(), u"image/png"_s);
        state.removeFile(0);
        QCOMPARE(state.files().size(), 1);
        // After removing index 0 the picture is still selected, so blank text may be sent.
        // Uploading then blocks sending even with both text and a file, which prevents the same
        // message from going out twice.
        QVERIFY(state.canSend(u"  "_s));
        state.setUploading(true);
        QVERIFY(!state.canSend(u"hola"_s));
    }
};

// The test class has Q_OBJECT in a .cpp file, so the code moc generates for it must be included
// here, after the class is complete.
QTEST_MAIN(TestComposerRules)
#include "tst_composerrules.moc"
