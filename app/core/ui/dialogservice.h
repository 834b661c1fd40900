#pragma once

#include "toastmodel.h"

#include <QJSValue>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <functional>

class QQmlEngine;
class QJSEngine;

namespace korvi::ui {

// App-wide confirm dialog and toasts, callable from C++ and (through the QML singleton
// `Dialogs`) from any screen. The `DialogHost` item placed once in the window shows them.
// Confirm requests queue: one dialog at a time, each answered exactly once.
class DialogService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool confirmOpen READ confirmOpen NOTIFY confirmChanged)
    Q_PROPERTY(int confirmId READ confirmId NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY confirmChanged)
    Q_PROPERTY(bool confirmDanger READ confirmDanger NOTIFY confirmChanged)
    Q_PROPERTY(korvi::ui::ToastModel *toasts READ toasts CONSTANT)

public:
    // No default constructor: Qt 6.4 would then bypass create() and make a second instance.
    explicit DialogService(QObject *parent);
    ~DialogService() override;
    static DialogService *instance();
    static DialogService *create(QQmlEngine *, QJSEngine *);

    // Asks; `done` receives true only when the confirm button is pressed. An empty label
    // reads "Confirmar".
    void confirm(const QString &title, const QString &text, const QString &confirmLabel,
                 bool danger, std::function<void(bool)> done);
    // QML form: `callback(answer)`.
    Q_INVOKABLE void confirmWith(const QString &title, const QString &text,
                                 const QString &confirmLabel, bool danger,
                                 const QJSValue &callback);
    // Answers the dialog on screen and shows the next queued one.
    Q_INVOKABLE void answer(bool accepted);
    // Answers request `id` only if it is still the one on screen (a dialog closing late
    // must not answer its successor).
    Q_INVOKABLE void answerRequest(int id, bool accepted);
    // Answers every open or queued request false (the host window is going away).
    Q_INVOKABLE void cancelAll();

    int toast(const QString &text, const QString &tone = {}, const QString &actionLabel = {},
              std::function<void()> action = {});
    // QML form: `action` is an object `{ label, run }` or undefined.
    Q_INVOKABLE int toastWith(const QString &text, const QString &tone, const QJSValue &action);

    bool confirmOpen() const { return !m_queue.empty(); }
    int confirmId() const { return m_queue.empty() ? 0 : m_queue.front().id; }
    QString confirmTitle() const;
    QString confirmText() const;
    QString confirmLabel() const;
    bool confirmDanger() const;
    ToastModel *toasts() { return &m_toasts; }
    int pendingConfirms() const { return static_cast<int>(m_queue.size()); }

signals:
    void confirmChanged();

private:
    struct Request
    {
        int id;
        QString title, text, label;
        bool danger;
        std::function<void(bool)> done;
    };
    std::deque<Request> m_queue;
    ToastModel m_toasts;
    int m_nextId = 1;
};

} // namespace korvi::ui
