// Root of the engine's components.
#pragma once

#include <string>

#include "platform/Object.h"

class TAbBaseComponent : public TComponent {
public:
    using TComponent::TComponent;
    // The engine's version; assigning it has no effect.
    std::string Version() const { return "3.04"; }
    void SetVersion(const std::string&) {}
};
