#pragma once
// The stage as QML draws it: one row per picture slot of the call (a camera per participant,
// one per screen share) with where its tile goes, kept in step with the room, the stage's size,
// the mode, the pin and the shown speaker. Rows stay put while people speak or the layout
// changes, so tiles (and their video) are not rebuilt.

#include "callroom.h"
#include "stagelayout.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace korvi::meetings {

class CallStageModel : public QAbstractListModel
{
    Q_OBJECT
    QML_NAMED_ELEMENT(CallStage)
    Q_PROPERTY(QObject *room READ room WRITE setRoom NOTIFY roomChanged)
    // "grid" or "speaker"
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(qreal stageWidth READ stageWidth WRITE setStageWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal stageHeight READ stageHeight WRITE setStageHeight NOTIFY layoutChanged)
    Q_PROPERTY(qreal stripScroll READ stripScroll WRITE setStripScroll NOTIFY layoutChanged)
    Q_PROPERTY(QString pinnedKey READ pinnedKey NOTIFY layoutChanged)
    Q_PROPERTY(QString focusKey READ focusKey NOTIFY layoutChanged)
    Q_PROPERTY(bool hasStrip READ hasStrip NOTIFY layoutChanged)
    Q_PROPERTY(qreal stripHeight READ stripHeight NOTIFY layoutChanged)
    Q_PROPERTY(QString shownSpeaker READ shownSpeaker NOTIFY layoutChanged)
    // The name of a remote participant who shares the screen, empty otherwise.
    Q_PROPERTY(QString presenterName READ presenterName NOTIFY presenterChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        IdentityRole,
        SourceRole,
        NameRole,
        IsLocalRole,
        SpeakingRole,
        QualityRole,
        MicPublishedRole,
        MicMutedRole,
        HasPictureRole,
        PinnedRole,
        SingleRole,
        CompactRole,
        ShownRole,
        TileXRole,
        TileYRole,
        TileWidthRole,
        TileHeightRole,
        InStripRole,
    };

    explicit CallStageModel(QObject *parent = nullptr);

    QObject *room() const { return m_room.data(); }
    void setRoom(QObject *room);
    QString mode() const;
    void setMode(const QString &mode);
    qreal stageWidth() const { return m_size.width(); }
    void setStageWidth(qreal w);
    qreal stageHeight() const { return m_size.height(); }
    void setStageHeight(qreal h);
    qreal stripScroll() const { return m_stripScroll; }
    void setStripScroll(qreal y);
    QString pinnedKey() const { return m_pinned; }
    QString focusKey() const { return m_plan.focus; }
    bool hasStrip() const { return !m_plan.strip.isEmpty(); }
    qreal stripHeight() const { return stripContentHeight(int(m_plan.strip.size())); }
    QString shownSpeaker() const { return m_speaker.shown(); }
    QString presenterName() const { return m_presenter; }

    // A tile's pin button: pins it, or unpins it when it is the pinned one.
    Q_INVOKABLE void togglePin(const QString &key);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void roomChanged();
    void modeChanged();
    void layoutChanged();
    void presenterChanged();

private:
    struct Row
    {
        StageSlot slot;
        QRectF rect;
        bool placed = false;
        bool strip = false;
    };
    void rebuild();
    void relayout();
    void speakersChanged(const QStringList &ids);
    void speakerTick();
    const CallParticipant *participantOf(const QString &identity) const;

    QPointer<CallRoom> m_room;
    QList<QMetaObject::Connection> m_connections;
    QList<Row> m_rows; // first-seen order; the layout lives in each row's rect
    StageMode m_mode = StageMode::Grid;
    QSizeF m_size;
    qreal m_stripScroll = 0;
    QString m_pinned;
    StagePlan m_plan;
    SpeakerChoice m_speaker;
    QTimer m_speakerTimer;
    QString m_presenter;
};

} // namespace korvi::meetings
