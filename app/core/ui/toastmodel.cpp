/*
 * Keeps a short-lived list of messages for a view, each stored with an absolute deadline taken
 * from the current clock. Adding or removing a toast ends in schedule(), which arms one
 * single-shot timer for the earliest deadline; the timeout runs expireDue(), which drops what is
 * due and arms the timer again. Rows change only between the model's begin and end calls, and
 * countChanged follows once the view is consistent.
 */
#include "toastmodel.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace korvi::ui {

ToastModel::ToastModel(QObject *parent) : QAbstractListModel(parent)
{
    // The lambda shares ownership of the elapsed timer, so copies of the clock keep it alive and
    // count from the same start.
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    m_clock = [elapsed] { return elapsed->elapsed(); };
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ToastModel::expireDue);
}

int ToastModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_toasts.size());
}

QVariant ToastModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Toast &t = m_toasts.at(static_cast<size_t>(index.row()));
    switch (role) {
    case IdRole:
        return t.id;
    case Qt::DisplayRole:
    case TextRole:
        return t.text;
    case ToneRole:
        return t.tone;
    case ActionLabelRole:
        return t.actionLabel;
    case HasActionRole:
        return bool(t.action);
    default:
        return {};
    }
}

QHash<int, QByteArray> ToastModel::roleNames() const
{
    return {{IdRole, "toastId"},
            {TextRole, "text"},
            {ToneRole, "tone"},
            {ActionLabelRole, "actionLabel"},
            {HasActionRole, "hasAction"}};
}

int ToastModel::show(const QString &text, const QString &tone, const QString &actionLabel,
                     std::function<void()> action)
{
    const QString t = (tone == u"danger" || tone == u"info") ? tone : u"success"_s;
    // Label and operation stand or fall together: an operation without a label is dropped here,
    // and a label without an operation is blanked below and gets the 4200 ms lifetime.
    if (actionLabel.isEmpty())
        action = {};
    const bool withAction = bool(action);
    // Ids are not handed out again after a removal, so a late trigger() or dismiss() for a toast
    // that is gone finds no row and does nothing.
    const int id = m_nextId++;
    const int row = rowCount();
    beginInsertRows({}, row, row);
    m_toasts.push_back({id, text, t, withAction ? actionLabel : QString(), std::move(action),
                        now() + (withAction ? actionLifetimeMs : plainLifetimeMs)});
    endInsertRows();
    emit countChanged();
    schedule();
    return id;
}

int ToastModel::rowOf(int id) const
{
    const auto it =
        std::find_if(m_toasts.begin(), m_toasts.end(), [id](const Toast &t) { return t.id == id; });
    return it == m_toasts.end() ? -1 : static_cast<int>(it - m_toasts.begin());
}

void ToastModel::removeRow(int row)
{
    beginRemoveRows({}, row, row);
    m_toasts.erase(m_toasts.begin() + row);
    endRemoveRows();
    emit countChanged();
}

void ToastModel::trigger(int id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    // Remove first: the action may show another toast or tear down its caller.
    auto action = std::move(m_toasts[static_cast<size_t>(row)].action);
    removeRow(row);
    schedule();
    if (action)
        action();
}

void ToastModel::dismiss(int id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    removeRow(row);
    schedule();
}

void ToastModel::expireDue()
{
    const qint64 t = now();
    // Runs from the last row to the first, so that a removal does not shift the rows still to be
    // checked.
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (m_toasts[static_cast<size_t>(row)].deadline <= t)
            removeRow(row);
    }
    schedule();
}

void ToastModel::clear()
{
    if (m_toasts.empty())
        return;
    beginResetModel();
    m_toasts.clear();
    endResetModel();
    emit countChanged();
    m_timer.stop();
}

void ToastModel::setClock(Clock clock)
{
    m_clock = std::move(clock);
    schedule();
}

void ToastModel::schedule()
{
    if (m_toasts.empty()) {
        m_timer.stop();
        return;
    }
    qint64 next = std::numeric_limits<qint64>::max();
    for (const Toast &t : m_toasts)
        next = std::min(next, t.deadline);
    // A deadline already past gives a wait of 0 (4200 - 5000 = -800, raised to 0), and the upper
    // bound keeps the value within int. Waking too early is harmless: expireDue() removes nothing
    // and comes back here.
    m_timer.start(static_cast<int>(std::clamp<qint64>(next - now(), 0, actionLifetimeMs)));
}

} // namespace korvi::ui
