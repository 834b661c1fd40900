// The guests' join page as the gateway serves it: the bundle's files from one flat folder,
// config.json from the gateway's own settings, and nothing else of the disk.
#include "gateway/web/joinpage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace korvi::gw;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh tree on disk: the served folder is bundle, and secret.txt sits one level
// above it, so a path that climbs out would find a real file.
struct JoinPage : ::testing::Test
{
    // The process id keeps parallel runs of the binary apart. Tests inside one process share the
    // path, so TearDown has to remove the tree before the next SetUp.
    fs::path root = fs::temp_directory_path() / ("korvi-join-" + std::to_string(::getpid()));
    web::JoinPageOptions options;

    void SetUp() override
    {
        fs::create_directories(root / "bundle");
        std::ofstream(root / "bundle" / "index.html") << "<!doctype html><title>Unirse</title>";
        std::ofstream(root / "bundle" / "app.js") << "console.log(1)";
        std::ofstream(root / "secret.txt") << "no";
        std::ofstream(root / "bundle" / ".hidden.js") << "no";
        // Filled by position: the folder, then the two values that config.json must return as
        // supabaseUrl and anonKey.
        options = {(root / "bundle").string(), "http://127.0.0.1:54321", "anon-key"};
    }
    void TearDown() override { fs::remove_all(root); }

    // Calls serveJoinPage directly, without a socket, so `rest` arrives exactly as written, with
    // no client or server normalising dots or escapes first.
    Response get(const std::string &rest, const std::string &method = "GET")
    {
        Request r;
        r.method = method;
        r.path = "/join" + rest;
        return web::serveJoinPage(options, r, rest);
    }
};

// Compares names case-sensitively and returns the first match. A missing header gives an empty
// string, so an equality check against a real value still fails.
std::string header(const Response &r, const std::string &name)
{
    for (const auto &[k, v] : r.headers)
        if (k == name)
            return v;
    return {};
}

} // namespace

TEST_F(JoinPage, ServesTheBundleAndItsConfiguration)
{
    const Response page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("Unirse"), std::string::npos);
    EXPECT_NE(header(page, "Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
    EXPECT_EQ(get("/app.js").status, 200);
    EXPECT_EQ(header(get("/app.js"), "Content-Type"), "text/javascript; charset=utf-8");

    const Response cfg = get("/config.json");
    ASSERT_EQ(cfg.status, 200);
    EXPECT_EQ(nlohmann::json::parse(cfg.body),
              (nlohmann::json{{"supabaseUrl", "http://127.0.0.1:54321"}, {"anonKey", "anon-key"}}));

    // Without the trailing slash a browser would resolve the page's relative links against the
    // root instead of /join/, hence the redirect.
    const Response bare = get("");
    EXPECT_EQ(bare.status, 308);
    EXPECT_EQ(header(bare, "Location"), "/join/");
}

TEST_F(JoinPage, NothingOutsideTheBundleNorOtherMethods)
{
    // secret.txt and .hidden.js exist on disk, so their 404s show a refusal and not a mere
    // absence. The escaped slash would reach secret.txt only if it were decoded and followed.
    for (const char *rest : {"/../secret.txt", "/..%2Fsecret.txt", "/.hidden.js", "/missing.js",
                             "/sub/app.js", "/app.exe", "/index.html\\..\\x"}) {
        SCOPED_TRACE(rest);
        EXPECT_EQ(get(rest).status, 404);
    }
    EXPECT_EQ(get("/", "POST").status, 405);
    options.dir.clear();
    EXPECT_EQ(get("/app.js").status, 404); // not built here: a plain 404
}
