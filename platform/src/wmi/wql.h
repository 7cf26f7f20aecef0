// WMI's query language (WQL): SELECT ... FROM ... WHERE, parsed and matched against instances.
#pragma once

#include <string>
#include <vector>

#include "wmi/objects.h"

namespace platform::wmi::detail {

struct Condition {
    std::wstring property;
    std::wstring op; // "=", "<>", "LIKE", "<", ">", "<=", ">="
    std::wstring value;
    bool quoted = false;
};

struct Query {
    bool all = false;
    std::vector<std::wstring> properties;
    std::wstring className;
    std::vector<Condition> conditions; // joined by AND
};

bool ParseQuery(const std::wstring& text, Query& query);
// Whether an instance's property meets a condition, with WMI's rules for NULL, text and numbers.
bool Matches(WbemObject* object, const Condition& c);

} // namespace platform::wmi::detail
