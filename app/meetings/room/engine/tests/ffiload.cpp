// Loads the pinned native core behind our napi stub and performs real requests that need no
// network, so that a version bump that breaks loading or the message layout fails at once.
#include <cstdio>
#include <string>

#include "ffiruntime.h"

using korvi::meetings::FfiHandle;
using korvi::meetings::FfiRuntime;

namespace {

int failures = 0;

// The request carries the address of the pixels, not the pixels, so `rgba` must stay alive and
// unresized until the request has been answered. It must hold at least 320 * 180 * 4 = 230400
// bytes.
livekit::proto::FfiRequest captureRequest(std::uint64_t source, std::string &rgba)
{
    livekit::proto::FfiRequest req;
    auto *c = req.mutable_capture_video_frame();
    c->set_source_handle(source);
    c->set_timestamp_us(0);
    c->set_rotation(livekit::proto::VIDEO_ROTATION_0);
    auto *buf = c->mutable_buffer();
    buf->set_type(livekit::proto::RGBA);
    buf->set_width(320);
    buf->set_height(180);
    buf->set_data_ptr(reinterpret_cast<std::uintptr_t>(rgba.data()));
    // Bytes per row: four for each RGBA pixel, 1280 in all, with no padding.
    buf->set_stride(320 * 4);
    return req;
}

// Counts a failure and carries on, so one run reports every broken check it reaches.
void check(bool ok, const char *what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what);
    if (!ok)
        ++failures;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string dir = argc > 1 ? argv[1] : FfiRuntime::defaultLibDir();
    std::string error;
    FfiRuntime *rt = FfiRuntime::load(dir, &error);
    check(rt != nullptr, "the core loads behind the napi stub");
    // Nothing below can run without a runtime, so this failure ends the program early.
    if (!rt) {
        std::printf("  %s\n", error.c_str());
        return 1;
    }
    // The directory is not looked at again once a runtime exists.
    check(FfiRuntime::load(dir) == rt, "a second load returns the same runtime");

    livekit::proto::FfiRequest req;
    auto *src = req.mutable_new_video_source();
    src->set_type(livekit::proto::VIDEO_SOURCE_NATIVE);
    src->mutable_resolution()->set_width(320);
    src->mutable_resolution()->set_height(180);
    const auto res = rt->request(req);
    check(res && res->has_new_video_source(), "a video source is created");
    if (res && res->has_new_video_source()) {
        const auto &owned = res->new_video_source().source();
        check(owned.handle().id() != 0, "the source comes with an owned handle");
        check(owned.info().type() == livekit::proto::VIDEO_SOURCE_NATIVE,
              "the source reports its type");
        // Takes ownership for the span of the capture request.
        FfiHandle handle(owned.handle().id());
        // A frame pushed into the source goes through the core's own conversion path.
        std::string rgba(320 * 180 * 4, '\x7f');
        const auto capRes = rt->request(captureRequest(handle.id(), rgba));
        check(capRes && capRes->has_capture_video_frame(), "a frame is captured into the source");
        // Ownership is taken back so that the result of the drop can be checked; otherwise the
        // destructor would drop the same id again at the end of the block.
        const auto id = handle.release();
        check(rt->dropHandle(id), "the source handle is dropped");
        check(!rt->dropHandle(id), "a dropped handle is gone");
    }

    std::string rgba(320 * 180 * 4, '\0');
    // The buffer is valid and full-sized, which leaves the source handle as the one thing wrong
    // with this request.
    check(!rt->request(captureRequest(987654321, rgba)),
          "a request on an unknown handle is refused, not a crash");

    // Comes last because the runtime answers no request after it.
    rt->dispose();
    std::printf("%d check(s) failed\n", failures);
    // A non-zero exit status tells the test runner that something failed.
    return failures == 0 ? 0 : 1;
}
