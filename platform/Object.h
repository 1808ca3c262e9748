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

// Root of the components: an object with an optional owner. The owner does not free it here; the
// program creates its components without one.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* Owner = nullptr) : owner_(Owner) {}
    TComponent* Owner() const { return owner_; }
    // Runs once the component's stored properties have been loaded.
    virtual void Loaded() {}

private:
    TComponent* owner_;
};
