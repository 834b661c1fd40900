// What the screen-share picker offers and what the X11 capturer takes, on an Xvfb display of
// the test's own with windows painted in known colours.
#include <QStandardPaths>
#include <QTest>

#include "screencapture.h"
#include "screenshare.h"
#include "xvfbdisplay.h"

using namespace Qt::Literals::StringLiterals;
using namespace korvi::meetings;
using korvi::meetings::testing::quadrants;
using korvi::meetings::testing::XvfbDisplay;

// Makes the type usable as a QTest column and in QFETCH. The macro has to stand at global scope,
// hence the fully qualified name ahead of the unnamed namespace.
Q_DECLARE_METATYPE(korvi::meetings::CaptureSource)

namespace {

// A source that should pass the picker's rules as it stands: titled, large enough, and with the
// visibility and override-redirect flags at their defaults. Each table row then spoils one
// property, so a refusal has one cause.
CaptureSource window(quint64 id, const QString &title, QSize size = {800, 600})
{
    CaptureSource s;
    s.kind = CaptureSource::Kind::Window;
    s.id = id;
    s.title = title;
    s.geometry = QRect(QPoint(10, 10), size);
    return s;
}

// The titles in list order, both for looking one up and for printing what was really offered when
// a check fails.
QStringList titles(const QList<CaptureSource> &list)
{
    QStringList out;
    for (const auto &s : list)
        out << s.title;
    return out;
}

// Near enough for a picture that went through scaling.
bool near(QRgb a, QRgb b, int tolerance = 24)
{
    // Each channel is judged by itself and alpha is ignored. With the default of 24, a red of 230
    // accepts 206 to 254. The quadrant colours lie much further apart than that: red and yellow
    // differ by 200 in green, so one cannot pass for another.
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString hex(QRgb c)
{
    // Gives the #rrggbb form, so that a failed pixel check prints the colour it found.
    return QColor(c).name();
}

} // namespace

// The table-driven tests feed made-up values to the picker, session and frame-size rules. The
// capture tests paint windows on the shared display, read them back through a capturer and compare
// pixels at quadrant centres, away from edges that scaling blurs. They end by destroying their
// windows, because a leftover one would appear in later lists or cover the root.
class TestScreenCapture : public QObject
{
    Q_OBJECT

    std::unique_ptr<XvfbDisplay> m_x;
    // The size of the virtual screen, and therefore what the full-screen tests expect as geometry
    // and picture size.
    const QSize m_screen{1280, 720};

private slots:
    void initTestCase()
    {
        // Skipping in initTestCase skips the whole run, the table-driven tests included.
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
            QSKIP("Xvfb is missing (./dev setup installs it)");
        // This test's display is the session, whatever the machine runs.
        qunsetenv("WAYLAND_DISPLAY");
        // A Wayland session type counts against X11 capture even when DISPLAY is set, as the
        // x11Usable rows show, so a value inherited from the machine must not stay.
        qunsetenv("XDG_SESSION_TYPE");
        m_x = std::make_unique<XvfbDisplay>();
        // Also points DISPLAY at the new server, which is how capturers created later in this
        // process find it.
        QVERIFY(m_x->start(m_screen));
    }

    void pickRules_data()
    {
        QTest::addColumn<CaptureSource>("source");
        QTest::addColumn<bool>("offered");
        QTest::newRow("a titled window") << window(7, u"Informe trimestral"_s) << true;
        // 42 is the id that pickRules passes as our own window, so this row is refused for its id
        // and not for its title.
        QTest::newRow("our own window") << window(42, u"KORVI"_s) << false;
        auto hidden = window(8, u"Minimizada"_s);
        hidden.viewable = false;
        QTest::newRow("not shown") << hidden << false;
        auto menu = window(9, u"Menú"_s);
        menu.overrideRedirect = true;
        QTest::newRow("a menu or tooltip") << menu << false;
        // Two blanks rather than an empty string: a title of nothing but spaces has to count as no
        // title.
        QTest::newRow("untitled") << window(10, u"  "_s) << false;
        // Wide enough at 1280 but only 30 high, so one short side must be enough to refuse a
        // window. The 64×64 row below is the accepted counterpart.
        QTest::newRow("a dock-sized sliver") << window(11, u"Panel"_s, QSize(1280, 30)) << false;
        QTest::newRow("small but usable") << window(12, u"Calculadora"_s, QSize(64, 64)) << true;
    }
    void pickRules()
    {
        QFETCH(CaptureSource, source);
        QFETCH(bool, offered);
        // The kind is left at its default, which the comparison below expects to be Screen.
        CaptureSource screen;
        screen.title = u"Pantalla completa"_s;
        screen.geometry = QRect(0, 0, 1280, 720);
        // Screens always come first, whatever order the display reports.
        const auto picked = pickableSources({source, screen}, {42});
        QCOMPARE(picked.first().kind, CaptureSource::Kind::Screen);
        // The screen is in the result in either case, so an offered window makes two entries and a
        // refused one leaves a single entry.
        QCOMPARE(picked.size(), offered ? 2 : 1);
    }

    void x11Usable_data()
    {
        QTest::addColumn<QStringList>("vars");
        QTest::addColumn<bool>("usable");
        QTest::newRow("an X session")
            << QStringList{u"DISPLAY=:0"_s, u"XDG_SESSION_TYPE=x11"_s} << true;
        QTest::newRow("no display") << QStringList{u"XDG_SESSION_TYPE=x11"_s} << false;
        // Xwayland sets DISPLAY as well, so a DISPLAY alone must not be taken as proof of an X
        // session.
        QTest::newRow("Wayland with Xwayland")
            << QStringList{u"DISPLAY=:0"_s, u"WAYLAND_DISPLAY=wayland-0"_s} << false;
        QTest::newRow("Wayland session type")
            << QStringList{u"DISPLAY=:1"_s, u"XDG_SESSION_TYPE=wayland"_s} << false;
    }
    void x11Usable()
    {
        QFETCH(QStringList, vars);
        QFETCH(bool, usable);
        // Starts empty rather than from the system environment, so a row is judged by its own
        // variables and not by those of the machine.
        QProcessEnvironment env;
        for (const auto &v : vars)
            env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
        QCOMPARE(x11CaptureUsable(env), usable);
    }

    void frameSizes_data()
    {
        QTest::addColumn<QSize>("picture");
        // The share mode as a plain int, 0 for detail and 1 for motion, cast back to ShareMode in
        // the test.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QSize>("sent");
        QTest::newRow("detail keeps 1080p") << QSize(1920, 1080) << 0 << QSize(1920, 1080);
        QTest::newRow("detail reduces 4K") << QSize(3840, 2160) << 0 << QSize(1920, 1080);
        QTest::newRow("motion reduces 1080p") << QSize(1920, 1080) << 1 << QSize(1280, 720);
        // The height is the tighter limit: 720 / 2000 = 0.36, and 1000 × 0.36 gives a width of
        // 360.
        QTest::newRow("a tall window keeps its shape") << QSize(1000, 2000) << 1 << QSize(360, 720);
        // The picture already fits the box, and fitting must only ever shrink it.
        QTest::newRow("never enlarged") << QSize(640, 480) << 0 << QSize(640, 480);
    }
    void frameSizes()
    {
        QFETCH(QSize, picture);
        QFETCH(int, mode);
        QFETCH(QSize, sent);
        QCOMPARE(shareFrameSize(picture, shareModeSettings(ShareMode(mode)).box), sent);
    }

    // The two modes make opposite trades: detail keeps the resolution at a lower frame rate,
    // motion doubles the frames and lets the resolution go.
    void modes()
    {
        const auto detail = shareModeSettings(ShareMode::Detail);
        QCOMPARE(detail.fps, 15);
        QCOMPARE(detail.maxBitrate, 2'500'000u);
        QVERIFY(detail.maintainResolution);
        const auto motion = shareModeSettings(ShareMode::Motion);
        QCOMPARE(motion.fps, 30);
        QCOMPARE(motion.maxBitrate, 3'000'000u);
        QVERIFY(!motion.maintainResolution);
    }

    // The picker's list on a real display: the screen, the windows a person would pick with
    // their pictures, and none of our own, hidden or override-redirect ones.
    void listsScreensAndWindows()
    {
        const auto sheet =
            m_x->window(QRect(40, 40, 400, 300), u"Hoja de cálculo"_s, quadrants({400, 300}));
        const auto own =
            m_x->window(QRect(500, 40, 300, 200), u"KORVI Workspace"_s, quadrants({300, 200}));
        const auto hidden =
            m_x->window(QRect(60, 400, 300, 200), u"Oculta"_s, quadrants({300, 200}), false);
        const auto popup =
            m_x->window(QRect(700, 400, 200, 200), u"Menú"_s, quadrants({200, 200}), true, true);

        // Created after the windows, because the capturer looks up its atoms when it opens and
        // does not create those that are missing.
        auto capturer = ScreenCapturer::create();
        QVERIFY(capturer);
        // Only one window is handed over as our own. The hidden window and the popup have to drop
        // out by their own properties.
        const auto picked = pickableSources(capturer->sources(QSize(320, 180)), {own});
        QVERIFY2(titles(picked).contains(u"Hoja de cálculo"_s),
                 qPrintable(titles(picked).join(u", ")));
        QVERIFY(!titles(picked).contains(u"KORVI Workspace"_s));
        QVERIFY(!titles(picked).contains(u"Oculta"_s));
        QVERIFY(!titles(picked).contains(u"Menú"_s));
        QCOMPARE(picked.first().kind, CaptureSource::Kind::Screen);
        QCOMPARE(picked.first().geometry, QRect(QPoint(), m_screen));
        QVERIFY(!picked.first().thumbnail.isNull());

        // Found by id, since the title does not have to be unique but the window id is.
        const auto it = std::find_if(picked.begin(), picked.end(),
                                     [&](const CaptureSource &s) { return s.id == sheet; });
        QVERIFY(it != picked.end());
        QCOMPARE(it->geometry.size(), QSize(400, 300));
        // The thumbnail is the window's picture, fitted (400×300 into 320×180: 240×180).
        const QImage &t = it->thumbnail;
        QCOMPARE(t.size(), QSize(240, 180));
        // In a 240×180 thumbnail the quadrants meet at (120, 90), so (60, 45) is the centre of the
        // red one and (180, 135) that of the yellow one.
        QVERIFY2(near(t.pixel(60, 45), qRgb(230, 20, 20)), qPrintable(hex(t.pixel(60, 45))));
        QVERIFY2(near(t.pixel(180, 135), qRgb(240, 220, 20)), qPrintable(hex(t.pixel(180, 135))));

        for (auto w : {sheet, own, hidden, popup})
            m_x->destroy(w);
    }

    // A window covered by another one is captured whole, minimised it keeps its last picture,
    // and its end ends the capture.
    void capturesCoveredWindowUntilClosed()
    {
        const auto shared =
            m_x->window(QRect(100, 100, 320, 240), u"Presentación"_s, quadrants({320, 240}));
        // Covers x 80 to 480 and y 80 to 380, which encloses the shared window completely, and
        // lies on top because it is mapped later. Its purple is far from all four quadrant
        // colours, so a capture that took the cover instead would fail.
        const auto cover = m_x->window(QRect(80, 80, 400, 300), u"Encima"_s,
                                       {{QRect(0, 0, 400, 300), qRgb(128, 0, 128)}});
        auto capturer = ScreenCapturer::create();
        QVERIFY(capturer);
        CaptureSource s;
        s.kind = CaptureSource::Kind::Window;
        s.id = shared;
        // The geometry is filled in by hand, as a picker entry would have it; the capturer asks
        // the server for the window's current size on each grab.
        s.geometry = QRect(100, 100, 320, 240);
        QVERIFY(capturer->start(s));
        QImage img;
        // The composited picture is painted by the server once the window is redirected.
        QTRY_VERIFY_WITH_TIMEOUT(
            (img = capturer->grab(), near(img.pixel(80, 60), qRgb(230, 20, 20))), 10000);
        QCOMPARE(img.size(), QSize(320, 240));
        QCOMPARE(img.format(), QImage::Format_RGB32);
        QVERIFY2(near(img.pixel(240, 60), qRgb(20, 200, 40)), qPrintable(hex(img.pixel(240, 60))));
        QVERIFY2(near(img.pixel(80, 180), qRgb(20, 40, 230)), qPrintable(hex(img.pixel(80, 180))));
        QVERIFY2(near(img.pixel(240, 180), qRgb(240, 220, 20)),
                 qPrintable(hex(img.pixel(240, 180))));

        // Minimised, it keeps its last picture; closed, the capture ends.
        m_x->setMapped(shared, false);
        // Grabbed straight after the unmap with no retry: the very first picture must already be
        // the kept one.
        const QImage hidden = capturer->grab();
        QCOMPARE(hidden.size(), QSize(320, 240));
        QVERIFY(near(hidden.pixel(80, 60), qRgb(230, 20, 20)));
        m_x->setMapped(shared, true);
        // The comma expression grabs a fresh picture on each attempt and then judges it, for up to
        // ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(
            (img = capturer->grab(), near(img.pixel(240, 180), qRgb(240, 220, 20))), 10000);
        m_x->destroy(shared);
        // Null is the sign that the window is gone for good, as opposed to minimised, where a
        // picture still comes back.
        QVERIFY(capturer->grab().isNull());
        capturer->stop();
        m_x->destroy(cover);
    }

    // The whole screen, as the desktop shows it.
    void capturesScreen()
    {
        m_x->paintRoot(quadrants(m_screen));
        auto capturer = ScreenCapturer::create();
        QVERIFY(capturer);
        // An empty thumbnail size asks for the list alone and takes no pictures.
        const auto all = capturer->sources({});
        QVERIFY(!all.isEmpty());
        // The first entry is a screen, because the capturer lists screens ahead of windows.
        QVERIFY(capturer->start(all.first()));
        const QImage img = capturer->grab();
        QCOMPARE(img.size(), m_screen);
        QVERIFY2(near(img.pixel(320, 180), qRgb(230, 20, 20)),
                 qPrintable(hex(img.pixel(320, 180))));
        QVERIFY2(near(img.pixel(960, 540), qRgb(240, 220, 20)),
                 qPrintable(hex(img.pixel(960, 540))));
    }

    void noDisplayNoCapturer()
    {
        // Kept so that DISPLAY can be put back: the second create shows that the missing variable,
        // and nothing else, caused the refusal.
        const QByteArray display = qgetenv("DISPLAY");
        qunsetenv("DISPLAY");
        QVERIFY(!ScreenCapturer::create());
        qputenv("DISPLAY", display);
        QVERIFY(ScreenCapturer::create());
    }
};

// No GUI application is needed, so nothing wants a display before initTestCase has started one.
QTEST_GUILESS_MAIN(TestScreenCapture)
#include "tst_screencapture.moc"
