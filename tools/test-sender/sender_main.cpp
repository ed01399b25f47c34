// marlowave-test-sender: plays the Mac's side against a receiver so a person (or a test) can
// see a picture. It pairs by KK with a receiver it paired before (its identity and that
// receiver's key live in a 0600 file under ~/.local/state/marlowave-test-sender/), else by XX:
// it shows the code and confirms only when the user types the same code (or --code gives it).
// Then it sends the hello's acknowledgement and a synthetic moving desktop (its time stamp at the
// top and bottom): as LZ4 BGRA tile packets (the whole frame first and after each refresh
// request, then only the changed tiles), or with --video as H.264 (parameter sets, then one
// access unit a frame; a refresh request gives a key frame). Beside it a 997 Hz tone as float
// stereo sound in 10 ms packets. With --cursor the Mac's cursor moves over it (its image once,
// its state with every frame); towards this machine's own address a clock packet every second.
// With --settings or --warmth it sends the Mac's settings packet once paired, so the receiver's
// light and warmth handling can be seen end to end. With --motion the pictures between whole
// tile frames go as HEVC motion frames. With --browse it finds the receiver by the service it
// publishes (DNS-SD) instead of being given its address. With --still-after the tile picture
// stands still after a while, and --frame-log writes down the video pictures it encoded, so a
// test can tell exactly what the receiver should show. With --brightness the Mac's brightness
// keys set a level and ask for the receiver's brightness panel. With --step-aside the picture is
// asked to step aside for a while, and with --show-on-imac the receiver's own settings are asked
// to be opened there; the receiver's answers are printed.
#include "platform/crypto/crypto.h"
#include "shared/program_args.h"
#include "tests/support/macpeer/mac_connection.h"
#include "tests/support/tilestream/packet_builder.h"
#include "tests/support/videostream/videostream.h"
#include "tools/test-sender/encode_settings.h"
#include "tools/test-sender/frame_pacer.h"
#include "tools/test-sender/prebuilt_loop.h"
#include "tools/test-sender/probe_client.h"
#include "tools/test-sender/receiver_browse.h"
#include "tools/test-sender/sender_camera.h"
#include "tools/test-sender/sender_devices.h"
#include "tools/test-sender/sender_input.h"
#include "tools/test-sender/sender_motion.h"
#include "tools/test-sender/sender_state.h"
#include "tools/test-sender/update_ask.h"

#include <cmath>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Type byte of each message sent through send_inner or read back by read_inner. Control, input and
// step aside are used in both directions here, so a handler has to go by who sent the message as
// well as by its type. Refresh, frame statistics, clipboard, camera state and the display profile
// are only read.
constexpr uint8_t kPktDisplayProfile = 0x11;
constexpr uint8_t kPktAck = 0x12;
constexpr uint8_t kPktVideoParams = 0x20;
constexpr uint8_t kPktVideoFrame = 0x21;
constexpr uint8_t kPktTiles = 0x24;
constexpr uint8_t kPktMotionFrame = 0x27;
constexpr uint8_t kPktMotionParams = 0x28;
constexpr uint8_t kPktCursorImage = 0x25;
constexpr uint8_t kPktClock = 0x30;
constexpr uint8_t kPktSettings = 0x38;
constexpr uint8_t kPktFrameStats = 0x39;
constexpr uint8_t kPktProbeTraffic = 0x40;
constexpr uint8_t kPktControl = 0x41;
constexpr uint8_t kPktCursorState = 0x32;
constexpr uint8_t kPktSoundFloat = 0x26;
constexpr uint8_t kPktRefresh = 0x3B;
constexpr uint8_t kPktInput = 0x33;
constexpr uint8_t kPktClipboard = 0x36;
constexpr uint8_t kPktControlMode = 0x34;
constexpr uint8_t kPktBrightness = 0x35;
constexpr uint8_t kPktStepAside = 0x3E;
constexpr uint8_t kPktShowOnImac = 0x4D;
constexpr uint8_t kPktShowOnImacAnswer = 0x4E;
constexpr uint8_t kPktRelayBegin = 0x42;
constexpr uint8_t kPktRelayClose = 0x43;
constexpr uint8_t kPktRelayData = 0x44;
constexpr uint8_t kPktCameraState = 0x58;
constexpr uint8_t kPktTrackpad = 0x4B;
// Side of a tile in pixels. The geometry that picks the changed tiles, the packet builder and the
// prebuilt loop all take it from here; they must agree, because a column and row found with one
// grid are handed to the other.
constexpr uint32_t kTile = 64;

// The tone: 997 Hz (no whole number of periods in a packet, so every sample is tested), at a
// quarter of full scale, 48 kHz stereo float, 480 frames (10 ms) a packet.
constexpr double kToneHz = 997;
constexpr double kToneLevel = 0.25;
constexpr int kSoundRate = 48000;
// A packet holds 480 / 48000 s = 10 ms, in which the tone makes 9.97 turns. main derives the
// sound's sending interval from this and kSoundRate, so changing either moves the packet size and
// its timing together.
constexpr int kSoundFrames = 480;

// Null-ended list for mw_args_sort, which main calls only for an argument that starts with -- (or
// is -h) and that none of its own comparisons took. A new option therefore needs a branch in main,
// an entry here and its lines in kUsage.
constexpr const char *kOptions[] = {
    "--size",       "--fps",         "--seconds",    "--code",       "--port",
    "--video",      "--no-tone",     "--show-input", "--type",       "--click",
    "--cursor",     "--settings",    "--warmth",     "--drag",       "--prebuild",
    "--every-tile", "--motion",      "--show-stats", "--probe",      "--browse",
    "--unpaced",    "--still-after", "--frame-log",  "--brightness", "--step-aside",
    "--show-on-imac", "--camera", "--devices", "--trackpad", "--ask-update", nullptr};
constexpr const char kUsage[] =
    "usage: marlowave-test-sender [address] [--size WxH] [--fps N] [--seconds N] [--code NNNNNN]\n"
    "                             [--port N] [--video] [--no-tone] [--show-input] [--type TEXT]\n"
    "                             [--click X,Y] [--cursor] [--drag] [--settings JSON]\n"
    "                             [--warmth S] [--prebuild N] [--every-tile]\n"
    "                             [--motion] [--show-stats] [--probe] [--unpaced]\n"
    "                             [--still-after N] [--frame-log PATH] [--brightness LEVEL]\n"
    "                             [--step-aside S] [--show-on-imac KIND] [--camera S]\n"
    "                             [--devices] [--trackpad OP[,ADDRESS[,METHOD]]] [--ask-update]\n"
    "       marlowave-test-sender --browse [NAME] [options]\n"
    "  address     the receiver (default 127.0.0.1)\n"
    "  --browse    find the receiver by the service it publishes (the one called NAME, else the\n"
    "              first found within 5 s) and use its address and port\n"
    "  --size      picture size (default 1280x720; even sides with --video)\n"
    "  --video     send H.264 video instead of tiles\n"
    "  --motion    tiles for the whole frames, HEVC motion frames between them (even sides)\n"
    "  --no-tone   send no sound (default: a 997 Hz tone)\n"
    "  --fps       frames a second (default 30); fewer while the receiver's frame reports say\n"
    "              frames are queueing on the way to it\n"
    "  --unpaced   keep to --fps whatever the receiver reports\n"
    "  --prebuild  draw and compress a loop of N tile frames before connecting, then send them\n"
    "              over and over (only the time stamp is drawn as they go)\n"
    "  --every-tile  every tile changes every frame (default: the moving window's, about a\n"
    "              tenth)\n"
    "  --seconds   how long to stream, 0 for ever (default 0)\n"
    "  --still-after  tiles only: after N seconds the picture stands still (nothing new is\n"
    "              sent; a refresh request gets the same picture again) and \"still at stamp\n"
    "              MS\" is printed; the connection stays until --seconds ends\n"
    "  --frame-log with --video or --motion, one line a picture encoded into PATH: its stamp\n"
    "              (ms), and 1 when it was made a key frame, else 0 (so a test can encode the\n"
    "              same pictures again)\n"
    "  --camera    borrow the receiver's camera for S seconds instead of streaming: prints its\n"
    "              status, then \"camera frames N size WxH keys K key spacing D failed F\"\n"
    "  --devices   ask for the receiver's disks and camera status and print them as they come,\n"
    "              \"disks {...}\" and \"camera state {...}\" lines\n"
    "  --trackpad  1 s into the stream ask the receiver to move a Bluetooth device: OP is\n"
    "              release, takeBack or list, METHOD A (close) or B (forget); its answers are\n"
    "              printed as \"trackpad {...}\" lines (the receiver offers this only with its\n"
    "              trackpad-follows switch on)\n"
    "  --ask-update  once paired, ask the receiver to update itself as a Mac does (the signed\n"
    "              nudge to the port and key its profile names), print \"update asked: answer\n"
    "              N (meaning)\" and end\n"
    "  --code      the pairing code to accept without asking\n"
    "  --port      the receiver's port (default 54321)\n"
    "  --show-input  print the receiver's input messages, one \"input {...}\" line each, and\n"
    "              its clipboard texts, one \"clipboard {...}\" line each\n"
    "  --show-stats  print the receiver's frame statistics, one \"frames {...}\" line each\n"
    "  --probe     run the pair probe after 1.5 s of streaming: filler traffic for 0.3 s, the\n"
    "              receiver's measurement, this sender's profile stored by the receiver\n"
    "  --type      type TEXT on the receiver's machine once paired (US keys)\n"
    "  --click     click at X,Y on the receiver's screen once paired\n"
    "  --cursor    send the Mac's cursor: its image once, its place with every frame\n"
    "  --drag      with --cursor, hold the left button for the first half of each turn\n"
    "  --settings  send the Mac's settings object JSON once paired (pointer smoothing, gain,\n"
    "              Night Shift, warmth, True Tone, pink edges...)\n"
    "  --warmth    ask for warmth S (0 to 1) in the receiver's picture: the Mac's Night Shift\n"
    "              on at strength S; the receiver warms only with MW_RECEIVER_WARMTH=1\n"
    "  --step-aside  1 s into the stream ask the receiver to step its picture aside (for a\n"
    "              settings pane), S seconds later say the reason is over; the answers are\n"
    "              printed as \"step aside op N\" lines\n"
    "  --show-on-imac  1 s into the stream ask for the receiver's KIND settings (fileSharing or\n"
    "              camera) to be opened there; the answer is printed as \"show on iMac {...}\"\n"
    "  --brightness  from 10 s into the stream, once a second, the Mac's brightness keys: the\n"
    "              level LEVEL (0 to 1) with the receiver's brightness panel shown; prints\n"
    "              \"brightness sent\" the first time\n"
    "  (with --type or --click the Mac drives the receiver's machine for those messages, then\n"
    "   hands control back)\n"
    "  On this machine's own address (127.x, ::1, its interfaces') the clock packet says the two\n"
    "  clocks agree\n"
    "  (they are one clock); to another machine no clock offset is claimed.\n";

// One packet of the tone from frame `first` on.
std::vector<uint8_t> tone_packet(uint64_t first) {
    // Eight bytes a frame: one 4-byte float for the left channel and the same value again for the
    // right, so a packet is 480 * 8 = 3840 bytes.
    std::vector<uint8_t> out(size_t(kSoundFrames) * 8);
    for (int i = 0; i < kSoundFrames; i++) {
        // The phase comes from the frame's number since the start of the stream, not from its
        // place in the packet, so the wave runs on unbroken from one packet to the next. The
        // second packet starts at frame 480, t = 0.01 s, exactly where the first left off.
        const double t = double(first + uint64_t(i)) / kSoundRate;
        const float v = float(kToneLevel * std::sin(2 * M_PI * kToneHz * t));
        memcpy(&out[size_t(i) * 8], &v, 4);
        memcpy(&out[size_t(i) * 8 + 4], &v, 4);
    }
    return out;
}

// Wall clock, because this value is the picture's stamp and the receiver is told about clock
// offsets against it. The pacing in main uses the steady clock instead, which doesn't jump when
// the system time is set.
uint64_t wall_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// With --drag the left button is held for the first half of each turn of the cursor's path.
uint8_t drag_buttons(uint64_t stamp_ms) {
    // The phase is taken from the stamp alone, the same stamp cursor_state gets for the cursor's
    // place, so the button and the path stay in step without any state being kept between frames.
    return stamp_ms % tilestream::kCursorTurnMs < tilestream::kCursorTurnMs / 2 ? 1 : 0;
}

// The cursor state at a time: its place on the moving desktop, visible, the arrow; its sample
// number, the buttons held and the event time in microseconds on the clock of the tile packets'
// capture times, which is what the receiver's drag predictor lines the two up by.
std::string cursor_state(uint32_t width, uint32_t height, uint64_t stamp_ms, uint32_t sample,
                         uint8_t buttons) {
    int x = 0, y = 0;
    tilestream::cursor_path(width, height, stamp_ms, &x, &y);
    char text[256];
    // The stamp goes out twice, as milliseconds in t and as microseconds in eventUs. A stamp of
    // 1500 ms gives eventUs 1500000, and the tile packet of the same frame carries 1500000000 ns
    // as its capture time: one moment in three units. Changing the scale of one without the others
    // would part the cursor from the picture.
    snprintf(text, sizeof text,
             "{\"x\":%d,\"y\":%d,\"width\":%u,\"height\":%u,\"visible\":true,\"type\":0,"
             "\"large\":false,\"s\":%u,\"t\":%llu,\"buttons\":%u,\"eventUs\":%llu}",
             x, y, width, height, sample, static_cast<unsigned long long>(stamp_ms), buttons,
             static_cast<unsigned long long>(stamp_ms) * 1000ull);
    return text;
}

// The Mac's Night Shift on at `strength`, to be carried out by the receiver's own warmth.
std::string warmth_settings(double strength) {
    char text[160];
    // Seventeen significant digits are enough to bring any double back exactly, so the receiver
    // reads the very strength that was parsed. The price is that 0.1 is written as
    // 0.10000000000000001.
    snprintf(text, sizeof text,
             "{\"lightControlVersion\":2,\"nightShift\":true,\"nightShiftStrength\":%.17g,"
             "\"corvexWarmth\":true}",
             strength);
    return text;
}

// The Mac's brightness keys: the level, with the receiver's own brightness panel shown.
std::string brightness_message(double level) {
    char text[96];
    snprintf(text, sizeof text, "{\"level\":%.17g,\"hud\":true,\"hudDark\":false}", level);
    return text;
}

// This machine's own address (loopback, or one of its interfaces'): the receiver reads the
// same clock.
bool own_address(const std::string &address) {
    // The address is compared as text and nothing is looked up, so of all host names only
    // localhost is recognised. The loopback forms are settled first, without asking the system for
    // its interfaces.
    if (address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost") return true;
    ifaddrs *list = nullptr;
    // Without the interface list the answer is no, and main then sends no clock packet: claiming
    // nothing about the clocks is the answer that can't mislead the receiver.
    if (getifaddrs(&list) != 0) return false;
    bool own = false;
    for (ifaddrs *i = list; i && !own; i = i->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read. Only IPv4 entries are compared.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {0};
        const auto *in = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
        own = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && address == text;
    }
    // The loop ends through its condition rather than by returning, so the list is released on a
    // match as well as when nothing matched.
    freeifaddrs(list);
    return own;
}

// The receiver found by browsing (the one called `name`, else the first); false with a
// sentence on standard error when there is none.
bool browse_receiver(const std::string &name, sender_browse::Receiver *out) {
    std::vector<mw_dnssd_found> found;
    const int rc = mw_dnssd_browse(sender_browse::kServiceType, name.c_str(), 5000, &found);
    // Shut down before the result is looked at, so each of the returns below leaves the browsing
    // closed. The entries found are already in the vector by then.
    mw_dnssd_shutdown();
    if (rc == MW_DNSSD_NO_DAEMON) {
        fprintf(stderr, "marlowave-test-sender: no mDNS daemon (avahi-daemon) to browse with; "
                        "give the receiver's address instead\n");
        return false;
    }
    const auto receivers = sender_browse::receivers(found, name);
    // A browse that failed and one that found nothing matching end the same way; the number in
    // brackets is the browse result, which tells the two apart.
    if (rc != MW_DNSSD_OK || receivers.empty()) {
        if (name.empty())
            fprintf(stderr, "marlowave-test-sender: no receiver found within 5 s (%d)\n", rc);
        else
            fprintf(stderr,
                    "marlowave-test-sender: no receiver called \"%s\" found within 5 s "
                    "(%d)\n",
                    name.c_str(), rc);
        return false;
    }
    *out = receivers.front();
    // The first entry is the one main will connect to and is printed as "found"; the rest are only
    // reported as "also found". The first is recognised by comparing addresses of list elements,
    // so the loop must go over the list by reference.
    for (const auto &r : receivers) {
        std::string where;
        for (const auto &a : r.addresses)
            where += (where.empty() ? "" : ", ") + a;
        printf("%s \"%s\" at %s port %u\n", &r == &receivers.front() ? "found" : "also found",
               sender_browse::printable(r.name).c_str(), where.c_str(), r.port);
    }
    fflush(stdout);
    return true;
}

// Both programs read one clock: the offset is 0, measured as well as it can be.
std::string clock_packet() {
    return "{\"clockOffset\":{\"version\":1,\"offsetMs\":0,\"rttMs\":0.05,\"spreadMs\":0.02,"
           "\"samples\":5,\"ageMs\":0},\"displaysAsleep\":false}";
}

// The pair probe over the session; the stream waits for it (about a second, at most three).
// False when the connection broke.
bool run_probe(macpeer::MacSession &mac, double encode_ms, bool *whole) {
    // The time in hexadecimal is part of the id, so probes from separate runs carry different ids.
    char id[48];
    snprintf(id, sizeof id, "test-sender-%llx", static_cast<unsigned long long>(wall_ms()));
    sender_probe::ProbeClient client(id, encode_ms);
    // Both limits below, 0.3 s of filler and 3 s for the whole exchange, are counted from this one
    // moment. The filler's time is thus part of the three seconds, which leaves about 2.7 s for
    // the answers.
    const auto began = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    if (!mac.send_inner(kPktControl, client.begin())) return false;
    const macpeer::Bytes filler(256 * 1024, 0x5a);
    // Filler stops at whichever comes first, 0.3 s or 200000000 bytes. At 262144 bytes a packet
    // the byte limit is reached after 763 packets, so on a very fast link the probe ends early
    // instead of sending without bound.
    for (size_t sent = 0; seconds() < 0.3 && sent < 200000000; sent += filler.size())
        if (!mac.send_inner(kPktProbeTraffic, filler)) return false;
    if (!mac.send_inner(kPktControl, client.end())) return false;
    macpeer::Packet in;
    // The main loop doesn't run during the probe, so this loop does the reading. It handles
    // refresh requests and control messages only; input, statistics or clipboard messages that
    // arrive meanwhile are read and dropped.
    while (!client.stored() && seconds() < 3.0) {
        if (!mac.read_inner(in, 50)) {
            // A failed read means either that nothing came within 50 ms or that the connection is
            // gone. Only the second ends the probe with false.
            if (mac.conn().ended()) return false;
            continue;
        }
        // Passed back to main's own flag, so a request that arrives during the probe is answered
        // with a whole frame once the stream goes on, instead of being lost.
        if (in.type == kPktRefresh) *whole = true;
        if (in.type != kPktControl) continue;
        // The client returns the next message to send, or an empty string when the packet calls
        // for none. The loop goes on until the client says the profile is stored.
        const std::string complete = client.on_control(in.text(), seconds());
        if (!complete.empty() && !mac.send_inner(kPktControl, complete)) return false;
    }
    // A probe that wasn't stored is printed and still returns true: the connection is intact, so
    // the stream can carry on. False is kept for a connection that broke.
    if (client.stored())
        printf("probe stored: link %.2f Gb/s, receiver ready %.2f ms\n", client.link_gbps(),
               client.ready_ms());
    else
        printf("probe not stored (%s)\n",
               client.failure().empty() ? "no answer within 3 s" : client.failure().c_str());
    fflush(stdout);
    return true;
}

} // namespace

// Borrows the receiver's camera for a while (mode 1), decodes what comes and prints it.
int borrow_camera(macpeer::MacSession &mac, double seconds) {
    // Takes each relay data packet as it arrives and keeps the counts that are printed at the end,
    // so nothing of the pictures needs to be held here.
    sender_camera::Decoder decoder;
    if (!mac.send_inner(kPktRelayBegin, macpeer::Bytes{1})) {
        fprintf(stderr, "marlowave-test-sender: the receiver closed the connection\n");
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    macpeer::Packet in;
    // Ends at the time limit or as soon as the connection does, whichever is first. The 50 ms wait
    // in the read keeps both tests running even when the receiver sends nothing.
    while (std::chrono::steady_clock::now() < end && !mac.conn().ended()) {
        if (!mac.read_inner(in, 50)) continue;
        if (in.type == kPktRelayData) decoder.take(in.payload);
        if (in.type == kPktCameraState) {
            printf("camera state %s\n", in.text().c_str());
            fflush(stdout);
        }
    }
    mac.send_inner(kPktRelayClose, macpeer::Bytes{1});
    printf("%s\n", sender_camera::line(decoder.report()).c_str());
    fflush(stdout);
    // The exit status tells a test whether the camera really delivered: 0 takes at least one frame
    // in the decoder's report, so a run that got only status messages ends with 1.
    return decoder.report().frames > 0 ? 0 : 1;
}

// Waits for the profile that carries the nudge key (sent once the pairing is done), then asks
// the receiver to update itself.
static int ask_for_update(macpeer::MacSession &mac, const std::string &address) {
    update_ask::Target target;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    macpeer::Packet in;
    bool found = false;
    // Packets of other types are skipped, and so is a profile from which no target can be read,
    // since found then stays false and the wait goes on. A read may last 500 ms, so the wait can
    // run past the ten seconds by up to half a second.
    while (!found && std::chrono::steady_clock::now() < until && !mac.conn().ended())
        if (mac.read_inner(in, 500) && in.type == kPktDisplayProfile)
            found = update_ask::from_profile(in.text(), &target);
    if (!found) {
        fprintf(stderr, "marlowave-test-sender: the receiver named no nudge port and key\n");
        return 1;
    }
    // Milliseconds of wall time, handed to the request. The deadline above uses the steady clock,
    // so a change of the system time can't shorten or stretch the wait.
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const int code = update_ask::ask(address, target, static_cast<uint64_t>(wall.count()));
    printf("update asked: answer %d (%s)\n", code, update_ask::answer_text(code));
    fflush(stdout);
    // Any positive answer counts as success for the exit status; zero or a negative code ends with
    // 1. The printed line gives the code and its meaning in either case.
    return code > 0 ? 0 : 1;
}

// Works in a fixed order: options are read and bad combinations refused, the slow preparations
// (loop, encoder) are made, then it connects, pairs, sends the one-time messages and streams. A
// bad option thus never reaches a receiver. The exit status is 2 for an unusable option value or
// combination, 1 for a failure at run time and 0 when the run ends as asked.
int main(int argc, char **argv) {
    std::string address = "127.0.0.1", code;
    uint32_t width = 1280, height = 720, fps = 30;
    double seconds = 0, still_after = 0;
    std::string frame_log_path;
    int port = 54321;
    bool show_input = false, show_stats = false, probe = false, browse = false, paced = true;
    std::string browse_name;
    std::vector<std::string> own_input;
    bool video = false, tone = true, cursor = false, drag = false, every_tile = false;
    bool motion = false;
    uint32_t prebuild = 0;
    std::vector<std::string> settings;
    // Minus one stands for "not given" because 0 is a valid level; the same holds for step_aside
    // below, where 0 means asking and taking it back as soon as possible.
    double brightness = -1; // none
    double step_aside = -1; // seconds the step aside lasts; none
    std::string show_on_imac;
    double camera_seconds = 0;
    bool devices = false;
    std::string trackpad; // the 0x4B request, empty: none
    bool ask_update = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop doesn't read the value as an
        // option. At the end of the line it gives an empty string and each option decides what
        // that means: a last --seconds becomes 0, streaming for ever, and a last --fps falls back
        // to 30.
        auto value = [&](void) -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--size") {
            // sscanf must fill both numbers, so "1280" alone is refused. The 16 to 8192 range is
            // tested only after that, when width and height are known to be the user's.
            if (sscanf(value().c_str(), "%ux%u", &width, &height) != 2 || width < 16 ||
                height < 16 || width > 8192 || height > 8192) {
                fprintf(stderr, "marlowave-test-sender: --size wants WxH, 16 to 8192\n");
                return 2;
            }
        } else if (a == "--fps") {
            fps = static_cast<uint32_t>(atoi(value().c_str()));
            // Out of range means the default, not an error. A negative number has become a very
            // large unsigned one by the cast, so the upper limit catches it. fps is never 0 after
            // this, which the division for the frame period relies on.
            if (fps < 1 || fps > 240) fps = 30;
        } else if (a == "--seconds") {
            seconds = atof(value().c_str());
        } else if (a == "--still-after") {
            still_after = atof(value().c_str());
            // Written as "not above 0" so that NaN, which atof accepts as text and which fails
            // every comparison, is refused too.
            if (!(still_after > 0)) {
                fprintf(stderr, "marlowave-test-sender: --still-after wants seconds above 0\n");
                return 2;
            }
        } else if (a == "--frame-log") {
            frame_log_path = value();
        } else if (a == "--code") {
            code = value();
        } else if (a == "--port") {
            port = atoi(value().c_str());
        } else if (a == "--show-input") {
            show_input = true;
        } else if (a == "--show-stats") {
            show_stats = true;
        } else if (a == "--camera") {
            camera_seconds = atof(value().c_str());
            if (!(camera_seconds > 0) || camera_seconds > 3600) {
                fprintf(stderr, "marlowave-test-sender: --camera wants seconds, above 0\n");
                return 2;
            }
        } else if (a == "--devices") {
            devices = true;
        } else if (a == "--trackpad") {
            trackpad = sender_devices::trackpad_request(value());
            if (trackpad.empty()) {
                fprintf(stderr, "marlowave-test-sender: --trackpad wants OP[,ADDRESS[,METHOD]] "
                                "without quotes or backslashes\n");
                return 2;
            }
        } else if (a == "--probe") {
            probe = true;
        } else if (a == "--ask-update") {
            ask_update = true;
        } else if (a == "--unpaced") {
            paced = false;
        } else if (a == "--browse") {
            browse = true;
            // The name is optional: the next argument is taken as the name unless it starts with a
            // dash. A receiver address placed right after --browse would therefore be read as a
            // name.
            if (i + 1 < argc && argv[i + 1][0] != '-') browse_name = argv[++i];
        } else if (a == "--type") {
            size_t skipped = 0;
            // Typed text and clicks go into one list in the order of the command line, and are
            // sent in that order once paired. Giving --click before --type clicks into a field
            // first and then types.
            for (auto &m : sender_input::type_messages(value(), &skipped))
                own_input.push_back(m);
            if (skipped)
                fprintf(stderr,
                        "marlowave-test-sender: --type leaves out %zu characters without "
                        "a key\n",
                        skipped);
        } else if (a == "--click") {
            int x, y;
            if (!sender_input::parse_point(value(), &x, &y)) {
                fprintf(stderr, "marlowave-test-sender: --click wants X,Y\n");
                return 2;
            }
            for (auto &m : sender_input::click_messages(x, y))
                own_input.push_back(m);
        } else if (a == "--video") {
            video = true;
        } else if (a == "--motion") {
            motion = true;
        } else if (a == "--no-tone") {
            tone = false;
        } else if (a == "--cursor") {
            cursor = true;
        } else if (a == "--drag") {
            drag = true;
        } else if (a == "--every-tile") {
            every_tile = true;
        } else if (a == "--prebuild") {
            const int n = atoi(value().c_str());
            if (n < 2 || n > 3600) {
                fprintf(stderr, "marlowave-test-sender: --prebuild wants 2 to 3600 frames\n");
                return 2;
            }
            prebuild = uint32_t(n);
        } else if (a == "--settings") {
            std::string text = value();
            // Only the outer braces are looked at; what is between them is sent as it was typed.
            // Each --settings and --warmth adds a packet of its own, sent in command line order.
            if (text.empty() || text.front() != '{' || text.back() != '}') {
                fprintf(stderr, "marlowave-test-sender: --settings wants a JSON object\n");
                return 2;
            }
            settings.push_back(text);
        } else if (a == "--warmth") {
            char *end = nullptr;
            const std::string text = value();
            const double strength = strtod(text.c_str(), &end);
            // *end refuses trailing text such as "0.5x", and the empty test is needed because
            // strtod turns "" into 0 with end at the terminator. The range is written positively
            // and negated so that NaN fails it. end points into text, so text has to stay alive
            // until this test.
            if (text.empty() || *end || !(strength >= 0 && strength <= 1)) {
                fprintf(stderr, "marlowave-test-sender: --warmth wants a strength from 0 to 1\n");
                return 2;
            }
            settings.push_back(warmth_settings(strength));
        } else if (a == "--brightness") {
            char *end = nullptr;
            const std::string text = value();
            brightness = strtod(text.c_str(), &end);
            if (text.empty() || *end || !(brightness >= 0 && brightness <= 1)) {
                fprintf(stderr, "marlowave-test-sender: --brightness wants a level from 0 to 1\n");
                return 2;
            }
        } else if (a == "--step-aside") {
            char *end = nullptr;
            const std::string text = value();
            step_aside = strtod(text.c_str(), &end);
            if (text.empty() || *end || !(step_aside >= 0 && step_aside <= 3600)) {
                fprintf(stderr, "marlowave-test-sender: --step-aside wants seconds, 0 to 3600\n");
                return 2;
            }
        } else if (a == "--show-on-imac") {
            show_on_imac = value();
            // The kind is later put between quotes in a JSON message without escaping, so a quote
            // or backslash in it would break the message.
            if (show_on_imac.empty() || show_on_imac.find_first_of("\"\\") != std::string::npos) {
                fprintf(stderr, "marlowave-test-sender: --show-on-imac wants a kind, such as "
                                "fileSharing or camera\n");
                return 2;
            }
        } else if (a.rfind("--", 0) == 0 || a == "-h") {
            if (mw_args_sort("marlowave-test-sender", a.c_str(), kOptions) == MW_ARG_HELP) {
                mw_args_print_usage(kUsage);
                return 0;
            }
        } else {
            // Anything that isn't an option is the receiver's address; when several are given the
            // last one counts. With --browse the addresses found replace it.
            address = a;
        }
    }

    // Done before the checks below because they depend on it. With --prebuild and --motion
    // together only the loop is sent, so odd sides are then allowed and --frame-log is refused, as
    // no video pictures will be encoded.
    if (video || prebuild) motion = false;
    if ((video || motion) && (width % 2 || height % 2)) {
        fprintf(stderr, "marlowave-test-sender: --video and --motion want even sides\n");
        return 2;
    }
    if (still_after > 0 && (video || motion || prebuild)) {
        fprintf(stderr, "marlowave-test-sender: --still-after stills tile pictures only\n");
        return 2;
    }
    if (!frame_log_path.empty() && !video && !motion) {
        fprintf(stderr, "marlowave-test-sender: --frame-log logs --video or --motion pictures\n");
        return 2;
    }
    // The file is closed on each way out of main, since the pointer's deleter is fclose. While no
    // log was asked for it stays empty, and the deleter isn't called for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE *)> frame_log(nullptr, fclose);
    auto log_frame = [&frame_log](uint64_t stamp, bool key) {
        if (!frame_log) return;
        fprintf(frame_log.get(), "%llu %d\n", static_cast<unsigned long long>(stamp), key ? 1 : 0);
        // Flushed line by line, so a test can read the log while the sender is still running and
        // loses nothing if it stops the sender abruptly.
        fflush(frame_log.get());
    };
    if (!frame_log_path.empty()) {
        frame_log.reset(fopen(frame_log_path.c_str(), "w"));
        if (!frame_log) {
            fprintf(stderr, "marlowave-test-sender: cannot write %s: %s\n", frame_log_path.c_str(),
                    strerror(errno));
            return 1;
        }
    }
    if (video && prebuild) {
        fprintf(stderr, "marlowave-test-sender: --prebuild sends tiles, not --video\n");
        return 2;
    }
    std::unique_ptr<sender_loop::PrebuiltLoop> loop;
    std::vector<uint8_t> loop_packet; // kept from frame to frame
    // Built before connecting, because drawing and compressing up to 3600 frames can take long and
    // the receiver would otherwise sit waiting on an open connection.
    if (prebuild) {
        const auto began = std::chrono::steady_clock::now();
        loop = std::make_unique<sender_loop::PrebuiltLoop>(
            sender_loop::LoopOptions{width, height, kTile, prebuild, fps, every_tile});
        printf("prebuilt %u frames (%.1f MB of tiles) in %.1f s\n", loop->frames(),
               double(loop->bytes()) / 1e6,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        fflush(stdout);
    }
    std::unique_ptr<mwtest::Encoder> encoder;
    if (video || motion) {
        // The encoder's constructor reports a missing codec by throwing. Catching it here, before
        // the connection is made, turns that into a sentence and exit status 1.
        try {
            encoder = std::make_unique<mwtest::Encoder>(width, height,
                                                        sender_video::encode_options(motion, fps));
        } catch (const std::exception &e) {
            fprintf(stderr, "marlowave-test-sender: no video encoder: %s\n", e.what());
            return 1;
        }
    }

    sender_state::State state;
    std::string state_error;
    if (!sender_state::load(getenv("HOME"), &state, &state_error)) {
        fprintf(stderr, "marlowave-test-sender: %s\n", state_error.c_str());
        return 1;
    }
    macpeer::Identity me = state.priv.size() == 32
                               ? macpeer::Identity::from_private(state.priv, "Test Sender")
                               : macpeer::Identity::random("Test Sender");
    // Copied back into the state so that a newly made key is what gets saved after a first
    // pairing. Nothing is written until that pairing has succeeded; a run that pairs by KK leaves
    // the file alone.
    state.priv.assign(me.keys.priv, me.keys.priv + 32);
    macpeer::MacSession mac(me);
    std::vector<std::string> addresses{address};
    if (browse) {
        sender_browse::Receiver found;
        if (!browse_receiver(browse_name, &found)) return 1;
        addresses = found.addresses;
        port = found.port;
    }
    bool connected = false;
    // Browsing can give several addresses for one receiver. They are tried in order and the first
    // that answers is kept in address, which the later clock check and the update request use; a
    // failure only prints a line and moves on.
    for (const std::string &a : addresses) {
        connected = mac.connect(a, static_cast<uint16_t>(port));
        if (!connected) {
            fprintf(stderr, "marlowave-test-sender: no receiver at %s port %d\n", a.c_str(), port);
            continue;
        }
        address = a;
        break;
    }
    if (!connected) return 1;
    if (browse) printf("connected to %s port %d\n", address.c_str(), port);
    // Like a Mac, the sender repairs the picture with a whole frame when asked (0x3B); the
    // receiver needs to know that before it changes anything that needs a whole frame (warmth).
    if (!mac.read_profile() ||
        !mac.send_hello(std::string(",\"tileRefresh\":1") +
                        (camera_seconds > 0 || devices ? ",\"cameraState\":1" : "") +
                        (devices ? ",\"imacDisks\":1" : ""))) {
        fprintf(stderr, "marlowave-test-sender: the receiver sent no display profile\n");
        return 1;
    }
    int step = 0;
    // A stored 32-byte receiver key means an earlier pairing, and decides between the two
    // handshakes. If KK fails the program ends and names the state file instead of falling back to
    // XX, so a new pairing starts only after the user has removed the old one.
    if (state.receiver.size() == 32) {
        step = mac.pair_kk(state.receiver);
        if (step != 2) {
            fprintf(stderr,
                    "marlowave-test-sender: the receiver no longer knows this sender; "
                    "forget it with: rm %s\n",
                    state.path.c_str());
            return 1;
        }
        printf("paired (KK)\n");
    } else {
        step = mac.pair_xx_to_code();
        if (step != 1) {
            fprintf(stderr,
                    "marlowave-test-sender: pairing failed (%d); on the receiver, type p "
                    "and Return first\n",
                    step);
            return 1;
        }
        std::string shown = mac.code();
        if (code.empty()) {
            printf("The code is %s. Type it here when the receiver shows the same: ",
                   shown.c_str());
            fflush(stdout);
            std::getline(std::cin, code);
        }
        // Compared before confirm_code is called, so nothing is confirmed to the receiver when the
        // codes differ. This holds for a code given with --code just as for a typed one.
        if (code != shown) {
            fprintf(stderr, "marlowave-test-sender: the codes differ; not pairing\n");
            return 1;
        }
        if (!mac.confirm_code() || mac.await_pairing_end() != 2) {
            fprintf(stderr, "marlowave-test-sender: the receiver did not confirm the code\n");
            return 1;
        }
        // The receiver's key is taken only after the pairing has ended well, and copied into the
        // state because it is what the next run needs for KK.
        const uint8_t *peer = mac.pairing().ctx().peer_static;
        state.receiver.assign(peer, peer + 32);
        if (!sender_state::save(state, &state_error))
            fprintf(stderr, "marlowave-test-sender: could not remember the receiver: %s\n",
                    state_error.c_str());
        printf("paired (XX)\n");
    }
    fflush(stdout);
    mac.send_inner(kPktAck, std::string("test sender ready"));
    // The Mac's own input, posted on the receiver's machine while the Mac drives it.
    if (!own_input.empty()) {
        // The input is framed by two control mode messages: the Mac takes control, the keys and
        // clicks follow, and control is handed back. Each send depends on the one before, so after
        // a failure nothing more is sent and "input not sent" is printed.
        bool sent = mac.send_inner(kPktControlMode, sender_input::control_mode("senderMaster"));
        for (const auto &m : own_input)
            sent = sent && mac.send_inner(kPktInput, m);
        sent =
            sent && mac.send_inner(kPktControlMode, sender_input::control_mode("receiverMaster"));
        printf("%s\n", sent ? "input sent" : "input not sent");
        fflush(stdout);
    }
    // Sent before the camera and update branches below, so those runs carry the settings as well.
    for (const std::string &text : settings)
        if (!mac.send_inner(kPktSettings, text)) {
            fprintf(stderr, "marlowave-test-sender: the receiver closed the connection\n");
            return 1;
        }
    // Both of these end the program in place of streaming, so no cursor, picture or sound is sent.
    // When both are given the camera is served and the update isn't asked for.
    if (camera_seconds > 0) return borrow_camera(mac, camera_seconds);
    if (ask_update) return ask_for_update(mac, address);
    sender_input::Shower shower;
    if (cursor && !mac.send_inner(kPktCursorImage, tilestream::cursor_image_payload())) {
        fprintf(stderr, "marlowave-test-sender: the receiver closed the connection\n");
        return 1;
    }
    const bool same_clock = own_address(address);
    // Zero makes the difference to the first stamp far more than 1000 ms, so on the same machine
    // the first clock packet goes out with the first frame.
    uint64_t clock_sent_ms = 0;

    tilestream::Picture base = tilestream::desktop_picture(width, height, 7);
    // now is the picture being sent and last the one the receiver already has as tiles; comparing
    // the two gives the changed tiles.
    tilestream::Picture now(width, height), last(width, height);
    tilestream::Geometry g{width, height, kTile};
    auto start = std::chrono::steady_clock::now();
    // Whole microseconds: 30 frames a second give 33333, so frame 90 of the unpaced grid is due at
    // 2.99997 s, not at 3 s.
    auto period = std::chrono::microseconds(1000000 / fps);
    // Multiplied before dividing: 480 / 48000 in whole numbers would be 0, while 480000000 / 48000
    // gives the 10000 microseconds meant.
    auto sound_period = std::chrono::microseconds(int64_t(1000000) * kSoundFrames / kSoundRate);
    // Asks for a whole frame next. True at the start because the receiver has no picture yet, set
    // again by each refresh request, and cleared by the branch that sends the whole frame.
    bool whole = true;
    uint64_t sound_packets = 0;
    mwtest::Stream stream;
    bool motion_key = true; // the motion frame after a whole tile frame starts afresh
    // The parameter sets have to go out before the first coded frame, as a decoder can't start
    // without them. Without an encoder there is nothing to send and this counts as done.
    const bool params_sent =
        !encoder ||
        (motion ? mac.send_inner(kPktMotionParams, sender_motion::params_payload(encoder->params()))
                : mac.send_inner(kPktVideoParams, encoder->params()));
    if (!params_sent) {
        fprintf(stderr, "marlowave-test-sender: the receiver closed the connection\n");
        return 1;
    }
    double encode_ms = 0;
    bool probed = false;
    constexpr auto kProbeAfter = std::chrono::milliseconds(1500);
    auto closed = [] {
        fprintf(stderr, "marlowave-test-sender: the receiver closed the connection\n");
        return 1;
    };
    sender_pace::FramePacer pacer(fps);
    // Late enough that the sunrise over the first picture is long over, even on a slow machine.
    constexpr auto kBrightnessAfter = std::chrono::seconds(10);
    std::chrono::steady_clock::time_point brightness_due = start + kBrightnessAfter;
    bool brightness_said = false;
    // Zero also means that nothing has been drawn yet, which keeps the picture from being declared
    // still before there is one to stand still.
    uint64_t drawn_stamp = 0; // the stamp of the picture in `now`
    bool still_said = false;
    constexpr auto kAsideAfter = std::chrono::seconds(1);
    bool aside_asked = false, aside_over = false, show_asked = false;
    bool trackpad_asked = false;
    // Paced, the next frame is due an interval after the last one and a late frame is not
    // made up by a burst; unpaced, frames keep to the fixed grid of the asked rate.
    std::chrono::steady_clock::time_point paced_due = start;
    // One thread serves both streams: each turn sleeps until the earlier of the next sound packet
    // and the next frame, then sends that one. n counts frames only and goes up once a frame is
    // really due, so turns spent on sound leave it alone.
    for (uint32_t n = 0;;) {
        const std::chrono::steady_clock::time_point due = paced ? paced_due : start + period * n;
        std::chrono::steady_clock::time_point sound_due =
            start + sound_period * static_cast<int64_t>(sound_packets);
        const auto next = tone ? std::min(due, sound_due) : due;
        // The end is judged by the time the next item is due, counted from start. The probe moves
        // start forward by its own length, so its pause isn't taken off the streaming time.
        if (seconds > 0 && next - start > std::chrono::duration<double>(seconds)) break;
        std::this_thread::sleep_until(next);
        // Sound goes first, and continue looks again before any frame is drawn. Each packet has a
        // fixed place on the grid from start, so after a slow frame of 35 ms the overdue packets
        // are sent one after another until the tone has caught up.
        if (tone && std::chrono::steady_clock::now() >= sound_due) {
            if (!mac.send_inner(kPktSoundFloat, tone_packet(sound_packets * kSoundFrames)))
                return closed();
            sound_packets++;
            continue;
        }
        if (std::chrono::steady_clock::now() < due) continue;
        n++;
        // With an interval of 33 ms, a frame due at 100 ms and sent at 110 sets the next one to
        // 133. If it was sent only at 180, the next is due at 180: the missed frames are skipped,
        // while small delays don't lower the rate.
        paced_due = std::max(due + pacer.interval(), std::chrono::steady_clock::now());
        // Once still, the picture keeps the stamp it was drawn with, so what the receiver shows
        // can be told exactly.
        const bool still = still_after > 0 && drawn_stamp &&
                           due - start >= std::chrono::duration<double>(still_after);
        if (still && !still_said) {
            printf("still at stamp %llu\n", static_cast<unsigned long long>(drawn_stamp));
            fflush(stdout);
            still_said = true;
        }
        const uint64_t stamp = still ? drawn_stamp : wall_ms();
        // Remembered because the branches below clear whole, and the timing after them still has
        // to know what kind of frame this was.
        const bool whole_frame = whole;
        const auto encode_began = std::chrono::steady_clock::now();
        // While the picture is still, now isn't touched. It then equals last, so no tile has
        // changed and nothing is sent, yet a refresh request can send the very same picture whole.
        if (!loop && !still) {
            sender_loop::draw_frame(now, base, stamp, n, every_tile);
            drawn_stamp = stamp;
        }
        if (loop) {
            // n has already been counted up, so the first frame passes 0 as its place in the loop
            // and 1 as its number. The packet buffer is used again for each frame, which saves
            // allocating a large one every time.
            loop->packet_into(loop_packet, n - 1, n, stamp, whole);
            if (!mac.send_inner(kPktTiles, loop_packet)) return closed();
            whole = false;
        } else if (motion && !whole) {
            // One push may give no frame, one or several, so everything added since before is
            // sent. This branch is only for frames between whole ones: when whole is set, --motion
            // falls through to the tile branch, which sends the complete picture and makes the
            // next motion frame a key frame.
            size_t before = stream.frames.size();
            encoder->push(mwtest::from_bgra(now), stream, motion_key);
            log_frame(stamp, motion_key);
            for (size_t i = before; i < stream.frames.size(); i++)
                if (!mac.send_inner(kPktMotionFrame,
                                    sender_motion::frame_payload(stream.frames[i], stream.key[i], n,
                                                                 stamp * 1000000ull)))
                    return closed();
            stream.frames.clear();
            stream.key.clear();
            stream.annexb.clear();
            motion_key = false;
        } else if (encoder && !motion) {
            // Here whole becomes the encoder's key frame request, so the first frame and the
            // answer to a refresh request can be decoded without earlier ones.
            size_t before = stream.frames.size();
            encoder->push(mwtest::from_bgra(now), stream, whole);
            log_frame(stamp, whole);
            for (size_t i = before; i < stream.frames.size(); i++)
                if (!mac.send_inner(kPktVideoFrame, stream.frames[i])) return closed();
            // Only the newest frames are kept: the stream is sent, not stored.
            stream.frames.clear();
            stream.key.clear();
            stream.annexb.clear();
            whole = false;
        } else {
            tilestream::PacketBuilder b(width, height, kTile);
            b.sequence(n).capture_ns(stamp * 1000000ull);
            // Marks the packet as a complete picture. It goes with sending every tile below, since
            // whole also overrides the comparison there.
            if (whole) b.full_frame();
            size_t tiles = 0;
            for (uint32_t row = 0; row < g.rows(); row++)
                for (uint32_t col = 0; col < g.columns(); col++)
                    if (whole || sender_loop::tile_changed(now, last, g.tile_rect(col, row))) {
                        b.tile_from(now, col, row, 1, 1);
                        tiles++;
                    }
            // The motion frames that follow start from this picture, so the next one must not
            // refer to coded frames from before it.
            if (whole) motion_key = true;
            whole = false;
            // A packet without tiles is not sent, so a picture that didn't change costs nothing on
            // the link; the cursor and the other messages below still go out.
            if (tiles && !mac.send_inner(kPktTiles, std::move(b).build().bytes)) return closed();
            // Only after the comparison and the send, since last has to be the picture before this
            // one until then. With --motion this branch runs for whole frames only, so the motion
            // frames sent in between can't make the comparison wrong.
            last.words = now.words;
        }
        // What a whole frame costs this sender (drawn, compressed and sent): its encode time
        // for the pair probe.
        if (whole_frame)
            encode_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                  encode_began)
                            .count();
        // Uses the frame's own stamp, so the cursor's place belongs to the picture just sent. Once
        // the picture is still the stamp is too, and the cursor stays where it was.
        if (cursor &&
            !mac.send_inner(kPktCursorState,
                            cursor_state(width, height, stamp, n, drag ? drag_buttons(stamp) : 0)))
            return closed();
        if (same_clock && stamp - clock_sent_ms >= 1000) {
            if (!mac.send_inner(kPktClock, clock_packet())) return closed();
            clock_sent_ms = stamp;
        }
        if (brightness >= 0 && std::chrono::steady_clock::now() >= brightness_due) {
            if (!mac.send_inner(kPktBrightness, brightness_message(brightness))) return closed();
            // Moved on from the time it was due rather than from now, so the messages keep to 10,
            // 11, 12 s and don't drift by the frame interval.
            brightness_due += std::chrono::seconds(1);
            if (!brightness_said) {
                printf("brightness sent\n");
                fflush(stdout);
                brightness_said = true;
            }
        }
        // The Mac's requests of the receiver's own screen, once the picture streams.
        const auto streamed = std::chrono::steady_clock::now() - start;
        // Two messages at most: op 1 asks, op 2 says it is over. With --step-aside 5, op 1 goes
        // with the first frame at or after 1 s and op 2 with the first at or after 6 s; after that
        // both flags are set and nothing more is sent.
        if (step_aside >= 0 && streamed >= kAsideAfter) {
            const auto over = kAsideAfter + std::chrono::duration<double>(step_aside);
            const uint8_t op = aside_asked ? 2 : 1;
            if (!aside_asked || (!aside_over && streamed >= over)) {
                // Three bytes with the op in the middle. The receiver's answer is read below in
                // the same shape, so its op is also taken from index 1.
                const std::string p{char(1), char(op), char(2)};
                if (!mac.send_inner(kPktStepAside, p)) return closed();
                printf("step aside asked op %d\n", op);
                fflush(stdout);
                // Takes the old value of aside_asked, so the order of these two lines matters:
                // after op 1 it is false and the second message is still to come, after op 2 it is
                // true. Swapped, op 2 would never be sent.
                aside_over = aside_asked;
                aside_asked = true;
            }
        }
        if (!trackpad.empty() && !trackpad_asked && streamed >= kAsideAfter) {
            trackpad_asked = true;
            if (!mac.send_inner(kPktTrackpad, trackpad)) return closed();
        }
        if (!show_on_imac.empty() && !show_asked && streamed >= kAsideAfter) {
            show_asked = true;
            if (!mac.send_inner(kPktShowOnImac,
                                "{\"v\":1,\"seq\":1,\"show\":\"" + show_on_imac + "\"}"))
                return closed();
        }
        // By now the first whole frame has been sent, so encode_ms holds a measured time for the
        // client to report. probed is set before the run, so the probe is tried once, whether or
        // not its profile gets stored.
        if (probe && !probed && std::chrono::steady_clock::now() - start >= kProbeAfter) {
            probed = true;
            const auto paused = std::chrono::steady_clock::now();
            if (!run_probe(mac, encode_ms, &whole)) return closed();
            // The stream and the tone go on from where they stopped.
            start += std::chrono::steady_clock::now() - paused;
            paced_due += std::chrono::steady_clock::now() - paused;
        }
        // A refresh request asks for a whole frame (a key frame in video).
        macpeer::Packet in;
        // Reads without waiting until nothing is left, so the stream isn't held up. Several
        // refresh requests in one go only set the same flag and are answered by one whole frame.
        while (mac.read_inner(in, 0)) {
            if (in.type == kPktRefresh) whole = true;
            // The report slows the pacer when frames are queueing, which changes the interval used
            // for the next paced_due. With --unpaced reports leave the rate alone, though
            // --show-stats still prints them.
            if (in.type == kPktFrameStats && paced) pacer.on_report(in.text());
            if (in.type == kPktFrameStats && show_stats) {
                printf("frames %s\n", in.text().c_str());
                fflush(stdout);
            }
            if (in.type == kPktInput && show_input) {
                // The shower is kept for the whole run and may give an empty string, for which no
                // line is printed.
                std::string line = shower.line(in.text());
                if (!line.empty()) printf("%s\n", line.c_str());
                fflush(stdout);
            }
            // The length is tested first, because the op is read from index 1.
            if (in.type == kPktStepAside && in.text().size() == 3) {
                printf("step aside op %d\n", static_cast<uint8_t>(in.text()[1]));
                fflush(stdout);
            }
            if (in.type == kPktShowOnImacAnswer) {
                printf("show on iMac %s\n", in.text().c_str());
                fflush(stdout);
            }
            // Gives the word to print before the message, or null for a type that isn't printed;
            // devices is passed along because the choice depends on it too.
            if (const char *what = sender_devices::printed_as(in.type, devices)) {
                printf("%s %s\n", what, in.text().c_str());
                fflush(stdout);
            }
            if (in.type == kPktClipboard && show_input) {
                printf("clipboard %s\n", in.text().c_str());
                fflush(stdout);
            }
        }
        // Tested after the reading loop, so messages that arrived before the receiver closed are
        // still printed.
        if (mac.conn().ended()) return closed();
    }
    // Reached only when --seconds ran out. A receiver that closes the connection earlier makes the
    // exit status 1.
    return 0;
}
