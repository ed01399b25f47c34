// Power: assertions that keep the machine awake, declarations of user activity (which wake the
// display), and the system's sleep and wake notices with their answer.
//
// Linux has nothing that matches, so the layer models the machine's power state and records
// every call; the programs and the tests run against the model, and nothing touches the host's
// real power state. Tests drive sleep and wake and can make each call fail.
//
// Results are 0 (success) or a non-zero error code in the form the system reports
// (MW_POWER_ERR_*). All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef uint32_t mw_power_assertion_id; // 0 is never a valid id

enum mw_power_assertion_kind {
    MW_POWER_PREVENT_USER_IDLE_SYSTEM_SLEEP = 1,
    MW_POWER_PREVENT_USER_IDLE_DISPLAY_SLEEP = 2,
    MW_POWER_PREVENT_SYSTEM_SLEEP = 3,
};
#define MW_POWER_LEVEL_OFF 0
#define MW_POWER_LEVEL_ON 255

#define MW_POWER_ERR_ERROR 0xE00002BCu // general error
#define MW_POWER_ERR_BAD_ARGUMENT 0xE00002C2u
#define MW_POWER_ERR_NOT_FOUND 0xE00002F0u

// System power messages handed to a registration.
enum mw_power_message {
    MW_POWER_MSG_CAN_SLEEP = 1,      // idle sleep is coming; answer with mw_power_allow
    MW_POWER_MSG_WILL_SLEEP = 2,     // sleep is coming; answer with mw_power_allow
    MW_POWER_MSG_WILL_POWER_ON = 3,  // waking up
    MW_POWER_MSG_HAS_POWERED_ON = 4, // awake again
};

uint32_t mw_power_assertion_create(int kind, int level, const char *name,
                                   mw_power_assertion_id *id);
uint32_t mw_power_assertion_release(mw_power_assertion_id id);
// Local user activity: wakes the display and counts as input. The id is filled on the first
// declaration and reused for the next ones, as the system does.
uint32_t mw_power_declare_user_activity(const char *name, mw_power_assertion_id *id);

// Sleep and wake notices. The callback runs on the thread that drives the model; a handler that
// wants to work elsewhere hands the notice on and answers later. Each CAN_SLEEP and WILL_SLEEP
// must be answered with mw_power_allow and its notice id; the model waits a bounded time.
struct mw_power_registration;
typedef void (*mw_power_notice_fn)(void *ctx, int message, intptr_t notice);
// Null when the registration is refused.
mw_power_registration *mw_power_register(mw_power_notice_fn fn, void *ctx);
void mw_power_allow(mw_power_registration *reg, intptr_t notice);
// After this returns the callback is not running and will not be called again.
void mw_power_deregister(mw_power_registration *reg);

// --- the model, for tests ------------------------------------------------------------------

struct mw_power_assertion_record {
    mw_power_assertion_id id;
    int kind;
    int level;
    std::string name;
    bool released;
};

// Clears every record and failure switch; the machine is awake, nothing is held. Registrations
// stay.
void mw_power_model_reset(void);
// Make the next calls fail with this code (0: succeed again).
void mw_power_model_fail_assertions(uint32_t code);
void mw_power_model_fail_activity(uint32_t code);
void mw_power_model_fail_register(bool fail);

std::vector<mw_power_assertion_record> mw_power_model_assertions(void);
// Assertions of a kind held now.
int mw_power_model_held(int kind);
// The names of the user-activity declarations, in order.
std::vector<std::string> mw_power_model_activity(void);
bool mw_power_model_asleep(void);

// Idle sleep: refused (false, still awake) while an assertion of kind 1 or 3 is held;
// otherwise each registration is asked CAN_SLEEP and then told WILL_SLEEP, the model waits for
// the answers (at most wait_ms of real time each round) and the machine sleeps, late answers or
// not. True when it slept and every notice was answered in time.
bool mw_power_model_idle_sleep(int wait_ms);
// Sleep asked for by the user (lid, menu): only WILL_SLEEP, and assertions do not stop it.
bool mw_power_model_sleep(int wait_ms);
// Wake: WILL_POWER_ON then HAS_POWERED_ON.
void mw_power_model_wake(void);
// Notices still waiting for an answer.
int mw_power_model_unanswered(void);
