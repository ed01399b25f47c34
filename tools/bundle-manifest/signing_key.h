// The bundle signer's key file: the 32-byte Ed25519 seed in standard Base64 on one line.
#pragma once

#include <stdint.h>
#include <string>

// Reads the key file (a regular file, not a link, spaces and line ends around the text
// allowed). False with the reason.
bool mw_signing_key_read(const std::string &path, uint8_t seed[32], std::string *why);

// The key to sign with: the file named by `named` when not empty, else the development key at
// dev_path, made (0600, never over an existing file) when missing; *made says whether it was.
bool mw_signing_key_load(const std::string &named, const std::string &dev_path, uint8_t seed[32],
                         bool *made, std::string *why);
