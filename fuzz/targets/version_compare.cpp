// Version texts of update packages as the host passes them to Cargoline's CompareVersion: the input is
// split at its first zero byte into two UTF-8 texts. Whatever they hold, the comparison answers -1, 0
// or 1, a text equals itself, and swapping the two turns the answer round.
#include <string>

#include "FuzzSupport.h"
#include "UpdatePackage.h"
#include "platform/text.h"

namespace {
constexpr const char* NAME = "version_compare";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t split = bytes.find('\0');
    std::wstring lhs = platform::Utf8ToWide(bytes.substr(0, split));
    std::wstring rhs =
        split == std::string::npos ? std::wstring() : platform::Utf8ToWide(bytes.substr(split + 1));
    // Wide texts end at their first zero, as the host's do.
    lhs = lhs.c_str();
    rhs = rhs.c_str();
    int forward = CompareVersion(lhs.c_str(), rhs.c_str());
    int backward = CompareVersion(rhs.c_str(), lhs.c_str());
    fuzz::Check(forward >= -1 && forward <= 1, NAME, "an answer outside -1, 0 and 1");
    fuzz::Check(forward == -backward, NAME, "swapping the texts did not turn the answer round");
    std::wstring copy = lhs;
    fuzz::Check(CompareVersion(lhs.c_str(), copy.c_str()) == 0, NAME, "a text is not equal to itself");
    return 0;
}
