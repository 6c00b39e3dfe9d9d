/*
 * Tests four small helpers that do not depend on each other: ASCII text functions, fixed-width
 * number coding, a scope guard and a one-shot cancel signal. The coding test writes several values
 * into one buffer and reads them back by offset. The cancel tests follow callbacks through
 * subscribing, firing and the end of their registration, first on one thread and then on two.
 */
#include "common/Ascii.h"
#include "common/CancelSignal.h"
#include "common/Coding.h"
#include "common/ScopeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

using namespace quillon;

TEST(Ascii, HexDigitsAndCaseIgnoreTheLocaleAndRefuseEverythingElse) {
    // The refused characters are mostly neighbours of the valid ranges: slash and colon enclose
    // the digits, @ precedes A and g follows f. The last one lies outside ASCII.
    const struct { char c; int value; } cases[] = {
        {'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'\xC4', -1}};
    for (const auto& c : cases) EXPECT_EQ(ascii::HexDigit(c.c), c.value) << c.c;
    EXPECT_TRUE(ascii::EqualsIgnoreCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(ascii::EqualsIgnoreCase("abc", "abd"));
    EXPECT_FALSE(ascii::EqualsIgnoreCase("abc", "abcd"));
    EXPECT_EQ(ascii::ToLower("DeFlAtE\xC4"), "deflate\xC4");  // bytes above 127 stay as they are
    EXPECT_EQ(ascii::TrimBlanks(" \t a b \t"), "a b");
}

TEST(Coding, FixedWidthValuesRoundTripLittleEndian) {
    std::string buf;
    coding::PutFixed<std::int32_t>(buf, -2);
    coding::PutFixed<std::uint16_t>(buf, 0x1234);
    coding::PutFixed<std::int64_t>(buf, std::numeric_limits<std::int64_t>::min());
    coding::PutDouble(buf, -1.5);
    // The values start at offsets 0, 4, 6 and 14, which the reads below rely on; changing the
    // order or width of a write moves them.
    ASSERT_EQ(buf.size(), 4u + 2 + 8 + 8);
    EXPECT_EQ(buf.substr(0, 6), std::string("\xFE\xFF\xFF\xFF\x34\x12", 6));
    EXPECT_EQ(coding::DecodeFixed<std::int32_t>(buf.data()), -2);
    EXPECT_EQ(coding::DecodeFixed<std::uint16_t>(buf.data() + 4), 0x1234);
    EXPECT_EQ(coding::DecodeFixed<std::int64_t>(buf.data() + 6), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(coding::DecodeDouble(buf.data() + 14), -1.5);
}

TEST(ScopeGuard, RunsOnceUnlessDismissed) {
    int runs = 0;
    {
        ScopeGuard guard([&] { ++runs; });
    }
    {
        ScopeGuard guard([&] { ++runs; });
        // A dismissed guard does nothing at the end of its scope, so the count stays at 1 from the
        // block above.
        guard.Dismiss();
    }
    EXPECT_EQ(runs, 1);
}

TEST(CancelSignal, EachCallbackRunsOnceWithTheFirstReasonAndNotAfterItsRegistrationEnds) {
    CancelSignal signal;
    std::vector<std::string> seen;
    auto kept = signal.Subscribe([&](const std::string& r) { seen.push_back("kept:" + r); });
    {
        auto dropped = signal.Subscribe([&](const std::string& r) { seen.push_back("dropped:" + r); });
    }
    EXPECT_TRUE(signal.Fire("the client disconnected"));
    // Only the first call fires the signal; the second returns false and its reason is discarded.
    EXPECT_FALSE(signal.Fire("the service is stopping"));
    // Subscribing after the signal has fired runs the callback at once, with the stored first
    // reason. The dropped one is absent because its registration ended before the firing.
    auto late = signal.Subscribe([&](const std::string& r) { seen.push_back("late:" + r); });
    EXPECT_EQ(seen, (std::vector<std::string>{"kept:the client disconnected", "late:the client disconnected"}));
    EXPECT_EQ(signal.Reason(), "the client disconnected");
}

TEST(CancelSignal, FiringFromAnotherThreadWhileRegistrationsComeAndGo) {
    CancelSignal signal;
    // Atomic because a callback may run on the firing thread or, once the signal has fired, on the
    // subscribing one.
    std::atomic<int> calls{0};
    std::thread firer([&] { signal.Fire("stop"); });
    for (int i = 0; i < 1000; ++i) {
        auto r = signal.Subscribe([&](const std::string&) { ++calls; });
    }
    firer.join();
    EXPECT_TRUE(signal.Fired());
    // The count depends on timing: 0 if the signal fires after the last registration has ended, up
    // to 1000 if it fires before the first. More would mean that a callback ran twice.
    EXPECT_LE(calls.load(), 1000);
}
