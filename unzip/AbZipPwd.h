// Password negotiation for encrypted ZIP entries: checks the password in hand, asks for others
// while the entry's retries last, and raises when none fits. Each method family counts attempts
// its own way; the rules below say how, so every family runs the same loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Where in each round the attempts made so far are compared with the limit (attempts count the
// requests answered).
enum class TAbRetryBound : uint8_t {
    // Before each check: at most `limit` checks, each failure followed by a request whose answer
    // the next round tries.
    BeforeCheck,
    // After a failed check, before asking: the last answer is tried, so up to limit + 1 checks.
    BeforeAsk,
    // After the request that follows a failed check: the answer to the last request goes untried.
    AfterAsk,
};

struct TAbPasswordRules {
    // An empty password is asked for once before the first check; that request counts as an
    // attempt, and when it brings no password the result is EAbZipInvalidPassword.
    bool askWhenMissing;
    TAbRetryBound bound;
    // The legacy family negotiates through TAbZDecoder, whose requests show the password that
    // failed and check every answer, an empty one too; the others ask through the archive.
    bool throughZDecoder = false;
};

// Stored entries check the header in hand and then one per answer while retries last.
inline constexpr TAbPasswordRules kStoredPasswordRules{true, TAbRetryBound::BeforeAsk};
// Deflated entries count the request that follows each failed check and stop at the limit.
inline constexpr TAbPasswordRules kInflatePasswordRules{true, TAbRetryBound::AfterAsk};
// The legacy methods' decoder makes `limit` checks, asking after each failure, even the last.
inline constexpr TAbPasswordRules kLegacyPasswordRules{false, TAbRetryBound::BeforeCheck, true};

// True when `password` opens the entry (a failed check leaves the source where it found it).
using TAbPasswordCheck = std::function<bool(const std::string& password)>;
// Asks for another password, replacing `password` with the answer; true when the user gave up.
using TAbPasswordRequest = std::function<bool(std::string& password)>;

// Runs the checks and requests under `rules` until `check` accepts `password`, which then holds
// the password that fits. A request that gives up raises EAbUserAbort; running out of attempts
// raises EAbZipInvalidPassword.
void NegotiatePassword(const TAbPasswordRules& rules, int limit, std::string& password, const TAbPasswordCheck& check,
                       const TAbPasswordRequest& request);
