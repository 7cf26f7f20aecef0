// Test certificates made with OpenSSL (stand-in for a PKI the product trusts). State: the process's test CA
// and the kit's issued identities, made once.
#include "test_tls.h"

#include <mutex>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace platform::testing {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

// P-256 keys keep the handshakes of a test fast.
Pkey NewKey() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Check(key != nullptr, "key generation failed");
    return key;
}

std::string ToPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(len));
    BIO_free(bio);
    return out;
}

std::string ToPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(len));
    BIO_free(bio);
    return out;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

long NextSerial() {
    static std::mutex mutex;
    static long serial = 1000;
    std::lock_guard<std::mutex> lock(mutex);
    return ++serial;
}

Cert NewCert(const std::string& commonName, EVP_PKEY* subjectKey, long fromSeconds, long toSeconds) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), NextSerial());
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toSeconds);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Relocra tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

constexpr long kDay = 24 * 3600;

} // namespace

struct TestCa::Keys {
    Pkey key;
    Cert cert;
};

TestCa::TestCa(const std::string& commonName) : keys_(std::make_unique<Keys>()) {
    keys_->key = NewKey();
    keys_->cert = NewCert(commonName, keys_->key.get(), -kDay, 3650 * kDay);
    X509* cert = keys_->cert.get();
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert, cert, NID_subject_key_identifier, "hash");
    Check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "signing the CA");
    certPem_ = ToPem(cert);
}

TestCa::~TestCa() = default;

const TestCa& TestCa::Shared() {
    static TestCa* ca = new TestCa("Relocra Test Root CA");
    return *ca;
}

TlsIdentity TestCa::Issue(const std::vector<std::string>& dnsNames, bool expired) const {
    Pkey key = NewKey();
    std::string first = dnsNames.empty() ? "localhost" : dnsNames.front();
    Cert cert =
        expired ? NewCert(first, key.get(), -10 * kDay, -kDay) : NewCert(first, key.get(), -kDay, 365 * kDay);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
    std::string san;
    for (const auto& n : dnsNames)
        san += (san.empty() ? "DNS:" : ",DNS:") + n;
    if (!san.empty())
        AddExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name, san);
    AddExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
    Check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "signing a server certificate");
    return {ToPem(cert.get()), ToPem(key.get())};
}

TlsIdentity TestCa::IssueCodeSigning(const std::vector<std::pair<std::string, std::string>>& subject) const {
    Pkey key = NewKey();
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), NextSerial());
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365 * kDay);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [part, value] : subject)
        X509_NAME_add_entry_by_txt(name, part.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
    AddExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "codeSigning");
    AddExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
    Check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "signing a code-signing certificate");
    return {ToPem(cert.get()), ToPem(key.get())};
}

const std::vector<std::string>& TestHostNames() {
    static const std::vector<std::string> names = {
        "localhost",          "nrs-global.localhost", "nrs-cn.localhost",  "nrs-asia.localhost",
        "nrs-ru.localhost",   "nrs-eu.localhost",     "update.localhost",  "apps.localhost",
        "download.localhost", "redirect.localhost",   "service.localhost", "proxy.localhost",
    };
    return names;
}

TlsIdentity TrustedIdentity() {
    static const TlsIdentity id = TestCa::Shared().Issue(TestHostNames());
    return id;
}

TlsIdentity UnknownCaIdentity() {
    static const TlsIdentity id = [] {
        TestCa stranger("Unknown Test Root CA");
        return stranger.Issue(TestHostNames());
    }();
    return id;
}

TlsIdentity OtherNameIdentity() {
    static const TlsIdentity id = TestCa::Shared().Issue({"other-name.example"});
    return id;
}

TlsIdentity ExpiredIdentity() {
    static const TlsIdentity id = TestCa::Shared().Issue(TestHostNames(), true);
    return id;
}

} // namespace platform::testing
