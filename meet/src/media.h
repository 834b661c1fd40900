#pragma once
// The media side of one participant: a GStreamer webrtcbin that answers the client's
// publisher offer (its data channels and published tracks). Callbacks come from GStreamer's
// threads; the owner posts them to its own thread.

#include <functional>
#include <memory>
#include <string>

namespace korvi::meet {

class PeerMedia
{
public:
    struct Callbacks
    {
        std::function<void(std::string sdp)> answer;
        // candidate line, mid, m-line index
        std::function<void(std::string candidate, std::string mid, unsigned mline)> candidate;
        // a data packet from the client (label of the channel it came on)
        std::function<void(std::string label, std::string bytes)> data;
        std::function<void(bool connected)> connection;
    };

    static bool initialize(std::string *error);

    explicit PeerMedia(Callbacks callbacks);
    ~PeerMedia();
    PeerMedia(const PeerMedia &) = delete;
    PeerMedia &operator=(const PeerMedia &) = delete;

    // The client's offer; the answer comes through Callbacks::answer.
    bool handleOffer(const std::string &sdp);
    void addRemoteCandidate(const std::string &candidate, unsigned mline);
    // Sends on the client's data channel of that label ("_reliable" or "_lossy").
    bool sendData(const std::string &label, const std::string &bytes);

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace korvi::meet
