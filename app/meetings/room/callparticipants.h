#pragma once
// The call's people as QML lists them: the local participant first, then the others in join
// order, with what the tiles and panels read.

#include "callroom.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace korvi::meetings {

class CallParticipantsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the meeting room")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // My connection quality for the header (-1 when not reported).
    Q_PROPERTY(int localQuality READ localQuality NOTIFY localQualityChanged)

public:
    enum Role {
        IdentityRole = Qt::UserRole + 1,
        NameRole,
        MetadataRole,
        IsLocalRole,
        IsHostRole,
        IsGuestRole,
        SpeakingRole,
        QualityRole,
        PublicationsRole,
        CameraOnRole,
        MicrophoneOnRole,
        MicrophonePublishedRole,
        ScreenSharingRole,
        VolumeRole,
    };

    explicit CallParticipantsModel(QObject *parent = nullptr);

    // Follows one room (or none); rows come and go with its participants.
    void setRoom(CallRoom *room);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QString nameOf(const QString &identity) const;
    // The local volume of that participant was set.
    void volumeChanged(const QString &identity) { refresh(identity); }

    int localQuality() const;

signals:
    void countChanged();
    void localQualityChanged();

private:
    void rebuild();
    void refresh(const QString &identity);
    const CallParticipant *at(int row) const;

    QPointer<CallRoom> m_room;
    QStringList m_order;             // identities; the local one first
    QHash<QString, QString> m_names; // also of those who left, for "{name} salió"
    QMetaObject::Connection m_connections[7];
};

} // namespace korvi::meetings
