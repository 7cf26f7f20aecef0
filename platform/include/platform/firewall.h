// The machine's firewall as tests see it: its rules and whether it is on, per profile. The store
// (<machine>/firewall.json) is shared by the processes of the machine.
#pragma once

#include <string>
#include <vector>

#include "minwindef.h"

namespace platform::firewall {

struct Rule {
    std::wstring name;
    std::wstring description;
    std::wstring applicationName;
    std::wstring grouping;
    LONG protocol = 256;        // any
    int direction = 1;          // inbound
    int action = 1;             // allow
    LONG profiles = 0x7FFFFFFF; // all
    bool enabled = false;
    bool edgeTraversal = false;
};

// The stored rules in the order they were added.
PLATFORM_EXPORT std::vector<Rule> Rules();
PLATFORM_EXPORT void AddRule(const Rule& rule);
// Switches the firewall on or off for every profile (a new machine has it on).
PLATFORM_EXPORT void SetEnabled(bool on);
PLATFORM_EXPORT bool Enabled(LONG profile);

} // namespace platform::firewall
