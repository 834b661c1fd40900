#pragma once
// Where the call's pictures go: which slot takes the focus, how the gallery is sized and
// ordered, the strip beside a focused picture, and who is shown as the speaker. Plain rules
// over plain data, so that the tables in tests/ can pin them down.

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvi::meetings {

// One picture place: a participant's camera (present even without a picture) or a screen share.
struct StageSlot
{
    QString key; // "{identity}:{source}"
    QString identity;
    bool screen = false;
    bool local = false;
    qint64 lastSpokeAt = 0; // epoch ms, 0 = never
};

enum class StageMode { Grid, Speaker };

struct StageInput
{
    QList<StageSlot> slotList; // participants' order (me first), each camera before its screen
    StageMode mode = StageMode::Grid;
    QString pinned;       // slot key or empty
    QString shownSpeaker; // identity of the remote participant treated as the speaker
};

struct StagePlan
{
    QString focus;        // slot key, empty without a focus
    bool single = false;  // one camera slot alone, no pin button
    QStringList grid;     // without a focus: the gallery, in its order
    QStringList strip;    // with a focus: every other slot, screens first
    bool pinGone = false; // the pinned slot no longer exists (the pin is to be cleared)
};

struct GridFit
{
    int columns = 0;
    int rows = 0;
    double tileWidth = 0;
    double tileHeight = 0;
};

struct TilePlace
{
    QString key;
    QRectF rect; // strip tiles in the strip's own scrolling coordinates, offset by its x
    bool strip = false;
};

inline constexpr double kStageGap = 8;
inline constexpr double kStripWidth = 208;
// Above this many cameras the gallery puts the latest speakers first.
inline constexpr int kOrderBySpeechAbove = 9;
inline constexpr qint64 kSpeakerHoldMs = 1500;

QString slotKey(const QString &identity, bool screen);

// The column count that gives the widest 16:9 tiles (the first on ties).
GridFit fitGrid(int n, double width, double height, double gap = kStageGap);

StagePlan planStage(const StageInput &input);

// Tiles of a plan in a stage of that size: the gallery centred row by row, a single tile
// centred, or the focus beside a strip of compact tiles. Empty until the width is known.
QList<TilePlace> placeTiles(const StagePlan &plan, QSizeF stage);
// Height of the strip's content (it scrolls when taller than the stage).
double stripContentHeight(int tiles);

// The remote participant shown as the speaker: the first remote active speaker, switched to
// at most once per kSpeakerHoldMs; a change of the list meanwhile restarts the wait.
class SpeakerChoice
{
public:
    // The service's active speakers, remote ones only, in its order.
    void update(const QStringList &remoteActive, qint64 nowMs);
    // Applies a switch that is due; true when the shown speaker changed.
    bool tick(qint64 nowMs);
    QString shown() const { return m_shown; }
    std::optional<qint64> dueAt() const { return m_due; }
    // The shown speaker left the call.
    void forget(const QString &identity);

private:
    QString m_shown;
    QString m_candidate;
    std::optional<qint64> m_lastSwitch;
    std::optional<qint64> m_due;
};

} // namespace korvi::meetings
