#pragma once
// One typed attribute of a printer: text, integer, state or undefined. A
// plain value; the printer that holds it guards it with its own lock.

#include <string>
#include <string_view>

class PrinterAttribute {
public:
    static constexpr int kText = 0;
    static constexpr int kInteger = 1;
    static constexpr int kState = 2;
    static constexpr int kUndefined = 3;

    // States in use: kNoState, 0, 1 and 2.
    static constexpr int kNoState = -1;

    int GetType() const { return m_type; }
    void SetType(int type) { m_type = type; }
    int GetIntValue() const { return m_intValue; }
    void SetIntValue(int value) { m_intValue = value; }
    int GetStateValue() const { return m_stateValue; }
    void SetStateValue(int value) { m_stateValue = value; }
    const std::string& GetText() const { return m_text; }
    void SetText(std::string_view text) { m_text.assign(text); }

private:
    int m_type = kUndefined;
    int m_intValue = 0;
    int m_stateValue = kNoState;
    std::string m_text;
};
