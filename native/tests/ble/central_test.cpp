// Address and UUID texts and the timeout text of the central interface.
#include "ble/Central.h"

#include <gtest/gtest.h>

using namespace velmora::ble;

TEST(Address, TextForms) {
  // Bytes are in printed order, and each takes two digits: 0x0C becomes "0C". Parsing also accepts
  // lower case.
  Address a{0xAA, 0xBB, 0x0C, 0xDD, 0xEE, 0x0F};
  EXPECT_EQ(format_address(a), "AA:BB:0C:DD:EE:0F");
  EXPECT_EQ(parse_address("aa:bb:0c:dd:ee:0f"), a);
  // Too few groups, a trailing colon, the wrong separator and a non-hex digit.
  for (const char* bad : {"", "AA:BB:0C:DD:EE", "AA:BB:0C:DD:EE:0F:", "AA-BB-0C-DD-EE-0F", "AA:BB:0C:DD:EE:0G"})
    EXPECT_EQ(parse_address(bad), std::nullopt) << bad;
}

TEST(Uuid, TextFormsAndShortIds) {
  auto u = Uuid::parse("0000FFE5-0000-1000-8000-00805F9A34FB");
  ASSERT_TRUE(u);
  // from16 puts the short id into the Bluetooth base UUID. Parsing ignores case, while str()
  // writes lower case.
  EXPECT_EQ(*u, Uuid::from16(0xFFE5));
  EXPECT_EQ(u->str(), "0000ffe5-0000-1000-8000-00805f9a34fb");
  EXPECT_NE(Uuid::from16(0xFFE4), Uuid::from16(0xFFE9));
  for (const char* bad : {"", "0000ffe5-0000-1000-8000-00805f9a34f", "0000ffe5x0000-1000-8000-00805f9a34fb",
                          "0000ffe5-0000-1000-8000-00805f9a34fz"})
    EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
}

TEST(TimeoutText, NamesTheLimit) {
  // 8000 ms shows as 8 seconds; 500 ms, below one second, stays in milliseconds.
  EXPECT_EQ(timeout_text(std::chrono::milliseconds(8000)), "操作超时（8 秒）");
  EXPECT_EQ(timeout_text(std::chrono::milliseconds(500)), "操作超时（500 毫秒）");
}
