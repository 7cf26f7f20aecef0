#include "BedrockSecrets.h"

#include <algorithm>

#include "platform/machine.h"

namespace bedrock_secrets {

namespace {
constexpr char kDefaultContainerKey[] = "BE0BEFC306D29B965691C8699F9BD7C3";
constexpr char kDefaultEntropy[] = "u8la_hGPSubP80zwRToNQHUdHH-w0h3asG8ETelriJp";

int Nibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool ParseKey(const std::string& hex, std::array<unsigned char, 16>& key) {
    if (hex.size() != 32)
        return false;
    for (size_t i = 0; i < 16; ++i) {
        int hi = Nibble(hex[2 * i]), lo = Nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        key[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

bool IsEntropy(const std::string& text) {
    return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}
} // namespace

// A malformed override falls back to the default rather than to a weaker key.
std::array<unsigned char, 16> ContainerKey() {
    std::array<unsigned char, 16> key{};
    if (ParseKey(platform::Machine::Current().Fact<std::string>("/bedrock/containerKey", ""), key))
        return key;
    ParseKey(kDefaultContainerKey, key);
    return key;
}

std::string ProtectedDataEntropy() {
    std::string value = platform::Machine::Current().Fact<std::string>("/bedrock/protectedDataEntropy", "");
    return IsEntropy(value) ? value : std::string(kDefaultEntropy);
}

} // namespace bedrock_secrets
