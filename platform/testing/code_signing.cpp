// Code signing for tests with OpenSSL's CMS (stand-in for the maker's signing of its programs).
// State: the identities made so far, one per subject.
#include "code_signing.h"

#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include "machine_builder.h"
#include "platform/paths.h"
#include "platform/signatures.h"

namespace platform::testing {
namespace {

std::vector<std::pair<std::string, std::string>>
Subject(const std::string& commonName, const std::string& organisation, const std::string& country) {
    std::vector<std::pair<std::string, std::string>> parts;
    if (!country.empty())
        parts.emplace_back("C", country);
    if (!organisation.empty())
        parts.emplace_back("O", organisation);
    if (!commonName.empty())
        parts.emplace_back("CN", commonName);
    return parts;
}

} // namespace

TlsIdentity CodeSigner(const std::string& commonName, const std::string& organisation,
                       const std::string& country) {
    static std::mutex mutex;
    static std::map<std::string, TlsIdentity> made;
    std::lock_guard<std::mutex> lock(mutex);
    std::string key = country + "/" + organisation + "/" + commonName;
    auto it = made.find(key);
    if (it == made.end())
        it = made.emplace(key, TestCa::Shared().IssueCodeSigning(Subject(commonName, organisation, country)))
                 .first;
    return it->second;
}

TlsIdentity UntrustedCodeSigner(const std::string& commonName) {
    static TestCa* stranger = new TestCa("Unknown Code Signing CA");
    return stranger->IssueCodeSigning(Subject(commonName, "", ""));
}

namespace {

// The detached CMS signature (DER) of the bytes.
std::string DetachedSignature(const std::string& content, const TlsIdentity& signer) {
    BIO* certBio = BIO_new_mem_buf(signer.certPem.data(), static_cast<int>(signer.certPem.size()));
    BIO* keyBio = BIO_new_mem_buf(signer.keyPem.data(), static_cast<int>(signer.keyPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo* cms =
        cert && key ? CMS_sign(cert, key, nullptr, data, CMS_DETACHED | CMS_BINARY) : nullptr;
    std::string der;
    if (cms) {
        int n = i2d_CMS_ContentInfo(cms, nullptr);
        der.resize(static_cast<size_t>(n));
        auto* p = reinterpret_cast<unsigned char*>(der.data());
        i2d_CMS_ContentInfo(cms, &p);
    }
    CMS_ContentInfo_free(cms);
    BIO_free(data);
    EVP_PKEY_free(key);
    X509_free(cert);
    BIO_free(keyBio);
    BIO_free(certBio);
    if (der.empty())
        throw std::runtime_error("SignFile: signing failed");
    return der;
}

} // namespace

void SignFile(const std::wstring& windowsPath, const TlsIdentity& signer) {
    auto mapped = platform::MapPath(windowsPath);
    auto target = platform::signatures::SignatureFileOf(windowsPath);
    if (!mapped || !target)
        throw std::runtime_error("SignFile: not a path on the machine");
    WriteBytes(*target, DetachedSignature(ReadBytes(*mapped), signer));
}

std::string EmbedSignature(const std::string& bytes, const TlsIdentity& signer) {
    std::string der = DetachedSignature(bytes, signer);
    std::string out = bytes + der;
    auto n = static_cast<uint32_t>(der.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + platform::signatures::kEmbeddedMarker;
}

} // namespace platform::testing
