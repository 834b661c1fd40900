// Build step: the app icons from the mark. Writes korvi-<size>.png for every size, korvi.ico
// and korvi.icns into the output folder.
//   korvi-makeicons <mark.svg> <output folder> <tile colour>
#include "iconset.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

using namespace korvi::shell::icons;
using namespace Qt::Literals::StringLiterals;

namespace {

// True only if the file opened and took the whole array; a short write counts as failure.
bool write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name is the first argument, so three real ones make four. Wrong usage exits with
    // 2, later failures with 1.
    if (args.size() != 4) {
        std::fputs("uso: korvi-makeicons <marca.svg> <carpeta> <color del fondo>\n", stderr);
        return 2;
    }
    const QDir out(args[2]);
    if (!out.mkpath(u"."_s))
        return 1;
    QList<Png> pngs;
    for (int size : kSizes) {
        const QImage image = render(args[1], size, QColor(args[3]));
        if (image.isNull()) {
            std::fprintf(stderr, "no se pudo dibujar %s\n", qPrintable(args[1]));
            return 1;
        }
        // Each size is encoded once, and the same bytes go to its own file and into both
        // containers.
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG") || !write(out.filePath(u"korvi-%1.png"_s.arg(size)), data))
            return 1;
        pngs.append({size, data});
    }
    // Runs after the loop because the containers need the full list. The 24-pixel picture ends up
    // only in the .ico, as icns() has no type for it.
    if (!write(out.filePath(u"korvi.ico"_s), ico(pngs)) ||
        !write(out.filePath(u"korvi.icns"_s), icns(pngs)))
        return 1;
    return 0;
}
