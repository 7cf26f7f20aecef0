// The base library's two built-in secrets, each a setting with its default here and only here. A
// machine's configuration (machine.json) may replace either. Neither value is ever logged.
#pragma once

#include <array>
#include <string>

namespace bedrock_secrets {

// The 128-bit key of the enciphered configuration container; machine.json
// "/bedrock/containerKey": 32 hexadecimal digits.
std::array<unsigned char, 16> ContainerKey();

// The entropy that protected data is bound to; machine.json "/bedrock/protectedDataEntropy": 43
// characters of the URL-safe Base64 alphabet.
std::string ProtectedDataEntropy();

} // namespace bedrock_secrets
