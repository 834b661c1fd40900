#include <gtest/gtest.h>

#include "media.h"

using namespace korvi::meet;

namespace {

// Shaped after a real offer of the native core: an inactive section, then a microphone.
constexpr const char *kOffer = "v=0\r\n"
                               "o=- 1 2 IN IP4 127.0.0.1\r\n"
                               "s=-\r\n"
                               "t=0 0\r\n"
                               "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                               "a=mid:7\r\n"
                               "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
                               "a=recvonly\r\n"
                               "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                               "a=mid:14\r\n"
                               "a=extmap:5/sendonly urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
                               "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
                               "a=sendonly\r\n"
                               "a=msid:- 462256b1-4ba6\r\n"
                               "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                               "a=mid:15\r\n"
                               "a=ssrc:42 msid:stream cam-7\r\n";

} // namespace

TEST(Media, OfferSectionsAreRead)
{
    const std::string level = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
    struct Case
    {
        const char *mid;
        const char *track;
        unsigned levelId;
    } cases[] = {
        {"7", "", 1},
        {"14", "462256b1-4ba6", 5},
        {"15", "cam-7", 0},
        {"99", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mid);
        EXPECT_EQ(msidTrackOf(kOffer, c.mid), c.track);
        EXPECT_EQ(extmapIdOf(kOffer, c.mid, level), c.levelId);
    }
    EXPECT_EQ(extmapIdOf(kOffer, "", "urn:ietf:params:rtp-hdrext:sdes:mid"), 4u);
    // A section without a direction sends and receives.
    EXPECT_EQ(sendingMids(kOffer), (std::vector<std::string>{"14", "15"}));
}

// A browser's simulcast camera names its layers by rid only: that section gets an SSRC of ours
// (the same one on every later offer), loses its rid and simulcast lines, and the others are
// left as they are.
TEST(Media, SectionsWithoutSsrcGetOurs)
{
    const std::string offer = "v=0\r\n"
                              "o=- 1 2 IN IP4 127.0.0.1\r\n"
                              "s=-\r\n"
                              "t=0 0\r\n"
                              "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                              "a=mid:0\r\n"
                              "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                              "a=mid:1\r\n"
                              "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
                              "a=sendonly\r\n"
                              "a=msid:- cam-1\r\n"
                              "a=rid:q send\r\n"
                              "a=rid:h send\r\n"
                              "a=simulcast:send q;h\r\n"
                              "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                              "a=mid:2\r\n"
                              "a=sendonly\r\n"
                              "a=ssrc:42 msid:stream cam-2\r\n"
                              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                              "a=mid:3\r\n"
                              "a=recvonly\r\n"
                              "m=video 0 UDP/TLS/RTP/SAVPF 96\r\n"
                              "a=mid:4\r\n";
    SsrcAliases a;
    const std::string out = a.rewrite(offer);
    ASSERT_EQ(a.byMid.size(), 1u);
    ASSERT_EQ(a.byMid.count("1"), 1u);
    const uint32_t ours = a.byMid.at("1");
    EXPECT_NE(ours, 0u);
    EXPECT_NE(ours, 42u);
    EXPECT_EQ(a.named, (std::set<uint32_t>{42}));
    EXPECT_EQ(a.midId, 4u);
    EXPECT_EQ(out.find("a=rid:"), std::string::npos);
    EXPECT_EQ(out.find("a=simulcast:"), std::string::npos);
    // Ours closes the camera's section, before the next one starts.
    const std::string line = "a=ssrc:" + std::to_string(ours) + " cname:korvi-meet\r\n";
    EXPECT_NE(out.find("a=msid:- cam-1\r\n" + line + "m=video 9 "), std::string::npos) << out;
    EXPECT_EQ(msidTrackOf(out, "1"), "cam-1");
    EXPECT_EQ(sendingMids(out), (std::vector<std::string>{"1", "2"}));

    // A later offer (a track added) keeps the same SSRC for the camera.
    EXPECT_EQ(a.rewrite(offer), out);
    EXPECT_EQ(a.byMid.at("1"), ours);

    // Without the mid extension its packets could not be told apart: nothing is made up.
    SsrcAliases none;
    std::string noMid = offer;
    noMid.erase(noMid.find("a=extmap:4 "),
                std::string("a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n").size());
    EXPECT_EQ(none.rewrite(noMid).find("cname:korvi-meet"), std::string::npos);
    EXPECT_TRUE(none.byMid.empty());
}
