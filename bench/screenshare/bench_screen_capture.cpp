// The cost of one shared frame on an X display of our own (Xvfb, 1920×1080): taking the
// picture through the capturer (MIT-SHM into a segment, then one copy out), and the reduction
// the motion mode adds, each beside a plain copy of a frame of that size measured in the same
// run; and what share of each mode's frame interval the work takes.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <cstdio>

#include "../../app/meetings/room/engine/tests/xvfbdisplay.h"
#include "screencapture.h"
#include "screenshare.h"

using namespace korvi::meetings;

namespace {

template <typename F> double perCallMs(int rounds, F &&f)
{
    f(); // warm
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i)
        f();
    return double(t.nsecsElapsed()) / 1e6 / rounds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        std::printf("skipped: Xvfb is missing\n");
        return 0;
    }
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    const QSize size(1920, 1080);
    testing::XvfbDisplay x;
    if (!x.start(size)) {
        std::printf("failed: Xvfb did not start\n");
        return 1;
    }
    x.paintRoot(testing::quadrants(size));
    auto capturer = ScreenCapturer::create();
    const auto sources = capturer ? capturer->sources({}) : QList<CaptureSource>{};
    if (sources.isEmpty() || !capturer->start(sources.first())) {
        std::printf("failed: no screen to capture\n");
        return 1;
    }
    const int rounds = 120;
    QImage frame(size, QImage::Format_RGB32);
    frame.fill(Qt::gray);
    QImage sink;
    const double copyMs = perCallMs(rounds, [&] { sink = frame.copy(); });
    const double grabMs = perCallMs(rounds, [&] { sink = capturer->grab(); });
    const QSize motion = shareFrameSize(size, shareModeSettings(ShareMode::Motion).box);
    const double scaleMs = perCallMs(rounds, [&] {
        sink = frame.scaled(motion, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    });
    const double detailBudget = 1000.0 / shareModeSettings(ShareMode::Detail).fps;
    const double motionBudget = 1000.0 / shareModeSettings(ShareMode::Motion).fps;

    std::printf("frame copy (baseline), 1920x1080:   %7.2f ms\n", copyMs);
    std::printf("screen grab, 1920x1080:             %7.2f ms  (%.2fx the copy)\n", grabMs,
                grabMs / copyMs);
    std::printf("motion reduction to %dx%d:        %7.2f ms  (%.2fx the copy)\n", motion.width(),
                motion.height(), scaleMs, scaleMs / copyMs);
    std::printf("detail mode: %.1f%% of its %.0f ms frame interval\n", 100 * grabMs / detailBudget,
                detailBudget);
    std::printf("motion mode: %.1f%% of its %.1f ms frame interval\n",
                100 * (grabMs + scaleMs) / motionBudget, motionBudget);
    return 0;
}
