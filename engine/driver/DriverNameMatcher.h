#pragma once
// Decides whether a free-text driver name ("AB Writer 40 Series XL")
// belongs to a printer that a print server reports as a manufacturer
// ("Alpha-Beta") and a model ("AB Writer 40"): exactly, or in the looser,
// similar sense that every driver search uses for its second pass. Holds
// nothing; any thread may call it.
//
// Text is UTF-8. Case is folded for ASCII letters only, as the spooler and
// the registry compare names; other bytes compare exactly, so a multibyte
// character is never split or changed.

#include <string>

// How a driver search compares names: the first pass asks for exact
// matches, the second for similar ones.
enum class DriverMatch { Exact, Similar };

class DriverNameMatcher {
public:
    DriverNameMatcher() = default;
    DriverNameMatcher(const DriverNameMatcher&) = default;
    DriverNameMatcher& operator=(const DriverNameMatcher&) = default;
    virtual ~DriverNameMatcher() = default;

    // Equal ignoring case, or equal after Normalize.
    bool IsExactMatch(std::string name, std::string model, std::string manufacturer) const;
    // Normalize succeeds and one normalized text contains the other; an
    // empty normalized text is contained in every text.
    bool IsSimilarMatch(std::string name, std::string model, std::string manufacturer) const;

    // Removes the blanks (0x20 only) from all three and lower-cases them;
    // false, with the three left so, when the name holds neither the
    // manufacturer nor its short form ("ab" for "alpha-beta"). Otherwise
    // removes the manufacturer and then the short form from the model and
    // then from the name. An empty manufacturer is in every name.
    bool Normalize(std::string& name, std::string& model, std::string& manufacturer) const;

    // The short form of a manufacturer that Normalize has already folded:
    // its first character and the one after its first "-" (the first
    // alone when the "-" ends it); empty without a "-".
    static std::string ShortForm(const std::string& manufacturer);
};
