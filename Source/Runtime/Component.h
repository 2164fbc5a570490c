// A small component model: owner, name, component states, free notification, Loaded, and published
// properties described by a table so that components can be stored as text and read back.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brevio {

// Bits of TComponent::ComponentState: being restored from a stored description (csLoading), one property
// being assigned by the reader (csReading), living in a designer (csDesigning), being destroyed (csDestroying).
enum TComponentStateFlag : unsigned { csLoading = 1u, csReading = 2u, csDesigning = 4u, csDestroying = 8u };
// What TComponent::Notification reports: a component was added to an owned list, or removed / destroyed.
enum TOperation { opInsert, opRemove };

class TComponent;

// One published property: how to read it as text, write it from text, and whether it holds its default
// (a property at its default is not stored).
struct TPropertyInfo {
    // The identifier the property is stored under; matched ignoring case when read.
    std::string Name;
    // The value as stored text.
    std::function<std::string(const TComponent&)> Get;
    std::function<void(TComponent&, const std::string&)> Set; // raises EComponentError on a bad value
    // True when the value need not be stored. Required: the writer calls it for every property.
    std::function<bool(const TComponent&)> IsDefault;
    // Only for references to other components, which are stored by name (Get) and, once the reader has
    // read the whole description, resolved and assigned through this instead of Set.
    std::function<void(TComponent&, TComponent*)> SetReference;
};

// The base of connections, clients and servers. No locking and no thread check: create, change and destroy
// components on the application thread.
class TComponent {
public:
    // Joins Owner's list of owned components (Owner is told opInsert) so that Owner frees it; a null Owner
    // leaves it to the caller. The name starts empty.
    explicit TComponent(TComponent* owner);
    // Sets csDestroying, tells every component registered through FreeNotification (opRemove), frees the
    // owned components and leaves the owner. Derived destructors call Destroying() first so that the state
    // is visible while they tear down.
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    // The component that frees this one, or null.
    TComponent* Owner() const { return FOwner; }
    // The name under which descriptions store it and FindComponent finds it; empty at start.
    const std::string& Name() const { return FName; }
    // An identifier (letter or underscore, then letters, digits, underscores) unique among the owner's
    // components, compared ignoring case; or empty. Anything else raises EComponentError.
    void SetName(const std::string& value);
    // The class name used in stored descriptions ("TModbusConnection").
    virtual std::string ClassName() const = 0;
    // How many components of any kind exist in the process now. Any thread.
    static int InstanceCount();

    // The TComponentStateFlag bits now set.
    unsigned ComponentState() const { return FState; }
    bool HasState(TComponentStateFlag flag) const { return (FState & flag) != 0; }
    // Marks a component (and those it owns) as living in a designer.
    void SetDesigning(bool value);

    // The owned components, in the order they were created.
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    // Raises std::out_of_range "List index out of bounds (%d)" outside 0..ComponentCount-1.
    TComponent* Components(int index) const;
    // The owned component of that name (ignoring case), or null; an empty name finds nothing.
    TComponent* FindComponent(const std::string& name) const;

    // AComponent will receive Notification(this, opRemove) when this component is destroyed (and this one
    // when AComponent is destroyed). Idempotent; a null component or this one itself is ignored. Used to drop
    // references to a component that goes away (a client's connection, for instance).
    void FreeNotification(TComponent* component);
    // Drops the link in both directions; a null component or one not linked is ignored.
    void RemoveFreeNotification(TComponent* component);

    // The published properties, in the order they are stored; the base has none. Overrides return a table that
    // lives as long as the program.
    virtual const std::vector<TPropertyInfo>& Properties() const;

    // Reader support: set while a component is being restored (csLoading), and around each assignment
    // (csReading); Loaded is called on each component after all values were read.
    // Sets csLoading.
    void BeginLoading();
    void BeginReading() { FState |= csReading; }
    void EndReading() { FState &= ~unsigned(csReading); }
    void FinishLoading(); // clears csLoading, then calls Loaded
    void AbandonLoading() { FState &= ~unsigned(csLoading | csReading); } // a failed read: no Loaded

protected:
    // Told when a component is inserted into or removed from this one's owned list (and passed on to the
    // owned components), and with opRemove when a component linked by FreeNotification is destroyed.
    // Overrides call the base, which drops the free-notification link of a removed component.
    virtual void Notification(TComponent* component, TOperation operation);
    // The owner has finished restoring this component's stored values (from FinishLoading); a component that
    // put off work while csLoading was set does it here. The base does nothing.
    virtual void Loaded() {}
    // Sets csDestroying; called first by derived destructors, and by the base destructor in any case.
    void Destroying() { FState |= csDestroying; }

private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* FOwner;
    std::string FName;
    unsigned FState = 0;
    std::vector<TComponent*> FComponents;      // owned
    std::vector<TComponent*> FFreeNotifies;    // told on destruction, both directions
};

// Component names, property names, booleans and enumeration members compare ignoring case.
bool SameIdentifier(const std::string& a, const std::string& b);
// A letter or underscore, then letters, digits and underscores (ASCII only).
bool IsIdentifier(const std::string& text);

// Raised for malformed stored descriptions, unknown classes or properties, bad property values and invalid or
// duplicate component names. Not an EBrevioError.
class EComponentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builders for table entries (integers, booleans, strings, enumerations by member name, references to
// other components by name) are in PropertyTable.h; the text format and its reader and writer in
// ComponentStore.h.

} // namespace Brevio
