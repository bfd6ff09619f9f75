// The bundles the build made from resources/: one per language and family,
// agreeing on every name, key and path, and complete in every language.

#include "platform/resources/LanguageBundles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <span>
#include <set>

#include "platform/resources/InstallBundles.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/resources/ResourceLookup.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/LastError.h"
#include "platform/win/MachineRoot.h"
#include "resources/MonitorResourceIds.h"
#include "resources/ResourceIds.h"

using namespace platform::resources;

namespace {

// Ids whose text is a name, key or path: the same in every language.
const UINT kSuiteSharedIds[] = {
    IDS_PROGRAM_NAME, IDS_CORALT_TITLE, IDS_PENNICK_TITLE, IDS_HANDOFF_KEY,  IDS_COMPUTER_LIST_INI, IDS_LOG_COPY_FILE,
    IDS_HELP_BASE_NAME, IDS_MAIN_PROGRAM_FILE, IDS_MONITOR_NAME, IDS_SCAN_RESULT_INI, IDS_SUITE_KEY,
};
const UINT kMonitorSharedIds[] = {
    IDS_MON_HANDOFF_KEY, IDS_MON_PSEUDO_PORT, IDS_MON_VERSION, IDS_MON_NAME, IDS_MON_DESCRIPTION,
    IDS_MON_PSEUDO_PORT_NAME, IDS_MON_HELP_FILE, IDS_MON_DEFAULT_QUEUE, IDS_MON_DEFAULT_TCP_PORT,
};

struct Family {
    const char* name;
    std::string_view prefix;
    std::span<const UINT> sharedIds;
};

const Family kFamilies[] = {
    {"suite", kSuiteLangPrefix, kSuiteSharedIds},
    {"port monitor", kMonitorLangPrefix, kMonitorSharedIds},
};

// Every bundle of one family, loaded, in the order of kSupportedLanguages
// (English first).
class Bundles {
public:
    explicit Bundles(std::string_view prefix) {
        for (const SupportedLanguage& language : kSupportedLanguages) {
            const auto path = BuiltBundleFolder() / BundleFileName(prefix, language.code);
            HMODULE bundle = LoadResourceBundle(path.c_str());
            EXPECT_NE(bundle, nullptr) << path << ": error " << GetLastError();
            m_bundles.push_back(bundle);
        }
    }
    ~Bundles() {
        for (HMODULE bundle : m_bundles) {
            if (bundle != nullptr) FreeResourceBundle(bundle);
        }
    }
    Bundles(const Bundles&) = delete;
    Bundles& operator=(const Bundles&) = delete;

    bool AllLoaded() const { return std::find(m_bundles.begin(), m_bundles.end(), nullptr) == m_bundles.end(); }
    HMODULE English() const { return m_bundles[0]; }
    HMODULE operator[](std::size_t index) const { return m_bundles[index]; }
    std::size_t size() const { return m_bundles.size(); }

private:
    std::vector<HMODULE> m_bundles;
};

TEST(LanguageBundles, EachBundleIsItsLanguage) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        Bundles bundles(family.prefix);
        ASSERT_TRUE(bundles.AllLoaded());
        for (std::size_t i = 0; i < bundles.size(); ++i) {
            const SupportedLanguage& language = kSupportedLanguages[i];
            SCOPED_TRACE(std::string(language.name));
            const auto bundleLanguage = FindBundleLanguage(bundles[i]);
            ASSERT_TRUE(bundleLanguage.has_value());
            EXPECT_EQ(bundleLanguage->name, language.name);
            EXPECT_EQ(bundleLanguage->languageId, language.languageId);
            const auto version = FindVersionInfo(bundles[i]);
            ASSERT_TRUE(version.has_value());
            EXPECT_EQ(version->Find("ProductVersion"), FindVersionInfo(bundles.English())->Find("ProductVersion"));
        }
    }
}

TEST(LanguageBundles, SharedIdsAgreeInEveryLanguage) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        Bundles bundles(family.prefix);
        ASSERT_TRUE(bundles.AllLoaded());
        for (const UINT id : family.sharedIds) {
            SCOPED_TRACE(id);
            const auto english = FindString(bundles.English(), id);
            ASSERT_TRUE(english.has_value());
            EXPECT_FALSE(english->empty());
            for (std::size_t i = 1; i < bundles.size(); ++i) EXPECT_EQ(FindString(bundles[i], id), english);
        }
    }
}

TEST(LanguageBundles, NamesKeysAndPathsHaveTheValuesOthersRelyOn) {
    Bundles suite(kSuiteLangPrefix);
    Bundles monitor(kMonitorLangPrefix);
    ASSERT_TRUE(suite.AllLoaded() && monitor.AllLoaded());
    const HMODULE s = suite.English();
    const HMODULE m = monitor.English();
    EXPECT_EQ(FindString(s, IDS_PROGRAM_NAME), "VELK Quillon");
    EXPECT_EQ(FindString(s, IDS_CORALT_TITLE), "VELK Quillon coralt");  // the installer's literal
    EXPECT_EQ(FindString(s, IDS_SUITE_KEY), "Software\\Velk Communications\\Quillon");
    EXPECT_EQ(FindString(s, IDS_MONITOR_NAME), "VELK Port");
    EXPECT_EQ(FindString(s, IDS_MAIN_PROGRAM_FILE), "Quillon");
    // The installer deletes these files by name.
    EXPECT_EQ(FindString(s, IDS_LOG_COPY_FILE), "\\Velkqllog.txt");
    EXPECT_EQ(FindString(s, IDS_SCAN_RESULT_INI), "Velkcoralt");
    // The monitor and the main program meet on the hand-off key and the
    // monitor's name, each reading its own bundle.
    EXPECT_EQ(FindString(m, IDS_MON_HANDOFF_KEY), FindString(s, IDS_HANDOFF_KEY));
    EXPECT_EQ(FindString(m, IDS_MON_NAME), FindString(s, IDS_MONITOR_NAME));
    EXPECT_EQ(FindString(m, IDS_MON_PSEUDO_PORT), "Printers@TCP/IP");
    EXPECT_EQ(FindString(m, IDS_MON_PSEUDO_PORT_NAME), "Velk TCP/IP Dummy Port");
    EXPECT_EQ(FindString(m, IDS_MON_VERSION), FindVersionInfo(s)->Find("ProductVersion"));
    const std::string key = *FindString(s, IDS_HANDOFF_KEY);
    EXPECT_EQ(key.rfind("Software\\Velk Communications\\", 0), 0u) << key;
}

std::vector<UINT> Ids(HMODULE bundle, ResourceKind kind) { return ListResourceIds(bundle, kind); }

// Every language holds what English holds, and nothing else; there are no
// allowed gaps.
TEST(LanguageBundles, EveryLanguageHasEveryIdEnglishHas) {
    const ResourceKind kinds[] = {ResourceKind::String, ResourceKind::Dialog, ResourceKind::Menu, ResourceKind::Icon,
                                  ResourceKind::Bitmap};
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        Bundles bundles(family.prefix);
        ASSERT_TRUE(bundles.AllLoaded());
        for (std::size_t i = 1; i < bundles.size(); ++i) {
            SCOPED_TRACE(std::string(kSupportedLanguages[i].name));
            for (const ResourceKind kind : kinds) {
                EXPECT_EQ(Ids(bundles[i], kind), Ids(bundles.English(), kind)) << static_cast<int>(kind);
            }
            // Controls and menu commands are addressed by id, so they must match too.
            for (const UINT id : Ids(bundles.English(), ResourceKind::Dialog)) {
                const auto english = FindDialog(bundles.English(), id);
                const auto other = FindDialog(bundles[i], id);
                ASSERT_EQ(english->controls.size(), other->controls.size()) << "dialog " << id;
                for (std::size_t c = 0; c < english->controls.size(); ++c) {
                    EXPECT_EQ(english->controls[c].id, other->controls[c].id) << "dialog " << id;
                    EXPECT_EQ(english->controls[c].controlClass, other->controls[c].controlClass) << "dialog " << id;
                }
            }
        }
    }
}

std::set<std::string> Placeholders(const std::string& text) {
    static const std::regex kPlaceholder("/[A-Z][A-Za-z ]*/");
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), kPlaceholder), end; it != end; ++it) found.insert(it->str());
    return found;
}

// Display texts are translated (not copied from English) and keep the
// placeholders the programs replace, such as "/Program Name/".
TEST(LanguageBundles, DisplayTextsAreTranslatedAndKeepPlaceholders) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        Bundles bundles(family.prefix);
        ASSERT_TRUE(bundles.AllLoaded());
        const std::set<UINT> shared(family.sharedIds.begin(), family.sharedIds.end());
        for (const UINT id : Ids(bundles.English(), ResourceKind::String)) {
            if (shared.count(id) != 0) continue;
            const std::string english = *FindString(bundles.English(), id);
            for (std::size_t i = 1; i < bundles.size(); ++i) {
                SCOPED_TRACE(std::string(kSupportedLanguages[i].name) + " string " + std::to_string(id));
                const std::string text = FindString(bundles[i], id).value_or("");
                EXPECT_NE(text, english);
                EXPECT_EQ(Placeholders(text), Placeholders(english));
            }
        }
    }
}

TEST(LanguageBundles, InstallPutsEveryBundleIntoTheSystemFolder) {
    platform::testing::ScratchRoot root;
    const auto system = platform::FolderPath(platform::Folder::System);
    ASSERT_TRUE(InstallLanguageBundles(system));
    for (const std::string_view prefix : {kSuiteLangPrefix, kMonitorLangPrefix}) {
        for (const SupportedLanguage& language : kSupportedLanguages) {
            const auto path = system / BundleFileName(prefix, language.code);
            HMODULE bundle = LoadResourceBundle(path.c_str());
            ASSERT_NE(bundle, nullptr) << path;
            EXPECT_EQ(FindBundleLanguage(bundle)->languageId, language.languageId);
            FreeResourceBundle(bundle);
        }
    }
    EXPECT_EQ(BundleFileName(kSuiteLangPrefix, "EN"), "QLNEN.so");
    EXPECT_EQ(BundleFileName(kMonitorLangPrefix, "JP"), "VPMJP.so");
    // Installing again replaces the files in place.
    EXPECT_TRUE(InstallLanguageBundles(system));
}

}  // namespace
