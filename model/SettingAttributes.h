// Value encodings of the settings XML shared by the setting models (library-internal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QrXmlElement.h"

namespace Model::Setting::detail {

// Whether the element carries the attribute at all (an empty value counts as present).
bool HasAttribute(QrXmlElement& element, const std::string& name);
// The integer rule: the text parsed with DE::StollS; a text that does not parse, or a number outside
// the signed 32-bit range, gives 0.
int32_t IntegerValue(const std::string& text);
// The unsigned rule (as strtoul in base 10, a leading "-" negating modulo 2^32): nullopt for a text
// without digits or a number above 4294967295.
std::optional<uint32_t> UnsignedValue(const std::string& text);

} // namespace Model::Setting::detail
