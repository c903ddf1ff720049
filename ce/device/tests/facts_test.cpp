#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <cstring>

using ce::testing::FreshDevice;

TEST(DeviceFactsTest, TextParametersFromTheProfile) {
    FreshDevice device;
    WCHAR buffer[8];
    SetLastError(0);
    EXPECT_FALSE(SystemParametersInfo(SPI_GETOEMINFO, 8, buffer, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    ce::ProfileSet("Device", "OemInfo", "Maker Model 9");
    ASSERT_TRUE(SystemParametersInfo(SPI_GETOEMINFO, 8, buffer, 0));
    EXPECT_EQ(std::u16string(buffer), u"Maker M"); // cut with its terminator
    ce::ProfileSet("Device", "PlatformType", "PocketPC");
    ASSERT_TRUE(SystemParametersInfo(SPI_GETPLATFORMTYPE, 8, buffer, 0));
    EXPECT_EQ(std::u16string(buffer), u"PocketP");
}

TEST(DeviceFactsTest, UuidAndDeviceIdAnswers) {
    FreshDevice device;
    BYTE out[256] = {};
    DWORD got = 99;
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_UUID, nullptr, 0, out, 16, &got));
    EXPECT_EQ(got, 0u);
    ce::ProfileSet("Device", "HalUuid", "00112233-4455-6677-8899-aabbccddeeff");
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_GET_UUID, nullptr, 0, out, 16, &got));
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[15], 0xFF);
    ce::ProfileSet("Device", "HalDeviceId", "0102030405");
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, out, 4, &got));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, out, 256, &got));
    EXPECT_EQ(got, 5u);
    BYTE uuid[16];
    EXPECT_FALSE(SystemParametersInfo(SPI_GETUUID, 16, uuid, 0));
    ce::ProfileSet("Device", "SystemUuid", "ffeeddccbbaa99887766554433221100");
    ASSERT_TRUE(SystemParametersInfo(SPI_GETUUID, 16, uuid, 0));
    EXPECT_EQ(uuid[0], 0xFF);
    ce::ProfileSet("Device", "ProcessorName", "ARM920T");
    alignas(4) BYTE record[576];
    ASSERT_TRUE(KernelIoControl(IOCTL_PROCESSOR_INFORMATION, nullptr, 0, record, 576, &got));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record + 84)), u"ARM920T");
}

TEST(DeviceFactsTest, HexBytes) {
    EXPECT_EQ(ce::ParseHexBytes("0a:FF"), (std::vector<BYTE>{0x0A, 0xFF}));
    EXPECT_FALSE(ce::ParseHexBytes("abc"));
    EXPECT_FALSE(ce::ParseHexBytes("a-b"));
    EXPECT_FALSE(ce::ParseHexBytes("zz"));
}
