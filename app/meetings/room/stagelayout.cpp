/*
 * Turns the call's slots into tile rectangles in two steps: planStage picks a focused slot or a
 * gallery order, then placeTiles turns that plan into geometry for a given stage size. Both are
 * pure functions of their arguments, and slot keys are the link between the steps. SpeakerChoice
 * is the one stateful part: update records who should be shown next and when, and nothing changes
 * until a tick at or after that time. Its shown identity is the kind of value StageInput takes as
 * shownSpeaker.
 */
#include "stagelayout.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace korvi::meetings {

QString slotKey(const QString &identity, bool screen)
{
    return identity + (screen ? u":screen"_s : u":camera"_s);
}

// Tries each column count and keeps the widest tile that fits both ways. For 3 tiles in 1000 x 600
// with gap 8, one column gives about 346, two give 496 and three give 328, so the result is 2
// columns, 2 rows and 496 x 279 tiles. If the gaps leave no room, columns stays 0.
GridFit fitGrid(int n, double width, double height, double gap)
{
    GridFit best;
    if (n <= 0 || width <= 0 || height <= 0)
        return best;
    for (int c = 1; c <= n; ++c) {
        // Rounds up, so a partly filled last row counts: 5 tiles in 3 columns need 2 rows.
        const int r = (n + c - 1) / c;
        const double w =
            std::min((width - gap * (c - 1)) / c, (height - gap * (r - 1)) / r * 16.0 / 9.0);
        if (w > best.tileWidth) {
            best.columns = c;
            best.rows = r;
            best.tileWidth = w;
        }
    }
    best.tileHeight = best.tileWidth * 9.0 / 16.0;
    return best;
}

namespace {

// Order of precedence: an existing pin, a remote screen, the local screen, then in Speaker mode
// the shown speaker's camera or else the first remote camera. An empty result means gallery.
QString focusOf(const StageInput &in, bool *pinGone)
{
    *pinGone = false;
    if (!in.pinned.isEmpty()) {
        const bool exists = std::any_of(in.slotList.begin(), in.slotList.end(),
                                        [&](const StageSlot &s) { return s.key == in.pinned; });
        if (exists)
            return in.pinned;
        *pinGone = true;
    }
    for (const auto &s : in.slotList) {
        if (s.screen && !s.local)
            return s.key;
    }
    for (const auto &s : in.slotList) {
        if (s.screen)
            return s.key;
    }
    if (in.mode == StageMode::Speaker) {
        const StageSlot *firstRemote = nullptr;
        for (const auto &s : in.slotList) {
            if (s.screen || s.local)
                continue;
            if (s.identity == in.shownSpeaker)
                return s.key;
            if (!firstRemote)
                firstRemote = &s;
        }
        if (firstRemote)
            return firstRemote->key;
    }
    return {};
}

} // namespace

StagePlan planStage(const StageInput &in)
{
    StagePlan plan;
    plan.focus = focusOf(in, &plan.pinGone);
    if (plan.focus.isEmpty()) {
        QList<StageSlot> cameras;
        for (const auto &s : in.slotList) {
            if (!s.screen)
                cameras.append(s);
        }
        if (cameras.size() == 1) {
            plan.single = true;
            plan.grid = {cameras.first().key};
            return plan;
        }
        // The sort must be stable, or slots with equal times could swap places between calls.
        if (cameras.size() > kOrderBySpeechAbove) {
            // Latest speech first; those who never spoke keep their order at the end.
            std::stable_sort(cameras.begin(), cameras.end(),
                             [](const StageSlot &a, const StageSlot &b) {
                                 return a.lastSpokeAt > b.lastSpokeAt;
                             });
        }
        for (const auto &s : cameras)
            plan.grid.append(s.key);
        return plan;
    }
    for (const auto &s : in.slotList) {
        if (s.screen && s.key != plan.focus)
            plan.strip.append(s.key);
    }
    for (const auto &s : in.slotList) {
        if (!s.screen && s.key != plan.focus)
            plan.strip.append(s.key);
    }
    return plan;
}

// Must match the strip spacing in placeTiles: tiles are 117 high, so 3 of them take 3 * 117 + 2 *
// 8 = 367.
double stripContentHeight(int tiles)
{
    if (tiles <= 0)
        return 0;
    const double h = kStripWidth * 9.0 / 16.0;
    return tiles * h + (tiles - 1) * kStageGap;
}

QList<TilePlace> placeTiles(const StagePlan &plan, QSizeF stage)
{
    QList<TilePlace> out;
    const double W = stage.width(), H = stage.height();
    if (W <= 0 || H <= 0)
        return out;
    if (!plan.focus.isEmpty()) {
        const bool strip = !plan.strip.isEmpty();
        const double focusW = strip ? std::max(0.0, W - kStripWidth - kStageGap) : W;
        out.append({plan.focus, QRectF(0, 0, focusW, H), false});
        const double h = kStripWidth * 9.0 / 16.0;
        for (int i = 0; i < plan.strip.size(); ++i)
            out.append({plan.strip.at(i),
                        QRectF(W - kStripWidth, i * (h + kStageGap), kStripWidth, h), true});
        return out;
    }
    if (plan.single && !plan.grid.isEmpty()) {
        const double w = std::min(W, H * 16.0 / 9.0);
        const double h = w * 9.0 / 16.0;
        out.append({plan.grid.first(), QRectF((W - w) / 2, (H - h) / 2, w, h), false});
        return out;
    }
    const int n = int(plan.grid.size());
    const GridFit fit = fitGrid(n, W, H);
    // Also guards the division and modulo by fit.columns below.
    if (fit.columns == 0)
        return out;
    const double blockH = fit.rows * fit.tileHeight + (fit.rows - 1) * kStageGap;
    const double top = (H - blockH) / 2;
    for (int i = 0; i < n; ++i) {
        const int row = i / fit.columns;
        const int col = i % fit.columns;
        // A short last row is centred by its own width: with 5 tiles in 3 columns, row 1 holds
        // min(3, 5 - 3) = 2.
        const int inRow = std::min(fit.columns, n - row * fit.columns);
        const double rowW = inRow * fit.tileWidth + (inRow - 1) * kStageGap;
        const double left = (W - rowW) / 2;
        out.append({plan.grid.at(i),
                    QRectF(left + col * (fit.tileWidth + kStageGap),
                           top + row * (fit.tileHeight + kStageGap), fit.tileWidth, fit.tileHeight),
                    false});
    }
    return out;
}

void SpeakerChoice::update(const QStringList &remoteActive, qint64 nowMs)
{
    const QString candidate = remoteActive.isEmpty() ? QString() : remoteActive.first();
    if (candidate.isEmpty() || candidate == m_shown) {
        // Nobody remote speaks (the shown one stays), or the shown one leads again.
        m_candidate.clear();
        m_due.reset();
        return;
    }
    m_candidate = candidate;
    const qint64 since = m_lastSwitch ? nowMs - *m_lastSwitch : kSpeakerHoldMs;
    // Due at the later of now and the last switch plus the hold. After a switch at 10000, an
    // update at 10400 gives 10400 + 1100 = 11500, and one at 11000 gives 11500 again. Before any
    // switch it is due at once.
    m_due = nowMs + std::max<qint64>(0, kSpeakerHoldMs - since);
}

bool SpeakerChoice::tick(qint64 nowMs)
{
    if (!m_due || nowMs < *m_due || m_candidate.isEmpty())
        return false;
    m_shown = m_candidate;
    m_candidate.clear();
    m_due.reset();
    m_lastSwitch = nowMs;
    return true;
}

// m_lastSwitch is kept, so the hold still delays whoever is chosen next.
void SpeakerChoice::forget(const QString &identity)
{
    if (m_shown == identity)
        m_shown.clear();
    if (m_candidate == identity) {
        m_candidate.clear();
        m_due.reset();
    }
}

} // namespace korvi::meetings
