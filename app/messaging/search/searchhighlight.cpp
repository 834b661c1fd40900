/*
 * Finds which parts of a text to emphasise for a query and renders them as escaped markup.
 * Substring matching folds case, and accents if asked, and maps each hit back to positions in the
 * original text. Full-text matching reduces the query and the text to Spanish stems and marks the
 * words whose stems agree. Both produce spans of start and length, which highlightMarkup() turns
 * into bold parts.
 */
#include "searchhighlight.h"

#include <QSet>
#include <QStringView>

#include <algorithm>
#include <initializer_list>

using namespace Qt::Literals::StringLiterals;

namespace korvi::messaging {

namespace {

// Lower-cases the piece and, unless only case is folded, decomposes it and drops the combining
// marks. The result can be empty or longer than the input.
QString foldPiece(const QString &piece, MatchFolding folding)
{
    const QString lower = piece.toLower();
    if (folding == MatchFolding::Case)
        return lower;
    const QString decomposed = lower.normalized(QString::NormalizationForm_D);
    QString out;
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    }
    return out;
}

// The folded text beside, for each of its characters, where its code point sits in `text`.
struct Folded
{
    QString text;
    // Both lists run parallel to the folded text: character k came from the original range from[k]
    // up to, but not including, to[k].
    QList<qsizetype> from, to;
};

// Folds one code point at a time, because folding can change the length and the positions would
// then no longer fit. A Hangul syllable, for example, decomposes into several characters that all
// point at the same original range.
Folded fold(const QString &text, MatchFolding folding)
{
    Folded f;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is folded as one unit; a high surrogate at the very end counts as a
        // single one.
        const qsizetype n = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString piece = foldPiece(text.mid(i, n), folding);
        for (const QChar c : piece) {
            f.text.append(c);
            f.from.append(i);
            f.to.append(i + n);
        }
        i += n;
    }
    return f;
}

// --- The Snowball Spanish stemmer, as the `spanish` configuration runs it ---------------------

bool isVowel(QChar c)
{
    return u"aeiouáéíóúü"_s.contains(c);
}

// Start indexes of the regions in which suffixes may be removed. A start equal to the word's
// length means the region is empty.
struct Regions
{
    qsizetype rv, r1, r2;
};

// In "hablando" a consonant and a vowel come first, so RV starts at 3. R1 starts after the first
// consonant that follows a vowel, also 3, and R2 repeats that search from R1 and starts at 6,
// leaving "do".
Regions markRegions(const QString &w)
{
    const qsizetype n = w.size();
    Regions r{n, n, n};
    const auto pastVowel = [&](qsizetype i) { // after the next vowel from i, or n
        while (i < n && !isVowel(w.at(i)))
            ++i;
        return i < n ? i + 1 : n;
    };
    const auto pastConsonant = [&](qsizetype i) {
        while (i < n && isVowel(w.at(i)))
            ++i;
        return i < n ? i + 1 : n;
    };
    if (n >= 2) {
        if (isVowel(w.at(1)) && !isVowel(w.at(0)))
            r.rv = n >= 3 ? 3 : n;
        else if (isVowel(w.at(0)) && isVowel(w.at(1)))
            r.rv = pastConsonant(2);
        else
            r.rv = pastVowel(2);
    }
    r.r1 = pastConsonant(pastVowel(0));
    r.r2 = pastConsonant(pastVowel(r.r1));
    return r;
}

// The longest of `suffixes` that ends `w` and starts at or after `limit`; -1 when none.
int longest(const QString &w, std::initializer_list<const char16_t *> suffixes, qsizetype limit = 0)
{
    int best = -1;
    qsizetype bestLen = 0;
    int i = 0;
    for (const char16_t *s : suffixes) {
        const QStringView sv(s);
        // With limit 0 the longest ending wins even if the caller's region check then refuses it.
        // With r.rv as the limit, an ending that starts too early is passed over and a shorter one
        // inside RV can win.
        if (sv.size() > bestLen && w.size() - sv.size() >= limit && w.endsWith(sv)) {
            best = i;
            bestLen = sv.size();
        }
        ++i;
    }
    return best;
}

// The index must come from a successful longest() on the same list; -1 is not handled.
qsizetype lengthOf(std::initializer_list<const char16_t *> list, int index)
{
    return QStringView(*(list.begin() + index)).size();
}

// Stems one lower-case word by cutting endings off `w` in place. The regions are measured once on
// the full word and stay fixed while it shrinks, so an object is good for a single run().
class SpanishStemmer
{
public:
    // `w` has to be declared before `r`, because markRegions() reads the member after the word was
    // moved into it.
    explicit SpanishStemmer(QString word) : w(std::move(word)), r(markRegions(w)) {}

    QString run()
    {
        // The pronoun goes first because it hides the verb ending: "comprarlo" becomes "comprar",
        // then "compr". Verb endings are only tried when no standard suffix was removed, while the
        // residual step is run for every word.
        attachedPronoun();
        if (!standardSuffix() && !yVerbSuffix())
            verbSuffix();
        residualSuffix();
        // Accents go last, since the suffix lists above tell accented endings apart. This is what
        // brings "canción" and "canciones" together as "cancion".
        for (QChar &c : w) {
            switch (c.unicode()) {
            case u'á':
                c = u'a';
                break;
            case u'é':
                c = u'e';
                break;
            case u'í':
                c = u'i';
                break;
            case u'ó':
                c = u'o';
                break;
            case u'ú':
                c = u'u';
                break;
            default:
                break;
            }
        }
        return w;
    }

private:
    QString w;
    Regions r;

    bool inRv(qsizetype at) const { return at >= r.rv; }
    bool inR1(qsizetype at) const { return at >= r.r1; }
    bool inR2(qsizetype at) const { return at >= r.r2; }
    void cut(qsizetype n) { w.chop(n); }
    // Takes the longest ending in the list first and then tests its region; if that one starts
    // before R2, no shorter one is tried.
    bool cutIfR2(std::initializer_list<const char16_t *> list)
    {
        const int i = longest(w, list);
        if (i < 0 || !inR2(w.size() - lengthOf(list, i)))
            return false;
        cut(lengthOf(list, i));
        return true;
    }

    void attachedPronoun()
    {
        static constexpr std::initializer_list<const char16_t *> pronouns = {
            u"me", u"se", u"sela", u"selo", u"selas", u"selos", u"la",
            u"le", u"lo", u"las",  u"les",  u"los",   u"nos"};
        const int p = longest(w, pronouns);
        if (p < 0)
            return;
        const qsizetype pl = lengthOf(pronouns, p);
        const QString stem = w.left(w.size() - pl);
        static constexpr std::initializer_list<const char16_t *> endings = {
            u"iéndo", u"ándo", u"ár", u"ér", u"ír",   u"ando",
            u"iendo", u"ar",   u"er", u"ir", u"yendo"};
        // A pronoun only counts after an infinitive or gerund ending that lies in RV; otherwise
        // the word is left as it is.
        const int e = longest(stem, endings);
        if (e < 0)
            return;
        const qsizetype el = lengthOf(endings, e);
        const qsizetype at = stem.size() - el;
        if (!inRv(at))
            return;
        if (e <= 4) { // accented: the accent goes with the pronoun
            // Parallel to the first five entries of `endings`, so both must keep the same order.
            static const QString plain[] = {u"iendo"_s, u"ando"_s, u"ar"_s, u"er"_s, u"ir"_s};
            w = stem.left(at) + plain[e];
        } else if (e == 10) {
            // The "yendo" ending only gives up its pronoun after a "u", as in "contribuyendolo".
            if (at > 0 && stem.at(at - 1) == u'u')
                w = stem;
        } else {
            w = stem;
        }
    }

    // Returns false both when no suffix fits and when the suffix starts before its region, so
    // run() goes on to the verb endings in either case.
    bool standardSuffix()
    {
        // The rule is chosen by position in this list. Adding or moving an entry shifts the ranges
        // tested below.
        static constexpr std::initializer_list<const char16_t *> s = {
            // 0..21: deleted in R2
            u"anza", u"anzas", u"ico", u"ica", u"icos", u"icas", u"ismo", u"ismos", u"able",
            u"ables", u"ible", u"ibles", u"ista", u"istas", u"oso", u"osa", u"osos", u"osas",
            u"amiento", u"amientos", u"imiento", u"imientos",
            // 22..31: deleted in R2, with a preceding "ic"
            u"adora", u"ador", u"ación", u"adoras", u"adores", u"aciones", u"ante", u"antes",
            u"ancia", u"ancias",
            // 32..33: "log"; 34..35: "u"; 36..37: "ente"
            u"logía", u"logías", u"ución", u"uciones", u"encia", u"encias",
            // 38: amente; 39: mente; 40..41: idad(es); 42..45: iv-
            u"amente", u"mente", u"idad", u"idades", u"iva", u"ivo", u"ivas", u"ivos"};
        const int i = longest(w, s);
        if (i < 0)
            return false;
        const qsizetype len = lengthOf(s, i);
        const qsizetype at = w.size() - len;
        if (i < 22) {
            if (!inR2(at))
                return false;
            cut(len);
        } else if (i < 32) {
            if (!inR2(at))
                return false;
            cut(len);
            // "comunicación" loses "ación" and, since the remaining "ic" also lies in R2, ends as
            // "comun".
            cutIfR2({u"ic"});
        } else if (i < 38) {
            if (!inR2(at))
                return false;
            // These suffixes are replaced, not removed: "presidencia" becomes "presidente", so
            // both words reach the stem "president".
            w = w.left(at) + (i < 34 ? u"log"_s : i < 36 ? u"u"_s : u"ente"_s);
        } else if (i == 38) {
            // The only suffix here tested against R1. In "lentamente" it starts at 4, with R1 at 3
            // and R2 at 6, so it is cut and leaves "lent", the stem of "lento".
            if (!inR1(at))
                return false;
            cut(len);
            // Noted before the cut, because "at" may only follow a removed "iv" and the ending is
            // gone afterwards.
            const bool iv = w.endsWith(u"iv"_s);
            if (cutIfR2({u"iv", u"os", u"ic", u"ad"}) && iv)
                cutIfR2({u"at"});
        } else if (i == 39) {
            if (!inR2(at))
                return false;
            cut(len);
            cutIfR2({u"ante", u"able", u"ible"});
        } else if (i < 42) {
            if (!inR2(at))
                return false;
            cut(len);
            cutIfR2({u"abil", u"ic", u"iv"});
        } else {
            if (!inR2(at))
                return false;
            cut(len);
            cutIfR2({u"at"});
        }
        return true;
    }

    bool yVerbSuffix()
    {
        static constexpr std::initializer_list<const char16_t *> s = {
            u"ya", u"ye", u"yan", u"yen", u"yeron", u"yendo",
            u"yo", u"yó", u"yas", u"yes", u"yais",  u"yamos"};
        const int i = longest(w, s, r.rv);
        if (i < 0)
            return false;
        const qsizetype at = w.size() - lengthOf(s, i);
        // The "u" before the ending is required but stays: "construyen" becomes "constru". That
        // letter need not lie in RV itself. If the test fails, verbSuffix() gets its turn.
        if (at == 0 || w.at(at - 1) != u'u')
            return false;
        cut(lengthOf(s, i));
        return true;
    }

    void verbSuffix()
    {
        static constexpr std::initializer_list<const char16_t *> s = {
            // 0..3: a "gu" before loses its u too
            u"en",     u"es",      u"éis",     u"emos",    u"arían",   u"arías",   u"arán",
            u"arás",   u"aríais",  u"aría",    u"aréis",   u"aríamos", u"aremos",  u"ará",
            u"aré",    u"erían",   u"erías",   u"erán",    u"erás",    u"eríais",  u"ería",
            u"eréis",  u"eríamos", u"eremos",  u"erá",     u"eré",     u"irían",   u"irías",
            u"irán",   u"irás",    u"iríais",  u"iría",    u"iréis",   u"iríamos", u"iremos",
            u"irá",    u"iré",     u"aba",     u"ada",     u"ida",     u"ía",      u"ara",
            u"iera",   u"ad",      u"ed",      u"id",      u"ase",     u"iese",    u"aste",
            u"iste",   u"an",      u"aban",    u"ían",     u"aran",    u"ieran",   u"asen",
            u"iesen",  u"aron",    u"ieron",   u"ado",     u"ido",     u"ando",    u"iendo",
            u"ió",     u"ar",      u"er",      u"ir",      u"as",      u"abas",    u"adas",
            u"idas",   u"ías",     u"aras",    u"ieras",   u"ases",    u"ieses",   u"ís",
            u"áis",    u"abais",   u"íais",    u"arais",   u"ierais",  u"aseis",   u"ieseis",
            u"asteis", u"isteis",  u"ados",    u"idos",    u"amos",    u"ábamos",  u"íamos",
            u"imos",   u"áramos",  u"iéramos", u"iésemos", u"ásemos"};
        const int i = longest(w, s, r.rv);
        if (i < 0)
            return;
        cut(lengthOf(s, i));
        // That "u" only keeps the g hard before e, so it goes too: "lleguen" becomes "llegu", then
        // "lleg", the same stem as "llegar".
        if (i < 4 && w.endsWith(u"gu"_s))
            cut(1);
    }

    void residualSuffix()
    {
        static constexpr std::initializer_list<const char16_t *> s = {u"os", u"a", u"o", u"á",
                                                                      u"í",  u"ó", u"e", u"é"};
        const int i = longest(w, s);
        if (i < 0)
            return;
        const qsizetype len = lengthOf(s, i);
        if (!inRv(w.size() - len))
            return;
        cut(len);
        // Entries 6 and 7 are "e" and "é". "pague" loses its "e" and then the "u" at index 3,
        // where RV starts, which gives "pag" as for "pagar".
        if (i >= 6 && w.endsWith(u"gu"_s) && inRv(w.size() - 1))
            cut(1);
    }
};

bool isWordChar(QChar c)
{
    // Combining marks count as part of the word, so a decomposed accent does not split it in two.
    return c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing;
}

// Words as the full-text parser sees them closely enough: runs of letters, digits and marks.
template <typename F> void forEachWord(const QString &text, F &&f)
{
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isWordChar(text.at(i))) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && isWordChar(text.at(j)))
            ++j;
        // Passes start and length, not the text, so callers can build spans: "e-mail" gives (0, 1)
        // and (2, 4).
        f(i, j - i);
        i = j;
    }
}

QString stemOf(const QString &word)
{
    // Composed, so that a typed "e" + accent stems like "é".
    const QString lower = word.toLower().normalized(QString::NormalizationForm_C);
    // An empty result means the word carries no search value; webSearchStems() leaves such words
    // out, so wordMatches() does not mark them.
    if (isSpanishStopWord(lower))
        return {};
    return spanishStem(lower);
}

} // namespace

QList<MatchSpan> substringMatches(const QString &text, const QString &needle, MatchFolding folding)
{
    QList<MatchSpan> out;
    const QString n = fold(needle, folding).text;
    // An empty needle would be found at every position without the loop moving forward. A needle
    // of combining marks alone also folds to nothing when accents are ignored.
    if (n.isEmpty())
        return out;
    const Folded hay = fold(text, folding);
    qsizetype from = 0;
    while (true) {
        const qsizetype at = hay.text.indexOf(n, from);
        if (at < 0)
            break;
        const qsizetype start = hay.from.at(at);
        qsizetype end = hay.to.at(at + n.size() - 1);
        // Takes in the marks that follow the last matched letter, so a decomposed accent stays
        // inside the bold part with its letter.
        while (end < text.size() && text.at(end).category() == QChar::Mark_NonSpacing)
            ++end;
        // Two folded hits can fall on the same original code point; one that starts inside the
        // previous span is dropped, which keeps the spans ordered and free of overlap.
        if (out.isEmpty() || start >= out.constLast().start + out.constLast().length)
            out.append({start, end - start});
        from = at + n.size();
    }
    return out;
}

// The lookup is exact, so the word must already be lower case and composed, as stemOf() prepares
// it. The set is built on the first call and then reused.
bool isSpanishStopWord(const QString &lowerWord)
{
    static const QSet<QString> words = [] {
        QSet<QString> s;
        for (const char16_t *w : {
#include "spanishstopwords.inc"
             })
            s.insert(QString::fromUtf16(w));
        return s;
    }();
    return words.contains(lowerWord);
}

// Expects a lower-case word with composed accents, because the suffix tables are written that way.
QString spanishStem(const QString &word)
{
    return SpanishStemmer(word).run();
}

// Collects the distinct stems a web-search query asks for. Words with a leading "-" and the
// operator "or" count only inside quotes: casas -perro or "gato" gives "cas" and "gat".
QStringList webSearchStems(const QString &query)
{
    QStringList stems;
    bool quoted = false;
    qsizetype i = 0;
    while (i < query.size()) {
        const QChar c = query.at(i);
        if (c == u'"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // A token: up to the next space or quote.
        qsizetype j = i;
        // The first character is neither a space nor a quote, so the token has at least one
        // character and the outer loop advances.
        while (j < query.size() && !query.at(j).isSpace() && query.at(j) != u'"')
            ++j;
        const QString token = query.mid(i, j - i);
        const bool excluded = !quoted && token.startsWith(u'-');
        const bool orOperator = !quoted && token.compare(u"or"_s, Qt::CaseInsensitive) == 0;
        if (!excluded && !orOperator) {
            // One token may hold several words, as in "e-mail"; each is stemmed on its own.
            forEachWord(token, [&](qsizetype at, qsizetype len) {
                const QString stem = stemOf(token.mid(at, len));
                if (!stem.isEmpty() && !stems.contains(stem))
                    stems.append(stem);
            });
        }
        i = j;
    }
    return stems;
}

QList<MatchSpan> wordMatches(const QString &text, const QStringList &stems)
{
    QList<MatchSpan> out;
    if (stems.isEmpty())
        return out;
    forEachWord(text, [&](qsizetype at, qsizetype len) {
        // Marks the whole word, not just its stem, so the query "canción" emphasises all of
        // "canciones".
        if (stems.contains(stemOf(text.mid(at, len))))
            out.append({at, len});
    });
    return out;
}

// Expects spans in ascending order. Text is escaped piece by piece after slicing, because escaping
// it first would lengthen it and shift the positions.
QString highlightMarkup(const QString &text, const QList<MatchSpan> &spans)
{
    QString out;
    qsizetype pos = 0;
    for (const MatchSpan &s : spans) {
        // Clamping to `pos` keeps overlapping spans from repeating text: for (0, 4) and (2, 4) in
        // a long enough text, the second covers only 4 to 6. Spans past the end shrink to nothing
        // and are skipped.
        const qsizetype start = std::clamp(s.start, pos, text.size());
        const qsizetype end = std::clamp(s.start + s.length, start, text.size());
        if (end == start)
            continue;
        out += text.mid(pos, start - pos).toHtmlEscaped();
        out += u"<b>"_s + text.mid(start, end - start).toHtmlEscaped() + u"</b>"_s;
        pos = end;
    }
    out += text.mid(pos).toHtmlEscaped();
    return out;
}

} // namespace korvi::messaging
