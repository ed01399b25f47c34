// The auto-configuration registry: named settings ("knobs") with their defaults, the rules
// that choose other values, the environment variables and switch files that override them and
// the evidence behind each choice. It is read from "auto-config/rules.v1.json" in the bundle's
// resources by a strict reader that refuses the whole file on any fault.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

enum mw_cfg_type { MW_CFG_STRING = 0, MW_CFG_NUMBER = 1, MW_CFG_BOOL = 2 };
enum mw_cfg_owner { MW_CFG_OWNER_SENDER = 0, MW_CFG_OWNER_RECEIVER = 1 };
enum mw_cfg_class {
    MW_CFG_CLASS_UNIVERSAL = 0,
    MW_CFG_CLASS_PER_PAIR,
    MW_CFG_CLASS_PER_DISPLAY,
    MW_CFG_CLASS_CHOICE,
};

constexpr size_t MW_CFG_MAX_FACTS = 8;
constexpr size_t MW_CFG_MAX_ENV = 4;
constexpr size_t MW_CFG_MAX_WHEN = 8;
constexpr size_t MW_CFG_MAX_SET = 8;
constexpr size_t MW_CFG_RULES_MAX_BYTES = 1 << 20;

// A typed scalar: defaults, rule values, conditions, facts and results.
struct mw_cfg_value {
    int type = MW_CFG_STRING;
    char str[64] = {}; // up to 63 bytes
    double num = 0.0;  // always finite
    int boolean = 0;   // 0 or 1
};

struct mw_cfg_knob {
    char id[48] = {};
    int owner = MW_CFG_OWNER_SENDER;
    int klass = MW_CFG_CLASS_UNIVERSAL; // kept, not used here
    mw_cfg_value def;
    char facts[MW_CFG_MAX_FACTS][40] = {}; // kept, not used here
    size_t nfacts = 0;
    char defaults_key[64] = {}; // empty: none (sender knobs only)
    char environment[MW_CFG_MAX_ENV][40] = {};
    size_t nenv = 0;
    char switch_file[128] = {}; // relative to the home folder; empty: none
    char evidence[16] = {};
};

struct mw_cfg_condition {
    char fact[40] = {};
    char op[12] = {};
    mw_cfg_value value;
};

struct mw_cfg_assignment {
    char knob[48] = {};
    int is_field = 0;    // the value is taken from the fact named by field
    char field[40] = {}; // a fact name
    mw_cfg_value value;
};

struct mw_cfg_rule {
    char id[48] = {};
    mw_cfg_condition when[MW_CFG_MAX_WHEN];
    size_t nwhen = 0;
    mw_cfg_assignment set[MW_CFG_MAX_SET];
    size_t nset = 0;
    char reason[256] = {};
    char evidence[16] = {};
};

struct mw_cfg_registry {
    std::vector<mw_cfg_knob> knobs; // in file order
    std::vector<mw_cfg_rule> rules; // in file order
};

// A fact the sender or a probe knows; the receiver itself gathers none.
struct mw_cfg_fact {
    char name[40] = {};
    mw_cfg_value value;
};

struct mw_cfg_facts {
    const mw_cfg_fact *items = nullptr;
    size_t count = 0;
};

struct mw_cfg_resolution {
    char knob[48] = {};
    mw_cfg_value value;
    char source[48] = {};  // the rule's id, "registry.default" when none applied
    char reason[256] = {}; // "Registry baseline default." when no rule applied
    char evidence[16] = {};
    int overridden = 0;
    char override_source[128] = {}; // the variable's name or the switch file's relative path
};

// Reads a rules file's text. 0 with out filled, -1 when anything in it is refused (out is then
// left empty).
int mw_cfg_registry_parse(const char *text, size_t len, mw_cfg_registry *out);

// The bundle's registry, loaded on the first call from any function here; null when the file
// is missing or refused (not tried again).
const mw_cfg_registry *mw_cfg_registry_get(void);

// The switch-path hook: "%s/%s" of home and the knob's switch file. 0, or -1 without a
// registry, knob or switch file, or when it does not fit.
int mw_cfg_registry_switch_path(const char *home, const char *knob_id, char *buf, size_t size);

const mw_cfg_knob *mw_cfg_registry_knob(const mw_cfg_registry *registry, const char *knob_id);

// The type of a fact name the registry knows, or -1.
int mw_cfg_fact_type(const char *name);
// Whether a value may stand in the rules file (overrides 0) or come from an override
// (overrides 1) for the knob; knobs the registry does not check accept any value.
int mw_cfg_value_allowed(const char *knob_id, const mw_cfg_value *value, int overrides);
// Same type and value: texts byte for byte, numbers exactly, booleans by truth.
int mw_cfg_value_equal(const mw_cfg_value &a, const mw_cfg_value &b);

// Whether the knob is one of the knobs every rules file must hold, whose values are checked.
int mw_cfg_knob_is_known(const char *knob_id);

// Reads and parses a rules file of 1 byte to 1 MiB. 0, or -1 (out left empty).
int mw_cfg_registry_load_file(const char *path, mw_cfg_registry *out);
