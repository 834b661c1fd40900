/*
 * Holds confirm requests in a queue whose front is the dialog on screen, and passes toasts on to
 * the toast model. confirm() appends, answer() removes the front and runs its callback, and the
 * confirm properties read the front or give empty values. C++ and QML share one instance.
 */
#include "dialogservice.h"

#include <QCoreApplication>
#include <QJSEngine>

using namespace Qt::Literals::StringLiterals;

namespace korvi::ui {

namespace {
// Does not own the service; the destructor clears it, so instance() can build a new one
// afterwards.
DialogService *g_service = nullptr;
}

DialogService::DialogService(QObject *parent) : QObject(parent)
{
    // The first service constructed becomes the shared one; a later one leaves it in place.
    if (!g_service)
        g_service = this;
}

DialogService::~DialogService()
{
    if (g_service == this)
        g_service = nullptr;
}

DialogService *DialogService::instance()
{
    if (!g_service)
        g_service = new DialogService(QCoreApplication::instance());
    return g_service;
}

DialogService *DialogService::create(QQmlEngine *, QJSEngine *)
{
    auto *s = instance();
    // Without this the QML engine could delete an object that C++ still points to.
    QJSEngine::setObjectOwnership(s, QJSEngine::CppOwnership);
    return s;
}

void DialogService::confirm(const QString &title, const QString &text, const QString &confirmLabel,
                            bool danger, std::function<void(bool)> done)
{
    m_queue.push_back({m_nextId++, title, text,
                       confirmLabel.isEmpty() ? u"Confirmar"_s : confirmLabel, danger,
                       std::move(done)});
    // A request that joins a non-empty queue changes nothing on screen, so no signal is sent.
    if (m_queue.size() == 1)
        emit confirmChanged();
}

void DialogService::confirmWith(const QString &title, const QString &text,
                                const QString &confirmLabel, bool danger, const QJSValue &callback)
{
    confirm(title, text, confirmLabel, danger, [callback](bool accepted) mutable {
        if (callback.isCallable())
            callback.call({QJSValue(accepted)});
    });
}

void DialogService::answer(bool accepted)
{
    if (m_queue.empty())
        return;
    // The request is removed before its callback runs, so the callback may open another dialog
    // without disturbing the queue.
    auto done = std::move(m_queue.front().done);
    m_queue.pop_front();
    emit confirmChanged();
    if (done)
        done(accepted);
}

void DialogService::answerRequest(int id, bool accepted)
{
    if (!m_queue.empty() && m_queue.front().id == id)
        answer(accepted);
}

void DialogService::cancelAll()
{
    // Working on a swapped-out queue means that a request added by one of the callbacks stays
    // pending instead of being cancelled too.
    std::deque<Request> pending;
    pending.swap(m_queue);
    if (!pending.empty())
        emit confirmChanged();
    for (Request &r : pending) {
        if (r.done)
            r.done(false);
    }
}

int DialogService::toast(const QString &text, const QString &tone, const QString &actionLabel,
                         std::function<void()> action)
{
    return m_toasts.show(text, tone, actionLabel, std::move(action));
}

int DialogService::toastWith(const QString &text, const QString &tone, const QJSValue &action)
{
    // Undefined from QML ends here as a plain toast without a button.
    if (!action.isObject())
        return toast(text, tone);
    const QJSValue run = action.property(u"run"_s);
    std::function<void()> op;
    // If run is not a function, op stays empty while the label is still passed on.
    if (run.isCallable())
        op = [run]() mutable { run.call(); };
    const QJSValue label = action.property(u"label"_s);
    return toast(text, tone, label.isString() ? label.toString() : QString(), std::move(op));
}

QString DialogService::confirmTitle() const
{
    return m_queue.empty() ? QString() : m_queue.front().title;
}
QString DialogService::confirmText() const
{
    return m_queue.empty() ? QString() : m_queue.front().text;
}
QString DialogService::confirmLabel() const
{
    return m_queue.empty() ? QString() : m_queue.front().label;
}
bool DialogService::confirmDanger() const
{
    return !m_queue.empty() && m_queue.front().danger;
}

} // namespace korvi::ui
