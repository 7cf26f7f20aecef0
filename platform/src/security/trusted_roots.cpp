// The Windows root certificate store: the machine's PEM file of trusted roots, and the bundle a TLS
// client that asks for the native store verifies against. No state beyond the machine's root.
#include <fstream>
#include <iterator>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/trust.h"

namespace platform::trust {
namespace {

std::string ReadWhole(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return std::string();
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The certificates of a PEM text, written out again; empty when it holds none.
std::string CertificatesOf(const std::string& pem) {
    std::string out;
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    BIO* written = BIO_new(BIO_s_mem());
    if (in && written) {
        while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
            PEM_write_bio_X509(written, cert);
            X509_free(cert);
        }
        char* data = nullptr;
        long size = BIO_get_mem_data(written, &data);
        if (data && size > 0)
            out.assign(data, static_cast<size_t>(size));
    }
    BIO_free(in);
    BIO_free(written);
    return out;
}

} // namespace

std::filesystem::path RootStoreFile() {
    return Machine::Current().Root() / "trust" / "roots.pem";
}

std::string NativeCaBundle(std::string_view caFile) {
    std::string bundle;
    if (!caFile.empty())
        if (auto mapped = MapPathA(caFile))
            bundle = CertificatesOf(ReadWhole(*mapped));
    bundle += CertificatesOf(ReadWhole(RootStoreFile()));
    return bundle;
}

} // namespace platform::trust
