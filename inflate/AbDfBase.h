// Base declarations of the Deflate code that the archive layer needs: the exception a progress
// handler's abort turns into while data is decoded. It derives from the platform's base exception
// and carries no error code, so the failure event classifies it as ecOther.
#pragma once

#include "platform/Exceptions.h"

BX_DECLARE_EXCEPTION(EAbAbortProgress, Exception);
