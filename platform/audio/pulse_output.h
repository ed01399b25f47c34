// The audio layer's real backend on a PulseAudio-compatible sound server (libpulse): the
// default sink is the default output device, its id the sink index + 1. Element 0 is the
// sink as a whole (its loudest channel; setting it scales every channel), elements 1 and 2
// its first two channels; mute lives on element 0 only. Scalars are volume / normal volume,
// capped at 1; decibels are the server's software-volume decibels, ranging from the
// smallest volume above silence up to 0 dB. No server is ever started, and every wait ends
// after 500 ms.
#pragma once

// Connects (server null: the usual one) and installs the backend. 0 when connected; -1 when
// no server answered in time, and the backend then answers device 0 for everything.
int mw_audio_pulse_use(const char *server);
// Disconnects and puts the modelled registry back.
void mw_audio_pulse_stop(void);
