// The packet types of the wire protocol, both directions ("S" the Mac, "R" this receiver). A
// packet is a 4-byte big-endian length (type byte + payload), the type byte and the payload;
// JSON payloads are one object without a terminating zero, binary integers are big-endian.
#pragma once

#include <cstdint>

enum : uint8_t {
    MW_PKT_SENDER_HELLO = 0x10,       // S→R JSON session settings
    MW_PKT_DISPLAY_PROFILE = 0x11,    // R→S JSON display profile
    MW_PKT_SESSION_ACK = 0x12,        // S→R text, logged unchanged
    MW_PKT_LANGUAGE = 0x13,           // S→R JSON {"uiLanguage"}
    MW_PKT_VIDEO_PARAMS = 0x20,       // S→R H.264/HEVC parameter sets
    MW_PKT_VIDEO_FRAME = 0x21,        // S→R one video frame
    MW_PKT_STREAM_FORMAT = 0x22,      // S→R one raw NV12 picture
    MW_PKT_AUDIO_S16 = 0x23,          // S→R 16-bit stereo PCM
    MW_PKT_TILES = 0x24,              // S→R one tile-stream packet
    MW_PKT_CURSOR_IMAGE = 0x25,       // S→R cursor image
    MW_PKT_AUDIO_F32 = 0x26,          // S→R 32-bit float stereo PCM
    MW_PKT_MOTION_FRAME = 0x27,       // S→R motion video frame
    MW_PKT_MOTION_PARAMS = 0x28,      // S→R motion video parameters
    MW_PKT_CLOCK = 0x30,              // S→R JSON clock offset, displays asleep, day/night
    MW_PKT_TEARDOWN = 0x31,           // both: why the session ends / the pairing refusal
    MW_PKT_CURSOR_STATE = 0x32,       // S→R JSON cursor state
    MW_PKT_INPUT = 0x33,              // both: JSON input event
    MW_PKT_CONTROL_MODE = 0x34,       // S→R JSON control mode
    MW_PKT_BRIGHTNESS = 0x35,         // S→R JSON {"level","hud","hudDark"}
    MW_PKT_CLIPBOARD = 0x36,          // both: JSON {"text"}
    MW_PKT_VOLUME = 0x37,             // S→R JSON {"level"}
    MW_PKT_SETTINGS = 0x38,           // both: JSON settings / light state
    MW_PKT_STATS = 0x39,              // R→S JSON frame statistics
    MW_PKT_OPEN_PANE = 0x3A,          // S→R 1 byte: 1 Accessibility, 2 Input Monitoring
    MW_PKT_TILE_REFRESH = 0x3B,       // R→S empty or 1 reason byte
    MW_PKT_WATCH = 0x3C,              // S→R 16-byte watch message
    MW_PKT_WATCH_REPLY = 0x3D,        // R→S 16-byte watch message
    MW_PKT_STEP_ASIDE = 0x3E,         // both: version 1, request, argument
    MW_PKT_PROBE_TRAFFIC = 0x40,      // S→R filler bytes of a pair probe
    MW_PKT_CONTROL = 0x41,            // both: JSON with "kind"
    MW_PKT_DEVICE_MOVE = 0x42,        // S→R up to 16 bytes
    MW_PKT_RELAY = 0x43,              // S→R 1 byte
    MW_PKT_RELAY_DATA = 0x44,         // R→S one chunk of the relayed stream
    MW_PKT_DIAG_LOGS = 0x45,          // both: request / empty flag and the log text
    MW_PKT_VISIT = 0x46,              // S→R 12-byte visit control
    MW_PKT_VISIT_REPLY = 0x47,        // R→S 12-byte visit message
    MW_PKT_CONDITION = 0x49,          // R→S version 1, condition bits
    MW_PKT_VOLUME_STATE = 0x4A,       // both: kind, muted, u16 volume
    MW_PKT_TRACKPAD_FOLLOWS = 0x4B,   // both: JSON request and answer
    MW_PKT_SHOW_ON_IMAC = 0x4D,       // S→R JSON request
    MW_PKT_SHOW_ON_IMAC_REPLY = 0x4E, // R→S JSON answer
    MW_PKT_PAIRING = 0x50,            // both: pairing message
    MW_PKT_SEALED = 0x51,             // both: Noise message or sealed packet
    MW_PKT_PROMPT_RELAY = 0x56,       // both: JSON prompt relay status and answer
    MW_PKT_DISKS = 0x57,              // R→S JSON census of the iMac's disks
    MW_PKT_CAMERA_STATE = 0x58,       // R→S camera status text, at most 64 bytes
};

// Bytes in front of every payload: the length field and the type byte.
#define MW_PKT_HEADER 5
