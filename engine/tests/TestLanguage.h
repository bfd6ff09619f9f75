#pragma once
// Makes the engine's test bundle the process's language module for a
// scope: display texts read "text <id>", and string 608 is the suite key,
// so registry settings below it can be reached.

#include <gtest/gtest.h>

#include "platform/resources/ResourceBundle.h"

class TestLanguage {
public:
    TestLanguage() : m_bundle(LoadResourceBundle(QUILLON_ENGINE_TEST_BUNDLE)) {
        if (m_bundle == nullptr) ADD_FAILURE() << "cannot load " << QUILLON_ENGINE_TEST_BUNDLE;
        SetResourceModule(m_bundle);
    }
    ~TestLanguage() {
        SetResourceModule(nullptr);
        if (m_bundle != nullptr) FreeResourceBundle(m_bundle);
    }
    TestLanguage(const TestLanguage&) = delete;
    TestLanguage& operator=(const TestLanguage&) = delete;

private:
    HMODULE m_bundle;
};
