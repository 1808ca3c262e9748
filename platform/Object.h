// Root of the classes that can be the Sender of an event: streams, archives and components. Event
// handlers receive the object that fired them through this type and cast it when they need more.
#pragma once

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject() = default;
};
