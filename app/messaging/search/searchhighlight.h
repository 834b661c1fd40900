#pragma once

#include <QList>
#include <QString>

namespace korvi::messaging {

// A run of characters of the shown text that matched the query.
struct MatchSpan
{
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const MatchSpan &) const = default;
};

enum class MatchFolding {
    Case,          // the backend's case-insensitive pattern (conversation names)
    CaseAndAccent, // the roster's folded match (people)
};

// Every occurrence of `needle` in `text`, compared under `folding`; spans index `text` as given,
// combining marks that follow a matched letter included.
QList<MatchSpan> substringMatches(const QString &text, const QString &needle, MatchFolding folding);

// The stem the backend's `spanish` text configuration gives a lower-case word.
QString spanishStem(const QString &word);
bool isSpanishStopWord(const QString &lowerWord);

// The stems a web-search query looks for: its words and quoted phrases, without excluded
// (`-word`) terms, the `or` operator and stop words.
QStringList webSearchStems(const QString &query);

// The words of `text` whose stem is one of `stems`.
QList<MatchSpan> wordMatches(const QString &text, const QStringList &stems);

// `text` escaped for styled text, each span wrapped in <b>…</b>: what the user wrote is never
// read as markup. Spans must be sorted and disjoint.
QString highlightMarkup(const QString &text, const QList<MatchSpan> &spans);

} // namespace korvi::messaging
