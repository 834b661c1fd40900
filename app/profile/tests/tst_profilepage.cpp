// The profile page against the throwaway backend: the four writes of a save (a cleared status
// stored as null, nothing rolled back after a partial failure), the photo replaced in its safe
// order (a failed profile update leaves the old photo and no orphan object), and the user's own
// sessions (this device marked; closing one or all others ends their renewal), and a new password
// (this device stays, the other sign-ins end, only the new password signs in).
#include "../../org/tests/peoplefixture.h"
#include "profilepage.h"

#include <QImage>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;

class TestProfilePage : public QObject
{
    Q_OBJECT
    std::optional<testing::BackendEnv> m_env;
    QTemporaryDir m_dir;
    QString m_org, m_user, m_email;
    std::unique_ptr<testing::Client> m_client;

    QString picture(const QString &name, QSize size, const char *format = "PNG")
    {
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        const QString path = m_dir.filePath(name);
        img.save(path, format);
        return path;
    }
    QString objects() const
    {
        return m_env->sql(
            u"select coalesce(string_agg(name, ',' order by name), '') from "
            u"storage.objects where bucket_id = 'avatars' and name like '%1/%'"_s.arg(m_user));
    }
    QString storedAvatar() const
    {
        return m_env->sql(
            u"select coalesce(avatar_path, '') from public.profiles where id = '%1'"_s.arg(m_user));
    }
    static QString error(const QVariantMap &answer) { return answer.value(u"error"_s).toString(); }
    static QString photo(profile::ProfilePage &page, const QString &path)
    {
        return error(QCoro::waitFor(page.runPhoto(path)));
    }

private slots:
    void initTestCase()
    {
        m_env = testing::BackendEnv::load();
        if (!m_env)
            QSKIP("no local backend (KORVI_TEST_ENV)");
        m_email = testing::BackendEnv::uniqueEmail(u"perfil"_s);
        m_user = m_env->createUser(m_email, testing::kPassword, u"Rosa Pérez"_s);
        m_org = testing::createOrg(*m_env, m_user, u"Lácteos del Sur"_s);
        m_client = std::make_unique<testing::Client>(*m_env, m_dir.filePath(u"rosa.json"_s));
        QVERIFY(testing::signIn(*m_client, m_email));
    }

    void cleanupTestCase()
    {
        if (m_env)
            m_env->sql(u"drop function if exists public.test_fail_avatar() cascade; "
                       u"drop function if exists public.test_fail_contacts() cascade"_s);
    }

    // Each field tells only its own change, so a binding on one field is not re-run by
    // typing in another; the error texts follow their field.
    void fieldSignals_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("notified");
        QTest::newRow("fullName") << u"fullName"_s << QVariant(u"Ana"_s)
                                  << QStringList{u"fullNameChanged"_s};
        QTest::newRow("status") << u"status"_s << QVariant(u"En terreno"_s)
                                << QStringList{u"statusChanged"_s};
        QTest::newRow("phone") << u"phone"_s << QVariant(u"+56 9 1234 5678"_s)
                               << QStringList{u"phoneChanged"_s};
        QTest::newRow("timezone") << u"timezone"_s << QVariant(u"America/Lima"_s)
                                  << QStringList{u"timezoneChanged"_s};
        QTest::newRow("workPhone") << u"workPhone"_s << QVariant(u"+56 2 2345 6789"_s)
                                   << QStringList{u"workPhoneChanged"_s};
        QTest::newRow("showPhone")
            << u"showPhone"_s << QVariant(true) << QStringList{u"showPhoneChanged"_s};
    }

    void fieldSignals()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(QStringList, notified);
        profile::ProfilePage page(static_cast<account::SessionProvider *>(nullptr));
        const QStringList all{u"fullNameChanged"_s, u"statusChanged"_s,    u"phoneChanged"_s,
                              u"timezoneChanged"_s, u"workPhoneChanged"_s, u"showPhoneChanged"_s};
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const QString &name : all) {
            const QByteArray sig = "2" + name.toLatin1() + "()";
            spies.push_back(std::make_unique<QSignalSpy>(&page, sig.constData()));
        }
        QVERIFY(page.setProperty(field.toLatin1().constData(), value));
        for (int i = 0; i < all.size(); ++i)
            QCOMPARE(spies[i]->count(), notified.contains(all[i]) ? 1 : 0);
        // The same value again is no change.
        QVERIFY(page.setProperty(field.toLatin1().constData(), value));
        for (int i = 0; i < all.size(); ++i)
            QCOMPARE(spies[i]->count(), notified.contains(all[i]) ? 1 : 0);
        // The property's own notifier is among them, so QML bindings follow.
        const QMetaObject *mo = page.metaObject();
        const QMetaProperty prop = mo->property(mo->indexOfProperty(field.toLatin1().constData()));
        QVERIFY(notified.contains(QString::fromLatin1(prop.notifySignal().name())));
    }

    void saveWritesFourRows()
    {
        profile::ProfilePage page(&m_client->account);
        page.setFullName(u"  Rosa Pérez Soto "_s);
        page.setStatus(u"En terreno"_s);
        page.setTimezone(u"America/Santiago"_s);
        page.setPhone(u" +56 9 5555 0000 "_s);
        page.setWorkPhone(u"+56 2 2222 1111"_s);
        page.setShowPhone(true);
        QCOMPARE(error(QCoro::waitFor(page.runSave())), QString());
        QCOMPARE(m_env->sql(u"select full_name || '|' || timezone || '|' || status_text from "
                            u"public.profiles where id = '%1'"_s.arg(m_user)),
                 u"Rosa Pérez Soto|America/Santiago|En terreno"_s);
        QCOMPARE(
            m_env->sql(u"select phone from public.profile_private where id = '%1'"_s.arg(m_user)),
            u"+56 9 5555 0000"_s);
        QCOMPARE(m_env->sql(u"select m.show_phone || '|' || c.work_phone from public.memberships m "
                            u"join public.member_contacts c on c.membership_id = m.id "
                            u"where m.user_id = '%1'"_s.arg(m_user)),
                 u"true|+56 2 2222 1111"_s);
        // The account reloads, and a fresh page opens with what was stored.
        QTRY_COMPARE_WITH_TIMEOUT(m_client->account.profile().value(u"full_name").toString(),
                                  u"Rosa Pérez Soto"_s, 10000);
        profile::ProfilePage reopened(&m_client->account);
        QTRY_COMPARE_WITH_TIMEOUT(reopened.phone(), u"+56 9 5555 0000"_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(reopened.workPhone(), u"+56 2 2222 1111"_s, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(reopened.showPhone(), 10000);

        // A cleared status is stored as null; a failing work phone is reported while the
        // other writes stay.
        m_env->sql(u"create function public.test_fail_contacts() returns trigger language plpgsql "
                   u"as $$ begin raise exception 'sin teléfono laboral'; end $$; "
                   u"create trigger test_fail_contacts before update on public.member_contacts "
                   u"for each row execute function public.test_fail_contacts()"_s);
        reopened.setStatus(u"   "_s);
        reopened.setWorkPhone(u"+56 2 0000 0000"_s);
        QCOMPARE(error(QCoro::waitFor(reopened.runSave())), u"sin teléfono laboral"_s);
        m_env->sql(u"drop function public.test_fail_contacts() cascade"_s);
        QCOMPARE(m_env->sql(u"select coalesce(status_text, 'null') from public.profiles "
                            u"where id = '%1'"_s.arg(m_user)),
                 u"null"_s);
        QCOMPARE(
            m_env->sql(u"select work_phone from public.member_contacts where user_id = '%1'"_s.arg(
                m_user)),
            u"+56 2 2222 1111"_s);

        // The server holds the name rule whatever a client sends.
        reopened.setFullName(u"R"_s);
        QCOMPARE(reopened.nameError(), u"El nombre debe tener al menos 2 caracteres."_s);
        QCOMPARE(error(QCoro::waitFor(reopened.runSave())),
                 u"El nombre debe tener al menos 2 caracteres."_s);
    }

    void photoReplacementOrder()
    {
        profile::ProfilePage page(&m_client->account);
        // Refused before anything is sent: a PDF and a picture over 5 MB.
        QFile pdf(m_dir.filePath(u"informe.pdf"_s));
        QVERIFY(pdf.open(QIODevice::WriteOnly));
        pdf.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
        pdf.close();
        QCOMPARE(photo(page, pdf.fileName()), u"Usa una imagen de hasta 5 MB."_s);
        QFile big(m_dir.filePath(u"enorme.png"_s));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QFile seed(picture(u"semilla.png"_s, QSize(10, 10)));
        QVERIFY(seed.open(QIODevice::ReadOnly));
        big.write(seed.readAll());
        big.write(QByteArray(6 * 1024 * 1024, '\0'));
        big.close();
        QCOMPARE(photo(page, big.fileName()), u"Usa una imagen de hasta 5 MB."_s);
        QCOMPARE(objects(), QString());

        // A first photo, named without a dot: stored square and small, with the png extension.
        QFile::copy(picture(u"primera.png"_s, QSize(1600, 900)), m_dir.filePath(u"retrato"_s));
        QCOMPARE(photo(page, m_dir.filePath(u"retrato"_s)), QString());
        const QString first = storedAvatar();
        QVERIFY2(first.startsWith(m_user + u'/') && first.endsWith(u".png"_s), qPrintable(first));
        QCOMPARE(objects(), first);
        QCOMPARE(
            m_env->sql(u"select metadata->>'mimetype' from storage.objects where name = '%1'"_s.arg(
                first)),
            u"image/png"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!page.avatarUrl().isEmpty(), 10000);

        // The profile update fails after the upload: the old photo stays, the new object goes.
        // Only this person's row fails: other tests share the database.
        m_env->sql(u"create function public.test_fail_avatar() returns trigger language plpgsql "
                   u"as $$ begin if new.id = '%1' and new.avatar_path is distinct from "
                   u"old.avatar_path then raise exception 'perfil no disponible'; end if; "
                   u"return new; end $$; "
                   u"create trigger test_fail_avatar before update on public.profiles "
                   u"for each row execute function public.test_fail_avatar()"_s.arg(m_user));
        QCOMPARE(photo(page, picture(u"segunda.jpg"_s, QSize(800, 800), "JPEG")),
                 u"perfil no disponible"_s);
        m_env->sql(u"drop function public.test_fail_avatar() cascade"_s);
        QCOMPARE(storedAvatar(), first);
        QCOMPARE(objects(), first);

        // A successful replacement removes the old object once the profile names the new one.
        QTRY_COMPARE_WITH_TIMEOUT(page.avatarPath(), first, 10000);
        QCOMPARE(photo(page, picture(u"tercera.jpg"_s, QSize(640, 480), "JPEG")), QString());
        const QString third = storedAvatar();
        QVERIFY2(third != first && third.endsWith(u".jpg"_s), qPrintable(third));
        QCOMPARE(objects(), third);
        QTRY_COMPARE_WITH_TIMEOUT(page.avatarPath(), third, 10000);
    }

    void ownSessions()
    {
        // Two more sign-ins of the same person, each its own process.
        testing::Client laptop(*m_env, m_dir.filePath(u"laptop.json"_s));
        QVERIFY(testing::signIn(laptop, m_email));
        testing::Client phone(*m_env, m_dir.filePath(u"phone.json"_s));
        QVERIFY(testing::signIn(phone, m_email));

        profile::ProfilePage page(&m_client->account);
        QTRY_VERIFY_WITH_TIMEOUT(page.sessionsLoaded(), 10000);
        QCOMPARE(page.sessions().size(), 3);
        int current = 0;
        QString other;
        for (const profile::SessionRow &s : page.sessions()) {
            current += s.current;
            QVERIFY(s.activity.startsWith(u"Activa hace"_s));
            if (!s.current && other.isEmpty())
                other = s.id;
        }
        QCOMPARE(current, 1);

        QCOMPARE(error(QCoro::waitFor(page.runCloseSession(other))), QString());
        QTRY_COMPARE_WITH_TIMEOUT(page.sessions().size(), 2, 10000);
        const auto renewals = [&] {
            return QCoro::waitFor(laptop.backend.auth()->refreshSession()).ok() +
                   QCoro::waitFor(phone.backend.auth()->refreshSession()).ok();
        };
        QCOMPARE(renewals(), 1);

        QCOMPARE(error(QCoro::waitFor(page.runCloseOthers())), QString());
        QTRY_COMPARE_WITH_TIMEOUT(page.sessions().size(), 1, 10000);
        QCOMPARE(renewals(), 0);
        QVERIFY(QCoro::waitFor(m_client->backend.auth()->refreshSession()).ok());
    }

    // Last: it changes the password the other tests sign in with.
    void passwordChange()
    {
        testing::Client other(*m_env, m_dir.filePath(u"other.json"_s));
        QVERIFY(testing::signIn(other, m_email));
        profile::ProfilePage page(&m_client->account);
        const QString fresh = u"Nueva-Clave-2028"_s;
        QCOMPARE(error(QCoro::waitFor(page.runPassword(fresh))), QString());
        // This device stays signed in; the other sign-in ends with the old password.
        QVERIFY(QCoro::waitFor(m_client->backend.auth()->refreshSession()).ok());
        QVERIFY(!QCoro::waitFor(other.backend.auth()->refreshSession()).ok());
        testing::Client again(*m_env, m_dir.filePath(u"again.json"_s));
        QVERIFY(
            !QCoro::waitFor(again.backend.auth()->signInWithPassword(m_email, testing::kPassword))
                 .ok());
        QVERIFY(QCoro::waitFor(again.backend.auth()->signInWithPassword(m_email, fresh)).ok());
    }
};

QTEST_MAIN(TestProfilePage)
#include "tst_profilepage.moc"
