// Screen and window capture on an X11 display through xcb: MIT-SHM for the pixels where the
// server offers it (plain GetImage otherwise), Composite for windows, so a window covered by
// others is still captured whole, and RandR 1.5 monitors for the screens.
#include "screencapture.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace korvi::meetings {

namespace {

// xcb hands out replies allocated with malloc, so they are released with free and not delete.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> reply(T *r)
{
    return Reply<T>(r, &std::free);
}

// open() must succeed before anything else is called. sources() lists and photographs without
// touching the running capture; start() fixes one source, grab() then returns a picture per call,
// and stop() gives up what the capture held. Pixels are read in image() alone, which hides whether
// shared memory or a plain reply carried them.
class X11Capturer final : public ScreenCapturer
{
public:
    // The pixmap, the redirection and the shared segment are released through the connection, so
    // it is closed last.
    ~X11Capturer() override
    {
        stop();
        freeSegment();
        if (m_conn)
            xcb_disconnect(m_conn);
    }

    bool open()
    {
        int screenNum = 0;
        // A null name means the DISPLAY variable. The screen number comes from its suffix: ":0.1"
        // gives 1, and the loop below steps once to reach that screen.
        m_conn = xcb_connect(nullptr, &screenNum);
        if (!m_conn || xcb_connection_has_error(m_conn))
            return false;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
        for (int i = 0; i < screenNum && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return false;
        m_screen = it.data;
        // Pixels are taken as 32-bit BGRX words; other depths are not worth a converter.
        if (m_screen->root_depth != 24 && m_screen->root_depth != 32)
            return false;
        auto shm =
            reply(xcb_shm_query_version_reply(m_conn, xcb_shm_query_version(m_conn), nullptr));
        m_haveShm = shm != nullptr;
        const auto *comp = xcb_get_extension_data(m_conn, &xcb_composite_id);
        if (comp && comp->present) {
            auto v = reply(xcb_composite_query_version_reply(
                m_conn, xcb_composite_query_version(m_conn, 0, 2), nullptr));
            // Naming a window's pixmap, which grab() relies on, came with Composite 0.2.
            m_haveComposite = v && (v->major_version > 0 || v->minor_version >= 2);
        }
        const auto *randr = xcb_get_extension_data(m_conn, &xcb_randr_id);
        if (randr && randr->present) {
            auto v = reply(xcb_randr_query_version_reply(
                m_conn, xcb_randr_query_version(m_conn, 1, 5), nullptr));
            // The monitor list came with RandR 1.5. With less than that, screens() offers the
            // whole root as one screen.
            m_haveMonitors = v && (v->major_version > 1 || v->minor_version >= 5);
        }
        m_netClients = atom("_NET_CLIENT_LIST_STACKING");
        m_netName = atom("_NET_WM_NAME");
        m_utf8 = atom("UTF8_STRING");
        return true;
    }

    // Screens come first, then windows from the topmost down. An empty thumbnail size skips the
    // pictures, which are the costly part.
    QList<CaptureSource> sources(const QSize &thumbnail) override
    {
        QList<CaptureSource> out = screens();
        out += windows();
        if (!thumbnail.isEmpty()) {
            for (auto &s : out) {
                // A screen is cut out of the root at its own position, while a window is its own
                // drawable and is read from its corner at 0, 0.
                const QImage full = s.kind == CaptureSource::Kind::Screen
                                        ? image(m_screen->root, s.geometry)
                                        : image(static_cast<xcb_drawable_t>(s.id),
                                                QRect(QPoint(), s.geometry.size()));
                // A window that cannot be read, such as an unmapped one, stays in the list with a
                // null thumbnail.
                if (!full.isNull())
                    s.thumbnail =
                        full.scaled(thumbnail, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            }
        }
        return out;
    }

    // Takes a first picture as proof that the source can be captured. A window that is closed, or
    // unmapped from the beginning, has no picture to fall back on, so it is refused and everything
    // is undone.
    bool start(const CaptureSource &source) override
    {
        // Must come before m_source is replaced, because stop() uses the old id to end the old
        // window's redirection.
        stop();
        m_source = source;
        m_active = true;
        if (source.kind == CaptureSource::Kind::Window && m_haveComposite) {
            const auto w = static_cast<xcb_window_t>(source.id);
            // No error means the window now has off-screen storage of its own, while automatic
            // mode still lets the server draw it on the screen. If this fails, the flag stays
            // false and grab() reads the window directly.
            m_redirected = !xcb_request_check(
                m_conn,
                xcb_composite_redirect_window_checked(m_conn, w, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        }
        if (grab().isNull()) {
            stop();
            return false;
        }
        return true;
    }

    // A null picture means that nothing is being captured, that the source could not be read at
    // all, or that the window is gone. A window that merely cannot be read for now yields its last
    // picture.
    QImage grab() override
    {
        if (!m_active)
            return {};
        if (m_source.kind == CaptureSource::Kind::Screen)
            return image(m_screen->root, m_source.geometry);
        const auto w = static_cast<xcb_window_t>(m_source.id);
        // Asked for on every grab, as it answers two questions: whether the window still exists
        // and how large it is now.
        auto geo = reply(xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, w), nullptr));
        if (!geo)
            return {}; // the window was closed
        const QSize size(geo->width, geo->height);
        // A resized window gets new storage, and the old name keeps pointing at the old one. Going
        // from 320×240 to 640×480 therefore drops the old pixmap and names the new one.
        if (m_redirected && (size != m_pixmapSize || !m_pixmap)) {
            freePixmap();
            const xcb_pixmap_t p = xcb_generate_id(m_conn);
            // This fails while the window is not viewable. The id is stored only on success, so
            // m_pixmap is either 0 or a pixmap that has to be freed.
            if (!xcb_request_check(m_conn,
                                   xcb_composite_name_window_pixmap_checked(m_conn, w, p))) {
                m_pixmap = p;
                m_pixmapSize = size;
            }
        }
        const QRect area(QPoint(), size);
        if (m_pixmap) {
            QImage img = image(m_pixmap, area);
            if (!img.isNull())
                return m_last = img;
            freePixmap(); // unmapped meanwhile: named again once it is back
        }
        // Reached without redirection or without a usable pixmap. Parts of the window that others
        // cover are undefined in a picture taken this way.
        QImage img = image(w, area);
        if (!img.isNull())
            return m_last = img;
        // Minimised or on another desktop: the others keep its last picture until it is back.
        return m_last;
    }

    // Does no harm when nothing is running, which is why start() and the destructor can call it
    // unconditionally.
    void stop() override
    {
        freePixmap();
        // Otherwise a later capture that cannot read its window would hand out the previous
        // window's picture.
        m_last = QImage();
        if (m_redirected) {
            xcb_composite_unredirect_window(m_conn, static_cast<xcb_window_t>(m_source.id),
                                            XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            // No reply is awaited here, so without the flush the request could sit in the buffer
            // until something else is sent.
            xcb_flush(m_conn);
        }
        m_redirected = false;
        m_active = false;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        // The 1 asks for existing atoms only: a name that no client has used yet gives
        // XCB_ATOM_NONE instead of being created.
        auto r = reply(xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 1, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // Never returns an empty list: without usable monitors, the whole root stands in as a single
    // screen.
    QList<CaptureSource> screens()
    {
        QList<CaptureSource> out;
        const QRect whole(0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels);
        if (m_haveMonitors) {
            // The 1 asks for active monitors only.
            auto r = reply(xcb_randr_get_monitors_reply(
                m_conn, xcb_randr_get_monitors(m_conn, m_screen->root, 1), nullptr));
            if (r) {
                auto it = xcb_randr_get_monitors_monitors_iterator(r.get());
                for (; it.rem; xcb_randr_monitor_info_next(&it)) {
                    // Clipped because the server refuses to read an area that reaches beyond the
                    // root. On a root 2560 wide, a monitor 1920 wide at x 1280 is reduced to 1280.
                    const QRect g =
                        QRect(it.data->x, it.data->y, it.data->width, it.data->height) & whole;
                    if (g.isEmpty())
                        continue;
                    CaptureSource s;
                    // The position among the kept monitors, so skipped ones leave no gap. The
                    // title adds one: id 0 becomes "Pantalla 1".
                    s.id = static_cast<quint64>(out.size());
                    s.geometry = g;
                    out << s;
                }
            }
        }
        if (out.isEmpty()) {
            CaptureSource s;
            s.geometry = whole;
            out << s;
        }
        // Done in a second pass, since the wording depends on how many screens there are in the
        // end.
        for (auto &s : out)
            s.title = out.size() == 1 ? u"Pantalla completa"_s : u"Pantalla %1"_s.arg(s.id + 1);
        return out;
    }

    // Top-level windows, the topmost first: the window manager's stacking list where there is
    // one, the root's children otherwise.
    QList<xcb_window_t> topLevels()
    {
        QList<xcb_window_t> ids;
        if (m_netClients != XCB_ATOM_NONE) {
            auto r = reply(xcb_get_property_reply(
                m_conn,
                xcb_get_property(m_conn, 0, m_screen->root, m_netClients, XCB_ATOM_WINDOW, 0, 4096),
                nullptr));
            if (r && r->format == 32) {
                const auto *w = static_cast<const xcb_window_t *>(xcb_get_property_value(r.get()));
                const int n = xcb_get_property_value_length(r.get()) / 4;
                // The server's lists run from the bottom window to the top one, so prepending
                // turns A, B, C into C, B, A.
                for (int i = 0; i < n; ++i)
                    ids.prepend(w[i]);
            }
        }
        // This is the case on a display with no window manager, such as a bare Xvfb.
        if (ids.isEmpty()) {
            auto r = reply(
                xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_screen->root), nullptr));
            if (r) {
                const auto *w = xcb_query_tree_children(r.get());
                const int n = xcb_query_tree_children_length(r.get());
                for (int i = 0; i < n; ++i)
                    ids.prepend(w[i]);
            }
        }
        return ids;
    }

    QList<CaptureSource> windows()
    {
        const QList<xcb_window_t> ids = topLevels();
        // The cookies for the four questions about one window; entry i belongs to ids[i].
        struct Pending
        {
            xcb_get_window_attributes_cookie_t attrs;
            xcb_get_geometry_cookie_t geo;
            xcb_get_property_cookie_t netName;
            xcb_get_property_cookie_t name;
        };
        // Every question first, then the answers: one round trip for the lot.
        std::vector<Pending> pending;
        pending.reserve(static_cast<std::size_t>(ids.size()));
        for (const auto w : ids) {
            pending.push_back({xcb_get_window_attributes(m_conn, w), xcb_get_geometry(m_conn, w),
                               xcb_get_property(m_conn, 0, w, m_netName, m_utf8, 0, 1024),
                               xcb_get_property(m_conn, 0, w, XCB_ATOM_WM_NAME,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1024)});
        }
        QList<CaptureSource> out;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const auto &p = pending[static_cast<std::size_t>(i)];
            // All four replies are fetched before any check can skip the window, so none stays
            // behind in xcb's queue.
            auto attrs = reply(xcb_get_window_attributes_reply(m_conn, p.attrs, nullptr));
            auto geo = reply(xcb_get_geometry_reply(m_conn, p.geo, nullptr));
            auto netName = reply(xcb_get_property_reply(m_conn, p.netName, nullptr));
            auto name = reply(xcb_get_property_reply(m_conn, p.name, nullptr));
            // A window may close between the listing and the question, which leaves a reply
            // missing. Input-only windows have no pixels to share.
            if (!attrs || !geo || attrs->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                continue;
            CaptureSource s;
            s.kind = CaptureSource::Kind::Window;
            s.id = ids[i];
            s.geometry = QRect(geo->x, geo->y, geo->width, geo->height);
            // True only if the window and all its ancestors are mapped. Hidden windows are still
            // listed, with this flag, so that the choice is left to the caller.
            s.viewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            s.overrideRedirect = attrs->override_redirect;
            // The UTF-8 title is preferred, and the older WM_NAME is read as Latin-1 when that one
            // is missing or empty.
            if (netName && xcb_get_property_value_length(netName.get()) > 0) {
                s.title = QString::fromUtf8(
                    static_cast<const char *>(xcb_get_property_value(netName.get())),
                    xcb_get_property_value_length(netName.get()));
            } else if (name && xcb_get_property_value_length(name.get()) > 0) {
                s.title = QString::fromLatin1(
                    static_cast<const char *>(xcb_get_property_value(name.get())),
                    xcb_get_property_value_length(name.get()));
            }
            out << s;
        }
        return out;
    }

    // One picture of an area of a drawable, as BGRX words; null when the drawable is gone.
    QImage image(xcb_drawable_t drawable, const QRect &area)
    {
        if (area.isEmpty())
            return {};
        // Four bytes per pixel: 1280×720 needs 3,686,400. Converting the first factor makes the
        // whole product size_t, so a large area does not overflow an int.
        const auto bytes = static_cast<std::size_t>(area.width()) * area.height() * 4;
        // When the segment cannot be set up, this same call carries on with the plain request
        // below, so no picture is lost to the switch.
        if (m_haveShm && ensureSegment(bytes)) {
            auto r = reply(xcb_shm_get_image_reply(
                m_conn,
                xcb_shm_get_image(
                    m_conn, drawable, static_cast<int16_t>(area.x()),
                    static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                    static_cast<uint16_t>(area.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0),
                nullptr));
            if (!r)
                return {};
            // A copy: the segment is overwritten by the next picture.
            return QImage(static_cast<const uchar *>(m_segData), area.width(), area.height(),
                          area.width() * 4, QImage::Format_RGB32)
                .copy();
        }
        auto r = reply(xcb_get_image_reply(m_conn,
                                           xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                         drawable, static_cast<int16_t>(area.x()),
                                                         static_cast<int16_t>(area.y()),
                                                         static_cast<uint16_t>(area.width()),
                                                         static_cast<uint16_t>(area.height()), ~0u),
                                           nullptr));
        // QImage takes the length on trust, so a reply shorter than the area would be read past
        // its end.
        if (!r || static_cast<std::size_t>(xcb_get_image_data_length(r.get())) < bytes)
            return {};
        // The QImage only borrows the reply's memory, which is freed on return, so the copy is
        // what the caller gets.
        return QImage(xcb_get_image_data(r.get()), area.width(), area.height(), area.width() * 4,
                      QImage::Format_RGB32)
            .copy();
    }

    // The segment only grows: after a 1280×720 picture, a 320×240 one needs 307,200 bytes and
    // reuses it.
    bool ensureSegment(std::size_t bytes)
    {
        if (m_segData && m_segSize >= bytes)
            return true;
        freeSegment();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        // An assignment on purpose: it returns false and also turns shared memory off for the rest
        // of this capturer's life, so the attempt is not repeated for each picture.
        if (id < 0)
            return m_haveShm = false;
        void *data = shmat(id, nullptr, 0);
        const xcb_shm_seg_t seg = xcb_generate_id(m_conn);
        // Both sides have to attach, this process and the server. The checked request waits for
        // the server's answer, so a refusal is known before the segment is used.
        const bool attached =
            data != reinterpret_cast<void *>(-1) &&
            !xcb_request_check(m_conn,
                               xcb_shm_attach_checked(m_conn, seg, static_cast<uint32_t>(id), 0));
        // Marked for removal now: it goes away with the last of the two attachments.
        shmctl(id, IPC_RMID, nullptr);
        if (!attached) {
            if (data != reinterpret_cast<void *>(-1))
                shmdt(data);
            return m_haveShm = false; // a remote display: plain GetImage from now on
        }
        m_seg = seg;
        m_segData = data;
        m_segSize = bytes;
        return true;
    }

    // Detaches both sides, which lets the segment marked for removal disappear. Does nothing if
    // there is none.
    void freeSegment()
    {
        if (!m_segData)
            return;
        xcb_shm_detach(m_conn, m_seg);
        xcb_flush(m_conn);
        shmdt(m_segData);
        m_segData = nullptr;
        m_segSize = 0;
    }

    // Clearing the id and the size makes the next grab() of a redirected window name its pixmap
    // afresh.
    void freePixmap()
    {
        if (m_pixmap)
            xcb_free_pixmap(m_conn, m_pixmap);
        m_pixmap = 0;
        m_pixmapSize = {};
    }

    xcb_connection_t *m_conn = nullptr;
    xcb_screen_t *m_screen = nullptr;
    // Set by open() and withdrawn by ensureSegment() at the first failure.
    bool m_haveShm = false;
    bool m_haveComposite = false;
    bool m_haveMonitors = false;
    xcb_atom_t m_netClients = XCB_ATOM_NONE;
    xcb_atom_t m_netName = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;

    // The server's handle for the segment; m_segData is the same memory as mapped into this
    // process.
    xcb_shm_seg_t m_seg = 0;
    void *m_segData = nullptr;
    std::size_t m_segSize = 0;

    // Meaningful while m_active is set, and still needed by stop() to end the redirection.
    CaptureSource m_source;
    bool m_active = false;
    bool m_redirected = false;
    xcb_pixmap_t m_pixmap = 0;
    QSize m_pixmapSize;
    // The last picture read from the captured window, for the time it cannot be read. Screens do
    // not use it.
    QImage m_last;
};

} // namespace

// Returns null if there is no display to connect to or its depth is neither 24 nor 32. The
// destructor then closes whatever connection was opened.
std::unique_ptr<ScreenCapturer> createX11Capturer()
{
    auto c = std::make_unique<X11Capturer>();
    if (!c->open())
        return nullptr;
    return c;
}

} // namespace korvi::meetings
