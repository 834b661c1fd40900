#pragma once

#include <QAbstractListModel>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace korvi::ui {

// The stack of toasts at the bottom right, oldest first. A toast lives 4200 ms, or 15000 ms
// when it carries an action; running the action removes it. Time comes from an injectable
// clock: the internal timer only wakes the model up, the clock decides what has expired.
class ToastModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("provided by Dialogs.toasts")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    // Room the shown screen keeps free along the window's right and bottom edges for its own
    // controls: the stack sits inside it.
    Q_PROPERTY(int rightInset MEMBER m_rightInset NOTIFY insetsChanged)
    Q_PROPERTY(int bottomInset MEMBER m_bottomInset NOTIFY insetsChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TextRole, ToneRole, ActionLabelRole, HasActionRole };
    Q_ENUM(Role)

    static constexpr qint64 plainLifetimeMs = 4200;
    static constexpr qint64 actionLifetimeMs = 15000;

    using Clock = std::function<qint64()>;

    explicit ToastModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Adds a toast; tone is "success" (default, also for unknown values), "danger" or "info".
    // An action needs both a label and an operation. Returns the toast's id.
    int show(const QString &text, const QString &tone = {}, const QString &actionLabel = {},
             std::function<void()> action = {});

    // Runs the toast's action (if any) and removes it.
    Q_INVOKABLE void trigger(int id);
    Q_INVOKABLE void dismiss(int id);
    // Removes every toast whose time is over; called by the timer, callable by tests.
    Q_INVOKABLE void expireDue();
    Q_INVOKABLE void clear();

    // Milliseconds clock; defaults to a monotonic one.
    void setClock(Clock clock);
    qint64 now() const { return m_clock(); }

signals:
    void countChanged();
    void insetsChanged();

private:
    struct Toast
    {
        int id;
        QString text;
        QString tone;
        QString actionLabel;
        std::function<void()> action;
        qint64 deadline;
    };
    int rowOf(int id) const;
    void removeRow(int row);
    void schedule();

    std::vector<Toast> m_toasts;
    Clock m_clock;
    QTimer m_timer;
    int m_nextId = 1;
    int m_rightInset = 0;
    int m_bottomInset = 0;
};

} // namespace korvi::ui
