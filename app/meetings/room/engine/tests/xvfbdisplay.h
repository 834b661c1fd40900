/*
 * Starts an Xvfb process, learns its display number, connects to it over xcb and paints windows or
 * the root on request. start() has to succeed before any other method is used, since they rely on
 * the connection and screen it sets. Painting goes through a pixmap that becomes a window
 * background, so the server restores the picture without an event loop here. The methods that
 * change the display end with a round trip, so another client that asks afterwards sees the
 * result.
 */
#pragma once
// A virtual X display of the test's own, and windows on it painted with flat test patterns
// (a window's background, repainted by the server itself whenever it is exposed).

#include <QProcess>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>

#include <xcb/xcb.h>

#include <cstring>
#include <vector>

namespace korvi::meetings::testing {

// A filled rectangle in the coordinates of the window or root it is painted on. Bands are drawn in
// list order, so a later one covers an earlier one where they overlap.
struct PatternBand
{
    QRect area;
    QRgb colour;
};

// Owns both the server process and the connection to it, and ends both when destroyed.
class XvfbDisplay
{
public:
    // Starts Xvfb with one screen of `size`; DISPLAY points at it afterwards.
    bool start(const QSize &size)
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        // -displayfd: the server picks a free display and writes its number to our stdout.
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                                QStringLiteral("+extension"), QStringLiteral("Composite")});
        // Keeps the server's messages on stderr out of stdout, where only the display number is
        // expected.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        QByteArray out;
        // Up to 200 waits of 100 ms, about 20 seconds. The newline shows that the number is
        // complete; without that check, a 12 read in two pieces could be taken for display 1.
        for (int i = 0; i < 200 && !out.contains('\n'); ++i) {
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
            // A server that gave up will not write a number any more, so there is no point in
            // waiting out the loop.
            if (m_process.state() == QProcess::NotRunning)
                return false;
        }
        const QByteArray number = out.trimmed();
        if (number.isEmpty())
            return false;
        // Output of "99" and a newline becomes ":99".
        m_name = ":" + number;
        qputenv("DISPLAY", m_name);
        m_conn = xcb_connect(m_name.constData(), nullptr);
        if (!m_conn || xcb_connection_has_error(m_conn))
            return false;
        // The first root is the only one, since the server is started with screen 0 alone.
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        return true;
    }

    ~XvfbDisplay()
    {
        // The connection is closed while the server still runs. The server then gets five seconds
        // to end by itself before it is killed.
        if (m_conn)
            xcb_disconnect(m_conn);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    xcb_connection_t *connection() const { return m_conn; }
    xcb_window_t root() const { return m_screen->root; }

    // A top-level window with a title, painted with `bands`, mapped unless told otherwise.
    xcb_window_t window(const QRect &geometry, const QString &title,
                        const std::vector<PatternBand> &bands, bool map = true,
                        bool overrideRedirect = false)
    {
        const xcb_window_t w = xcb_generate_id(m_conn);
        // The values must follow the order of the mask bits, lowest first: the background pixmap,
        // then override-redirect.
        const uint32_t values[] = {pattern(geometry.size(), bands), overrideRedirect ? 1u : 0u};
        xcb_create_window(
            m_conn, XCB_COPY_FROM_PARENT, w, m_screen->root, static_cast<int16_t>(geometry.x()),
            static_cast<int16_t>(geometry.y()), static_cast<uint16_t>(geometry.width()),
            static_cast<uint16_t>(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            m_screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        if (!title.isEmpty()) {
            const QByteArray t = title.toUtf8();
            // The length is in bytes, not characters: "Menú" has four characters but five bytes in
            // UTF-8. The type matters too, because the capturer asks for this property as
            // UTF8_STRING.
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"),
                                atom("UTF8_STRING"), 8, static_cast<uint32_t>(t.size()),
                                t.constData());
        }
        if (map)
            xcb_map_window(m_conn, w);
        sync();
        return w;
    }

    // The desktop itself painted with `bands`.
    void paintRoot(const std::vector<PatternBand> &bands)
    {
        const QSize size(m_screen->width_in_pixels, m_screen->height_in_pixels);
        const uint32_t pm = pattern(size, bands);
        xcb_change_window_attributes(m_conn, m_screen->root, XCB_CW_BACK_PIXMAP, &pm);
        // A new background is not shown until the area is cleared. A width and height of 0 mean
        // everything from the given corner to the far edges.
        xcb_clear_area(m_conn, 0, m_screen->root, 0, 0, 0, 0);
        sync();
    }

    void setMapped(xcb_window_t w, bool mapped)
    {
        if (mapped)
            xcb_map_window(m_conn, w);
        else
            xcb_unmap_window(m_conn, w);
        sync();
    }

    void destroy(xcb_window_t w)
    {
        xcb_destroy_window(m_conn, w);
        sync();
    }

    // The server answers requests of a connection in order, so once this reply is in, everything
    // sent before it has been carried out. The reply's content is of no interest.
    void sync() { free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }

private:
    xcb_atom_t atom(const char *name)
    {
        // The 0 lets the server create the atom if nobody has yet, which is to be expected on a
        // bare display.
        auto *r = xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }

    // Paints the bands into a new pixmap and returns its id, ready for an attribute list. A pixmap
    // starts with undefined contents, so the bands should cover the whole size.
    uint32_t pattern(const QSize &size, const std::vector<PatternBand> &bands)
    {
        const xcb_pixmap_t pm = xcb_generate_id(m_conn);
        // Has the root's depth because a background pixmap must match the depth of its window, and
        // the windows here copy theirs from the root.
        xcb_create_pixmap(m_conn, m_screen->root_depth, pm, m_screen->root,
                          static_cast<uint16_t>(size.width()),
                          static_cast<uint16_t>(size.height()));
        const xcb_gcontext_t gc = xcb_generate_id(m_conn);
        xcb_create_gc(m_conn, gc, pm, 0, nullptr);
        for (const auto &b : bands) {
            // A TrueColor visual of depth 24: the pixel is the colour's 0xRRGGBB.
            const uint32_t pixel = b.colour & 0xffffff;
            xcb_change_gc(m_conn, gc, XCB_GC_FOREGROUND, &pixel);
            const xcb_rectangle_t r{
                static_cast<int16_t>(b.area.x()), static_cast<int16_t>(b.area.y()),
                static_cast<uint16_t>(b.area.width()), static_cast<uint16_t>(b.area.height())};
            xcb_poly_fill_rectangle(m_conn, pm, gc, 1, &r);
        }
        xcb_free_gc(m_conn, gc);
        return pm;
    }

    QProcess m_process;
    QByteArray m_name;
    xcb_connection_t *m_conn = nullptr;
    // Points into the connection's own setup data: it is not freed here and is valid only while
    // the connection is open.
    xcb_screen_t *m_screen = nullptr;
};

// Four quadrants of a w×h area: red, green, blue, yellow (left to right, top to bottom).
inline std::vector<PatternBand> quadrants(const QSize &s)
{
    // The right and bottom quadrants take what is left after halving, so odd sizes are covered
    // too: a width of 5 splits into 2 and 3.
    const int hw = s.width() / 2, hh = s.height() / 2;
    return {{QRect(0, 0, hw, hh), qRgb(230, 20, 20)},
            {QRect(hw, 0, s.width() - hw, hh), qRgb(20, 200, 40)},
            {QRect(0, hh, hw, s.height() - hh), qRgb(20, 40, 230)},
            {QRect(hw, hh, s.width() - hw, s.height() - hh), qRgb(240, 220, 20)}};
}

} // namespace korvi::meetings::testing
