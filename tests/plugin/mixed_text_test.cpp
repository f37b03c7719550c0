// The Unicode message form, under the language pack's code page.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filters/mixed_text.h"
#include "host/host.h"
#include "standin/host_standin.h"

using namespace pellomar;

namespace {

class MixedTextTest : public ::testing::Test {
  protected:
    void SetUp() override { host_.bindPlugin(); }
    void TearDown() override { EXPECT_EQ(host_.liveBlocks(), 0u); }
    standin::Host& host_ = standin::Host::fresh();

    // The block's bytes for a text of length n: 3 (n + 1).
    static std::string mixed(const std::string& text) {
        char* block = makeMixedText(text.c_str());
        EXPECT_NE(block, nullptr);
        if (!block)
            return {};
        std::string bytes(block, 3 * (text.size() + 1));
        hostFree(block);
        return bytes;
    }
    static std::string units(std::initializer_list<std::uint16_t> list) {
        std::string bytes;
        for (std::uint16_t u : list) {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        return bytes;
    }
};

TEST_F(MixedTextTest, AnsiPartThenUtf16Part) {
    struct Case {
        unsigned codePage;
        std::string text;
        std::string expected; // the whole block
    };
    const Case cases[] = {
        {1252, "", std::string(3, '\0')},
        {1252, "abc", std::string("abc\0", 4) + units({'a', 'b', 'c', 0})},
        // Two letters: the UTF-16 part starts at the odd offset 3.
        {1252, "ab", std::string("ab\0", 3) + units({'a', 'b', 0})},
        // The same byte under two language packs.
        {1252, "\xC0", std::string("\xC0\0", 2) + units({0x00C0, 0})},
        {1251, "\xC0", std::string("\xC0\0", 2) + units({0x0410, 0})},
        {1251, "\xCF\xF0\xE8",
         std::string("\xCF\xF0\xE8\0", 4) + units({0x041F, 0x0440, 0x0438, 0})},
        // A double-byte character: the UTF-16 text ends early, the rest is zero.
        {932, "\x82\xA0z", std::string("\x82\xA0z\0", 4) + units({0x3042, 'z', 0, 0})},
    };
    for (const Case& c : cases) {
        host_.setCodePage(c.codePage);
        EXPECT_EQ(mixed(c.text), c.expected) << c.codePage << " " << c.text;
    }
}

TEST_F(MixedTextTest, WideConversionHasASpareZeroUnit) {
    auto* wide = static_cast<std::uint16_t*>(ansiToWide("hi"));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 'h');
    EXPECT_EQ(wide[2], 0);
    EXPECT_EQ(wide[3], 0);
    hostFree(wide);
}

TEST_F(MixedTextTest, NullTextOrNoMemoryGivesNull) {
    auto& host = standin::Host::current();
    EXPECT_EQ(makeMixedText(nullptr), nullptr);
    for (int skip : {0, 1}) {
        host.failAllocationAfter(skip);
        EXPECT_EQ(makeMixedText("Hello"), nullptr) << "allocation " << skip << " fails";
        EXPECT_EQ(host.liveBlocks(), 0u);
    }
}

} // namespace
