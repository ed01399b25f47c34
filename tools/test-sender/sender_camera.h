// The sender's --camera: borrows the receiver's camera for a while and tells what came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sender_camera {

// What the borrowed stream held: pictures decoded, their size, and the most frames seen from
// one key frame to the next (or to the end).
struct Report {
    int chunks = 0, frames = 0, keys = 0, failed = 0;
    int width = 0, height = 0;
    int key_spacing = 0;
    std::string state; // the last camera status text
};

// Decodes the relay's chunks (type 0x44 payloads: mode byte, then for mode 1 the bytes).
class Decoder {
  public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    void take(const std::vector<uint8_t> &payload);
    Report report() const;

  private:
    struct State;
    State *s_;
};

// The report as the sender prints it.
std::string line(const Report &r);

} // namespace sender_camera
