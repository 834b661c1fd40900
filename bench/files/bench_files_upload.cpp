// Upload throughput of the app's upload path (reserve, store, confirm) for a 50 MB file,
// beside curl posting the same bytes to the same storage endpoint in the same run; and how
// much the process's peak resident memory grows while the app uploads.
#include "peoplefixture.h"
#include "uploads.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;

namespace {

// Anonymous resident memory: heap copies of the file show here; mapped file pages do not.
double anonRssMb()
{
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The label is 8 characters long, and the value after it is in kB: "RssAnon: 51200 kB" is
        // trimmed and split to 51200, which gives 50 MB. If no line matches, the function returns
        // 0.
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

} // namespace

// Exits with 0 when there is no backend and with 1 when the sign-in, the test file, the app's
// upload or curl's reservation fails. The throughput target is only printed and does not affect
// the exit code.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const auto env = testing::BackendEnv::load();
    if (!env) {
        std::puts("bench_files_upload: no backend (KORVI_TEST_ENV), skipped");
        return 0;
    }
    const QString mail = testing::BackendEnv::uniqueEmail(u"bench-upload"_s);
    const QString ana = env->createUser(mail, testing::kPassword, u"Ana Díaz"_s);
    const QString org = testing::createOrg(*env, ana, u"Banco de Subidas"_s);
    QTemporaryDir dir;
    testing::Client client(*env, dir.filePath(u"upload.json"_s));
    if (!testing::signIn(client, mail))
        return 1;
    // Taken from the app's own constant, so the file and the printed size follow it if it changes.
    const qint64 size = files::kMaxFileBytes;
    const QString path = dir.filePath(u"grande.bin"_s);
    {
        // The enclosing block destroys the QFile, which flushes and closes it before the upload
        // reads the path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk(1 << 20, 'x');
        // Writes in pieces of 1 MiB and shortens the last to fit: a size of 2.5 MiB would be
        // written as 1, 1 and 0.5.
        for (qint64 done = 0; done < size; done += chunk.size())
            f.write(chunk.constData(), qMin<qint64>(chunk.size(), size - done));
    }

    // Read after the sign-in and after the fill buffer is gone, so neither is counted as growth.
    const double rssBefore = anonRssMb();
    double rssPeak = rssBefore;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler,
                     [&] { rssPeak = qMax(rssPeak, anonRssMb()); });
    // The timer fires only while the event loop runs, which QCoro::waitFor sees to during the
    // upload. A peak that comes and goes between two samples is not seen.
    sampler.start(5);
    QElapsedTimer t;
    t.start();
    const auto out =
        QCoro::waitFor(files::uploadFile(&client.backend, org, files::LocalFile::fromPath(path),
                                         files::UploadTarget::space(u"org"_s)));
    const double appMs = double(t.nsecsElapsed()) / 1e6;
    sampler.stop();
    const double rssGrowth = rssPeak - rssBefore;
    if (!out.ok()) {
        std::printf("bench_files_upload: upload failed: %s\n", qPrintable(out.error.message));
        return 1;
    }

    // curl stores the same bytes under a reservation of its own.
    const auto reserved =
        QCoro::waitFor(client.backend
                           .rpc(u"reserve_file_upload"_s, {{u"p_org"_s, org},
                                                           {u"p_name"_s, u"curl.bin"_s},
                                                           {u"p_size"_s, double(size)},
                                                           {u"p_visibility"_s, u"org"_s}})
                           .exec());
    if (!reserved) {
        std::puts("bench_files_upload: reservation for curl failed");
        return 1;
    }
    const QString objectPath = reserved->toObject().value(u"path"_s).toString();
    // curl sends the signed-in user's own token, so its request is made as the same user as the
    // app's upload.
    const QString token = client.account.session().value(u"access_token"_s).toString();
    QProcess curl;
    // The reservation is already made, so curl's time covers starting the process and storing the
    // file, while the app's time also holds its reserve and confirm steps.
    t.restart();
    // Discarding the body and writing out only the code leaves just the HTTP status on standard
    // output. The empty Expect header stops curl from asking for a 100 Continue and pausing for it
    // before sending the body.
    curl.start(u"curl"_s,
               {u"-s"_s, u"-o"_s, u"/dev/null"_s, u"-w"_s, u"%{http_code}"_s, u"-X"_s, u"POST"_s,
                u"-H"_s, u"apikey: "_s + env->anonKey, u"-H"_s, u"Authorization: Bearer "_s + token,
                u"-H"_s, u"Content-Type: application/octet-stream"_s, u"-H"_s, u"Expect:"_s,
                u"--data-binary"_s, u"@"_s + path,
                env->apiUrl + u"/storage/v1/object/org-files/"_s + objectPath});
    // Allows five minutes, because the default of 30 s could cut off a slow upload.
    curl.waitForFinished(300000);
    const double curlMs = double(t.nsecsElapsed()) / 1e6;
    // Printed beside the time, so that a reader can tell a stored file from a refused request.
    const QByteArray status = curl.readAllStandardOutput();

    const double mb = double(size) / 1048576.0;
    std::printf("upload of one %.0f MB file to the local storage service:\n", mb);
    std::printf("  app upload path (reserve, store, confirm): %.0f ms, %.1f MB/s\n", appMs,
                mb / (appMs / 1000));
    std::printf("  curl, same endpoint (store only, HTTP %s): %.0f ms, %.1f MB/s\n",
                status.constData(), curlMs, mb / (curlMs / 1000));
    // Both sent the same number of bytes, so the throughput ratio is the inverse of the times: 500
    // ms for the app and 450 ms for curl give 0.90x.
    std::printf("  throughput ratio app / curl: %.2fx (target >= 0.9x)\n", curlMs / appMs);
    std::printf(
        "  peak anonymous memory growth during the app upload: %.1f MB for a %.0f MB file\n",
        rssGrowth, mb);
    return 0;
}
