// The route a notification opens, one row per rule and the precedence between them.
#include "notificationroute.h"

#include <QJsonDocument>
#include <QTest>

using namespace korvi::notifications;
using namespace Qt::Literals::StringLiterals;

// Data-driven: route_data() pairs a link, written as JSON text, with the route it must give, and
// route() runs once for each pair.
class TestRoute : public QObject
{
    Q_OBJECT
private slots:
    void route_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("route");
        QTest::newRow("conversation") << u"{\"conversation_id\":\"c1\"}"_s << u"/chat/c1"_s;
        QTest::newRow("conversation and message")
            << u"{\"conversation_id\":\"c1\",\"message_id\":\"m9\"}"_s << u"/chat/c1?m=m9"_s;
        // The meeting comes first in the text and still loses, because precedence follows the
        // order of the checks and not the order of the keys.
        QTest::newRow("conversation wins over meeting")
            << u"{\"meeting_id\":\"r1\",\"conversation_id\":\"c1\"}"_s << u"/chat/c1"_s;
        // A message id alone opens nothing, so the event rule gets its turn.
        QTest::newRow("message without conversation")
            << u"{\"message_id\":\"m9\",\"event_id\":\"e1\"}"_s << u"/calendario?evento=e1"_s;
        QTest::newRow("meeting") << u"{\"meeting_id\":\"r1\",\"event_id\":\"e1\"}"_s
                                 << u"/reuniones/r1"_s;
        QTest::newRow("event") << u"{\"event_id\":\"e1\",\"file_id\":\"f1\"}"_s
                               << u"/calendario?evento=e1"_s;
        // Like its neighbours, this row also carries the key of a later rule, so swapping the two
        // rules makes it fail.
        QTest::newRow("file") << u"{\"file_id\":\"f1\",\"support_ticket\":\"t1\"}"_s
                              << u"/archivos?espacio=compartidos"_s;
        QTest::newRow("support ticket")
            << u"{\"support_ticket\":\"t1\",\"admin\":\"support\"}"_s << u"/admin/soporte/t1"_s;
        QTest::newRow("platform support")
            << u"{\"admin\":\"support\",\"ticket_id\":\"t2\"}"_s << u"/superadmin/soporte/t2"_s;
        // Support without a ticket goes to the summary instead of a ticket route with an empty
        // last segment.
        QTest::newRow("platform support without ticket")
            << u"{\"admin\":\"support\"}"_s << u"/superadmin/resumen"_s;
        // The ticket id matters only together with support and is ignored here.
        QTest::newRow("requests") << u"{\"admin\":\"requests\",\"ticket_id\":\"t2\"}"_s
                                  << u"/superadmin/solicitudes"_s;
        QTest::newRow("other admin value") << u"{\"admin\":\"orgs\"}"_s << u"/superadmin/resumen"_s;
        QTest::newRow("empty link") << u"{}"_s << u"/"_s;
        QTest::newRow("unknown keys only") << u"{\"foo\":\"bar\"}"_s << u"/"_s;
        QTest::newRow("empty conversation id falls through")
            << u"{\"conversation_id\":\"\",\"meeting_id\":\"r1\"}"_s << u"/reuniones/r1"_s;
        QTest::newRow("null admin is absent") << u"{\"admin\":null}"_s << u"/"_s;
        // A backend value cannot add path segments or query keys.
        QTest::newRow("value is encoded")
            << u"{\"conversation_id\":\"a/../b?x=1\",\"message_id\":\"m&n\"}"_s
            << u"/chat/a%2F..%2Fb%3Fx%3D1?m=m%26n"_s;
    }
    void route()
    {
        QFETCH(QString, link);
        QFETCH(QString, route);
        // Malformed JSON gives an empty object, so a typo in a row shows up as the route "/".
        const QJsonObject object = QJsonDocument::fromJson(link.toUtf8()).object();
        QCOMPARE(notificationRoute(object), route);
    }
};

// The function only handles JSON and strings, so no application object is created.
QTEST_APPLESS_MAIN(TestRoute)
#include "tst_route.moc"
