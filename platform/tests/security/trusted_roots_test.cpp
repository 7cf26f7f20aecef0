#include <string>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/trust.h"
#include "test_tls.h"

using platform::testing::ScopedMachine;
using platform::testing::TestCa;
using platform::testing::WriteBytes;

namespace {

size_t Certificates(const std::string& pem) {
    size_t count = 0;
    for (size_t at = pem.find("BEGIN CERTIFICATE"); at != std::string::npos;
         at = pem.find("BEGIN CERTIFICATE", at + 1))
        ++count;
    return count;
}

} // namespace

TEST(NativeCaStore, TheCaFileJoinsTheMachinesRootsOrFallsBackToThem) {
    ScopedMachine m;
    TestCa other("Other CA");
    WriteBytes(m.Map(L"C:\\ca\\good.pem"), "comment\n" + other.CertPem());
    WriteBytes(m.Map(L"C:\\ca\\bad.pem"), "not a certificate");
    const std::string roots = platform::trust::NativeCaBundle("");
    ASSERT_EQ(Certificates(roots), 1u);
    EXPECT_NE(roots.find(TestCa::Shared().CertPem().substr(30, 40)), std::string::npos);

    std::string both = platform::trust::NativeCaBundle("C:\\ca\\good.pem");
    EXPECT_EQ(Certificates(both), 2u);
    EXPECT_EQ(both.find("comment"), std::string::npos);
    for (const char* unusable : {"C:\\ca\\bad.pem", "C:\\ca", "C:\\ca\\missing.pem"})
        EXPECT_EQ(platform::trust::NativeCaBundle(unusable), roots) << unusable;
}
