/*
 * Implements the negotiation declared in the header. A missing password may be asked for once
 * first. Then come rounds of check and request, and each round compares the attempt count with the
 * limit at the one point the rules' bound names.
 */
#include "unzip/AbZipPwd.h"

#include "archive/AbExcept.h"

namespace {

[[noreturn]] void NoPasswordFits() { Raise(EAbZipInvalidPassword()); }

[[noreturn]] void UserGaveUp() { Raise(EAbUserAbort()); }

}  // namespace

void NegotiatePassword(const TAbPasswordRules& rules, int limit, std::string& password, const TAbPasswordCheck& check,
                       const TAbPasswordRequest& request)
{
    int attempts = 0;
    if (rules.askWhenMissing && password.empty()) {
        const bool gaveUp = request(password);
        ++attempts;
        if (password.empty())  // an empty answer is no password before it is a refusal
            NoPasswordFits();
        if (gaveUp)
            UserGaveUp();
    }
    for (;;) {
        // With no first request and a limit of 3, three checks run and each failure is followed by
        // a request; the third answer raises here untried.
        if (rules.bound == TAbRetryBound::BeforeCheck && attempts >= limit)
            NoPasswordFits();
        if (check(password))
            return;
        if (rules.bound == TAbRetryBound::BeforeAsk && attempts >= limit)
            NoPasswordFits();
        if (request(password))
            UserGaveUp();
        ++attempts;
        if (rules.bound == TAbRetryBound::AfterAsk && attempts >= limit)
            NoPasswordFits();
    }
}
