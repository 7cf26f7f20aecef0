// Code signatures for tests: code-signing identities from the test CA that every built machine trusts
// (or from a CA no machine trusts), and the signing of a file on the current machine, which writes the
// detached CMS signature of its bytes where the machine keeps signatures.
#pragma once

#include <string>

#include "test_tls.h"

namespace platform::testing {

// A code-signing identity of the test CA with the subject C=country, O=organisation, CN=commonName
// (empty parts left out); made once per subject in a process.
TlsIdentity CodeSigner(const std::string& commonName, const std::string& organisation = "",
                       const std::string& country = "");
// The same subject from a CA that no machine trusts.
TlsIdentity UntrustedCodeSigner(const std::string& commonName);
// Signs the file's bytes as they are now; a later change of the file breaks the signature.
void SignFile(const std::wstring& windowsPath, const TlsIdentity& signer);
// The bytes with the signer's signature embedded at their end (a signed program as it is copied or
// packed into an archive); a later change of the signed part breaks the signature.
std::string EmbedSignature(const std::string& bytes, const TlsIdentity& signer);

} // namespace platform::testing
