// Containers to byte strings of the DE::StreamWriter format and back. Bytes after the encoded
// container are ignored.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Bedrock_export.h"

namespace DE {

BEDROCK_EXPORT std::string SerializeStringVector(const std::vector<std::string>& values);
BEDROCK_EXPORT std::string SerializeWStringVector(const std::vector<std::wstring>& values);
BEDROCK_EXPORT std::string SerializeStringMap(const std::map<std::string, std::string>& values);
BEDROCK_EXPORT std::string SerializeWStringMap(const std::map<std::wstring, std::wstring>& values);

BEDROCK_EXPORT std::vector<std::string> UnSerializeStringVector(std::string bytes);
BEDROCK_EXPORT std::vector<std::wstring> UnSerializeWStringVector(std::string bytes);
BEDROCK_EXPORT std::map<std::string, std::string> UnSerializeStringMap(std::string bytes);
BEDROCK_EXPORT std::map<std::wstring, std::wstring> UnSerializeWStringMap(std::string bytes);

} // namespace DE
