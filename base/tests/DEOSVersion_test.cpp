#include <string>

#include <gtest/gtest.h>

#include "DEOSVersion.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

MachineBuilder Os(int major, int minor, int build, int productType = 1) {
    return MachineBuilder()
        .Fact("/os/major", major)
        .Fact("/os/minor", minor)
        .Fact("/os/build", build)
        .Fact("/os/productType", productType);
}

TEST(OSVersionTest, Windows10And11ReportTheWorkstationVersion) {
    for (int build : {19045, 22631}) {
        SCOPED_TRACE(build);
        ScopedMachine m(Os(10, 0, build));
        DE::OSVersion v;
        EXPECT_EQ(v.Major(), 10);
        EXPECT_EQ(v.Minor(), 0);
        EXPECT_EQ(v.Build(), 0);
        EXPECT_EQ(v.Name(), L"Windows");
        EXPECT_EQ(v.PlatformGet(), 0);
        EXPECT_EQ(v.ServicePackMajor(), 0);
        EXPECT_TRUE(v.Check(6, 2));
        EXPECT_TRUE(v.Check(10));
        EXPECT_FALSE(v.Check(11));
        EXPECT_TRUE(v.Check(10, 0));
        EXPECT_FALSE(v.Check(10, 1));
        EXPECT_FALSE(v.Check(10, 0, 1)); // the third number is the service pack
        EXPECT_TRUE(v.Check(10, 0, 0));
    }
}

TEST(OSVersionTest, NameTable) {
    struct Case {
        int major, minor, productType, serverR2, architecture;
        const wchar_t* name;
    } cases[] = {
        {5, 0, 1, 0, 9, L"Windows 2000"},
        {5, 1, 1, 0, 0, L"Windows XP"},
        {5, 2, 1, 0, 9, L"Windows XP"},
        {5, 2, 1, 0, 0, L"Windows Server 2003"},
        {5, 2, 3, 1, 9, L"Windows Server 2003 R2"},
        {6, 0, 1, 0, 9, L"Windows Vista"},
        {6, 0, 3, 0, 9, L"Windows Server 2008"},
        {6, 1, 1, 0, 9, L"Windows 7"},
        {6, 1, 2, 0, 9, L"Windows Server 2008 R2"},
        {6, 2, 1, 0, 9, L"Windows 8"},
        {6, 2, 3, 0, 9, L"Windows Server 2012"},
        {6, 3, 1, 0, 9, L"Windows 8.1"},
        {6, 3, 3, 0, 9, L"Windows Server 2012 R2"},
        {6, 4, 1, 0, 9, L"Windows 10"},
        {10, 0, 3, 0, 9, L"Windows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMachine m(Os(c.major, c.minor, 1234, c.productType)
                            .Fact("/os/serverR2", c.serverR2)
                            .Fact("/cpu/architecture", c.architecture)
                            .Fact("/os/servicePackMajor", 2));
        DE::OSVersion v;
        EXPECT_EQ(v.Name(), c.name);
        EXPECT_EQ(v.Major(), c.major);
        EXPECT_EQ(v.ServicePackMajor(), 2);
        // Only 5.0 and 5.1 keep the build of the version record.
        EXPECT_EQ(v.Build(), c.major == 5 && c.minor <= 1 ? 1234 : 0);
    }
}

TEST(OSVersionTest, FallsBackToKernel32AndThenToZero) {
    ScopedMachine m(Os(10, 0, 22631));
    platform::testing::FailNext("NetWkstaGetInfo", ERROR_BAD_NETPATH);
    DE::OSVersion fromKernel;
    EXPECT_EQ(fromKernel.Major(), 10);
    EXPECT_EQ(fromKernel.Minor(), 0);
    EXPECT_EQ(fromKernel.Build(), 22631);

    platform::testing::FailNext("NetWkstaGetInfo", ERROR_BAD_NETPATH);
    platform::testing::FailNext("GetFileVersionInfoSizeW", ERROR_FILE_NOT_FOUND);
    DE::OSVersion none;
    EXPECT_EQ(none.Major(), 0);
    EXPECT_EQ(none.Build(), 0);
    EXPECT_EQ(none.Name(), L"Windows");

    platform::testing::FailNext("GetVersionExW", ERROR_INVALID_PARAMETER);
    DE::OSVersion noRecord; // nothing else is asked when the record is missing
    EXPECT_EQ(noRecord.Major(), 0);
    EXPECT_EQ(noRecord.Minor(), 0);
    EXPECT_FALSE(noRecord.Check(5));
    platform::testing::ClearFailures();
}

} // namespace
