// Certificates for the HTTPS test kit, made with OpenSSL when a test first asks: the test CA that
// every machine built for a test trusts, and server identities issued by it (or by a CA no machine
// trusts) for the kit's host names under ".localhost", which libcurl sends to loopback without DNS.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

// A certificate and its private key, both PEM.
struct TlsIdentity {
    std::string certPem;
    std::string keyPem;
};

// The host names the kit's server certificates name.
const std::vector<std::string>& TestHostNames();

class TestCa {
  public:
    explicit TestCa(const std::string& commonName);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The process's test CA: the one MachineBuilder puts into each machine's trusted roots.
    static const TestCa& Shared();

    const std::string& CertPem() const { return certPem_; }
    // A server certificate for these DNS names, valid from yesterday for a year, or expired
    // (valid only from ten days ago to yesterday).
    TlsIdentity Issue(const std::vector<std::string>& dnsNames, bool expired = false) const;
    // A code-signing certificate whose subject is these name parts (short name and value, in order),
    // valid from yesterday for a year.
    TlsIdentity IssueCodeSigning(const std::vector<std::pair<std::string, std::string>>& subject) const;

  private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string certPem_;
};

// The kit's server identities.
TlsIdentity TrustedIdentity();   // the test host names, from the test CA
TlsIdentity UnknownCaIdentity(); // the test host names, from a CA that no machine trusts
TlsIdentity OtherNameIdentity(); // from the test CA, for "other-name.example" only
TlsIdentity ExpiredIdentity();   // the test host names, from the test CA, expired

} // namespace platform::testing
