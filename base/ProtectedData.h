// Short secrets protected for this machine, carried as upper-case hexadecimal text.
#pragma once

#include <string>

#include "Bedrock_export.h"

namespace DE {

BEDROCK_EXPORT bool EncryptData(const std::string& plain, std::string& out);
// Accepts upper- and lower-case digits; at most 3000 characters.
BEDROCK_EXPORT bool DecryptData(const std::string& text, std::string& out);

} // namespace DE
