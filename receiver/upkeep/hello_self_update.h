// The member "selfUpdate":1 in the hello JSON the receiver sends each Mac, when it can update
// itself.
#pragma once

#include <stddef.h>

// Inserts "selfUpdate":1 before the object's last closing brace (with a comma unless the object
// is empty) and returns the new length; returns len unchanged when disabled, when there is no
// brace after some content, or when the result and its NUL would not fit cap.
int mw_hello_add_self_update(char *json, size_t cap, int len, int enabled);
