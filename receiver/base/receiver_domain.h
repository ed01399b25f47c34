// The receiver's own defaults domain (its preferences file's name).
#pragma once

inline constexpr const char *MW_RECEIVER_DOMAIN = "app.marlowave.MarlowaveDisplay";
