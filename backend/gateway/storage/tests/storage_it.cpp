// /storage/v1 end to end: the running gateway, a fresh cluster, test buckets and policies.
#include "testenv.h"

#include "gateway/auth/jwt.h"

#include <filesystem>
#include <thread>

#include <unistd.h>

using namespace korvi::gw;
using namespace korvi::gw::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A signed-in account. The id doubles as the name of the only top folder that makeBucket()'s
// policies let this user touch.
struct User
{
    std::string id;
    std::string token;
};

} // namespace

// Tests look at the service from three sides: HTTP requests through `client`, the tables through
// `sql`, and the stored files below `root`. The last needs the gateway's data folder to be
// reachable from the test process.
class StorageIt : public BackendTest
{
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // A skip in the base SetUp() only returns from that function, so it has to be tested here
        // before the environment is used.
        if (IsSkipped())
            return;
        sql = std::make_unique<db::Connection>(env["KORVI_DB_URL"]);
        // The same folder that optionsFrom() derives from the data directory.
        root = fs::path(env["KORVI_DATA_DIR"]) / "storage";
    }

    // A bucket whose objects each user may only touch inside the folder named after their id.
    std::string makeBucket(const std::string &tag, bool isPublic = false,
                           db::Param limit = std::nullopt, db::Param mimes = std::nullopt)
    {
        // Process id and counter keep ids apart between runs and within one: the first two buckets
        // may be "st-rls-4711-0" and "st-sign-4711-1".
        static int n = 0;
        const std::string id =
            "st-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
        sql->exec(
            "INSERT INTO storage.buckets (id, name, public, file_size_limit, allowed_mime_types) "
            "VALUES ($1, $1, $2::boolean, $3::bigint, $4::text[])",
            {id, std::string(isPublic ? "true" : "false"), limit, mimes});
        // The first folder of the object's name must equal the caller's user id. CREATE POLICY
        // takes no bound parameters, so the id is pasted into the SQL and a tag must not contain
        // quotes.
        const std::string own =
            "bucket_id = '" + id + "' AND (storage.foldername(name))[1] = auth.uid()::text";
        // One policy per operation, so each can refuse on its own. UPDATE carries both USING and
        // WITH CHECK, which holds the old and the new row to the same folder. Nothing is granted
        // to anon here.
        sql->exec("CREATE POLICY \"" + id +
                  " r\" ON storage.objects FOR SELECT TO authenticated USING (" + own +
                  ");"
                  "CREATE POLICY \"" +
                  id + " c\" ON storage.objects FOR INSERT TO authenticated WITH CHECK (" + own +
                  ");"
                  "CREATE POLICY \"" +
                  id + " u\" ON storage.objects FOR UPDATE TO authenticated USING (" + own +
                  ") WITH CHECK (" + own +
                  ");"
                  "CREATE POLICY \"" +
                  id + " d\" ON storage.objects FOR DELETE TO authenticated USING (" + own + ");");
        return id;
    }

    User newUser(const std::string &tag)
    {
        const std::string email = uniqueEmail(tag);
        User u;
        u.id = createUser(email, "clave-segura-1");
        // A failed sign-in without this field gives an empty token, which the check below reports.
        u.token = signIn(email, "clave-segura-1").json().value("access_token", "");
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns a User.
        EXPECT_FALSE(u.token.empty());
        return u;
    }

    // The name goes into the URL as it stands, so tests must percent-encode it themselves where
    // that matters.
    HttpResult upload(const std::string &token, const std::string &bucket, const std::string &name,
                      const std::string &bytes, const std::string &type = "text/plain",
                      std::map<std::string, std::string> extra = {},
                      const std::string &method = "POST")
    {
        auto h = asUser(token);
        h["Content-Type"] = type;
        // Applied last, so an extra header replaces a default of the same name.
        for (auto &[k, v] : extra)
            h[k] = v;
        return client->request(method, "/storage/v1/object/" + bucket + "/" + name, h, bytes);
    }

    // Sends no credentials unless the test passes them in `h`.
    HttpResult get(const std::string &target, const std::map<std::string, std::string> &h = {})
    {
        return client->request("GET", "/storage/v1" + target, h);
    }

    // Counts through the fixture's own connection, not as one of the test's users. `name` is a
    // LIKE pattern: the default "%" takes in the whole bucket, and an underscore would match any
    // character.
    long rows(const std::string &bucket, const std::string &name = "%")
    {
        return sql
            ->exec("SELECT count(*) FROM storage.objects WHERE bucket_id = $1 AND name LIKE $2",
                   {bucket, name})
            .integer(0, 0);
    }

    static void expectError(const HttpResult &r, const std::string &statusCode,
                            const std::string &error, const std::string &message)
    {
        // Storage errors come with HTTP status 400, while the code that tells them apart is a
        // string in the body, such as "404".
        EXPECT_EQ(r.status, 400) << r.body;
        const json j = r.json();
        EXPECT_EQ(j.value("statusCode", ""), statusCode) << r.body;
        EXPECT_EQ(j.value("error", ""), error) << r.body;
        EXPECT_EQ(j.value("message", ""), message) << r.body;
    }

    std::unique_ptr<db::Connection> sql;
    fs::path root;
};

// Follows one object through write, read, sign, overwrite and delete, as its owner and as somebody
// the policies keep out.
TEST_F(StorageIt, PoliciesOnObjectsDecideEveryAccess)
{
    const std::string b = makeBucket("rls");
    const User ana = newUser("ana"), beto = newUser("beto");
    const std::string mine = ana.id + "/nota.txt";

    auto up = upload(ana.token, b, mine, "hola", "text/plain;charset=UTF-8");
    ASSERT_EQ(up.status, 200) << up.body;
    EXPECT_EQ(up.json()["Key"], b + "/" + mine);
    // Checks the stored row directly, since the upload's answer alone wouldn't show the owner and
    // metadata columns.
    const auto row = sql->exec(
        "SELECT id::text, owner::text, owner_id, metadata->>'size', metadata->>'mimetype', "
        "metadata->>'eTag' FROM storage.objects WHERE bucket_id = $1 AND name = $2",
        {b, mine});
    ASSERT_EQ(row.rows(), 1);
    EXPECT_EQ(row.get(0, 0), up.json()["Id"]);
    EXPECT_EQ(row.get(0, 1), ana.id);
    EXPECT_EQ(row.get(0, 2), ana.id);
    // Compared as text because ->> returns text; "hola" is 4 bytes.
    EXPECT_EQ(row.get(0, 3), "4");
    EXPECT_EQ(row.get(0, 4), "text/plain;charset=UTF-8");
    // The double quotes belong to the stored value, as HTTP writes an entity tag.
    EXPECT_EQ(row.get(0, 5), "\"4d186321c1a7f0f354b297e8914ab240\""); // md5("hola")

    // Writing into someone else's folder is refused by the INSERT policy.
    expectError(upload(beto.token, b, ana.id + "/intruso.txt", "x"), "403", "Unauthorized",
                "new row violates row-level security policy");
    // The refused upload must not leave a row behind either.
    EXPECT_EQ(rows(b, ana.id + "/intruso.txt"), 0);

    // Reading: the owner through every authenticated route; the other user and anon see nothing.
    for (const std::string route : {"/object/authenticated/", "/object/"}) {
        const auto own = get(route + b + "/" + mine, asUser(ana.token));
        EXPECT_EQ(own.status, 200) << route << own.body;
        EXPECT_EQ(own.body, "hola");
        EXPECT_EQ(own.header("content-type"), "text/plain;charset=UTF-8");
        // A read that policy denies is answered like a missing object, so the other user doesn't
        // learn that the name exists.
        expectError(get(route + b + "/" + mine, asUser(beto.token)), "404", "not_found",
                    "Object not found");
    }
    // The anon key is a valid credential, but no policy of this bucket names its role.
    expectError(get("/object/" + b + "/" + mine, {{"apikey", anon}}), "404", "not_found",
                "Object not found");
    expectError(client->request("POST", "/storage/v1/object/sign/" + b + "/" + mine,
                                asUser(beto.token), R"({"expiresIn":60})"),
                "404", "not_found", "Object not found");
    // Overwriting needs the UPDATE policy as well.
    expectError(upload(beto.token, b, mine, "otro", "text/plain", {{"x-upsert", "true"}}), "403",
                "Unauthorized", "new row violates row-level security policy");

    // Removal answers only the rows the DELETE policy let go.
    const json prefixes = {{"prefixes", {mine, ana.id + "/no-existe.txt"}}};
    // Deleting rows the policy hides is no error: the answer is 200 with an empty list, and the
    // count below proves that the row is still there.
    auto none =
        client->request("DELETE", "/storage/v1/object/" + b, asUser(beto.token), prefixes.dump());
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.json(), json::array());
    EXPECT_EQ(rows(b, mine), 1);
    auto gone =
        client->request("DELETE", "/storage/v1/object/" + b, asUser(ana.token), prefixes.dump());
    ASSERT_EQ(gone.status, 200) << gone.body;
    // Two names were asked for and one exists, so exactly one comes back.
    ASSERT_EQ(gone.json().size(), 1u);
    EXPECT_EQ(gone.json()[0]["name"], mine);
    EXPECT_EQ(gone.json()[0]["owner_id"], ana.id);
    EXPECT_EQ(rows(b), 0);
    // The folder named after the user goes too, which shows that emptied parent folders are pruned
    // and not just the object's file.
    EXPECT_FALSE(fs::exists(root / b / ana.id)) << "object files and their folders are removed";
}

// Tries names that would leave the bucket's folder or that fall outside the accepted characters,
// and checks the answer, the table and the disk.
TEST_F(StorageIt, NamesThatCouldLeaveTheDataFolderAreRefused)
{
    const std::string b = makeBucket("paths");
    const User ana = newUser("paths");
    // %2e is a dot, %2F a slash and %5C a backslash, so the encoded entries pass only if the name
    // is checked after decoding. The last entry ends in a slash and so names a folder, not an
    // object.
    const std::vector<std::string> targets = {
        ana.id + "/../../../escape.txt",
        ana.id + "/%2e%2e/%2e%2e/escape.txt",
        ana.id + "/..%2F..%2Fescape.txt",
        ana.id + "/./escape.txt",
        "/" + ana.id + "/escape.txt", // absolute: /object/<b>//<id>/...
        "%2Fetc/escape.txt",
        ana.id + "/escape%00.txt",
        ana.id + "/..%5C..%5Cescape.txt", // backslashes
        ana.id + "/a%C3%B1o.txt",         // non-ASCII
        ana.id + "/",
    };
    for (const auto &t : targets) {
        const auto r = upload(ana.token, b, t, "x");
        EXPECT_EQ(r.status, 400) << t << " " << r.body;
        // The code field is checked here, so that another kind of 400 can't pass for the refusal
        // of the key.
        EXPECT_EQ(r.json().value("code", ""), "InvalidKey") << t << " " << r.body;
    }
    EXPECT_EQ(rows(b), 0);
    // Places where a climbing name would land: from <root>/<bucket>/<user>, one step up is the
    // bucket's folder, two are the storage root and three are its parent.
    for (const auto &p :
         {root / "escape.txt", root.parent_path() / "escape.txt", root / b / "escape.txt"})
        EXPECT_FALSE(fs::exists(p)) << p;
    // Not even the user's folder may appear, so the refusal has to come before anything is
    // written.
    EXPECT_FALSE(fs::exists(root / b / ana.id));

    // Repeated slashes are collapsed: the row and the file agree on the name.
    const auto ok = upload(ana.token, b, ana.id + "//docs///a.txt", "x");
    ASSERT_EQ(ok.status, 200) << ok.body;
    // Collapsing applies inside the name: "//docs///a.txt" after the user id becomes
    // "/docs/a.txt". A slash at the very front is refused, as the list above shows.
    EXPECT_EQ(ok.json()["Key"], b + "/" + ana.id + "/docs/a.txt");
    EXPECT_EQ(get("/object/" + b + "/" + ana.id + "/docs/a.txt", asUser(ana.token)).body, "x");
}

TEST_F(StorageIt, BucketLimitsAreHonoured)
{
    // 1024 bytes at most, and a PostgreSQL array literal with one wildcard type and one exact
    // type.
    const std::string b =
        makeBucket("limits", false, std::string("1024"), std::string("{image/*,text/plain}"));
    const User ana = newUser("limits");
    // status is the HTTP status, while statusCode and message are fields of the error body and are
    // compared only for the refused cases.
    struct Case
    {
        std::string name;
        std::string bytes;
        std::string type;
        int status;
        std::string statusCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"big.txt", std::string(1025, 'a'), "text/plain", 400, "413",
         "The object exceeded the maximum allowed size"},
        {"doc.pdf", "%PDF", "application/pdf", 400, "415",
         "mime type application/pdf is not supported"},
        {"page.html", "<p>", "text/html", 400, "415", "mime type text/html is not supported"},
        {"empty.txt", "", "text/plain", 400, "400", "No content provided"},
        {"exact.txt", std::string(1024, 'a'), "text/plain;charset=UTF-8", 200, "", ""},
        {"logo.png", "\x89PNG", "image/png", 200, "", ""},
    };
    for (const auto &c : cases) {
        const auto r = upload(ana.token, b, ana.id + "/" + c.name, c.bytes, c.type);
        EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
        if (c.status != 200) {
            EXPECT_EQ(r.json().value("statusCode", ""), c.statusCode) << c.name;
            EXPECT_EQ(r.json().value("message", ""), c.message) << c.name;
        }
        // Row and file must agree in every case: both there after a 200, both absent after a
        // refusal.
        EXPECT_EQ(rows(b, ana.id + "/" + c.name), c.status == 200 ? 1 : 0) << c.name;
        // The path named after the object is a folder that holds its version files.
        EXPECT_EQ(fs::exists(root / b / ana.id / c.name), c.status == 200) << c.name;
    }
    // The bucket is looked up before policies matter to the answer: a bucket that doesn't exist is
    // reported as such, not as a policy violation.
    expectError(upload(ana.token, "st-no-such-bucket", ana.id + "/a.txt", "x"), "404",
                "Bucket not found", "Bucket not found");

    // Objects may be larger than what other routes accept in a request body (8 MB).
    const std::string open = makeBucket("nolimit");
    // 9 * 1024 * 1024 = 9437184 bytes, above those 8 MB and well below the default object limit of
    // 52428800.
    const std::string nine(9 * 1024 * 1024, 'z');
    ASSERT_EQ(
        upload(ana.token, open, ana.id + "/grande.bin", nine, "application/octet-stream").status,
        200);
    // Comparing sizes keeps a failure from printing nine megabytes.
    EXPECT_EQ(get("/object/" + open + "/" + ana.id + "/grande.bin", asUser(ana.token)).body.size(),
              nine.size());
}

// Covers the life of a signed URL: use without credentials, download names, ranges, misuse, expiry
// and batch signing.
TEST_F(StorageIt, SignedUrlsServeTheObjectUntilTheyExpire)
{
    const std::string b = makeBucket("sign");
    const User ana = newUser("sign");
    // The decoded name, with a real space; the requests below carry it as %20.
    const std::string name = ana.id + "/informe final.txt";
    ASSERT_EQ(
        upload(ana.token, b, ana.id + "/informe%20final.txt", "contenido", "text/plain").status,
        200);

    // Signs the same object for a chosen number of seconds, which gives the long, brief and
    // invalid lifetimes used below.
    auto signReq = [&](int seconds) {
        return client->request(
            "POST", "/storage/v1/object/sign/" + b + "/" + ana.id + "/informe%20final.txt",
            asUser(ana.token), json{{"expiresIn", seconds}}.dump());
    };
    // Long enough for the checks below on a busy machine; expiry has its own short token.
    const auto s = signReq(120);
    ASSERT_EQ(s.status, 200) << s.body;
    const std::string url = s.json()["signedURL"];
    // The returned URL holds the name decoded, space included, so the request target below is put
    // together again with %20.
    ASSERT_EQ(url.rfind("/object/sign/" + b + "/" + name + "?token=", 0), 0u) << url;
    // 7 is the length of "?token=".
    const std::string token = url.substr(url.find("?token=") + 7);
    const std::string target =
        "/object/sign/" + b + "/" + ana.id + "/informe%20final.txt?token=" + token;

    // No credentials at all: the token is the authorisation.
    const auto plain = get(target);
    EXPECT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(plain.body, "contenido");
    // Without a download parameter there is no such header at all, so a browser may show the
    // object in place.
    EXPECT_EQ(plain.header("content-disposition"), "");
    // Only the presence of the header is checked, as its value depends on the clock.
    EXPECT_FALSE(plain.header("expires").empty());

    // A bare parameter asks for a download without a name. With a name, the plus sign and %C3%B1
    // are decoded first and then encoded anew, which is why the space comes back as %20.
    const std::vector<std::pair<std::string, std::string>> downloads = {
        {"&download", "attachment;"},
        {"&download=Informe+a%C3%B1o+2026.txt",
         "attachment; filename=Informe%20a%C3%B1o%202026.txt; "
         "filename*=UTF-8''Informe%20a%C3%B1o%202026.txt"},
    };
    for (const auto &[query, header] : downloads)
        EXPECT_EQ(get(target + query).header("content-disposition"), header) << query;

    // Both ends of a range count: in "contenido" the bytes 3, 4 and 5 are "ten", out of 9 in
    // total.
    const auto ranged = get(target, {{"Range", "bytes=3-5"}});
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, "ten");
    EXPECT_EQ(ranged.header("content-range"), "bytes 3-5/9");

    // A token for one object does not open another; a tampered token is rejected.
    ASSERT_EQ(upload(ana.token, b, ana.id + "/otro.txt", "secreto").status, 200);
    // The token itself verifies, but it was issued for another name, so the answer is
    // InvalidSignature and not InvalidJWT.
    expectError(get("/object/sign/" + b + "/" + ana.id + "/otro.txt?token=" + token), "400",
                "InvalidSignature", "Invalid signature");
    std::string tampered = token;
    // Changes the last but one character, because the final character of base64url text can carry
    // spare bits that decoding ignores. The choice between A and B makes sure the text really
    // changes.
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(get("/object/sign/" + b + "/" + ana.id + "/informe%20final.txt?token=" + tampered)
                  .json()
                  .value("error", ""),
              "InvalidJWT");
    // A user's access token is not a signed URL.
    EXPECT_EQ(get("/object/sign/" + b + "/" + ana.id + "/otro.txt?token=" + ana.token)
                  .json()
                  .value("error", ""),
              "InvalidSignature");

    const auto brief = signReq(1);
    ASSERT_EQ(brief.status, 200) << brief.body;
    const std::string briefUrl = brief.json()["signedURL"];
    const std::string briefTarget =
        "/object/sign/" + b + "/" + ana.id +
        "/informe%20final.txt?token=" + briefUrl.substr(briefUrl.find("?token=") + 7);
    // Two seconds against a lifetime of one leaves a margin for expiry times kept in whole
    // seconds.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    expectError(get(briefTarget), "400", "ExpiredToken", "The provided token has expired.");

    // Batch signing answers per path.
    const json batch = {{"expiresIn", 60},
                        {"paths", {ana.id + "/otro.txt", ana.id + "/falta.txt"}}};
    // The same route without an object name; the names come from the body.
    const auto many =
        client->request("POST", "/storage/v1/object/sign/" + b, asUser(ana.token), batch.dump());
    ASSERT_EQ(many.status, 200) << many.body;
    const json list = many.json();
    // One answer per path in the order asked. A missing object gets an error in its own entry
    // while the request as a whole stays 200.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["path"], ana.id + "/otro.txt");
    // The URL is relative to /storage/v1, which get() puts in front.
    EXPECT_EQ(get(list[0]["signedURL"].get<std::string>()).body, "secreto");
    EXPECT_TRUE(list[1]["signedURL"].is_null());
    EXPECT_EQ(list[1]["error"], "Either the object does not exist or you do not have access to it");

    // A lifetime must be positive: zero and negative values are refused.
    for (int bad : {0, -5})
        EXPECT_EQ(signReq(bad).json().value("statusCode", ""), "400") << bad;
}

// Makes the database refuse at the last moment, once for a new object and once for an overwrite,
// and checks that the disk follows the rollback.
TEST_F(StorageIt, AFailedUploadLeavesNeitherRowNorFile)
{
    const std::string b = makeBucket("atomic");
    const User ana = newUser("atomic");
    // Refuse at COMMIT time, after the bytes have been moved into place.
    sql->exec(
        "CREATE OR REPLACE FUNCTION public.st_refuse_commit() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'refused at commit'; END $$");
    // A deferred constraint trigger fires at COMMIT, not at the statement, so the INSERT succeeds
    // first. The WHEN clause limits it to one bucket and file name, as storage.objects is shared
    // with the other tests.
    sql->exec("CREATE CONSTRAINT TRIGGER \"st refuse " + b +
              "\" AFTER INSERT OR UPDATE ON storage.objects "
              "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN (NEW.bucket_id = '" +
              b +
              "' AND NEW.name LIKE '%/falla.txt') "
              "EXECUTE FUNCTION public.st_refuse_commit()");

    const auto r = upload(ana.token, b, ana.id + "/falla.txt", "bytes");
    // An exception raised by a trigger has no storage error of its own and comes back as HTTP 500,
    // unlike the refusals with 400.
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(rows(b), 0);
    EXPECT_FALSE(fs::exists(root / b / ana.id / "falla.txt")) << "no half object on disk";

    // An overwrite that fails keeps the previous version readable.
    ASSERT_EQ(upload(ana.token, b, ana.id + "/bien.txt", "v1").status, 200);
    sql->exec("ALTER TABLE storage.objects DISABLE TRIGGER \"st refuse " + b + "\"");
    // Fires on UPDATE only and for the whole bucket, so it catches the overwrite of bien.txt,
    // which the first trigger's name pattern doesn't match.
    sql->exec("CREATE CONSTRAINT TRIGGER \"st refuse2 " + b +
              "\" AFTER UPDATE ON storage.objects "
              "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN (NEW.bucket_id = '" +
              b +
              "') "
              "EXECUTE FUNCTION public.st_refuse_commit()");
    // x-upsert turns the upload into an update of the existing row, which is what sets the trigger
    // off.
    EXPECT_EQ(upload(ana.token, b, ana.id + "/bien.txt", "v2", "text/plain", {{"x-upsert", "true"}})
                  .status,
              500);
    // Both triggers sit on the shared table and have to go before the test ends.
    sql->exec("DROP TRIGGER \"st refuse " + b +
              "\" ON storage.objects; DROP TRIGGER \"st refuse2 " + b + "\" ON storage.objects");
    EXPECT_EQ(get("/object/" + b + "/" + ana.id + "/bien.txt", asUser(ana.token)).body, "v1");
    // Version files start with "~". Finding just one, together with the "v1" read above, shows
    // that the new file was removed and the old one kept.
    std::size_t versions = 0;
    for (const auto &e : fs::directory_iterator(root / b / ana.id / "bien.txt"))
        versions += e.path().filename().string().rfind("~", 0) == 0 ? 1 : 0;
    EXPECT_EQ(versions, 1u) << "the refused version's file was removed";
}

// Uploads to one name four times: the second attempt is refused, and the last bytes must win
// without leaving old files behind.
TEST_F(StorageIt, OverwritesNeedUpsertAndReplaceTheBytes)
{
    const std::string b = makeBucket("upsert");
    const User ana = newUser("upsert");
    const std::string name = ana.id + "/avatar.png";
    const auto first =
        upload(ana.token, b, name, "uno", "image/png", {{"cache-control", "max-age=60"}});
    ASSERT_EQ(first.status, 200) << first.body;
    // An existing name is a conflict unless the client asks for replacement.
    expectError(upload(ana.token, b, name, "dos", "image/png"), "409", "Duplicate",
                "The resource already exists");

    const auto second = upload(ana.token, b, name, "dos", "image/png", {{"x-upsert", "true"}});
    ASSERT_EQ(second.status, 200) << second.body;
    // The row is updated in place, so the object's id survives a new version.
    EXPECT_EQ(second.json()["Id"], first.json()["Id"]);
    // PUT means replacement by itself and needs no x-upsert header.
    const auto third = upload(ana.token, b, name, "tres", "image/jpeg", {}, "PUT");
    ASSERT_EQ(third.status, 200) << third.body;

    const auto got = get("/object/" + b + "/" + name, asUser(ana.token));
    EXPECT_EQ(got.body, "tres");
    EXPECT_EQ(got.header("content-type"), "image/jpeg");
    // The first upload's max-age=60 isn't inherited: metadata belongs to the latest upload, and
    // that one sent no cache-control.
    EXPECT_EQ(got.header("cache-control"), "no-cache");
    EXPECT_EQ(rows(b), 1);
    std::size_t files = 0;
    // The object's name is a folder on disk with one file per version; after three successful
    // uploads only the current one may remain.
    for (const auto &e : fs::directory_iterator(root / b / name))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "replaced versions are removed from disk";
}

// Sends a form built by hand to check that the file part, its type and the extra fields are taken
// apart correctly.
TEST_F(StorageIt, MultipartUploadsAsTheJsClientSendsThem)
{
    const std::string b = makeBucket("form");
    const User ana = newUser("form");
    // The explicit length of 8 is needed because the literal contains a NUL, where a plain
    // conversion would stop after 6 characters. The bytes also include a line break and two
    // hyphens, which look like the start of a boundary but aren't one.
    const std::string bytes("a\r\n--b\0c", 8);
    // Two ordinary fields followed by the file part, whose field name is empty and which carries
    // its own content type.
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
        "--XyZ\r\nContent-Disposition: form-data; "
        "name=\"metadata\"\r\n\r\n{\"origen\":\"chat\"}\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
        "Content-Type: image/png\r\n\r\n" +
        bytes + "\r\n--XyZ--\r\n";
    const auto r =
        upload(ana.token, b, ana.id + "/f.png", body, "multipart/form-data; boundary=XyZ");
    ASSERT_EQ(r.status, 200) << r.body;
    const auto got = get("/object/" + b + "/" + ana.id + "/f.png", asUser(ana.token));
    EXPECT_EQ(got.body, bytes);
    // The type comes from the file part, not from the request's multipart header.
    EXPECT_EQ(got.header("content-type"), "image/png");
    // The form field holds bare seconds, and the stored value becomes a full directive.
    EXPECT_EQ(got.header("cache-control"), "max-age=3600");
    const auto info = get("/object/info/" + b + "/" + ana.id + "/f.png", asUser(ana.token));
    // The custom fields come back from the info route; the size counts the 8 file bytes without
    // the form around them.
    EXPECT_EQ(info.json()["metadata"], (json{{"origen", "chat"}}));
    EXPECT_EQ(info.json()["size"], 8);
}

// Compares a public and a private bucket for callers without a user, then checks expired tokens
// and the service role.
TEST_F(StorageIt, PublicBucketsAndTokens)
{
    const std::string pub = makeBucket("pub", true);
    const std::string priv = makeBucket("priv");
    const User ana = newUser("pub");
    ASSERT_EQ(upload(ana.token, pub, ana.id + "/logo.png", "L", "image/png").status, 200);
    ASSERT_EQ(upload(ana.token, priv, ana.id + "/logo.png", "P", "image/png").status, 200);

    EXPECT_EQ(get("/object/public/" + pub + "/" + ana.id + "/logo.png").body, "L");
    // The plain route serves a public bucket to anon too, although no policy grants anon anything.
    EXPECT_EQ(get("/object/" + pub + "/" + ana.id + "/logo.png", {{"apikey", anon}}).body, "L");
    // Through the public route a private bucket is answered as if it didn't exist.
    expectError(get("/object/public/" + priv + "/" + ana.id + "/logo.png"), "404",
                "Bucket not found", "Bucket not found");

    // Signed with the gateway's own secret and a valid role, so the expiry ten seconds ago is the
    // only reason left to refuse it.
    const std::string expired =
        jwt::sign({{"sub", ana.id}, {"role", "authenticated"}, {"exp", util::nowSeconds() - 10}},
                  env["KORVI_JWT_SECRET"]);
    expectError(upload(expired, priv, ana.id + "/x.png", "x", "image/png"), "403", "Unauthorized",
                "\"exp\" claim timestamp check failed");
    // An expired token is an error on this route; it isn't quietly treated as anon.
    expectError(get("/object/authenticated/" + priv + "/" + ana.id + "/logo.png", asUser(expired)),
                "403", "Unauthorized", "\"exp\" claim timestamp check failed");

    // The service role passes every policy; buckets are listed for it.
    EXPECT_EQ(get("/object/" + priv + "/" + ana.id + "/logo.png", asUser(service)).body, "P");
    const auto buckets = get("/bucket", asUser(service));
    ASSERT_EQ(buckets.status, 200);
    // Other tests' buckets may be in the list too, so the test looks for its own and doesn't
    // compare the whole answer.
    bool listed = false;
    for (const auto &bk : buckets.json())
        listed = listed || (bk["id"] == pub && bk["public"] == true);
    EXPECT_TRUE(listed);
}

TEST_F(StorageIt, ListingShowsFilesAndFoldersOfOnePrefix)
{
    const std::string b = makeBucket("list");
    const User ana = newUser("list");
    // Uploaded out of order, so a sorted answer can't come from the order of insertion.
    for (const char *n : {"/b.txt", "/a.txt", "/fotos/1.png", "/fotos/2.png"})
        ASSERT_EQ(upload(ana.token, b, ana.id + n, "x").status, 200);
    // The prefix has no trailing slash and still means the content of that folder.
    const json req = {{"prefix", ana.id},
                      {"limit", 100},
                      {"offset", 0},
                      {"sortBy", {{"column", "name"}, {"order", "asc"}}}};
    const auto r =
        client->request("POST", "/storage/v1/object/list/" + b, asUser(ana.token), req.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> names;
    // Folders are not objects and have a null id; the slash is added here only to tell them apart
    // in the comparison.
    for (const auto &e : r.json())
        names.push_back(e["name"].get<std::string>() + (e["id"].is_null() ? "/" : ""));
    // Both pictures in fotos fold into a single entry, and names are given relative to the prefix.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "fotos/"}));
}
