// The enciphered configuration container (DDProtocol). The input is either a container as it stands
// or a plaintext that is enciphered with the real key and then cut or damaged where the input says,
// so that the padding checks see valid cipher text too. Decoding and reading the same bytes from a
// file must agree; a decoded text is never longer than its container and enciphers back to itself.
#include <fstream>
#include <memory>
#include <string>

#include "DDProtocol.h"
#include "FuzzSupport.h"

namespace {

constexpr const char* NAME = "ddprotocol";

// 1 and the plaintext, or 0.
std::pair<int, std::string> Decode(std::string container) {
    char* out = nullptr;
    unsigned int length = 0;
    int result = DDProtocol::Decode(reinterpret_cast<unsigned char*>(container.data()),
                                    static_cast<unsigned int>(container.size()), out, length);
    fuzz::Check(result == 0 || result == 1, NAME, "a decode result outside 0 and 1");
    if (result != 1) {
        fuzz::Check(out == nullptr, NAME, "a refused container handed out a buffer");
        return {0, {}};
    }
    fuzz::Check(out != nullptr && length < container.size(), NAME, "a plaintext longer than its container");
    std::string plain(out, length);
    delete[] out;
    return {1, plain};
}

std::string Encode(const std::string& plain) {
    unsigned char* out = nullptr;
    unsigned int length = 0;
    fuzz::Check(DDProtocol::Encode(plain.data(), static_cast<unsigned int>(plain.size()), out, length) == 1,
                NAME, "a plaintext could not be enciphered");
    std::string container(reinterpret_cast<char*>(out), length);
    delete[] out;
    return container;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size < 4)
        return 0;
    std::string container;
    if (data[0] & 1) {
        container.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        // A valid container of the rest, then cut by data[1] bytes and one byte flipped at data[2].
        container = Encode(std::string(reinterpret_cast<const char*>(data + 3), size - 3));
        container.erase(container.size() - std::min<size_t>(data[1] % 40, container.size()));
        if (data[2] != 0 && !container.empty())
            container[(data[2] * 7u) % container.size()] ^= static_cast<char>(data[2]);
    }
    auto [ok, plain] = Decode(container);
    if (ok == 1 && !plain.empty())
        fuzz::Check(Decode(Encode(plain)) == std::make_pair(1, plain), NAME,
                    "a plaintext did not survive enciphering");

    static const std::filesystem::path file = fuzz::Map(L"C:\\fuzz\\config.dat");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(container.data(), static_cast<std::streamsize>(container.size()));
    std::string read = DDProtocol::DecryXmlFile(L"C:\\fuzz\\config.dat");
    fuzz::Check(read == (ok == 1 ? plain : std::string()), NAME,
                "the file and the buffer decoded differently");
    return 0;
}
