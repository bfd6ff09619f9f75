// The entry points' argument rules. Nothing here reaches a network: the
// cases that would send are refused before any socket is made.

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "discovery/brisel/Brisel.h"
#include "discovery/brisel/tests/Collector.h"

namespace brisel::testing {

char* Target(const char* text) {
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

namespace {

TEST(BriselApi, OpenRefusesNullArgumentsAndCloseIgnoresNull) {
    BriselHandle handle = reinterpret_cast<BriselHandle>(0x1);
    EXPECT_EQ(SLPOpen(nullptr, 0, &handle), BRISEL_PARAMETER_BAD);
    EXPECT_EQ(SLPOpen("en", 0, nullptr), BRISEL_PARAMETER_BAD);
    SLPClose(nullptr);
}

TEST(BriselApi, FindSrvsChecksItsArgumentsInOrderAndLeavesTheTargetToTheCaller) {
    BriselHandle handle = nullptr;
    ASSERT_EQ(SLPOpen("en", 0, &handle), BRISEL_OK);
    Collector collector;
    BriselUrlCallback* cb = &Collector::OnUrl;
    struct Case {
        const char* name;
        BriselHandle handle;
        const char* type;
        const char* scopes;
        const char* filter;
        BriselUrlCallback* callback;
    };
    const Case cases[] = {
        {"null handle (and every other argument bad too)", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"null service type", handle, nullptr, "default", "", cb},
        {"empty service type", handle, "", "default", "", cb},
        {"null scope list", handle, "service:printer:raw-tcp", nullptr, "", cb},
        {"empty scope list", handle, "service:printer:raw-tcp", "", "", cb},
        {"null filter", handle, "service:printer:raw-tcp", "default", nullptr, cb},
        {"null callback", handle, "service:printer:raw-tcp", "default", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char* target = Target("10.0.0.5");
        EXPECT_EQ(SLPFindSrvs(c.handle, c.type, c.scopes, c.filter, c.callback, &collector, target),
                  BRISEL_PARAMETER_BAD);
        std::free(target);  // still ours after -22
    }
    EXPECT_TRUE(collector.errors.empty());
    SLPClose(handle);
}

TEST(BriselApi, FindAttrsChecksItsArgumentsAndRefusesAsynchronousHandles) {
    BriselHandle handle = nullptr;
    ASSERT_EQ(SLPOpen("en", 0, &handle), BRISEL_OK);
    Collector collector;
    BriselAttrCallback* cb = &Collector::OnAttributes;
    EXPECT_EQ(SLPFindAttrs(nullptr, "service:x://h", "default", "", cb, &collector), BRISEL_PARAMETER_BAD);
    EXPECT_EQ(SLPFindAttrs(handle, nullptr, "default", "", cb, &collector), BRISEL_PARAMETER_BAD);
    EXPECT_EQ(SLPFindAttrs(handle, "", "default", "", cb, &collector), BRISEL_PARAMETER_BAD);
    EXPECT_EQ(SLPFindAttrs(handle, "service:x://h", "", "", cb, &collector), BRISEL_PARAMETER_BAD);
    EXPECT_EQ(SLPFindAttrs(handle, "service:x://h", "default", nullptr, cb, &collector), BRISEL_PARAMETER_BAD);
    EXPECT_EQ(SLPFindAttrs(handle, "service:x://h", "default", "", nullptr, &collector), BRISEL_PARAMETER_BAD);
    SLPClose(handle);

    BriselHandle async = nullptr;
    ASSERT_EQ(SLPOpen("en", 1, &async), BRISEL_OK);
    EXPECT_EQ(SLPFindAttrs(async, "service:x://h", "default", "", cb, &collector), BRISEL_NOT_IMPLEMENTED);
    SLPClose(async);
    EXPECT_TRUE(collector.errors.empty());
}

}  // namespace
}  // namespace brisel::testing
