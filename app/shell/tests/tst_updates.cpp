// Updates against a local HTTP update host: manifests and packages are made here, signed with
// Debian's minisign and a fresh key pair, and installed into throwaway bundle folders.
#include "bundleinstaller.h"
#include "manifest.h"
#include "minisign.h"
#include "shellservices.h"
#include "theme.h"
#include "uitesting.h"
#include "updateservice.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <signal.h>
#include <unistd.h>

// Statically linked QML modules have to be imported by name, or the engine cannot resolve `import
// Korvi.Ui` and `import Korvi.Shell` in noticeOnScreen.
Q_IMPORT_QML_PLUGIN(Korvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Korvi_ShellPlugin)

using namespace Qt::Literals::StringLiterals;
using namespace korvi::shell;
using korvi::shell::update::InstallStage;

namespace {

// Serves fixed bodies by path; `truncated` paths announce their full length and then hang
// up halfway.
class UpdateHost : public QObject
{
public:
    // What one path answers with. The body is always the full one; `truncated` changes only how
    // much of it is sent.
    struct Resource
    {
        QByteArray body;
        bool truncated = false;
    };

    // Listens on a free port chosen by the system, so URLs can be built only after construction.
    // Requests are answered on the test's own thread, which means a test must run the event loop,
    // through QTRY macros or QCoro::waitFor, for the host to reply.
    UpdateHost()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    QString base() const { return u"http://127.0.0.1:%1"_s.arg(m_server.serverPort()); }
    // A second put on the same path replaces the answer, which is how a test publishes a newer
    // manifest later on.
    void put(const QString &path, Resource r) { m_resources.insert(path, std::move(r)); }
    int requests(const QString &path) const { return m_requests.value(path); }

private:
    // Answers one request per connection and then closes it. The path alone selects the resource;
    // method and headers are ignored.
    void serve(QTcpSocket *socket)
    {
        // The request head may arrive in pieces. The lambda shares ownership of the buffer, so it
        // lives as long as the connection does.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n"))
                return;
            // A request line such as `GET /updates/latest.json HTTP/1.1` splits into three parts,
            // and part 1 is the path.
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
            // Counted before the lookup, so requests that end in 404 count as well;
            // unreachableHostIsCheckedEveryIntervalQuietly relies on that.
            m_requests[path] += 1;
            const auto it = m_resources.constFind(path);
            if (it == m_resources.constEnd()) {
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                              "Connection: close\r\n\r\n");
            } else {
                const QByteArray &body = it->body;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              "Connection: close\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n");
                // Content-Length above still states the full size. A truncated body of 1000 bytes
                // announces 1000 and sends 500, so the client sees the connection end too early.
                socket->write(it->truncated ? body.left(body.size() / 2) : body);
            }
            // Closes only after the queued bytes have been written, so a complete body is not cut
            // short.
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    QHash<QString, Resource> m_resources;
    QHash<QString, int> m_requests;
};

// Runs a program to its end and returns stdout and stderr together, so that a failure message can
// be shown whole. A program that crashes gives exit code -1, which the callers' checks for a
// non-zero code catch.
QByteArray run(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAll();
}

// Holds the paths of the two key files, not their contents: minisign takes the secret key by path.
struct KeyPair
{
    QString pub, sec;
    // Encodes the whole file, comment line included, because the configuration takes the key in
    // that form. sign() encodes signature files the same way.
    QString publicKeyText() const
    {
        QFile f(pub);
        f.open(QIODevice::ReadOnly);
        return QString::fromLatin1(f.readAll().toBase64()); // the encoded public-key file
    }
};

// Globals because a Qt message handler is a plain function and cannot carry the test object.
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;
void captureWarnings(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    // Keeps only the updater's own warnings. The prefix stops before the accented letter, and
    // every message still goes on to the previous handler, so the test log stays complete.
    if (type == QtWarningMsg && msg.startsWith(u"Actualizaci"_s))
        g_warnings.append(msg);
    g_previousHandler(type, ctx, msg);
}

} // namespace

// Each test publishes a package and a manifest on a local host, lets an UpdateService check them,
// and then looks at the bundle folder to see which version really runs. initTestCase makes the
// keys once; init gives every test and every data row a fresh folder, host and bundle at version
// 1.4.2.
class TestUpdates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void versionOrder_data();
    void versionOrder();
    void onlyABundleUpdatesItself();
    void newerVersionIsDownloadedVerifiedAndHeld_data();
    void newerVersionIsDownloadedVerifiedAndHeld();
    void refusedOffersLeaveOnlyALogLine_data();
    void refusedOffersLeaveOnlyALogLine();
    void unreachableHostIsCheckedEveryIntervalQuietly();
    void releaseToolOutputIsAccepted();
    void installOnCloseAndTheNextStartRunsIt();
    void restartInstallsThenRelaunches();
    void failedInstallFromTheNoticeCanBeRetried();
    void noticeOnScreen();
    void interruptedInstallLeavesTheOldRunnable_data();
    void interruptedInstallLeavesTheOldRunnable();

private:
    KeyPair makeKeys(const QString &name);
    // A bundle folder `korvi-workspace` under `parent` whose program prints its version.
    QString makeBundle(const QString &parent, const QString &version,
                       const QString &markerVersion = {});
    QString makePackage(const QString &version, const QString &markerVersion = {});
    QString sign(const QString &file, const KeyPair &keys, bool legacy = false);
    QByteArray manifest(const QString &version, const QString &url, const QString &signature,
                        const QString &platform = u"linux-x86_64"_s);
    UpdateConfig config() const;
    std::unique_ptr<UpdateService> service(UpdateConfig cfg);
    static QByteArray readAll(const QString &path);

    QTemporaryDir m_tmp;
    QString m_minisign;
    // Both are valid pairs, but config() names only m_keys; m_otherKeys signs packages that must
    // be refused.
    KeyPair m_keys, m_otherKeys;
    std::unique_ptr<UpdateHost> m_host;
    QString m_root; // the installed bundle
    QString m_work;
    // Numbers the working folders, so that no test finds files of an earlier one.
    int m_round = 0;
    // Filled by the onWindowClose hook. Its size tells whether an install on close is armed, and
    // calling an entry plays the closing window. The tests call an entry only while the service
    // that registered it is alive.
    std::vector<std::function<void()>> m_closeHandlers;
    QStringList m_relaunched;
    // What the relaunch hook answers; false plays a program that could not be started.
    bool m_relaunchWorks = true;
};

void TestUpdates::initTestCase()
{
    m_minisign = QStandardPaths::findExecutable(u"minisign"_s);
    // A missing minisign fails the run instead of skipping it, since no offer can be signed
    // without it.
    QVERIFY2(!m_minisign.isEmpty(), "minisign is needed to sign test packages (./dev setup)");
    QVERIFY(m_tmp.isValid());
    m_keys = makeKeys(u"release"_s);
    m_otherKeys = makeKeys(u"other"_s);
    g_previousHandler = qInstallMessageHandler(captureWarnings);
}

// QTest calls this before each data row too, not only before each test function. The new host has
// its own port and request counts starting at zero, and the hook records are emptied, so the exact
// counts in the tests hold.
void TestUpdates::init()
{
    ++m_round;
    m_work = m_tmp.filePath(u"round%1"_s.arg(m_round));
    QVERIFY(QDir().mkpath(m_work + u"/apps"_s));
    m_root = makeBundle(m_work + u"/apps"_s, u"1.4.2"_s);
    m_host = std::make_unique<UpdateHost>();
    m_closeHandlers.clear();
    m_relaunched.clear();
    m_relaunchWorks = true;
    g_warnings.clear();
}

// -W makes a key without a password, so later signing never stops to ask for one. Failures end the
// run with qFatal because QVERIFY cannot be used in a function that returns a value.
KeyPair TestUpdates::makeKeys(const QString &name)
{
    KeyPair k{m_tmp.filePath(name + u".pub"_s), m_tmp.filePath(name + u".key"_s)};
    int code = 0;
    const QByteArray out =
        run(m_minisign, {u"-G"_s, u"-W"_s, u"-p"_s, k.pub, u"-s"_s, k.sec}, &code);
    if (code != 0)
        qFatal("minisign -G failed: %s", out.constData());
    return k;
}

// The program is a shell script that echoes its version, so running it shows which tree is in
// place. `markerVersion` lets the marker file disagree with the program, for a package whose
// content is not what the manifest offers; left empty, both agree.
QString TestUpdates::makeBundle(const QString &parent, const QString &version,
                                const QString &markerVersion)
{
    const QString root = parent + u"/korvi-workspace"_s;
    QDir().mkpath(root + u"/bin"_s);
    QDir().mkpath(root + u"/lib"_s);
    QFile exe(root + u"/bin/korvi-workspace"_s);
    exe.open(QIODevice::WriteOnly);
    exe.write("#!/bin/sh\necho " + version.toLatin1() + "\n");
    exe.close();
    // Without the execute bit, run() could not start the script, nor could the installed copy be
    // started after unpacking.
    exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile marker(root + u"/korvi-bundle.json"_s);
    marker.open(QIODevice::WriteOnly);
    marker.write(
        QJsonDocument(QJsonObject{{u"version"_s, markerVersion.isEmpty() ? version : markerVersion},
                                  {u"platform"_s, u"linux-x86_64"_s}})
            .toJson());
    // Some bulk, so that a package spans many reads and network chunks.
    QFile blob(root + u"/lib/libbulk.so"_s);
    blob.open(QIODevice::WriteOnly);
    QByteArray chunk(1 << 20, '\0');
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < chunk.size(); j += 4096)
            chunk[j] = char(i + j);
        blob.write(chunk);
    }
    return root;
}

// Version and marker version are both part of the folder name, so two packages made in one test do
// not overwrite each other. tar works from inside that folder, which puts `korvi-workspace` at the
// top of the archive.
QString TestUpdates::makePackage(const QString &version, const QString &markerVersion)
{
    const QString dir = m_work + u"/pkg-"_s + version + markerVersion;
    makeBundle(dir, version, markerVersion);
    const QString archive = u"%1/korvi-workspace-%2-linux-x86_64.tar.gz"_s.arg(dir, version);
    int code = 0;
    run(u"tar"_s, {u"-czf"_s, archive, u"-C"_s, dir, u"korvi-workspace"_s}, &code);
    if (code != 0)
        qFatal("tar failed");
    return archive;
}

// Returns the whole signature file in base64, the form the manifest carries. The trusted comment
// is fixed because the `comment` case of refusedOffersLeaveOnlyALogLine searches for that exact
// text. `legacy` asks minisign for a signature over the file itself rather than over its hash.
QString TestUpdates::sign(const QString &file, const KeyPair &keys, bool legacy)
{
    const QString sig = file + (legacy ? u".legacy.minisig"_s : u".minisig"_s);
    QStringList args{u"-S"_s, u"-s"_s, keys.sec,
                     u"-m"_s, file,    u"-x"_s,
                     sig,     u"-t"_s, u"korvi-workspace release"_s};
    if (legacy)
        args << u"-l"_s;
    int code = 0;
    const QByteArray out = run(m_minisign, args, &code);
    if (code != 0)
        qFatal("minisign -S failed: %s", out.constData());
    return QString::fromLatin1(readAll(sig).toBase64());
}

QByteArray TestUpdates::readAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Describes a single platform. Passing another name than the one in config() gives a well-formed
// manifest that has nothing for this machine.
QByteArray TestUpdates::manifest(const QString &version, const QString &url,
                                 const QString &signature, const QString &platform)
{
    const QJsonObject entry{{u"url"_s, url}, {u"signature"_s, signature}};
    return QJsonDocument(QJsonObject{{u"version"_s, version},
                                     {u"notes"_s, u"Mejoras"_s},
                                     {u"pub_date"_s, u"2026-12-20T10:00:00Z"_s},
                                     {u"platforms"_s, QJsonObject{{platform, entry}}}})
        .toJson();
}

// Built anew on each call because the host's port and the bundle folder change with every round.
// Tests alter their own copy. The current version equals the one init() installs, and the package
// bound is 64 << 20 bytes, or 64 MiB.
UpdateConfig TestUpdates::config() const
{
    UpdateConfig c;
    c.manifestUrl = QUrl(m_host->base() + u"/updates/latest.json"_s);
    c.publicKey = m_keys.publicKeyText();
    c.currentVersion = u"1.4.2"_s;
    c.platform = u"linux-x86_64"_s;
    c.bundleRoot = m_root;
    c.downloadDir = m_work + u"/data/updates"_s;
    c.maxPackageBytes = 64 << 20;
    c.timeoutMs = 20000;
    return c;
}

// Replaces the two effects a test must not have, hooking the real window and starting a program,
// with records in this object. Download, signature check and install stay real.
std::unique_ptr<UpdateService> TestUpdates::service(UpdateConfig cfg)
{
    UpdateService::Hooks hooks;
    hooks.onWindowClose = [this](std::function<void()> h) { m_closeHandlers.push_back(h); };
    hooks.relaunch = [this](const QString &program) {
        m_relaunched.append(program);
        return m_relaunchWorks;
    };
    return std::make_unique<UpdateService>(std::move(cfg), std::move(hooks));
}

// Expected results are -1, 0 and 1 as from a three-way comparison. Numbers compare by value, so
// 1.10.0 is above 1.9.9, and text that does not have three plain parts gives no result at all.
void TestUpdates::versionOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // 2: not comparable
    QTest::newRow("equal") << u"1.4.2"_s << u"1.4.2"_s << 0;
    QTest::newRow("patch") << u"1.4.3"_s << u"1.4.2"_s << 1;
    QTest::newRow("numeric, not text") << u"1.10.0"_s << u"1.9.9"_s << 1;
    QTest::newRow("major wins") << u"2.0.0"_s << u"1.99.99"_s << 1;
    QTest::newRow("older") << u"1.4.1"_s << u"1.4.2"_s << -1;
    QTest::newRow("leading v") << u"v1.5.0"_s << u"1.4.2"_s << 1;
    QTest::newRow("pre-release below release") << u"1.5.0-beta.2"_s << u"1.5.0"_s << -1;
    QTest::newRow("pre-release numeric parts") << u"1.5.0-beta.10"_s << u"1.5.0-beta.2"_s << 1;
    QTest::newRow("build metadata ignored") << u"1.4.2+abc"_s << u"1.4.2"_s << 0;
    QTest::newRow("two parts") << u"1.5"_s << u"1.4.2"_s << 2;
    QTest::newRow("text") << u"latest"_s << u"1.4.2"_s << 2;
    QTest::newRow("leading zero") << u"1.04.2"_s << u"1.4.2"_s << 2;
}

void TestUpdates::versionOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const auto got = update::compareVersions(a, b);
    // 2 stands for an empty optional, since the column holds an int. An unreadable version must
    // not count as older or equal, which would turn a bad manifest into a decision.
    if (order == 2) {
        QVERIFY(!got);
        return;
    }
    QVERIFY(got);
    QCOMPARE(*got, order);
    // Swapping the arguments must flip the sign: 1 for (1.4.3, 1.4.2) means -1 for (1.4.2, 1.4.3),
    // and equal versions stay 0.
    QCOMPARE(*update::compareVersions(b, a), -order);
}

// bundleRootOf is given the folder of the program and answers only when that folder is `bin` and
// the marker lies beside it. `lib` has the same marker above it and is still refused, and a
// trailing slash makes no difference.
void TestUpdates::onlyABundleUpdatesItself()
{
    QCOMPARE(update::bundleRootOf(m_root + u"/bin"_s), m_root);
    QCOMPARE(update::bundleRootOf(m_root + u"/bin/"_s), m_root);
    QCOMPARE(update::bundleRootOf(m_root + u"/lib"_s), QString());
    QVERIFY(QDir().mkpath(m_work + u"/build/app"_s)); // a build tree
    QCOMPARE(update::bundleRootOf(m_work + u"/build/app"_s), QString());
    QVERIFY(QDir().mkpath(m_work + u"/usr/bin"_s)); // a system install: no marker
    QCOMPARE(update::bundleRootOf(m_work + u"/usr/bin"_s), QString());

    // Without a bundle or without a key nothing is ever fetched.
    for (int which = 0; which < 2; ++which) {
        // Round 0 clears the bundle folder and round 1 the public key, leaving the rest of the
        // configuration valid, so each one alone has to switch updating off.
        UpdateConfig cfg = config();
        (which == 0 ? cfg.bundleRoot : cfg.publicKey).clear();
        auto updates = service(cfg);
        QVERIFY(!updates->enabled());
        updates->start();
        QVERIFY(!updates->checking()); // a check would be under way at once
    }
}

void TestUpdates::newerVersionIsDownloadedVerifiedAndHeld_data()
{
    QTest::addColumn<bool>("legacy");
    QTest::newRow("pre-hashed signature") << false;
    QTest::newRow("legacy signature") << true;
}

// Follows a good offer up to the point where it is held: found, downloaded, verified, stored, but
// not installed. Both signature formats must go through with the same key.
void TestUpdates::newerVersionIsDownloadedVerifiedAndHeld()
{
    QFETCH(bool, legacy);
    const QString pkg = makePackage(u"1.4.3"_s);
    m_host->put(u"/pkg.tar.gz"_s, {readAll(pkg)});
    m_host->put(u"/updates/latest.json"_s, {manifest(u"1.4.3"_s, m_host->base() + u"/pkg.tar.gz"_s,
                                                     sign(pkg, m_keys, legacy))});
    auto updates = service(config());
    QSignalSpy changed(updates.get(), &UpdateService::stateChanged);
    updates->start();
    // start() only sets the check going; the polling runs the event loop that carries the download
    // and the host's replies.
    QTRY_VERIFY_WITH_TIMEOUT(updates->ready(), 30000);
    QCOMPARE(updates->version(), u"1.4.3"_s);
    QVERIFY(!updates->checking());
    QVERIFY(!changed.isEmpty());
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(u'\n')));
    QCOMPARE(m_closeHandlers.size(), size_t(1)); // install on close is armed

    // The package waits in the private folder, readable by this user only.
    const QDir downloads(config().downloadDir);
    const QStringList files = downloads.entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // Compares the bytes, so the held file is exactly the package that was signed.
    QCOMPARE(readAll(downloads.filePath(files[0])), readAll(pkg));
    // In QFileDevice::Permissions, 0x0070 covers the group bits and 0x0007 those of others, so the
    // mask must leave nothing. The folder is tested as well as the file.
    QCOMPARE(QFileInfo(downloads.path()).permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(downloads.filePath(files[0])).permissions() & 0x0077,
             QFileDevice::Permissions());
    // Nothing installed yet.
    QCOMPARE(run(m_root + u"/bin/korvi-workspace"_s, {}).trimmed(), QByteArray("1.4.2"));

    // Once an update is held no further check runs in this run.
    QCoro::waitFor(updates->checkNow());
    // The single request is the one from start(); checkNow() returned without asking the host.
    QCOMPARE(m_host->requests(u"/updates/latest.json"_s), 1);
}

// `kind` picks what is spoiled in an otherwise good offer, and `why` is the part of the Spanish
// warning that names the reason, so a package refused on the wrong grounds fails the test.
void TestUpdates::refusedOffersLeaveOnlyALogLine_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why"); // empty: no warning at all
    QTest::newRow("current version") << u"current"_s << QString();
    QTest::newRow("signed with another key") << u"wrong-key"_s << u"otra clave"_s;
    QTest::newRow("tampered package") << u"tampered"_s << u"firma del paquete"_s;
    QTest::newRow("tampered trusted comment") << u"comment"_s << u"comentario de confianza"_s;
    QTest::newRow("truncated download") << u"truncated"_s << u""_s;
    QTest::newRow("no entry for this platform") << u"platform"_s << u"plataforma"_s;
    QTest::newRow("downgrade") << u"downgrade"_s << u"versión anterior"_s;
    QTest::newRow("larger than the bound") << u"oversize"_s << u"tamaño máximo"_s;
    QTest::newRow("unreadable manifest") << u"garbage"_s << u"JSON"_s;
    QTest::newRow("no manifest") << u"missing"_s << u"404"_s;
    QTest::newRow("host unreachable") << u"unreachable"_s << u""_s;
}

// Builds a complete valid offer and then spoils one thing according to `kind`, so that each check
// in the service is tried with the others satisfied. Whatever the reason, the bundle still runs
// 1.4.2, no package file remains and no install is armed.
void TestUpdates::refusedOffersLeaveOnlyALogLine()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    // Only two kinds depend on the version: equal to the installed 1.4.2, or below it. The others
    // offer 1.4.3, so the version itself is no reason to refuse them.
    const QString version = kind == u"current"_s     ? u"1.4.2"_s
                            : kind == u"downgrade"_s ? u"1.4.1"_s
                                                     : u"1.4.3"_s;
    const QString pkg = makePackage(version);
    QString signature = sign(pkg, kind == u"wrong-key"_s ? m_otherKeys : m_keys);
    QByteArray body = readAll(pkg);
    // Flips one bit after signing. The length stays the same, so the size gives nothing away and
    // only the signature check can notice.
    if (kind == u"tampered"_s)
        body[body.size() / 2] = char(body[body.size() / 2] ^ 0x01);
    // Alters the comment inside the signature file and leaves the signature of the package intact.
    // It is caught only if the second signature, which covers the trusted comment, is checked too.
    if (kind == u"comment"_s) {
        QByteArray text = QByteArray::fromBase64(signature.toLatin1());
        text.replace("trusted comment: korvi-workspace release",
                     "trusted comment: korvi-workspace 9.9.9");
        signature = QString::fromLatin1(text.toBase64());
    }
    m_host->put(u"/pkg.tar.gz"_s, {body, kind == u"truncated"_s});
    QByteArray doc = manifest(version, m_host->base() + u"/pkg.tar.gz"_s, signature,
                              kind == u"platform"_s ? u"darwin-aarch64"_s : u"linux-x86_64"_s);
    if (kind == u"garbage"_s)
        doc = "<html>not a manifest</html>";
    if (kind != u"missing"_s)
        m_host->put(u"/updates/latest.json"_s, {doc});

    UpdateConfig cfg = config();
    // A quarter of the real size, so the package exceeds the bound although its signature is good.
    if (kind == u"oversize"_s)
        cfg.maxPackageBytes = body.size() / 4;
    if (kind == u"unreachable"_s) {
        // Listening first yields a port that was free. The server is destroyed at the end of this
        // block, so nothing answers there when the check runs.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        cfg.manifestUrl =
            QUrl(u"http://127.0.0.1:%1/updates/latest.json"_s.arg(closed.serverPort()));
    }
    auto updates = service(cfg);
    // Returns when the check has ended, so the assertions below need no polling.
    QCoro::waitFor(updates->checkNow());

    QVERIFY(!updates->ready());
    QVERIFY(!updates->checking());
    // An empty list means closing the window would install nothing.
    QVERIFY(m_closeHandlers.empty());
    QCOMPARE(run(m_root + u"/bin/korvi-workspace"_s, {}).trimmed(), QByteArray("1.4.2"));
    // A refused package is not kept.
    QCOMPARE(QDir(cfg.downloadDir).entryList(QDir::Files), QStringList());
    // Being up to date is the normal outcome, not a refusal: no warning is logged, and the package
    // is never requested because the manifest alone settles it.
    if (kind == u"current"_s) {
        QCOMPARE(g_warnings, QStringList());
        QCOMPARE(m_host->requests(u"/pkg.tar.gz"_s), 0);
        return;
    }
    // Exactly one line per failed check, even where several steps could have complained.
    QCOMPARE(g_warnings.size(), 1);
    QVERIFY2(g_warnings[0].startsWith(u"Actualización: no se pudo comprobar"_s),
             qPrintable(g_warnings[0]));
    QVERIFY2(g_warnings[0].contains(why), qPrintable(g_warnings[0]));

    // The next interval checks again.
    g_warnings.clear();
    QCoro::waitFor(updates->checkNow());
    QVERIFY(!updates->ready());
    // A refusal is not remembered: the same offer is examined and logged again, unlike a held
    // update, after which checks stop.
    QCOMPARE(g_warnings.size(), 1);
}

// No manifest is published, so each check ends in a 404. At least three requests show that a
// failure does not stop the timer.
void TestUpdates::unreachableHostIsCheckedEveryIntervalQuietly()
{
    UpdateConfig cfg = config();
    cfg.intervalMs = 20;         // four hours in production
    auto updates = service(cfg); // the host serves no manifest
    updates->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_host->requests(u"/updates/latest.json"_s) >= 3, 30000);
    QVERIFY(!updates->ready());
    // How many checks have run depends on timing, so the text of the warnings is tested and not
    // their number.
    for (const QString &w : std::as_const(g_warnings))
        QVERIFY2(w.startsWith(u"Actualización: no se pudo comprobar"_s), qPrintable(w));
}

void TestUpdates::releaseToolOutputIsAccepted()
{
    // scripts/release signs the archive with the secret key and writes the manifest.
    const QString pkg = makePackage(u"1.4.3"_s);
    const QString out = m_work + u"/release"_s;
    int code = 0;
    // The notes contain quotes and a line break on purpose: they survive only if the script
    // escapes them when it writes the JSON.
    const QByteArray said = run(QStringLiteral(KORVI_RELEASE_SCRIPT),
                                {u"--key"_s, m_keys.sec, u"--pubkey"_s, m_keys.pub, u"--base-url"_s,
                                 m_host->base() + u"/updates"_s, u"--package"_s, pkg, u"--notes"_s,
                                 u"Correcciones \"menores\"\ny más"_s, u"--out"_s, out},
                                &code);
    QVERIFY2(code == 0, said.constData());
    const QByteArray manifestJson = readAll(out + u"/latest.json"_s);
    QJsonParseError parseError;
    const QJsonObject doc = QJsonDocument::fromJson(manifestJson, &parseError).object();
    QVERIFY2(parseError.error == QJsonParseError::NoError, manifestJson.constData());
    QCOMPARE(doc.value(u"notes"_s).toString(), u"Correcciones \"menores\"\ny más"_s);
    // The output folder is what gets published, so the secret key must not have been copied into
    // it.
    QVERIFY(!QFileInfo::exists(out + u"/"_s + QFileInfo(m_keys.sec).fileName()));

    const QString name = QFileInfo(pkg).fileName();
    m_host->put(u"/updates/latest.json"_s, {manifestJson});
    // Serves the copy the script put in its output folder, under the base URL it was given, so the
    // address in the manifest has to match for the download to succeed.
    m_host->put(u"/updates/"_s + name, {readAll(out + u"/"_s + name)});
    auto updates = service(config());
    QCoro::waitFor(updates->checkNow());
    QVERIFY2(updates->ready(), qPrintable(g_warnings.join(u'\n')));
    QCOMPARE(updates->version(), u"1.4.3"_s);
}

// Plays two runs of the application. The first holds 1.4.3 and installs it when the window closes;
// the second starts as 1.4.3, tidies up and finds nothing newer.
void TestUpdates::installOnCloseAndTheNextStartRunsIt()
{
    const QString pkg = makePackage(u"1.4.3"_s);
    m_host->put(u"/pkg.tar.gz"_s, {readAll(pkg)});
    m_host->put(u"/updates/latest.json"_s,
                {manifest(u"1.4.3"_s, m_host->base() + u"/pkg.tar.gz"_s, sign(pkg, m_keys))});
    {
        // The scope ends the first service before the second is made, as the end of the process
        // would.
        auto updates = service(config());
        updates->start();
        QTRY_VERIFY_WITH_TIMEOUT(updates->ready(), 30000);
        updates->dismiss(); // "Más tarde": the install on close stays armed
        QVERIFY(updates->dismissed());
        QCOMPARE(m_closeHandlers.size(), size_t(1));
        m_closeHandlers[0](); // the window closes
    }
    QCOMPARE(run(m_root + u"/bin/korvi-workspace"_s, {}).trimmed(), QByteArray("1.4.3"));
    QCOMPARE(update::bundleVersion(m_root), u"1.4.3"_s);
    // The old tree is kept beside until the next start succeeds.
    const QString previous = update::previousTreeOf(m_root);
    // The previous tree is still complete and can run, so the old version is not lost if the new
    // one fails to start.
    QCOMPARE(run(previous + u"/bin/korvi-workspace"_s, {}).trimmed(), QByteArray("1.4.2"));

    // The next start (now 1.4.3) drops it, and is offered nothing more.
    UpdateConfig next = config();
    // The version normally built into the program. Left at 1.4.2, the service would be offered
    // 1.4.3 again.
    next.currentVersion = u"1.4.3"_s;
    auto updates = service(next);
    updates->start();
    QTRY_VERIFY_WITH_TIMEOUT(!updates->checking(), 30000);
    QVERIFY(!updates->ready());
    QVERIFY(!QFileInfo::exists(previous));
    // Hidden entries are listed too, so a leftover staging folder or previous tree would show up
    // beside the bundle.
    QCOMPARE(
        QDir(m_work + u"/apps"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{u"korvi-workspace"_s});
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(u'\n')));
}

// Here the install starts from the notice, not from the closing window. The order matters: the
// relaunch hook may be called only once the new tree is in place, which is why the recorded path
// is run and must print 1.5.0.
void TestUpdates::restartInstallsThenRelaunches()
{
    const QString pkg = makePackage(u"1.5.0"_s);
    m_host->put(u"/pkg.tar.gz"_s, {readAll(pkg)});
    m_host->put(u"/updates/latest.json"_s,
                {manifest(u"1.5.0"_s, m_host->base() + u"/pkg.tar.gz"_s, sign(pkg, m_keys))});
    auto updates = service(config());
    QCoro::waitFor(updates->checkNow());
    QVERIFY(updates->ready());
    updates->restartNow();
    // Already true when the call returns, while the install itself goes on and is awaited by
    // polling below.
    QVERIFY(updates->installing());
    QTRY_COMPARE_WITH_TIMEOUT(m_relaunched.size(), 1, 30000);
    QCOMPARE(m_relaunched[0], m_root + u"/bin/korvi-workspace"_s);
    QCOMPARE(run(m_relaunched[0], {}).trimmed(), QByteArray("1.5.0"));
    // Closing afterwards does not install a second time.
    QDir(update::previousTreeOf(m_root)).removeRecursively();
    // The previous tree was deleted just above, and a second install would create it again, so its
    // absence shows that the handler did nothing.
    m_closeHandlers[0]();
    QVERIFY(!QFileInfo::exists(update::previousTreeOf(m_root)));
    QCOMPARE(run(m_root + u"/bin/korvi-workspace"_s, {}).trimmed(), QByteArray("1.5.0"));
}

// Two failures after a good download: the installer refuses the tree, then the relaunch reports
// failure. In both cases `installing` must fall back to false, or the button would stay blocked.
void TestUpdates::failedInstallFromTheNoticeCanBeRetried()
{
    // Signed and downloaded, but the tree inside is not the version the manifest offers.
    const QString pkg = makePackage(u"1.4.3"_s, u"1.4.0"_s);
    m_host->put(u"/pkg.tar.gz"_s, {readAll(pkg)});
    m_host->put(u"/updates/latest.json"_s,
                {manifest(u"1.4.3"_s, m_host->base() + u"/pkg.tar.gz"_s, sign(pkg, m_keys))});
    auto updates = service(config());
    QCoro::waitFor(updates->checkNow());
    QVERIFY(updates->ready());
    updates->restartNow();
    QTRY_VERIFY_WITH_TIMEOUT(!updates->installing(), 30000);
    // A failed install must not restart anything, since that would only bring the old version
    // back.
    QVERIFY(m_relaunched.isEmpty());
    QVERIFY(updates->ready()); // the notice is back with its button
    QCOMPARE(run(m_root + u"/bin/korvi-workspace"_s, {}).trimmed(), QByteArray("1.4.2"));
    QCOMPARE(
        QDir(m_work + u"/apps"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{u"korvi-workspace"_s});

    // A relaunch that fails also returns to the button.
    const QString good = makePackage(u"1.4.4"_s);
    // Uses its own path and replaces the manifest, so the second service is offered 1.4.4 while
    // the first still holds its refused package.
    m_host->put(u"/pkg2.tar.gz"_s, {readAll(good)});
    m_host->put(u"/updates/latest.json"_s,
                {manifest(u"1.4.4"_s, m_host->base() + u"/pkg2.tar.gz"_s, sign(good, m_keys))});
    auto second = service(config());
    QCoro::waitFor(second->checkNow());
    QVERIFY(second->ready());
    m_relaunchWorks = false;
    second->restartNow();
    QTRY_VERIFY_WITH_TIMEOUT(!second->installing(), 30000);
    // The hook was called once and not repeated by itself; trying again is left to the user.
    QCOMPARE(m_relaunched.size(), 1);
}

// Loads the notice into a real scene and drives it with clicks. It shows only when it has a
// service that holds an update and has not been dismissed, so the steps go through each of these
// in turn.
void TestUpdates::noticeOnScreen()
{
    const QString pkg = makePackage(u"1.4.3"_s);
    m_host->put(u"/pkg.tar.gz"_s, {readAll(pkg)});
    m_host->put(u"/updates/latest.json"_s,
                {manifest(u"1.4.3"_s, m_host->base() + u"/pkg.tar.gz"_s, sign(pkg, m_keys))});
    ShellServices shell(m_work + u"/shell"_s); // the `Shell` singleton of the notice
    auto updates = service(config());

    korvi::ui::testing::QuickHarness h({1440, 900});
    QVERIFY(h.loadData(R"(
        import QtQuick
        import Korvi.Ui
        import Korvi.Shell
        Rectangle {
            color: Theme.bg
            UpdateNotice {
                objectName: "notice"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 20
            }
        })"));
    auto *notice = h.rootItem()->findChild<QQuickItem *>(u"notice"_s);
    QVERIFY(notice);
    QVERIFY(!notice->isVisible()); // nothing held: no notice
    notice->setProperty("updates", QVariant::fromValue(updates.get()));
    // Having a service is not enough; it has not checked for anything yet.
    QVERIFY(!notice->isVisible());

    QCoro::waitFor(updates->checkNow());
    QVERIFY(updates->ready());
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(notice->width(), 340.0);
    QVERIFY(h.find(u"Nueva versión 1.4.3 lista"_s));
    QVERIFY(h.find(u"Reiniciar ahora"_s));
    QVERIFY(h.find(u"Más tarde"_s));
    // Bottom right, above the content.
    QCOMPARE(notice->x() + notice->width(), 1440.0 - 20);
    QCOMPARE(notice->y() + notice->height(), 900.0 - 20);

    for (const QString &theme : {u"light"_s, u"dark"_s}) {
        korvi::ui::Theme::instance()->setAppearance(theme);
        // The previous pass ended at 1024 by 680, so the size is set back before the large picture
        // is taken.
        h.window()->resize(1440, 900);
        // Anchors settle after the resize event. The right edge must be 20 short of the window:
        // 1420 here and 1004 in the narrow one.
        QTRY_COMPARE(notice->x() + notice->width(), 1440.0 - 20);
        QVERIFY(h.grab(u"update-notice-1440-"_s + theme));
        h.window()->resize(1024, 680);
        QTRY_COMPARE(notice->x() + notice->width(), 1024.0 - 20);
        QVERIFY(h.grab(u"update-notice-1024-"_s + theme));
    }
    // The theme is one object for the whole process, so later tests would otherwise run in the
    // dark one.
    korvi::ui::Theme::instance()->setAppearance(u"light"_s);

    // "Más tarde" hides it for the run; closing still installs.
    QVERIFY(h.click(u"Más tarde"_s));
    QTRY_VERIFY(!notice->isVisible());
    QVERIFY(updates->dismissed());
    QCOMPARE(m_closeHandlers.size(), size_t(1));

    // "Reiniciar ahora" installs, then relaunches the bundle's program; until the process
    // ends the button reads "Instalando…" and takes no input.
    auto second = service(config());
    // A new service starts undismissed, and the bundle is still 1.4.2, so the same package is
    // offered again.
    QCoro::waitFor(second->checkNow());
    QVERIFY(second->ready());
    notice->setProperty("updates", QVariant::fromValue(second.get()));
    QTRY_VERIFY(notice->isVisible());
    QVERIFY(h.click(u"Reiniciar ahora"_s));
    QTRY_COMPARE_WITH_TIMEOUT(m_relaunched.size(), 1, 30000);
    QCOMPARE(run(m_relaunched[0], {}).trimmed(), QByteArray("1.4.3"));
    // The hook only records the call, so this process lives on and the state between relaunch and
    // exit can be examined.
    QQuickItem *busy = h.find(u"Instalando…"_s);
    QVERIFY(busy);
    QVERIFY(!busy->isEnabled());
    QVERIFY(!h.find(u"Reiniciar ahora"_s));
}

// The stages are passed as ints because they travel to the helper process on its command line.
void TestUpdates::interruptedInstallLeavesTheOldRunnable_data()
{
    QTest::addColumn<int>("stage");
    QTest::newRow("while unpacking") << int(InstallStage::Extracting);
    QTest::newRow("right before the swap") << int(InstallStage::Swapping);
}

// Starts this same test program again as a helper that installs up to `stage` and then stands
// still, and kills it there. A separate process is needed because a kill runs no destructors or
// clean-up, just as a power cut would not.
void TestUpdates::interruptedInstallLeavesTheOldRunnable()
{
    QFETCH(int, stage);
    const QString pkg = makePackage(u"1.4.3"_s);
    QProcess installer;
    // Its own process group, so that the unpacking child goes down with it.
    installer.setChildProcessModifier([] { ::setpgid(0, 0); });
    installer.start(QCoreApplication::applicationFilePath(),
                    {u"--install-helper"_s, pkg, m_root, u"1.4.3"_s, QString::number(stage)});
    QVERIFY(installer.waitForStarted());
    QByteArray said;
    // Output can arrive in parts, so each poll appends to what was read before. Once the word is
    // there, the helper is parked and the kill hits a known point.
    QTRY_VERIFY2_WITH_TIMEOUT((said += installer.readAll()).contains("stage"),
                              said + installer.readAllStandardError(), 30000);
    ::kill(-pid_t(installer.processId()), SIGKILL); // the power goes out
    // Collects the killed helper before the folders are examined, so it can no longer change them.
    QVERIFY(installer.waitForFinished());

    QCOMPARE(run(m_root + u"/bin/korvi-workspace"_s, {}).trimmed(), QByteArray("1.4.2"));
    QCOMPARE(update::bundleVersion(m_root), u"1.4.2"_s);
    // The next start clears what was left half-done, and a new install goes through.
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(m_work + u"/apps"_s)
                .entryList({u".korvi-workspace.staging-*"_s}, QDir::Dirs | QDir::Hidden)
                .size() == 1,
        5000);
    // One staging folder was counted just above; after this call only the bundle may remain beside
    // it, hidden entries included.
    update::finishInstall(m_root);
    QCOMPARE(
        QDir(m_work + u"/apps"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{u"korvi-workspace"_s});
    // An empty string means success; otherwise it holds the error text. Installing the same
    // package shows that the interrupted attempt does not block the next.
    QCOMPARE(update::installBundle(pkg, m_root, u"1.4.3"_s), QString());
    QCOMPARE(run(m_root + u"/bin/korvi-workspace"_s, {}).trimmed(), QByteArray("1.4.3"));
}

// `--install-helper <package> <root> <version> <stage>`: installs, and stops for good at
// <stage> after saying so, to be killed there.
static int installHelper(const QStringList &args)
{
    // Element 0 is the program and 1 the switch, so package, root, version and stage are elements
    // 2 to 5.
    const int stop = args.value(5).toInt();
    const QString error =
        update::installBundle(args.value(2), args.value(3), args.value(4), [stop](InstallStage s) {
            // The callback runs at each stage the installer reports; those not asked for pass
            // straight through.
            if (int(s) != stop)
                return;
            std::puts("stage");
            // stdout is a pipe here and therefore buffered. Without the flush the word would stay
            // in this process and the parent would wait until its timeout.
            std::fflush(stdout);
            // Never returns, so the installer stays inside this stage until the kill.
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        });
    // Reached only if the requested stage never held the installer up; the parent then sees the
    // error text instead of the expected word.
    std::puts(qPrintable(error));
    return 1;
}

// Written by hand instead of using QTEST_MAIN because the program has two roles. The switch is
// tested before any application object exists, so the helper gets a QCoreApplication and needs no
// display, while the tests get a QGuiApplication for the notice.
int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--install-helper") == 0) {
        QCoreApplication app(argc, argv);
        return installHelper(app.arguments());
    }
    QGuiApplication app(argc, argv);
    TestUpdates test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updates.moc"
