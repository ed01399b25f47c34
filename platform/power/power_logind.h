// The power layer on the login manager (platform/logind), used when the system bus answers:
//   the idle assertions (PreventUserIdleSystemSleep, PreventUserIdleDisplaySleep) -> an "idle"
//   block inhibitor; PreventSystemSleep -> a "sleep" block inhibitor;
//   sleep notices -> a "sleep" delay inhibitor: PrepareForSleep(true) gives WILL_SLEEP and
//   mw_power_allow closes the inhibitor; PrepareForSleep(false) gives WILL_POWER_ON and
//   HAS_POWERED_ON and takes it again. CAN_SLEEP never comes: the idle inhibitor vetoes idle
//   sleep instead;
//   user activity -> SetIdleHint(false) on seat0's active session.
#pragma once

#include "platform/logind/logind.h"
#include "platform/power/power.h"

// Backs the power calls with this login manager (not owned); null goes back to the model.
// Registrations made before the switch keep their backend.
void mw_power_use_logind(mw_logind *l);
mw_logind *mw_power_logind(void);
// Installs the system bus login manager when it answers; true when it did.
bool mw_power_use_system_logind(void);

uint32_t mw_power_logind_assertion_create(int kind, int level, const char *name,
                                          mw_power_assertion_id *id);
uint32_t mw_power_logind_assertion_release(mw_power_assertion_id id);
uint32_t mw_power_logind_declare_user_activity(const char *name, mw_power_assertion_id *id);
mw_power_registration *mw_power_logind_register(mw_power_notice_fn fn, void *ctx);
void mw_power_logind_allow(mw_power_registration *reg, intptr_t notice);
void mw_power_logind_deregister(mw_power_registration *reg);
