/*
 * Implements the component tree: each component keeps the list of components it owns and a two-way
 * list of free-notification links, and a process-wide atomic count tracks live components.
 * Construction joins the owner's list and tells the owner's tree opInsert. Destruction first tells
 * linked components opRemove, then deletes owned components newest first, then leaves its owner.
 * Names are ASCII identifiers, compared ignoring case and unique within one owner.
 */
#include "Component.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace Brevio {

namespace {

void Remove(std::vector<TComponent*>& list, TComponent* component)
{
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
}

} // namespace

bool SameIdentifier(const std::string& a, const std::string& b)
{
    // Lengths must match, then characters compare after ASCII lowercasing, so "Modbus1" equals
    // "MODBUS1"; the unsigned char cast keeps bytes above 0x7F valid for tolower.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsIdentifier(const std::string& text)
{
    // Every character must be an underscore or ASCII letter or digit and the first must not be a
    // digit, so "_x2" passes while "1abc", "a-b" and "" fail.
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == '_' || (static_cast<unsigned char>(c) < 0x80 && std::isalnum(static_cast<unsigned char>(c)));
    });
}

namespace {
// Components alive in the process; the application thread may be chosen only while there are none.
std::atomic<int> InstanceTotal{0};
} // namespace

int TComponent::InstanceCount()
{
    return InstanceTotal.load(std::memory_order_acquire);
}

TComponent::TComponent(TComponent* owner) : FOwner(nullptr)
{
    // Counted before joining the owner, so the owner's notification already sees this component in
    // InstanceCount.
    InstanceTotal.fetch_add(1, std::memory_order_acq_rel);
    // Runs inside the base constructor, so the Notification calls it triggers dispatch to
    // TComponent's own version, not a derived override.
    if (owner != nullptr)
        owner->InsertComponent(this);
}

TComponent::~TComponent()
{
    Destroying();
    // Each notified component drops its link to this one (base Notification), so take them one by one.
    while (!FFreeNotifies.empty()) {
        // The link is popped here and removed from the other side before notifying, so the base
        // Notification's RemoveFreeNotification finds nothing left to erase.
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        Remove(other->FFreeNotifies, this);
        other->Notification(this, opRemove);
    }
    // Last created first; each one leaves this list as it goes.
    while (!FComponents.empty())
        delete FComponents.back();
    // Owned components reach here through their own destructor, which takes them out of the
    // owner's FComponents and so ends the owner's deletion loop.
    if (FOwner != nullptr)
        FOwner->RemoveComponent(this);
    InstanceTotal.fetch_sub(1, std::memory_order_acq_rel);
}

void TComponent::SetName(const std::string& value)
{
    // The comparison is case-sensitive, so renaming "a" to "A" goes on; FindComponent then finds
    // this same component, which the existing != this test allows.
    if (value == FName)
        return;
    if (!value.empty() && !IsIdentifier(value))
        throw EComponentError("'" + value + "' is not a valid component name");
    // Without an owner, uniqueness cannot be checked, so only the identifier rule applies.
    if (FOwner != nullptr && !value.empty()) {
        const TComponent* existing = FOwner->FindComponent(value);
        if (existing != nullptr && existing != this)
            throw EComponentError("A component named " + value + " already exists");
    }
    FName = value;
}

void TComponent::SetDesigning(bool value)
{
    if (value)
        FState |= csDesigning;
    else
        FState &= ~unsigned(csDesigning);
    // Recurses through the whole owned subtree, so every descendant gets the same flag.
    for (TComponent* component : FComponents)
        component->SetDesigning(value);
}

TComponent* TComponent::Components(int index) const
{
    if (index < 0 || index >= ComponentCount())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return FComponents[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
    // Unnamed components are never found, so any number of them may share one owner.
    if (name.empty())
        return nullptr;
    for (TComponent* component : FComponents)
        if (SameIdentifier(component->FName, name))
            return component;
    return nullptr;
}

void TComponent::FreeNotification(TComponent* component)
{
    if (component == nullptr || component == this)
        return;
    // Both directions are added, each only if missing, so repeated calls leave a single link per
    // side.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
    if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
        component->FFreeNotifies.end())
        component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component)
{
    if (component == nullptr)
        return;
    Remove(FFreeNotifies, component);
    Remove(component->FFreeNotifies, this);
}

const std::vector<TPropertyInfo>& TComponent::Properties() const
{
    static const std::vector<TPropertyInfo> none;
    return none;
}

void TComponent::BeginLoading()
{
    FState |= csLoading;
}

void TComponent::FinishLoading()
{
    FState &= ~unsigned(csLoading);
    Loaded();
}

void TComponent::Notification(TComponent* component, TOperation operation)
{
    // The link is dropped before passing the notice on, so a destroyed component is not told again
    // later.
    if (operation == opRemove)
        RemoveFreeNotification(component);
    // An owned component may free others while being told: index from the end and clamp after each call.
    for (std::size_t i = FComponents.size(); i > 0;) {
        --i;
        FComponents[i]->Notification(component, operation);
        i = std::min(i, FComponents.size());
    }
}

void TComponent::InsertComponent(TComponent* component)
{
    // The new component is pushed before Notification, so it is itself among those told opInsert.
    FComponents.push_back(component);
    component->FOwner = this;
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component)
{
    // Notification precedes removal, so the leaving component is still in the list and is told as
    // well.
    Notification(component, opRemove);
    Remove(FComponents, component);
    component->FOwner = nullptr;
}

} // namespace Brevio
