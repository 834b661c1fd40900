// Pieces of the storage service that need no database: names, wire formats, the object files.
#include "gateway/storage/keys.h"
#include "gateway/storage/objectstore.h"
#include "gateway/storage/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace korvi::gw::storage;
namespace fs = std::filesystem;

// The table pins two things at once: which names are refused with nullopt, and that an accepted
// name comes back in one canonical spelling, so "u1//a" and "u1/a" cannot become two objects.
TEST(ObjectNames, AcceptedNamesAreNormalisedAndEverythingElseRefused)
{
    struct Case
    {
        std::string in;
        std::optional<std::string> out;
    };
    // A few inputs need care. The name with a NUL is built with an explicit length of 6, because
    // without it the literal would stop at "u1/a", which is a valid name. The 255 and 256
    // character cases fix the limit for one segment, and the 600 character name split at 300 shows
    // that this limit applies to each segment even when a slash divides the name.
    const std::vector<Case> cases = {
        {"u1/a.png", "u1/a.png"},
        {"u1//photos///cat 1.png", "u1/photos/cat 1.png"},
        {"a/b!-_.*'()&$@=;:+,?.txt", "a/b!-_.*'()&$@=;:+,?.txt"},
        {"..a/b..", "..a/b.."}, // dots inside a segment are just characters
        {"", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"../secret", std::nullopt},
        {"u1/../../etc/passwd", std::nullopt},
        {"u1/..", std::nullopt},
        {"u1/./a", std::nullopt},
        {".", std::nullopt},
        {"u1/", std::nullopt},
        {std::string("u1/a\0b", 6), std::nullopt},
        {"u1\\..\\a", std::nullopt},
        {"u1/a\nb", std::nullopt},
        {"u1/a%2e", std::nullopt},
        {"u1/a~1", std::nullopt}, // '~' marks version files on disk
        {"u1/a\xc3\xb1o.txt", std::nullopt},
        {std::string(256, 'a'), std::nullopt},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(600, 'a').insert(300, "/"), std::nullopt},
        {std::string(1025, 'a'), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normaliseObjectName(c.in), c.out) << "name: " << c.in;

    // Bucket ids follow a stricter rule than object names. They become a single folder under the
    // root, so a separator is refused along with the dot names and '~'.
    for (const char *ok : {"avatars", "org-files", "st_1"})
        EXPECT_TRUE(validBucketId(ok)) << ok;
    for (const char *bad : {"", ".", "..", "a/b", "a\\b", "a~b"})
        EXPECT_FALSE(validBucketId(bad)) << bad;
}

// An object name becomes a folder and each version a "~" file in it. Since accepted names cannot
// contain '~', a version file can never collide with the folder of another object.
TEST(ObjectNames, VersionFilesStayInsideTheRoot)
{
    const fs::path root = "/srv/data/storage";
    EXPECT_EQ(versionFile(root, "b", "u1/a.png", "v1"),
              fs::path("/srv/data/storage/b/u1/a.png/~v1"));
    // A path counts as inside only when it lies strictly below the root, whether or not the root
    // is written with a trailing slash.
    EXPECT_TRUE(insideRoot(root, root / "b" / "x"));
    EXPECT_TRUE(insideRoot("/srv/data/storage/", root / "b"));
    // The root itself is refused, and ".." has to be resolved before comparing.
    // "/srv/data/storagex" starts with the same characters as the root, so a plain string prefix
    // test would wrongly accept it.
    EXPECT_FALSE(insideRoot(root, root));
    EXPECT_FALSE(insideRoot(root, root / ".." / "etc"));
    EXPECT_FALSE(insideRoot(root, "/srv/data/storagex/b"));
    EXPECT_FALSE(insideRoot(root, "/etc/passwd"));
}

TEST(Multipart, ReadsTheFormTheJsClientSends)
{
    // Binary payload with CRLF and dashes, as a Blob appended under the empty field name.
    const std::string payload = std::string("\x89PNG\r\n--x\r\n\0tail", 16);
    // The boundary parameter has four dashes and the delimiter adds two, which gives the six seen
    // here. The file name holds a semicolon and escaped quotes, so a parser that splits the header
    // at each ';' would cut it short.
    const std::string body =
        "------b123\r\n"
        "Content-Disposition: form-data; name=\"cacheControl\"\r\n\r\n"
        "3600\r\n"
        "------b123\r\n"
        "Content-Disposition: form-data; name=\"\"; filename=\"blob; \\\"q\\\".png\"\r\n"
        "Content-Type: image/png\r\n\r\n" +
        payload + "\r\n------b123--\r\n";
    // The payload contains "\r\n--x", which resembles a delimiter but differs from
    // "\r\n------b123", so it must stay in the data.
    const auto parts = parseMultipart(body, "multipart/form-data; boundary=----b123");
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].name, "cacheControl");
    EXPECT_EQ((*parts)[0].data, "3600");
    // A plain field has no filename at all, which is distinct from an empty one.
    EXPECT_FALSE((*parts)[0].filename.has_value());
    EXPECT_EQ((*parts)[1].name, "");
    EXPECT_EQ((*parts)[1].filename, std::optional<std::string>("blob; \"q\".png"));
    EXPECT_EQ((*parts)[1].contentType, "image/png");
    EXPECT_EQ((*parts)[1].data, payload);

    // Each body fails at a different stage of the parser, and each must give nullopt rather than a
    // partial list of parts.
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"multipart/form-data", "--x\r\n\r\nabc\r\n--x--"},         // no boundary
        {"multipart/form-data; boundary=x", "no delimiter at all"}, // no framing
        {"multipart/form-data; boundary=x",
         "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc"}, // unterminated
        {"multipart/form-data; boundary=x", "--x\r\nno blank line"},
    };
    for (const auto &[type, b] : broken)
        EXPECT_FALSE(parseMultipart(b, type).has_value()) << b;
}

TEST(Download, NameGoesIntoAContentDispositionThatCannotBreakTheHeader)
{
    struct Case
    {
        std::string query;
        std::optional<std::string> header;
    };
    // A missing parameter gives no header, while "download" with or without '=' asks for an
    // attachment that has no name. The case with %22, %0D and %0A decodes to a quote and a line
    // break, which must come out percent-encoded again.
    const std::vector<Case> cases = {
        {"token=t", std::nullopt},
        {"token=t&download", "attachment;"},
        {"token=t&download=", "attachment;"},
        {"token=t&download=nice+name.png",
         "attachment; filename=nice%20name.png; filename*=UTF-8''nice%20name.png"},
        {"download=Informe%20a%C3%B1o.pdf&token=t",
         "attachment; filename=Informe%20a%C3%B1o.pdf; filename*=UTF-8''Informe%20a%C3%B1o.pdf"},
        {"download=a%22b%3B%0D%0AX-Evil%3A%201",
         "attachment; filename=a%22b%3B%0D%0AX-Evil%3A%201; "
         "filename*=UTF-8''a%22b%3B%0D%0AX-Evil%3A%201"},
        {"download=(1)*!~'x'", "attachment; filename=(1)*!~'x'; filename*=UTF-8''(1)*!~'x'"},
    };
    for (const auto &c : cases) {
        const auto name = downloadParam(c.query);
        EXPECT_EQ(name.has_value(), c.header.has_value()) << c.query;
        // A mismatch has already been reported above; the guard only keeps an empty optional from
        // being dereferenced.
        if (name && c.header) {
            EXPECT_EQ(contentDisposition(*name), *c.header) << c.query;
        }
    }
}

TEST(Wire, RangesMimeTypesArraysAndSizes)
{
    struct RangeCase
    {
        std::string header;
        std::optional<std::pair<long, long>> out;
    };
    // These are all read against a size of 10, so the last valid offset is 9. The pair -1, -1
    // stands for a well-formed range that selects nothing, whereas nullopt means the header was
    // not understood.
    const std::vector<RangeCase> ranges = {
        {"bytes=0-3", std::make_pair(0L, 3L)}, {"bytes=5-", std::make_pair(5L, 9L)},
        {"bytes=-3", std::make_pair(7L, 9L)},  {"bytes=8-100", std::make_pair(8L, 9L)},
        {"bytes=-20", std::make_pair(0L, 9L)}, {"bytes=10-", std::make_pair(-1L, -1L)},
        {"bytes=3-1", std::nullopt},           {"bytes=0-1,4-5", std::nullopt},
        {"items=0-1", std::nullopt},           {"bytes=x-1", std::nullopt},
    };
    for (const auto &r : ranges) {
        const auto got = parseRange(r.header, 10);
        // This has to be an ASSERT, since the lines below dereference r.out whenever got has a
        // value.
        ASSERT_EQ(got.has_value(), r.out.has_value()) << r.header;
        if (got) {
            EXPECT_EQ(got->first, r.out->first) << r.header;
            EXPECT_EQ(got->last, r.out->second) << r.header;
        }
    }

    // The wildcard must match up to and including the slash, which is why "imagex/png" is refused.
    // The exact entry must ignore parameters such as charset but not extra letters, as in
    // "text/plainx".
    const std::vector<std::string> allowed = {"image/*", "text/plain"};
    for (const char *ok : {"image/png", "IMAGE/JPEG", "text/plain;charset=UTF-8", "text/plain"})
        EXPECT_TRUE(mimeAllowed(ok, allowed)) << ok;
    for (const char *bad :
         {"application/pdf", "text/html", "image", "imagex/png", "", "text/plainx"})
        EXPECT_FALSE(mimeAllowed(bad, allowed)) << bad;

    EXPECT_EQ(parseTextArray("{image/*,text/plain}"),
              (std::vector<std::string>{"image/*", "text/plain"}));
    // The comma inside quotes does not separate items, and the backslash is dropped from the
    // result.
    EXPECT_EQ(parseTextArray(R"({"a,b","c\"d"})"), (std::vector<std::string>{"a,b", "c\"d"}));
    EXPECT_TRUE(parseTextArray("").empty());

    EXPECT_EQ(parseSize("1024"), 1024);
    // Units are powers of 1024: 50 * 1048576 is 52428800, and 1.5 * 1024 is 1536.
    EXPECT_EQ(parseSize("50MB"), 52428800);
    EXPECT_EQ(parseSize("1.5 kb"), 1536);
    EXPECT_FALSE(parseSize("12 parsecs").has_value());
    EXPECT_FALSE(parseSize("").has_value());

    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

// Gives each test an empty root on the real file system with one bucket folder "b", and a way to
// list all that lies below it.
class ObjectFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name keep test processes running side by side out of each
        // other's folders.
        root = fs::temp_directory_path() /
               ("korvi-st-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run may have left a folder with the same process id, so it is cleared first.
        fs::remove_all(root);
        fs::create_directories(root / "b");
    }
    void TearDown() override { fs::remove_all(root); }
    // Folders are listed as well as files, so a result of just "b" proves that no empty folder was
    // left. Sorting is needed because directory iteration has no defined order.
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(root))
            out.push_back(fs::relative(e.path(), root).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path root;
};

TEST_F(ObjectFiles, AnUploadThatIsNotKeptLeavesNothingBehind)
{
    ObjectStore store(root);
    {
        // The inner scope matters: the staged upload is cleaned up when p is destroyed. The
        // listing is taken while p is alive, when the bytes exist only under a temporary name.
        auto p = store.stage("b", "u1/a.txt", "v1", "hello");
        const auto listed = files();
        EXPECT_EQ(
            std::count_if(listed.begin(), listed.end(),
                          [](const std::string &f) { return f.find("b/u1/a.txt/~tmp-") == 0; }),
            1);
        EXPECT_FALSE(fs::exists(p.finalPath()));
    } // failed before the metadata statement
    {
        // After place() the final file exists, but without keep() the destructor still takes it
        // away again.
        auto p = store.stage("b", "u1/a.txt", "v2", "hello");
        p.place();
        EXPECT_TRUE(fs::exists(p.finalPath()));
    } // the transaction did not commit
    EXPECT_EQ(files(),
              std::vector<std::string>{"b"}); // neither bytes nor the folders made for them
    EXPECT_FALSE(store.read("b", "u1/a.txt", "v2").has_value());
}

TEST_F(ObjectFiles, KeptVersionsReadBackAndRemovalPrunesEmptyFolders)
{
    ObjectStore store(root);
    // "u1/a" is both an object and the parent of "u1/a/b". That works because its bytes sit in
    // "u1/a/~v1", not in a file called "u1/a".
    for (const auto &[name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"u1/a", "outer"}, {"u1/a/b", "inner"}, {"u2/c", "other"}}) {
        auto p = store.stage("b", name, "v1", bytes);
        p.place();
        p.keep();
    }
    EXPECT_EQ(store.read("b", "u1/a", "v1")->bytes, "outer");
    EXPECT_EQ(store.read("b", "u1/a/b", "v1")->bytes, "inner");
    // Bytes 1 to 3 of "inner" are "nne", while total still reports the full 5 bytes.
    const auto slice = store.read("b", "u1/a/b", "v1", 1, 3);
    EXPECT_EQ(slice->bytes, "nne");
    EXPECT_EQ(slice->total, 5);
    EXPECT_FALSE(store.read("b", "u1/a", "v9").has_value());

    // Pruning climbs from the removed version but must stop at "u1/a", which still holds its own
    // "~v1".
    store.remove("b", "u1/a/b", "v1");
    EXPECT_EQ(store.read("b", "u1/a", "v1")->bytes, "outer");
    EXPECT_FALSE(fs::exists(root / "b" / "u1" / "a" / "b"));
    // Now "u1/a" and then "u1" are empty, so both go, while the sibling "u2" is untouched.
    store.remove("b", "u1/a", "v1");
    EXPECT_FALSE(fs::exists(root / "b" / "u1"));
    EXPECT_TRUE(fs::exists(root / "b" / "u2" / "c" / "~v1"));
    store.remove("b", "u2/c", "v1");
    EXPECT_EQ(files(), std::vector<std::string>{"b"}); // the bucket folder itself stays
}

TEST_F(ObjectFiles, LeftoversOfAKilledUploadGoAtStartAndNothingElseDoes)
{
    ObjectStore store(root);
    {
        // This object's folder has a name beginning with "~tmp-", so a cleanup that went by prefix
        // alone would destroy kept data.
        auto kept = store.stage("b", "u1/~tmp-report", "v1", "kept bytes");
        kept.place();
        kept.keep();
    }
    // What a process killed between write and rename leaves, at two depths.
    for (const fs::path &dir : {root / "b" / "u1" / "~tmp-report", root / "b" / "u2" / "x"}) {
        fs::create_directories(dir);
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement.
        std::ofstream(dir / "~tmp-0123456789abcdef") << "half an upload";
    }
    EXPECT_EQ(store.removeTemporaries(), 2u);
    EXPECT_EQ(store.read("b", "u1/~tmp-report", "v1")->bytes, "kept bytes");
    const auto left = files();
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string &f) {
        return f.find("/~tmp-0123456789abcdef") != std::string::npos;
    }));
    // A root that does not exist counts as nothing to remove and must not throw.
    EXPECT_EQ(ObjectStore(root / "missing").removeTemporaries(), 0u);
}
