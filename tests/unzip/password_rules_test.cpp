// The password negotiation under each family's rules: which passwords are checked, how many
// requests go out, and how it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Raised.h"
#include "unzip/AbZipPwd.h"

namespace {

// One negotiation scenario: the rule set and retry limit passed to NegotiatePassword, and the
// checks, request count and outcome it must produce.
struct Case {
    const char* name;
    TAbPasswordRules rules;
    int limit;
    std::string password;              // in hand before the first check
    std::vector<std::string> answers;  // the handler's answers in turn; an empty one gives up
    std::vector<std::string> checked;  // passwords checked, in order
    // How many times the request handler must be called.
    int requests;
    const char* raised;  // "" when a password fit
};

// Every check fails except that of "right".
TEST(PasswordRules, ChecksRequestsAndOutcomeFollowTheFamilyRules)
{
    // With limit 3 and answers w2 to w4, stored checks all four passwords while inflate and legacy
    // make three requests yet check only three, so w4 is fetched but never tried.
    const Case cases[] = {
        {"stored: the last answer is checked", kStoredPasswordRules, 3, "w1", {"w2", "w3", "w4"},
         {"w1", "w2", "w3", "w4"}, 3, "EAbZipInvalidPassword"},
        {"inflate: the last answer goes untried", kInflatePasswordRules, 3, "w1", {"w2", "w3", "w4"},
         {"w1", "w2", "w3"}, 3, "EAbZipInvalidPassword"},
        {"legacy: limit checks, a request after each", kLegacyPasswordRules, 3, "w1", {"w2", "w3", "w4"},
         {"w1", "w2", "w3"}, 3, "EAbZipInvalidPassword"},
        {"stored without retries checks once", kStoredPasswordRules, 0, "w1", {"w2"}, {"w1"}, 0,
         "EAbZipInvalidPassword"},
        {"inflate without retries still asks once", kInflatePasswordRules, 0, "w1", {"w2"}, {"w1"}, 1,
         "EAbZipInvalidPassword"},
        {"legacy without attempts checks nothing", kLegacyPasswordRules, 0, "w1", {"w2"}, {}, 0,
         "EAbZipInvalidPassword"},
        {"stored: a right answer fits", kStoredPasswordRules, 3, "w1", {"w2", "right"}, {"w1", "w2", "right"}, 2, ""},
        {"inflate: a right answer fits", kInflatePasswordRules, 3, "w1", {"right"}, {"w1", "right"}, 1, ""},
        {"a missing password is asked for and counts", kStoredPasswordRules, 1, "", {"w2", "right"}, {"w2"}, 1,
         "EAbZipInvalidPassword"},
        {"a missing password asked for fits", kInflatePasswordRules, 3, "", {"right"}, {"right"}, 1, ""},
        {"no answer to the missing password is no password", kInflatePasswordRules, 3, "", {""}, {}, 1,
         "EAbZipInvalidPassword"},
        {"legacy checks the missing password as it is", kLegacyPasswordRules, 2, "", {"right"}, {"", "right"}, 1,
         ""},
        {"stored: giving up on a retry is an abort", kStoredPasswordRules, 3, "w1", {""}, {"w1"}, 1, "EAbUserAbort"},
        {"inflate: giving up on a retry is an abort", kInflatePasswordRules, 3, "w1", {""}, {"w1"}, 1,
         "EAbUserAbort"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> checked;
        // Counts calls to the request handler and also indexes the next answer to hand out.
        int requests = 0;
        std::string password = c.password;
        // Records every candidate in order and accepts only "right".
        const auto check = [&](const std::string& candidate) {
            checked.push_back(candidate);
            return candidate == "right";
        };
        const auto request = [&](std::string& answer) {
            // at() throws if NegotiatePassword asks more often than the row supplies answers, so
            // an extra request fails the case instead of reading past the vector.
            const std::string given = c.answers.at(static_cast<size_t>(requests++));
            // An empty answer means giving up: returning true leaves the answer untouched.
            if (given.empty())
                return true;
            answer = given;
            return false;
        };
        // Raised runs the negotiation and yields the thrown class name, or an empty string when
        // nothing was thrown; password is passed by reference and may be replaced by an answer.
        EXPECT_EQ(Raised([&] { NegotiatePassword(c.rules, c.limit, password, check, request); }).className, c.raised);
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(requests, c.requests);
        // Only when a password fit must the negotiated password end up as "right".
        if (std::string(c.raised).empty()) {
            EXPECT_EQ(password, "right");
        }
    }
}

}  // namespace
