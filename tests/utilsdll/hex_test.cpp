// hex2bin and bin2hexT: digits, counts, and the calls that must fail without writing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_store.h"
#include "test_helpers.h"
#include "utilsdll.h"

namespace {

// Checks both hexadecimal conversions, whose count argument carries the capacity in and the number
// of units written out. Most failing calls are made on areas filled with a known value, so a
// partial write or a changed count becomes visible. The two directions count differently: hex2bin
// takes a length in characters and needs no terminator, while bin2hexT needs room for a terminator
// that it leaves out of the returned count. The last test feeds one function's output and count
// straight into the other.
struct Hex2BinCase {
    const char16_t* text;
    DWORD capacity;
    bool ok;
    const char* bytes;  // expected, hexadecimal, when ok
};

TEST(Hex2Bin, Table) {
    const Hex2BinCase cases[] = {
        {u"", 0, true, ""},
        {u"00AB7F", 3, true, "00AB7F"},
        {u"00ab7f", 3, true, "00AB7F"},
        {u"DeadBeef", 8, true, "DEADBEEF"},
        {u"0a", 1, true, "0A"},
        {u"ABC", 4, false, nullptr},  // odd length
        {u"zz", 4, false, nullptr},   // not a digit
        {u"0g", 4, false, nullptr},
        {u" 1", 4, false, nullptr},              // white space is not a digit
        {u"-1", 4, false, nullptr},              // nor is a sign
        {u"12\u0661\u0662", 4, false, nullptr},  // digits of another script
        {u"010203", 2, false, nullptr},          // output too small
        {u"010203", 3, true, "010203"},          // exactly enough
    };
    for (const Hex2BinCase& c : cases) {
        std::u16string text = c.text;
        SCOPED_TRACE(kvtest::U8(text));
        // Eight bytes are twice the longest result in the table, so out[count] below stays inside
        // the vector.
        std::vector<BYTE> out(8, 0xCC);
        DWORD count = c.capacity;
        BOOL ok = hex2bin(text.c_str(), static_cast<DWORD>(text.size()), out.data(), &count);
        ASSERT_EQ(ok != 0, c.ok);
        if (c.ok) {
            // The expected bytes are null in the failing rows and may be read only here.
            std::vector<uint8_t> want = kvtest::Bytes(c.bytes);
            ASSERT_EQ(count, want.size());
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + count), want);
            EXPECT_EQ(out[count], 0xCC);  // nothing written past the result
        } else {
            EXPECT_EQ(count, c.capacity);
            // For 010203 with room for 2 bytes this means that not even the first two are written.
            EXPECT_EQ(out, std::vector<BYTE>(8, 0xCC));
        }
    }
}

TEST(Hex2Bin, ReadsOnlyLengthCharacters) {
    BYTE out[4] = {};
    DWORD count = sizeof(out);
    // If the function read on to the terminator, the two z characters would make it fail.
    ASSERT_TRUE(hex2bin(u"0102zz", 4, out, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
}

TEST(Hex2Bin, SignatureDigestOf64DigitsGives32Bytes) {
    std::u16string digest(64, u'f');
    BYTE out[32];
    DWORD count = sizeof(out);
    ASSERT_TRUE(hex2bin(digest.c_str(), 64, out, &count));
    EXPECT_EQ(count, 32u);
    // count was overwritten by the result and has to hold the capacity again. The 66 digits then
    // need 33 bytes and only 32 are there.
    count = sizeof(out);
    digest += u"00";
    EXPECT_FALSE(hex2bin(digest.c_str(), 66, out, &count));
}

TEST(Hex2Bin, MissingArgumentsFail) {
    BYTE out[2];
    DWORD count = 2;
    EXPECT_FALSE(hex2bin(u"01", 2, out, nullptr));
    EXPECT_FALSE(hex2bin(nullptr, 2, out, &count));
    EXPECT_FALSE(hex2bin(u"01", 2, nullptr, &count));
}

TEST(Bin2HexT, UpperCaseDigitsTerminatedAndCounted) {
    const BYTE data[] = {0x00, 0xAB, 0x7F, 0x10, 0xFF};
    // Five bytes give ten digits, and the terminator takes the eleventh place.
    std::vector<WCHAR> text(11, u'#');
    DWORD count = 11;
    ASSERT_TRUE(bin2hexT(data, 5, text.data(), &count));
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(std::u16string(text.data()), u"00AB7F10FF");

    // Even without input the terminator is written, so a capacity of 1 is needed and the count
    // comes back as 0.
    DWORD empty_count = 1;
    WCHAR one = u'#';
    ASSERT_TRUE(bin2hexT(data, 0, &one, &empty_count));
    EXPECT_EQ(empty_count, 0u);
    EXPECT_EQ(one, 0);
}

TEST(Bin2HexT, CapacityMustHoldTheTerminator) {
    const BYTE data[] = {1, 2, 3};
    std::vector<WCHAR> text(8, u'#');
    // Three bytes need 7 places. A capacity of 6 would hold the digits but not the terminator, and
    // must fail just as plainly as 0 or 5.
    for (DWORD capacity : {0u, 5u, 6u}) {
        DWORD count = capacity;
        EXPECT_FALSE(bin2hexT(data, 3, text.data(), &count)) << capacity;
        EXPECT_EQ(count, capacity);
        EXPECT_EQ(text, std::vector<WCHAR>(8, u'#'));
    }
    DWORD count = 7;
    EXPECT_TRUE(bin2hexT(data, 3, text.data(), &count));
    EXPECT_EQ(std::u16string(text.data()), u"010203");
}

TEST(Hex, Bin2HexThenHex2BinGivesTheBytesBack) {
    std::vector<BYTE> data(256);
    // Runs down from 255 to 0, so every byte value passes through both conversions.
    for (int i = 0; i < 256; ++i)
        data[i] = static_cast<BYTE>(255 - i);
    std::vector<WCHAR> text(513);
    DWORD count = 513;
    ASSERT_TRUE(bin2hexT(data.data(), 256, text.data(), &count));
    std::vector<BYTE> back(256);
    DWORD bytes = 256;
    // count is now 512, without the terminator, and so is the right length for hex2bin.
    ASSERT_TRUE(hex2bin(text.data(), count, back.data(), &bytes));
    EXPECT_EQ(back, data);
}

}  // namespace
