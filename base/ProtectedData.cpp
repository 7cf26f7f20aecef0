#include "ProtectedData.h"

#include <cstdint>

#include "BedrockSecrets.h"
#include "CodecSupport.h"
#include "DEString.h"
#include "errhandlingapi.h"
#include "wincrypt.h"
#include "winbase_localmem.h"

namespace DE {

namespace {
constexpr DWORD kMaxBlob = 4096;
constexpr size_t kDecodeBuffer = 1500;

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

bool EncryptData(const std::string& plain, std::string& out) {
    std::string entropy = bedrock_secrets::ProtectedDataEntropy();
    DATA_BLOB input{static_cast<DWORD>(plain.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    // The terminating zero takes part, as the entropy has always been handed over.
    DATA_BLOB entropyBlob{static_cast<DWORD>(entropy.size() + 1), reinterpret_cast<BYTE*>(entropy.data())};
    DATA_BLOB output{0, nullptr};
    bool ok = false;
    if (!CryptProtectData(&input, nullptr, &entropyBlob, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE,
                          &output)) {
        codec_support::DebugLine(L"[natural base clipboard] Encryption failure : " +
                                     std::to_wstring(GetLastError()),
                                 L"DE::EncryptData");
    } else if (output.pbData == nullptr) {
        codec_support::DebugLine(L"RSAKey dataOut is null.", L"DE::EncryptData");
    } else if (output.cbData == 0 || output.cbData > kMaxBlob) {
        codec_support::DebugLine(L"ByteToHexString Error", L"DE::EncryptData");
    } else {
        DE::StringToHexString(std::string(reinterpret_cast<char*>(output.pbData), output.cbData), out);
        ok = true;
    }
    if (output.pbData != nullptr)
        LocalFree(output.pbData);
    return ok;
}

bool DecryptData(const std::string& text, std::string& out) {
    // Longer text would not fit the decode buffer and is refused like malformed text.
    int32_t length = static_cast<int32_t>(text.size());
    if (length % 2 != 0 || text.size() > kDecodeBuffer * 2) {
        codec_support::DebugLine(L"RSAKey HexStringToByte failed.", L"DE::DecryptData");
        return false;
    }
    unsigned char decoded[kDecodeBuffer] = {};
    for (size_t i = 0; i < text.size() / 2; ++i) {
        int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            codec_support::DebugLine(L"RSAKey HexStringToByte failed.", L"DE::DecryptData");
            return false;
        }
        decoded[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    std::string entropy = bedrock_secrets::ProtectedDataEntropy();
    DATA_BLOB input{static_cast<DWORD>(text.size() / 2), decoded};
    DATA_BLOB entropyBlob{static_cast<DWORD>(entropy.size() + 1), reinterpret_cast<BYTE*>(entropy.data())};
    DATA_BLOB output{0, nullptr};
    bool ok = CryptUnprotectData(&input, nullptr, &entropyBlob, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE,
                                 &output) &&
              output.pbData != nullptr;
    if (!ok)
        codec_support::DebugLine(L"[natural base clipboard] Decryption failure : " +
                                     std::to_wstring(GetLastError()),
                                 L"DE::DecryptData");
    else
        out.assign(reinterpret_cast<char*>(output.pbData), output.cbData);
    if (output.pbData != nullptr)
        LocalFree(output.pbData);
    return ok;
}

} // namespace DE
