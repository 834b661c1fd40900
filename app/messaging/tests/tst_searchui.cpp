// The search overlay on screen: it opens focused and empty, shows the hint and the sections,
// and Enter on a person closes it and raises `korvi:person`.
#include "chatevents.h"
#include "peopleroster.h"
#include "uitesting.h"

#include <QSignalSpy>
#include <QTest>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;

// The harness finds the input by this exact text, both for the focus check and for typing, so it
// has to change together with the overlay's wording.
const QString kField = u"Buscar personas, canales y mensajes…"_s;

class TestSearchUi : public QObject
{
    Q_OBJECT

private slots:
    void overlay()
    {
        org::PeopleRoster roster(nullptr, nullptr);
        // The QML below is given no roster, so the shared hub must already point to this one
        // before the overlay searches for people.
        QTRY_COMPARE(org::PeopleHub::instance()->roster(), &roster);
        roster.setPeople({QJsonObject{{u"id"_s, u"u1"_s},
                                      {u"full_name"_s, u"Marta López"_s},
                                      {u"email"_s, u"marta@x.es"_s},
                                      {u"status"_s, u"active"_s}}});
        ui::testing::QuickHarness h({1024, 680});
        QVERIFY(h.loadData(R"(
            import QtQuick
            import Korvi.Ui
            import Korvi.Messaging
            Rectangle {
                color: Theme.bg
                property alias search: search
                GlobalSearch { id: search }
            })"));
        auto *popup = h.root()->property("search").value<QObject *>();
        QVERIFY(popup);
        QMetaObject::invokeMethod(popup, "open");
        // Focus may arrive some time after open() returns, so it is polled rather than checked
        // once.
        QVERIFY(h.waitFor([&] {
            auto *f = h.find(kField);
            return f && f->hasActiveFocus();
        }));
        QVERIFY(h.find(u"Buscar"_s)); // the dialog's label
        QVERIFY(h.find(u"Escribe al menos 2 caracteres."_s));

        // The spy is connected before any typing, so the signal raised by Enter can't be missed.
        QSignalSpy person(messaging::ChatEvents::instance(), &messaging::ChatEvents::person);
        // Typed without its accent, the query still has to find "López".
        QVERIFY(h.typeText(kField, u"lopez"_s));
        QVERIFY(h.waitFor([&] { return h.find(u"Marta López"_s) != nullptr; }, 5000));
        QVERIFY(h.find(u"Personas"_s));
        h.grab(u"search-overlay"_s);
        h.pressKey(Qt::Key_Return);
        QTRY_COMPARE(person.size(), 1);
        // The signal's first argument is the id from the roster entry, not the displayed name.
        QCOMPARE(person.at(0).at(0).toString(), u"u1"_s);
        // Polled because the popup may stay visible for a moment while it closes.
        QTRY_VERIFY(!popup->property("visible").toBool());
    }
};

QTEST_MAIN(TestSearchUi)
#include "tst_searchui.moc"
