// The storage property query of volumes opened as \\.\X:, with bus types from the machine's drives.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

// The bus type a query of the drive reports, or -1 with the error when opening or the query fails.
int QueryBus(const std::wstring& drive, DWORD& error) {
    error = ERROR_SUCCESS;
    HANDLE device =
        CreateFileW((L"\\\\.\\" + drive).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return -1;
    }
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    BYTE out[1024] = {};
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out, sizeof(out),
                              &returned, nullptr);
    error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(device);
    if (!ok)
        return -1;
    STORAGE_DEVICE_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, out, sizeof(descriptor));
    EXPECT_EQ(returned, sizeof(STORAGE_DEVICE_DESCRIPTOR));
    EXPECT_EQ(descriptor.Size, sizeof(STORAGE_DEVICE_DESCRIPTOR));
    return static_cast<int>(descriptor.BusType);
}

TEST(StorageQuery, ReportsEachDrivesBusOrItsFailure) {
    ScopedMachine machine(MachineBuilder()
                              .WithoutConfig()
                              .DriveBusType('D', BusTypeUsb)
                              .Drive('E', "removable")
                              .DriveStorageQueryFails('F', ERROR_NOT_READY));
    struct Case {
        std::wstring drive;
        int bus;
        DWORD error;
    } cases[] = {
        {L"C:", BusTypeNvme, ERROR_SUCCESS},
        {L"c:", BusTypeNvme, ERROR_SUCCESS},
        {L"D:", BusTypeUsb, ERROR_SUCCESS},
        {L"E:", BusTypeUsb, ERROR_SUCCESS},
        {L"F:", -1, ERROR_NOT_READY},
        {L"G:", -1, ERROR_FILE_NOT_FOUND},
        {L"PhysicalDrive0", -1, ERROR_FILE_NOT_FOUND},
        {L"C:\\", -1, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        DWORD error = 0;
        EXPECT_EQ(QueryBus(c.drive, error), c.bus) << std::string(c.drive.begin(), c.drive.end());
        EXPECT_EQ(error, c.error) << std::string(c.drive.begin(), c.drive.end());
    }
}

TEST(StorageQuery, RefusesOtherControlCodesAndShortBuffers) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    HANDLE device = CreateFileW(L"\\\\.\\C:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    STORAGE_PROPERTY_QUERY query{};
    BYTE out[64] = {};
    DWORD returned = 99;
    EXPECT_FALSE(DeviceIoControl(device, FSCTL_GET_REPARSE_POINT, &query, sizeof(query), out, sizeof(out),
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out, 4,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A header-sized buffer learns the size the whole descriptor needs.
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out,
                                sizeof(STORAGE_DESCRIPTOR_HEADER), &returned, nullptr));
    STORAGE_DESCRIPTOR_HEADER header;
    std::memcpy(&header, out, sizeof(header));
    EXPECT_EQ(header.Size, sizeof(STORAGE_DEVICE_DESCRIPTOR));
    EXPECT_EQ(returned, sizeof(STORAGE_DESCRIPTOR_HEADER));
    query.PropertyId = StorageAdapterProperty;
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out,
                                 sizeof(out), &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(CloseHandle(device));
}

} // namespace
