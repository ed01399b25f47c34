// The sender's side of the pair probe: it announces a probe, sends filler traffic (the caller
// sends it between begin() and end()), takes the receiver's measurement and answers with its
// own profile, which echoes the receiver's figures exactly so that the receiver's check holds,
// then waits for the receiver to say it stored the profile.
#pragma once

#include <string>

namespace sender_probe {

class ProbeClient {
  public:
    // `mac_encode_ms`: what one whole frame costs this sender to encode (above 0).
    ProbeClient(std::string id, double mac_encode_ms);

    std::string begin() const; // the 0x41 messages to send
    std::string end() const;
    // A 0x41 message from the receiver, `seconds` after the begin was sent. Answers the
    // "complete" message to send when it was the result, else an empty text.
    std::string on_control(const std::string &text, double seconds);

    bool stored() const { return stored_; }
    const std::string &failure() const { return failure_; } // why the result was not usable
    double link_gbps() const { return link_gbps_; }
    double ready_ms() const { return ready_ms_; }

  private:
    std::string id_;
    double encode_ms_;
    bool stored_ = false;
    std::string failure_;
    double link_gbps_ = 0, ready_ms_ = 0;
};

} // namespace sender_probe
