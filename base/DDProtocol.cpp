#include "DDProtocol.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "BedrockSecrets.h"
#include "DEFile.h"
#include "DEConversions.h"
#include "DEString.h"
#include "crt_wide.h"
#include "windows.h"

namespace {

constexpr unsigned int kHeaderSize = 256;
constexpr unsigned int kIvOffset = 100;
constexpr unsigned int kBlock = 16;
constexpr unsigned int kSmallestContainer = kHeaderSize + kBlock;
constexpr unsigned long kLargestFile = 15u * 1024 * 1024;

// Raw CBC over whole blocks (the padding is the caller's); false when the cipher cannot run.
bool Cbc(bool encrypt, const unsigned char* iv, const unsigned char* in, unsigned int length,
         unsigned char* out) {
    std::array<unsigned char, 16> key = bedrock_secrets::ContainerKey();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    // EVP counts in int: run the buffer in slices, the context carries the chain across them.
    constexpr unsigned int kSlice = 1u << 30;
    for (unsigned int done = 0; ok && done < length;) {
        unsigned int slice = std::min(length - done, kSlice);
        int produced = 0;
        ok = EVP_CipherUpdate(ctx, out + done, &produced, in + done, static_cast<int>(slice)) == 1 &&
             produced == static_cast<int>(slice);
        done += slice;
    }
    int tail = 0;
    ok = ok && EVP_CipherFinal_ex(ctx, out + length, &tail) == 1 && tail == 0;
    EVP_CIPHER_CTX_free(ctx);
    std::memset(key.data(), 0, key.size());
    return ok;
}

// The C runtime's binary open of an ANSI path.
FILE* OpenAnsi(const std::string& path, const wchar_t* mode) {
    return _wfopen(DE::AnsiToWString(path).c_str(), mode);
}

bool ReadAll(FILE* file, unsigned char* buffer, size_t size) {
    size_t got = std::fread(buffer, 1, size, file);
    return got > 0;
}

} // namespace

int DDProtocol::Encode(const char* data, unsigned int length, unsigned char*& out, unsigned int& outLength) {
    if (data == nullptr || length == 0)
        return 0;
    unsigned char header[kHeaderSize] = {};
    // A failed draw would leave a zero IV; refuse rather than write a predictable container.
    if (RAND_bytes(header, sizeof header) != 1)
        return 0;
    unsigned int pad = kBlock - length % kBlock;
    uint64_t padded = uint64_t{length} + pad;
    if (padded + kHeaderSize > UINT32_MAX)
        return 0;
    std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[padded]());
    if (!work)
        return 0;
    std::memcpy(work.get(), data, length);
    std::memset(work.get() + length, static_cast<int>(pad), pad);
    auto* container = new (std::nothrow) unsigned char[kHeaderSize + padded]();
    if (container == nullptr)
        return 0;
    std::memcpy(container, header, kHeaderSize);
    if (!Cbc(true, header + kIvOffset, work.get(), static_cast<unsigned int>(padded),
             container + kHeaderSize)) {
        delete[] container;
        return 0;
    }
    out = container;
    outLength = static_cast<unsigned int>(kHeaderSize + padded);
    return 1;
}

int DDProtocol::Decode(unsigned char* data, unsigned int length, char*& out, unsigned int& outLength) {
    if (data == nullptr || length < kSmallestContainer)
        return 0;
    unsigned int cipherLength = length - kHeaderSize;
    auto* plain = new (std::nothrow) char[cipherLength]();
    if (plain == nullptr) {
        out = nullptr;
        return 0;
    }
    outLength = cipherLength;
    bool ok = cipherLength % kBlock == 0 && Cbc(false, data + kIvOffset, data + kHeaderSize, cipherLength,
                                                reinterpret_cast<unsigned char*>(plain));
    if (ok) {
        auto pad = static_cast<unsigned char>(plain[cipherLength - 1]);
        ok = pad >= 1 && pad <= kBlock;
        for (unsigned int i = 2; ok && i <= pad; ++i)
            ok = static_cast<unsigned char>(plain[cipherLength - i]) == pad;
        if (ok)
            outLength = cipherLength - pad;
    }
    if (!ok) {
        delete[] plain;
        out = nullptr;
        return 0;
    }
    out = plain;
    return 1;
}

std::string DDProtocol::DecryXmlFile(const std::wstring& path) {
    if (path.empty())
        return {};
    if (!DE::FileExists(path))
        return {};
    std::string ansi = DE::WideToAnsi(path);
    unsigned long size = GetQRFileSize(ansi);
    if (size < kSmallestContainer || size > kLargestFile)
        return {};
    FILE* file = OpenAnsi(ansi, L"rb");
    if (file == nullptr)
        return {};
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]());
    bool read = buffer && ReadAll(file, buffer.get(), size);
    std::fclose(file);
    if (!read)
        return {};
    char* plain = nullptr;
    unsigned int plainLength = 0;
    if (Decode(buffer.get(), static_cast<unsigned int>(size), plain, plainLength) != 1 || plain == nullptr)
        return {};
    std::string text(plain, plainLength);
    delete[] plain;
    return text;
}

namespace {
// Writes the whole container; false when the file cannot be made or not every byte reaches it.
bool WriteContainer(FILE* file, const unsigned char* data, unsigned int length) {
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(data, 1, length, file) == length;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}
} // namespace

int DDProtocol::EncryXmlFile(const std::wstring& path, const std::string& text) {
    if (path.empty() || text.empty())
        return 0;
    unsigned char* container = nullptr;
    unsigned int length = 0;
    if (Encode(text.data(), static_cast<unsigned int>(text.size()), container, length) != 1 ||
        container == nullptr)
        return 0;
    bool written = WriteContainer(OpenAnsi(DE::WideToAnsi(path), L"wb"), container, length);
    delete[] container;
    return written ? 1 : 0;
}

int DDProtocol::EncryFileEx(const std::string& source, const std::string& target) {
    if (!DE::FileExists(source))
        return 1;
    unsigned long size = GetQRFileSize(source);
    if (size == 0)
        return 1;
    FILE* file = OpenAnsi(source, L"rb");
    if (file == nullptr)
        return 1;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]());
    bool read = buffer && ReadAll(file, buffer.get(), size);
    std::fclose(file);
    if (!read)
        return 1;
    unsigned char* container = nullptr;
    unsigned int length = 0;
    if (Encode(reinterpret_cast<char*>(buffer.get()), static_cast<unsigned int>(size), container, length) !=
        1)
        return 1;
    bool written = WriteContainer(OpenAnsi(target, L"wb"), container, length);
    delete[] container;
    return written ? 0 : 1;
}

int DDProtocol::DecryFileEx(const std::string& source, const std::string& target) {
    std::string plain = DecryXmlFile(DE::AnsiToWide(source));
    if (plain.empty())
        return 1;
    HANDLE file = CreateFileW(DE::Utf8ToWide(target).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    // The plaintext came from a file of at most 15 MiB, so one call takes it whole.
    bool ok = WriteFile(file, plain.data(), static_cast<DWORD>(plain.size()), &written, nullptr) &&
              written == plain.size();
    CloseHandle(file);
    return ok ? 0 : 2;
}

unsigned long DDProtocol::GetQRFileSize(const std::string& path) {
    // No access rights asked: an attribute query, which a file held open without sharing allows.
    HANDLE file = CreateFileW(DE::AnsiToWide(path).c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD size = GetFileSize(file, nullptr);
    CloseHandle(file);
    return size == INVALID_FILE_SIZE ? 0 : size;
}
