// Pins a bundle's signer: the Info.plist's "MWBundleSigningKey" set to the public key's Base64,
// the one text edit the build makes to the XML list it wrote itself.
#pragma once

#include <string>

// Sets the key (replacing its value, else adding it before the top dictionary's end) and
// rewrites the file only when that changes it. False with the reason for a list that is not
// XML, has no dictionary, or cannot be read or written.
bool mw_info_plist_pin(const std::string &app, const std::string &key_b64, std::string *why);
