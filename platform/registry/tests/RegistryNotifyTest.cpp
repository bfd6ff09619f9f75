// RegNotifyChangeKeyValue within one process: what fires, what does not,
// one-shot arming and the end of a watch.

#include <chrono>
#include <functional>
#include <thread>

#include "platform/kernel/Kernel.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTestHooks.h"
#include "platform/registry/tests/RegistryTestSupport.h"

using namespace platform::registry::testing;
using platform::registry::testing::WaitForWatcherPass;

namespace {

constexpr DWORD kFires = 5000;  // ms: generous, the wait ends as soon as it fires

// Not signalled now that every change made so far has been looked at.
bool Quiet(const Event& event) { return WaitForWatcherPass(std::chrono::seconds(5)) && !event.Fired(0); }

class RegistryNotifyTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        ASSERT_EQ(CreateKey(Key(), "Watched", m_watched), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(m_watched.Get(), "Existing", 1), ERROR_SUCCESS);
    }
    HKEY Watched() const { return m_watched.Get(); }
    LONG Arm(const Event& event, DWORD filter = REG_NOTIFY_CHANGE_LAST_SET, BOOL subtree = FALSE) {
        return RegNotifyChangeKeyValue(m_watched.Get(), subtree, filter, event.Get(), TRUE);
    }

private:
    ScopedKey m_watched;
};

}  // namespace

TEST_F(RegistryNotifyTest, FiresOnEveryWriteToTheKeysValues) {
    struct Case {
        const char* name;
        std::function<LONG(HKEY)> change;
    };
    const Case cases[] = {
        {"a value added", [](HKEY key) { return SetDword(key, "Added", 2); }},
        {"a value changed", [](HKEY key) { return SetDword(key, "Existing", 3); }},
        {"the same value written again", [](HKEY key) { return SetDword(key, "Existing", 3); }},
        {"a value deleted", [](HKEY key) { return RegDeleteValue(key, "Added"); }},
        {"the default value set through another handle",
         [](HKEY) {
             ScopedKey other;
             const LONG result = OpenKey(HKEY_CURRENT_USER, "Software\\QuillonTest\\WATCHED", other);
             return result == ERROR_SUCCESS ? SetString(other.Get(), "", "x") : result;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event event;
        ASSERT_EQ(Arm(event), ERROR_SUCCESS);
        ASSERT_EQ(c.change(Watched()), ERROR_SUCCESS);
        EXPECT_TRUE(event.Fired(kFires));
    }
}

TEST_F(RegistryNotifyTest, FiresForAChangeFromAnotherThread) {
    Event event;
    ASSERT_EQ(Arm(event), ERROR_SUCCESS);
    std::jthread writer([] {
        ScopedKey key;
        if (OpenKey(HKEY_CURRENT_USER, "Software\\QuillonTest\\Watched", key) == ERROR_SUCCESS) {
            (void)SetDword(key.Get(), "FromThread", 1);
        }
    });
    EXPECT_TRUE(event.Fired(kFires));
}

TEST_F(RegistryNotifyTest, SubkeyChangesDoNotFireAValueWatch) {
    Event event;
    ASSERT_EQ(Arm(event), ERROR_SUCCESS);
    ScopedKey sub;
    ASSERT_EQ(CreateKey(Watched(), "Sub", sub), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(sub.Get(), "Deep", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValue(sub.Get(), "Deep"), ERROR_SUCCESS);
    sub.Reset();
    ASSERT_EQ(RegDeleteKey(Watched(), "Sub"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(Key(), "Parent", 1), ERROR_SUCCESS);  // the key above
    EXPECT_TRUE(Quiet(event));
    ASSERT_EQ(SetDword(Watched(), "Existing", 9), ERROR_SUCCESS);  // still armed
    EXPECT_TRUE(event.Fired(kFires));
}

TEST_F(RegistryNotifyTest, FiltersAndSubtree) {
    struct Case {
        const char* name;
        DWORD filter;
        BOOL subtree;
        std::function<LONG(HKEY)> change;
        bool fires;
    };
    const auto makeSubkey = [](HKEY key) {
        ScopedKey sub;
        return CreateKey(key, "Child", sub);
    };
    const auto deepValue = [](HKEY key) {
        ScopedKey sub;
        const LONG result = CreateKey(key, "Deep\\Deeper", sub);
        return result == ERROR_SUCCESS ? SetDword(sub.Get(), "v", 1) : result;
    };
    const Case cases[] = {
        {"names: a subkey made", REG_NOTIFY_CHANGE_NAME, FALSE, makeSubkey, true},
        {"names: a subkey deleted", REG_NOTIFY_CHANGE_NAME, FALSE, [](HKEY key) { return RegDeleteKey(key, "Child"); },
         true},
        {"names: a value written", REG_NOTIFY_CHANGE_NAME, FALSE, [](HKEY key) { return SetDword(key, "n", 1); },
         false},
        {"values: a value deep down", REG_NOTIFY_CHANGE_LAST_SET, FALSE, deepValue, false},
        {"values, subtree: a value deep down", REG_NOTIFY_CHANGE_LAST_SET, TRUE,
         [](HKEY key) {
             ScopedKey sub;
             const LONG result = OpenKey(key, "Deep\\Deeper", sub);
             return result == ERROR_SUCCESS ? SetDword(sub.Get(), "v", 2) : result;
         },
         true},
        {"names, subtree: a key made deep down", REG_NOTIFY_CHANGE_NAME, TRUE,
         [](HKEY key) {
             ScopedKey sub;
             return CreateKey(key, "Deep\\Deeper\\Deepest", sub);
         },
         true},
        {"both: a value", REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, FALSE,
         [](HKEY key) { return RegDeleteValue(key, "n"); }, true},
        {"attributes only: a value", REG_NOTIFY_CHANGE_ATTRIBUTES, FALSE,
         [](HKEY key) { return SetDword(key, "n", 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event event;
        ASSERT_EQ(Arm(event, c.filter, c.subtree), ERROR_SUCCESS);
        ASSERT_EQ(c.change(Watched()), ERROR_SUCCESS);
        if (c.fires) {
            EXPECT_TRUE(event.Fired(kFires));
        } else {
            EXPECT_TRUE(Quiet(event));
        }
    }
}

TEST_F(RegistryNotifyTest, FiresOnceUntilArmedAgain) {
    Event event;
    ASSERT_EQ(Arm(event), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(Watched(), "Existing", 2), ERROR_SUCCESS);
    ASSERT_TRUE(event.Fired(kFires));
    ASSERT_EQ(SetDword(Watched(), "Existing", 3), ERROR_SUCCESS);
    EXPECT_TRUE(Quiet(event));
    ASSERT_EQ(Arm(event), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(Watched(), "Existing", 4), ERROR_SUCCESS);
    EXPECT_TRUE(event.Fired(kFires));
}

TEST_F(RegistryNotifyTest, EndsWhenTheKeyIsClosed) {
    Event event;
    {
        ScopedKey watcher;
        ASSERT_EQ(OpenKey(Key(), "Watched", watcher, KEY_NOTIFY), ERROR_SUCCESS);
        ASSERT_EQ(RegNotifyChangeKeyValue(watcher.Get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.Get(), TRUE),
                  ERROR_SUCCESS);
    }
    ASSERT_EQ(SetDword(Watched(), "Existing", 2), ERROR_SUCCESS);
    EXPECT_TRUE(Quiet(event));
}

TEST_F(RegistryNotifyTest, FiresWhenTheKeyIsDeleted) {
    Event event;
    ScopedKey doomed;
    ASSERT_EQ(CreateKey(Key(), "Doomed", doomed), ERROR_SUCCESS);
    ASSERT_EQ(RegNotifyChangeKeyValue(doomed.Get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.Get(), TRUE),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKey(Key(), "Doomed"), ERROR_SUCCESS);
    EXPECT_TRUE(event.Fired(kFires));
}

TEST_F(RegistryNotifyTest, ManyWatchesEachFireOnce) {
    constexpr int kWatches = 20;
    std::vector<std::unique_ptr<Event>> events;
    for (int i = 0; i < kWatches; ++i) {
        events.push_back(std::make_unique<Event>());
        ASSERT_EQ(Arm(*events.back()), ERROR_SUCCESS);
    }
    ASSERT_EQ(SetDword(Watched(), "Existing", 5), ERROR_SUCCESS);
    for (const auto& event : events) EXPECT_TRUE(event->Fired(kFires));
}

TEST_F(RegistryNotifyTest, RefusesWhatItCannotWatch) {
    Event event;
    EXPECT_EQ(RegNotifyChangeKeyValue(Watched(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.Get(), FALSE),
              ERROR_INVALID_PARAMETER);  // the synchronous form would block without a time-out
    EXPECT_EQ(RegNotifyChangeKeyValue(Watched(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, TRUE),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegNotifyChangeKeyValue(Watched(), FALSE, 0, event.Get(), TRUE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegNotifyChangeKeyValue(Watched(), FALSE, 0x100, event.Get(), TRUE), ERROR_INVALID_PARAMETER);
    ScopedKey readOnly;
    ASSERT_EQ(OpenKey(Key(), "Watched", readOnly, KEY_QUERY_VALUE), ERROR_SUCCESS);
    EXPECT_EQ(RegNotifyChangeKeyValue(readOnly.Get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.Get(), TRUE),
              ERROR_ACCESS_DENIED);
}

TEST_F(RegistryNotifyTest, ShutdownDropsWatchesAndArmingStartsAgain) {
    Event dropped;
    ASSERT_EQ(Arm(dropped), ERROR_SUCCESS);
    platform::ShutdownRegistry();
    ASSERT_EQ(SetDword(Watched(), "Existing", 2), ERROR_SUCCESS);
    Event fresh;
    ASSERT_EQ(Arm(fresh), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(Watched(), "Existing", 3), ERROR_SUCCESS);
    EXPECT_TRUE(fresh.Fired(kFires));
    EXPECT_FALSE(dropped.Fired(0));
}
