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
