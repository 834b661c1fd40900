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

// The layer a simulcast section is answered with: the largest where the offer gives sizes, else
// the last listed; paused layers and sections without simulcast are passed over.
TEST(Media, BestSimulcastLayer)
{
    struct Case
    {
        const char *name;
        const char *lines; // of one video section
        const char *layer; // empty: none asked for
    } cases[] = {
        {"listed lowest first",
         "a=rid:q send\r\na=rid:h send\r\na=rid:f send\r\n"
         "a=simulcast:send q;h;f\r\n",
         "f"},
        {"sizes decide",
         "a=rid:hi send max-width=1280;max-height=720\r\n"
         "a=rid:lo send max-width=320;max-height=180\r\n"
         "a=simulcast:send hi;lo\r\n",
         "hi"},
        {"paused", "a=rid:q send\r\na=rid:h send\r\na=rid:f send\r\na=simulcast:send q;h;~f\r\n",
         "h"},
        {"alternatives",
         "a=rid:q send\r\na=rid:x send\r\na=rid:h send\r\n"
         "a=simulcast:send q;h,x\r\n",
         "h"},
        {"receiving layers", "a=rid:q recv\r\na=rid:f recv\r\na=simulcast:recv q;f\r\n", ""},
        {"no simulcast line", "a=rid:q send\r\n", ""},
        {"unknown rid listed", "a=rid:q send\r\na=simulcast:send q;z\r\n", "q"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sdp = std::string("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                                            "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\n"
                                            "a=sendonly\r\n") +
                                c.lines;
        const auto layers = bestLayers(sdp);
        if (*c.layer) {
            ASSERT_EQ(layers.size(), 1u);
            EXPECT_EQ(layers.at("1"), c.layer);
        } else {
            EXPECT_TRUE(layers.empty());
        }
    }
}

// A rid-only section with retransmissions gets a second SSRC of ours, paired with the first
// (FID), the same on every later offer; the RTX payload types and the offer's own FID pairs are
// read; its video SSRCs are known as video, audio ones are not.
TEST(Media, RetransmissionsOfRidOnlySectionGetTheirOwnSsrc)
{
    const std::string offer = "v=0\r\n"
                              "o=- 1 2 IN IP4 127.0.0.1\r\n"
                              "s=-\r\n"
                              "t=0 0\r\n"
                              "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
                              "a=mid:1\r\n"
                              "a=rtpmap:96 VP8/90000\r\n"
                              "a=rtpmap:97 rtx/90000\r\n"
                              "a=fmtp:97 apt=96\r\n"
                              "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
                              "a=sendonly\r\n"
                              "a=rid:q send\r\n"
                              "a=rid:f send\r\n"
                              "a=simulcast:send q;f\r\n"
                              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                              "a=mid:2\r\n"
                              "a=sendonly\r\n"
                              "a=ssrc:77 cname:x\r\n"
                              "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                              "a=mid:3\r\n"
                              "a=sendonly\r\n"
                              "a=ssrc:42 cname:x\r\n"
                              "a=ssrc:43 cname:x\r\n"
                              "a=ssrc-group:FID 42 43\r\n";
    SsrcAliases a;
    const std::string out = a.rewrite(offer);
    ASSERT_EQ(a.byMid.count("1"), 1u);
    ASSERT_EQ(a.rtxByMid.count("1"), 1u);
    const uint32_t media = a.byMid.at("1"), rtx = a.rtxByMid.at("1");
    EXPECT_NE(media, rtx);
    EXPECT_EQ(a.rtxApt, (std::map<unsigned, unsigned>{{97, 96}}));
    EXPECT_EQ(a.rtxOf, (std::map<uint32_t, uint32_t>{{43, 42}}));
    EXPECT_NE(out.find("a=ssrc-group:FID " + std::to_string(media) + " " + std::to_string(rtx) +
                       "\r\nm=audio "),
              std::string::npos)
        << out;
    EXPECT_EQ(a.layerByMid, (std::map<std::string, std::string>{{"1", "f"}}));
    EXPECT_TRUE(a.video.count(media) && a.video.count(42));
    EXPECT_FALSE(a.video.count(77));

    EXPECT_EQ(a.rewrite(offer), out);
    EXPECT_EQ(a.rtxByMid.at("1"), rtx);
}

// The answer takes over from the offer what each sending section needs: audio levels (audio
// only), the mid, and for a simulcast section the rid extensions and the one layer asked for; an
// inactive section nothing. Transport-wide sequence numbers are not taken, and no feedback for
// them is added (the service would never send it).
TEST(Media, AnswerTakesExtensionsAndLayer)
{
    const std::string offer = "v=0\r\n"
                              "o=- 1 2 IN IP4 127.0.0.1\r\n"
                              "s=-\r\n"
                              "t=0 0\r\n"
                              "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                              "a=mid:0\r\n"
                              "a=rtpmap:111 opus/48000/2\r\n"
                              "a=rtcp-fb:111 transport-cc\r\n"
                              "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
                              "a=extmap:3 http://www.webrtc.org/experiments/rtp-hdrext/"
                              "abs-send-time\r\n"
                              "a=extmap:4 http://www.ietf.org/id/"
                              "draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
                              "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
                              "a=sendonly\r\n"
                              "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
                              "a=mid:1\r\n"
                              "a=rtpmap:96 VP8/90000\r\n"
                              "a=rtcp-fb:96 transport-cc\r\n"
                              "a=rtcp-fb:96 nack\r\n"
                              "a=rtpmap:97 rtx/90000\r\n"
                              "a=fmtp:97 apt=96\r\n"
                              "a=extmap:4 http://www.ietf.org/id/"
                              "draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
                              "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
                              "a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n"
                              "a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:"
                              "repaired-rtp-stream-id\r\n"
                              "a=sendonly\r\n"
                              "a=rid:q send\r\n"
                              "a=rid:f send\r\n"
                              "a=simulcast:send q;f\r\n"
                              "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                              "a=mid:2\r\n"
                              "a=rtpmap:96 VP8/90000\r\n"
                              "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
                              "a=recvonly\r\n";
    // As webrtcbin answers it: codecs and their feedback, no header extensions.
    const std::string answer = "v=0\r\n"
                               "o=- 1 2 IN IP4 0.0.0.0\r\n"
                               "s=-\r\n"
                               "t=0 0\r\n"
                               "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                               "a=mid:0\r\n"
                               "a=rtpmap:111 opus/48000/2\r\n"
                               "a=recvonly\r\n"
                               "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
                               "a=mid:1\r\n"
                               "a=rtpmap:96 VP8/90000\r\n"
                               "a=rtcp-fb:96 nack\r\n"
                               "a=rtcp-fb:96 transport-cc\r\n"
                               "a=rtpmap:97 rtx/90000\r\n"
                               "a=fmtp:97 apt=96\r\n"
                               "a=recvonly\r\n"
                               "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                               "a=mid:2\r\n"
                               "a=rtpmap:96 VP8/90000\r\n"
                               "a=inactive\r\n";
    const std::string out = answerWithExtensions(offer, answer, {{"1", "f"}});
    SCOPED_TRACE(out);
    const std::string level = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
    const std::string twcc =
        "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
    const std::string mid = "urn:ietf:params:rtp-hdrext:sdes:mid";
    const std::string rid = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
    const std::string repaired = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
    const std::string absTime = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
    struct Case
    {
        const char *mid;
        const std::string &uri;
        unsigned id;
    } cases[] = {
        {"0", level, 1},     {"0", twcc, 0},  {"0", mid, 9}, {"0", absTime, 0},
        {"0", rid, 0},       {"1", twcc, 0},  {"1", mid, 9}, {"1", rid, 10},
        {"1", repaired, 11}, {"1", level, 0}, {"2", mid, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mid) + " " + c.uri);
        EXPECT_EQ(extmapIdOf(out, c.mid, c.uri), c.id);
    }
    const auto occurrences = [&](const std::string &s) {
        size_t n = 0;
        for (auto at = out.find(s); at != std::string::npos; at = out.find(s, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(occurrences("a=rtcp-fb:111 transport-cc\r\n"), 0u);
    EXPECT_EQ(occurrences("a=rtcp-fb:96 transport-cc\r\n"), 1u); // webrtcbin's own line
    // The layer closes the camera's section, before the inactive one.
    EXPECT_NE(out.find("a=rid:f recv\r\na=simulcast:recv f\r\nm=video "), std::string::npos);
    EXPECT_EQ(occurrences("a=rid:"), 1u);
}

// An RTX packet becomes the packet it carries: original sequence number, the repaired stream's
// payload type and SSRC, the header extensions kept and the padding dropped; one that carries
// nothing (bandwidth probing padding) or is not RTP gives nothing.
TEST(Media, RetransmissionIsRestored)
{
    const auto bytes = [](std::initializer_list<int> b) {
        std::string s;
        for (int v : b)
            s.push_back(static_cast<char>(v));
        return s;
    };
    // V=2, marker, pt 97, seq 0x0102, ts 0x0a0b0c0d, ssrc 0x11223344
    const std::string head =
        bytes({0x80, 0x80 | 97, 0x01, 0x02, 0x0a, 0x0b, 0x0c, 0x0d, 0x11, 0x22, 0x33, 0x44});
    const std::string ext = bytes({0xbe, 0xde, 0x00, 0x01, 0x10, 0x33, 0x00, 0x00});
    const std::string osn = bytes({0x7f, 0xfe});
    const std::string payload = "frame";
    struct Case
    {
        const char *name;
        std::string packet;
        std::string expected;
    } cases[] = {
        {"plain", head + osn + payload,
         bytes({0x80, 0x80 | 96, 0x7f, 0xfe, 0x0a, 0x0b, 0x0c, 0x0d, 0x00, 0x00, 0x00, 0x2a}) +
             payload},
        {"extension and padding",
         bytes({0x80 | 0x10 | 0x20}) + head.substr(1) + ext + osn + payload +
             bytes({0x00, 0x00, 0x03}),
         bytes({0x90, 0x80 | 96, 0x7f, 0xfe, 0x0a, 0x0b, 0x0c, 0x0d, 0x00, 0x00, 0x00, 0x2a}) +
             ext + payload},
        {"padding only", bytes({0x80 | 0x20}) + head.substr(1) + bytes({0x00, 0x00, 0x00, 0x04}),
         ""},
        {"padding longer than the packet", bytes({0x80 | 0x20}) + head.substr(1) + bytes({0x40}),
         ""},
        {"no original sequence number", head + bytes({0x7f}), ""},
        {"extension past the end", bytes({0x90}) + head.substr(1) + bytes({0xbe, 0xde, 0x00, 0x09}),
         ""},
        {"not RTP", bytes({0x40, 0x00}), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restoredFromRtx(c.packet, 42, 96), c.expected);
    }
}
