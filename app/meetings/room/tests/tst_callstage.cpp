// The stage's rules as tables: gallery sizing for 1 to 25 tiles at several stage sizes, the
// focus (pin, screen shares, speaker view), the gallery's order, tile places, the speaker
// switch's hold, and the quality panel's figures from two samples of statistics.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "callquality.h"
#include "stagelayout.h"

using namespace Qt::Literals::StringLiterals;
using namespace korvi::meetings;

namespace {

// The braces fill StageSlot by position: key, identity, screen flag, local flag, time of the last
// speech. A change in the struct's field order has to be made here and in screen() too. A spoke of
// 0 stands for someone who never spoke.
StageSlot cam(const QString &id, bool local = false, qint64 spoke = 0)
{
    return {slotKey(id, false), id, false, local, spoke};
}

// Differs from cam() in the key as well as the flag, so one person can hold a camera slot and a
// screen slot in the same list ("p2:camera" and "p2:screen").
StageSlot screen(const QString &id, bool local = false)
{
    return {slotKey(id, true), id, true, local, 0};
}

// "me", then remotes "p1".."pN", cameras only.
QList<StageSlot> people(int remotes)
{
    // The local person sits at index 0, so the list has remotes + 1 slots and "pN" is at index N.
    // galleryOrder() relies on this when it writes to slotList[5] to mean p5.
    QList<StageSlot> out{cam(u"me"_s, true)};
    for (int i = 1; i <= remotes; ++i)
        out << cam(u"p%1"_s.arg(i));
    return out;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table first, and the
// slot of the same name then runs once per row. The class has no fields, so no test depends on
// what another left behind.
class TestCallStage : public QObject
{
    Q_OBJECT

private slots:
    void gridColumns_data()
    {
        // QFETCH finds a column by its name and type, so both must match those in gridColumns().
        // The values of a row are streamed in the order in which the columns are added here.
        QTest::addColumn<int>("n");
        QTest::addColumn<QSizeF>("stage");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("tileWidth");
        // The expected widths include gaps of 8 between tiles. Two tiles side by side in 1424 get
        // (1424 - 8) / 2 = 708 each, and two rows in 700 get (700 - 8) / 2 = 346 of height, which
        // is 615.1 of width at 16:9.
        const QSizeF wide(1424, 700), tall(600, 1000), small(760, 480);
        QTest::newRow("1 wide: height bound") << 1 << wide << 1 << 700 * 16.0 / 9;
        QTest::newRow("2 wide: side by side") << 2 << wide << 2 << 708.0;
        QTest::newRow("2 tall: one above the other") << 2 << tall << 1 << 600.0;
        QTest::newRow("3 wide") << 3 << wide << 2 << 346 * 16.0 / 9;
        // Three columns in two rows are bound by width: (1424 - 16) / 3 = 469.3. Two columns would
        // need three rows of (700 - 16) / 3 = 228, or 405.3 of width, so the larger tile wins.
        QTest::newRow("5 wide") << 5 << wide << 3 << 1408 / 3.0;
        QTest::newRow("9 wide") << 9 << wide << 3 << 228 * 16.0 / 9;
        // One tile more than 9 forces a fourth row on three columns, which leaves 169 of height
        // and 300.4 of width. Four columns in three rows give (1424 - 24) / 4 = 350.
        QTest::newRow("10 wide") << 10 << wide << 4 << 350.0;
        QTest::newRow("25 wide") << 25 << wide << 5 << 133.6 * 16.0 / 9;
        QTest::newRow("4 tall") << 4 << tall << 1 << 244 * 16.0 / 9;
        // Two columns in three rows give a height of (480 - 16) / 3 = 154.7, so a width of 275.
        // Three columns in two rows give (760 - 16) / 3 = 248, which is smaller although it needs
        // fewer rows.
        QTest::newRow("6 small: fewer columns win") << 6 << small << 2 << 464 / 3.0 * 16 / 9;
        // c = 1 and c = 2 give 400 both: the first wins.
        QTest::newRow("tie keeps the first") << 2 << QSizeF(808, 458) << 1 << 400.0;
    }
    void gridColumns()
    {
        QFETCH(int, n);
        QFETCH(QSizeF, stage);
        QFETCH(int, columns);
        QFETCH(double, tileWidth);
        const GridFit fit = fitGrid(n, stage.width(), stage.height());
        QCOMPARE(fit.columns, columns);
        // The table's widths are rounded products, so they are compared within 0.01 and a failure
        // prints the width obtained. The 16:9 shape is then checked from the width that fitGrid()
        // itself returned.
        QVERIFY2(qAbs(fit.tileWidth - tileWidth) < 0.01,
                 qPrintable(QString::number(fit.tileWidth)));
        QCOMPARE(fit.tileHeight, fit.tileWidth * 9 / 16);
    }

    // Every count from 1 to 25 at every size: the tiles are placed inside the stage, without
    // overlapping, one per slot, all the same size.
    void gridPlacesFitTheStage()
    {
        for (const QSizeF stage : {QSizeF(1424, 700), QSizeF(600, 1000), QSizeF(760, 480),
                                   QSizeF(1900, 980), QSizeF(320, 240)}) {
            for (int remotes = 1; remotes < 25; ++remotes) {
                // The two empty values are the pin and the speaker. With cameras only and Grid
                // mode nothing takes the focus, so every slot must land in plan.grid.
                const StagePlan plan = planStage({people(remotes), StageMode::Grid, {}, {}});
                QCOMPARE(plan.grid.size(), remotes + 1);
                const auto tiles = placeTiles(plan, stage);
                QCOMPARE(tiles.size(), remotes + 1);
                const auto what =
                    u"%1 tiles in %2×%3"_s.arg(remotes + 1).arg(stage.width()).arg(stage.height());
                for (int i = 0; i < tiles.size(); ++i) {
                    const QRectF r = tiles.at(i).rect;
                    // QRectF::right() is left plus width, without the off-by-one of the integer
                    // QRect, so it can be compared with the stage's width directly. The 0.01
                    // absorbs rounding in tiles that touch an edge.
                    QVERIFY2(r.left() > -0.01 && r.top() > -0.01 &&
                                 r.right() < stage.width() + 0.01 &&
                                 r.bottom() < stage.height() + 0.01,
                             qPrintable(what));
                    QCOMPARE(r.size(), tiles.first().rect.size());
                    // Comparing with the earlier tiles covers each pair once. The rectangle is
                    // shrunk by 0.01 on each side so that a rounding error at a shared edge
                    // doesn't count as an overlap.
                    for (int j = 0; j < i; ++j)
                        QVERIFY2(!r.adjusted(0.01, 0.01, -0.01, -0.01).intersects(tiles.at(j).rect),
                                 qPrintable(what));
                }
            }
        }
        // Nothing is drawn before the stage's width is known.
        QVERIFY(
            placeTiles(planStage({people(3), StageMode::Grid, {}, {}}), QSizeF(0, 600)).isEmpty());
    }

    void focus_data()
    {
        QTest::addColumn<QList<StageSlot>>("slotList");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<QString>("speaker");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("pinGone");
        // The mode goes through the table as an int, and focus() casts it back to StageMode.
        const int grid = int(StageMode::Grid), speaker = int(StageMode::Speaker);
        const auto three = people(2);
        // My screen comes before p2's in this list, yet the rows expect "p2:screen": a remote
        // share goes ahead of a local one whatever their order.
        const QList<StageSlot> shares{cam(u"me"_s, true), screen(u"me"_s, true), cam(u"p1"_s),
                                      cam(u"p2"_s), screen(u"p2"_s)};
        QTest::newRow("grid, nothing shared")
            << three << grid << QString() << QString() << QString() << false;
        QTest::newRow("remote share even in grid")
            << shares << grid << QString() << QString() << u"p2:screen"_s << false;
        QTest::newRow("my share when only mine")
            << QList<StageSlot>{cam(u"me"_s, true), screen(u"me"_s, true), cam(u"p1"_s)} << grid
            << QString() << QString() << u"me:screen"_s << false;
        QTest::newRow("a pinned camera beats a share")
            << shares << grid << u"p1:camera"_s << QString() << u"p1:camera"_s << false;
        QTest::newRow("a pin whose slot is gone is cleared")
            << shares << grid << u"p9:camera"_s << QString() << u"p2:screen"_s << true;
        // The speaker column holds a bare identity ("p2"), while pinned and focus hold slot keys
        // ("p2:camera").
        QTest::newRow("speaker view: the shown speaker")
            << three << speaker << QString() << u"p2"_s << u"p2:camera"_s << false;
        QTest::newRow("speaker view: nobody spoke yet, first remote")
            << three << speaker << QString() << QString() << u"p1:camera"_s << false;
        QTest::newRow("speaker view: shown speaker left")
            << three << speaker << QString() << u"p7"_s << u"p1:camera"_s << false;
        QTest::newRow("speaker view alone: no focus")
            << people(0) << speaker << QString() << QString() << QString() << false;
        QTest::newRow("speaker view: a share still wins")
            << shares << speaker << QString() << u"p1"_s << u"p2:screen"_s << false;
    }
    void focus()
    {
        QFETCH(QList<StageSlot>, slotList);
        QFETCH(int, mode);
        QFETCH(QString, pinned);
        QFETCH(QString, speaker);
        QFETCH(QString, focus);
        QFETCH(bool, pinGone);
        const StagePlan plan = planStage({slotList, StageMode(mode), pinned, speaker});
        QCOMPARE(plan.focus, focus);
        QCOMPARE(plan.pinGone, pinGone);
        if (!focus.isEmpty()) {
            // The strip holds all the others, screens first.
            QCOMPARE(plan.strip.size(), slotList.size() - 1);
            QVERIFY(!plan.strip.contains(focus));
            // Turns true at the first camera and stays so, which makes a later screen fail. With
            // p1's camera pinned in the shares list, the strip must give the screens of me and p2
            // before the two cameras left.
            bool cameraSeen = false;
            for (const auto &key : plan.strip) {
                const bool isScreen = key.endsWith(u":screen"_s);
                QVERIFY2(!(isScreen && cameraSeen), "a screen after a camera in the strip");
                cameraSeen = cameraSeen || !isScreen;
            }
        }
    }

    void galleryOrder_data()
    {
        QTest::addColumn<int>("remotes");
        QTest::addColumn<QStringList>("firstThree");
        // p5 spoke last, then p2; the rest never spoke.
        QTest::newRow("9 cameras keep the participants' order")
            << 8 << QStringList{u"me:camera"_s, u"p1:camera"_s, u"p2:camera"_s};
        QTest::newRow("12 cameras: latest speech first")
            << 11 << QStringList{u"p5:camera"_s, u"p2:camera"_s, u"me:camera"_s};
    }
    void galleryOrder()
    {
        QFETCH(int, remotes);
        QFETCH(QStringList, firstThree);
        auto slotList = people(remotes);
        // Both rows get the same speech times, so only the number of cameras decides whether they
        // count: 9 slots ignore them, 12 are sorted by them.
        slotList[5].lastSpokeAt = 2000;
        slotList[2].lastSpokeAt = 1000;
        const StagePlan plan = planStage({slotList, StageMode::Grid, {}, {}});
        QCOMPARE(plan.grid.mid(0, 3), firstThree);
        QCOMPARE(plan.grid.size(), remotes + 1);
        // Those who never spoke keep their order behind the speakers, so with 11 remotes p11 is
        // still last.
        if (remotes > 9)
            QCOMPARE(plan.grid.last(), slotKey(u"p%1"_s.arg(remotes), false));
    }

    void placesOfFocusSingleAndStrip()
    {
        const QSizeF stage(1200, 640);
        // Alone: one centred 16:9 tile, marked single (no pin button).
        const StagePlan alone = planStage({people(0), StageMode::Grid, {}, {}});
        QVERIFY(alone.single);
        const auto one = placeTiles(alone, stage);
        QCOMPARE(one.size(), 1);
        // The height binds: 640 * 16 / 9 = 1137.8 of width, which leaves 31.1 on either side.
        QCOMPARE(one.first().rect, QRectF((1200 - 640 * 16.0 / 9) / 2, 0, 640 * 16.0 / 9, 640));
        // A focus with a strip of 208 on the right, compact 16:9 tiles one under the other.
        StageInput in{people(3), StageMode::Grid, u"p1:camera"_s, {}};
        const auto tiles = placeTiles(planStage(in), stage);
        QCOMPARE(tiles.size(), 4);
        QCOMPARE(tiles.first().key, u"p1:camera"_s);
        // The focus takes what the strip and one gap leave, 1200 - 208 - 8 = 984, over the full
        // height. It isn't cut to 16:9 as gallery tiles are.
        QCOMPARE(tiles.first().rect, QRectF(0, 0, 1200 - 208 - 8, 640));
        for (int i = 1; i < 4; ++i) {
            QVERIFY(tiles.at(i).strip);
            // A strip tile is 208 * 9 / 16 = 117 high, so with the gap the tops fall at 0, 125 and
            // 250.
            QCOMPARE(tiles.at(i).rect, QRectF(1200 - 208, (i - 1) * (117 + 8), 208, 117));
        }
        // The gap counts between tiles and not after the last: 351 + 16 = 367.
        QCOMPARE(stripContentHeight(3), 3 * 117.0 + 2 * 8);
        // A focus alone fills the stage.
        in.slotList = {cam(u"me"_s, true), screen(u"me"_s, true)};
        in.pinned = u"me:screen"_s;
        const auto solo = placeTiles(planStage(in), stage);
        QCOMPARE(solo.size(), 2); // the camera goes to the strip
        // The pin set above stays in the input. With the screen as the only slot the strip is
        // empty, and no width is kept back for it.
        in.slotList = {screen(u"me"_s, true)};
        QCOMPARE(placeTiles(planStage(in), stage).first().rect, QRectF(QPointF(), stage));
    }

    // Two people talking in turn every half second: the shown speaker changes at most once
    // per 1.5 s, and a quiet moment keeps the last one.
    void speakerHold()
    {
        // The times are passed in as plain numbers, so the hold is tested without waiting on a
        // real clock.
        SpeakerChoice choice;
        QList<qint64> switches;
        qint64 t = 10'000;
        for (int i = 0; i < 12; ++i, t += 500) {
            choice.update({i % 2 ? u"bea"_s : u"ana"_s}, t);
            // Time passes in 50 ms steps until the next change of the list.
            for (qint64 s = t; s < t + 500; s += 50) {
                // update() passes in who is talking, and tick() returns true at the moment the
                // shown speaker changes, so the list collects the times of the switches.
                if (choice.tick(s))
                    switches << s;
            }
        }
        // Without this minimum, the check of the intervals below would pass with nothing to
        // compare. The loop covers 6 s.
        QVERIFY(switches.size() >= 3);
        QCOMPARE(switches.first(), 10'000); // the first one at once
        for (int i = 1; i < switches.size(); ++i)
            QVERIFY2(switches.at(i) - switches.at(i - 1) >= kSpeakerHoldMs,
                     qPrintable(QString::number(switches.at(i) - switches.at(i - 1))));
        const QString shown = choice.shown();
        choice.update({}, t);
        // An empty list leaves no switch due, so even a tick 5 s later changes nothing.
        QVERIFY(!choice.dueAt());
        QVERIFY(!choice.tick(t + 5000));
        QCOMPARE(choice.shown(), shown);
        // The shown speaker leading again cancels a pending switch.
        const QString other = shown == u"ana"_s ? u"bea"_s : u"ana"_s;
        choice.update({other}, t + 100);
        // No tick comes between the two updates, so the switch to the other person hasn't happened
        // when the shown one leads the list again. The tick at t + 10'000 is well past the hold
        // and would carry out a switch still pending.
        choice.update({shown, other}, t + 200);
        QVERIFY(!choice.tick(t + 10'000));
        QCOMPARE(choice.shown(), shown);
    }

    void qualityRows()
    {
        // Builds one report of statistics. The arguments are running totals, so two calls with
        // different totals stand for two moments of one call, and everything else stays the same.
        auto stats = [](quint64 sentF, quint64 sentH, quint64 recvBytes, quint32 decoded,
                        quint64 micBytes) {
            CallTrackStats cam;
            cam.trackSid = u"TR_cam"_s;
            cam.source = TrackSource::Camera;
            CallRtpStats f;
            f.outbound = true;
            f.kind = u"video"_s;
            f.rid = u"f"_s;
            f.bytes = sentF;
            f.framesPerSecond = 29.6;
            f.frameWidth = 1280;
            f.frameHeight = 720;
            f.qualityLimitationReason = u"bandwidth"_s;
            f.roundTripTime = 0.0424;
            // The lower layers are copies with a few fields changed, so h keeps f's frame rate,
            // and q keeps h's bytes and round trip.
            CallRtpStats h = f;
            h.rid = u"h"_s;
            h.bytes = sentH;
            h.frameWidth = 640;
            h.frameHeight = 360;
            h.qualityLimitationReason = u"none"_s;
            h.roundTripTime = 0.0611;
            CallRtpStats q = h;
            q.rid = u"q"_s;
            q.frameWidth = 0; // a layer that sends nothing is left out
            cam.streams = {f, h, q};
            CallTrackStats mic;
            mic.trackSid = u"TR_mic"_s;
            mic.source = TrackSource::Microphone;
            CallRtpStats a;
            a.outbound = true;
            a.kind = u"audio"_s;
            a.bytes = micBytes;
            mic.streams = {a};
            CallTrackStats remote;
            remote.participantIdentity = u"bea"_s;
            remote.trackSid = u"TR_bea"_s;
            remote.source = TrackSource::Camera;
            CallRtpStats in;
            in.kind = u"video"_s;
            in.bytes = recvBytes;
            in.framesDecoded = decoded;
            in.frameWidth = 640;
            in.frameHeight = 360;
            in.packetsReceived = 970;
            in.packetsLost = 30;
            in.jitter = 0.0123;
            in.codec = u"video/VP8"_s;
            remote.streams = {in};
            // A remote track with no frame size and no packets yet, from an identity that the name
            // lookup below doesn't know.
            CallTrackStats ghost = remote;
            ghost.participantIdentity = u"nadie"_s;
            ghost.streams.first().frameWidth = 0;
            ghost.streams.first().packetsReceived = 0;
            ghost.streams.first().packetsLost = 0;
            return QList<CallTrackStats>{cam, mic, remote, ghost};
        };
        // The sampler carries the totals from one call to the next, so both samples must go
        // through the same object, with times in milliseconds that go up.
        QualitySampler sampler;
        const auto names = [](const QString &id) {
            return id == u"bea"_s ? u"Bea Ruiz"_s : QString();
        };
        const QualitySample first = sampler.sample(stats(1000, 500, 2000, 100, 300), names, 1000);
        // The first sample has no rates.
        QCOMPARE(first.send.first().kbps.value_or(-1), 0);
        // value_or(-1) tells a rate of 0 from an absent one, which would read -1.
        QCOMPARE(first.recv.first().fps.value_or(-1), 0);
        // 2 s later: 250,000 bytes more on f = 1,000 kbps; 40 frames = 20 fps.
        const QualitySample s =
            sampler.sample(stats(251000, 75500, 127000, 140, 12300), names, 3000);
        // The higher of the two round trips, h's 0.0611 s, in whole milliseconds; f's would give
        // 42.
        QCOMPARE(s.rtt.value_or(-1), 61);
        // The layers f and h and the microphone. The microphone has no frame size either, but that
        // drops only video layers, as with q.
        QCOMPARE(s.send.size(), 3);
        const QualityRow &f = s.send.at(0);
        QCOMPARE(f.who, u"Tú"_s);
        QCOMPARE(f.what, u"Cámara (alta)"_s);
        QCOMPARE(f.res, u"1280×720"_s);
        // A sent layer's rate is the reported 29.6, rounded. The received 20 further down comes
        // from the decoded frames: (140 - 100) / 2 s.
        QCOMPARE(f.fps.value_or(-1), 30);
        QCOMPARE(f.kbps.value_or(-1), 1000);
        QCOMPARE(f.note, u"limitado por la red"_s);
        QCOMPARE(s.send.at(1).what, u"Cámara (media)"_s);
        // 75,000 bytes more in 2 s: 600,000 bits / 2 = 300 kbps. The microphone's 12,000 bytes
        // give 48 in the same way.
        QCOMPARE(s.send.at(1).kbps.value_or(-1), 300);
        QCOMPARE(s.send.at(1).note, QString());
        QCOMPARE(s.send.at(2).what, u"Micrófono"_s);
        QCOMPARE(s.send.at(2).kbps.value_or(-1), 48);
        QVERIFY(s.send.at(2).res.isEmpty());
        // Unlike a sent layer, a received video without a frame size keeps its row, with a dash
        // for the resolution.
        QCOMPARE(s.recv.size(), 2);
        const QualityRow &r = s.recv.first();
        QCOMPARE(r.who, u"Bea Ruiz"_s);
        QCOMPARE(r.what, u"Cámara"_s);
        QCOMPARE(r.res, u"640×360"_s);
        QCOMPARE(r.fps.value_or(-1), 20);
        QCOMPARE(r.kbps.value_or(-1), 500);
        // The lost packets are a share of those received plus those lost: 30 / (970 + 30) = 3 %.
        QCOMPARE(r.loss.value_or(-1), 3.0);
        QCOMPARE(r.jitter.value_or(-1), 12);
        QCOMPARE(r.note, u"VP8"_s);
        const QualityRow &g = s.recv.at(1);
        QCOMPARE(g.who, u"Participante"_s);
        QCOMPARE(g.res, u"—"_s);
        // With no packets at all, the loss is 0 and not the result of dividing by zero.
        QCOMPARE(g.loss.value_or(-1), 0.0);

        // The diagnostics: fields in order, two-space indentation, valid JSON.
        const QByteArray text = qualityDiagnostics(s, u"KORVI/test"_s);
        const auto doc = QJsonDocument::fromJson(text);
        QVERIFY(doc.isObject());
        QCOMPARE(doc.object().value(u"app"_s).toString(), u"KORVI"_s);
        QCOMPARE(doc.object().value(u"agente"_s).toString(), u"KORVI/test"_s);
        QCOMPARE(doc.object().value(u"rtt"_s).toInt(), 61);
        QCOMPARE(doc.object().value(u"recv"_s).toArray().size(), 2);
        // The order is checked in the raw text because QJsonObject keeps its keys sorted: the
        // parsed document would put "agente" before "app" whatever was written.
        QVERIFY(text.startsWith("{\n  \"app\": \"KORVI\",\n  \"agente\": "));
        QVERIFY(text.indexOf("\"send\"") < text.indexOf("\"recv\"") &&
                text.indexOf("\"recv\"") < text.indexOf("\"at\""));
        QVERIFY(text.contains("\n      \"who\": \"Tú\","));
    }
};

// Runs on a QCoreApplication, so the tests need no display. The .moc include after it is needed
// because a class with Q_OBJECT is defined in this .cpp.
QTEST_GUILESS_MAIN(TestCallStage)
#include "tst_callstage.moc"
