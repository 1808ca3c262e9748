/*
 * LocaleNameSaysUtf8 takes LC_ALL, LC_CTYPE and LANG, with null meaning unset, and lets the first
 * non-empty one decide. It answers true only when that name marks UTF-8: "UTF-8", "utf8" or
 * "Utf-8", with or without the hyphen and with a modifier after it. It does not check whether the
 * locale exists. Other character sets, no character set, or only empty values give false.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/Console.h"

namespace {

TEST(LocaleNameSaysUtf8, TheFirstNonEmptyVariableDecides)
{
    struct Case {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        bool utf8;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "de_DE.UTF-8", true},
        {nullptr, nullptr, "C.utf8", true},
        {nullptr, nullptr, "C.UTF8", true},
        {nullptr, nullptr, "en_US.Utf-8@euro", true},
        {nullptr, nullptr, "xx_YY.utf-8", true},  // no such locale: the name alone counts
        {nullptr, nullptr, "de_DE", false},
        {nullptr, nullptr, "de_DE.ISO-8859-15", false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, "de_DE.utf16", false},
        {nullptr, nullptr, "", false},
        {"", "", "de_DE.UTF-8", true},  // empty ones are passed over
        {nullptr, "C.UTF-8", "C", true},
        {nullptr, "C", "de_DE.UTF-8", false},
        {"C", "C.UTF-8", "de_DE.UTF-8", false},
        {"de_DE.UTF-8", "C", "C", true},
        {"", "de_DE.ISO-8859-1", "C.UTF-8", false},
    };
    // Each variable is printed, or "(unset)" for null, so a failing row can be found.
    for (const Case& c : cases)
        EXPECT_EQ(LocaleNameSaysUtf8(c.lcAll, c.lcCtype, c.lang), c.utf8)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LC_CTYPE=" << (c.lcCtype ? c.lcCtype : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)");
}

}  // namespace
