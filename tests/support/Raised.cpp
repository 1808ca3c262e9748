/*
 * Runs an action and reduces whatever it raises to a RaisedInfo; PrintTo renders one for failure
 * reports.
 */
#include "support/Raised.h"

#include "archive/AbExcept.h"
#include "platform/Exceptions.h"

RaisedInfo Raised(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EAbException& e) {
        // EAbException is caught before Exception, so its error code is kept.
        return {e.ClassName(), e.Message(), e.ErrorCode()};
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message(), -1};
    } catch (const std::exception& e) {
        return {"std::exception", e.what(), -1};
    }
    return {};
}

void PrintTo(const RaisedInfo& info, std::ostream* os)
{
    if (info.className.empty())
        *os << "nothing raised";
    else
        *os << info.className << " \"" << info.message << "\" code " << info.errorCode;
}
