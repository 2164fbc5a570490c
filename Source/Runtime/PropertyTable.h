// Builders of published-property table entries (see TPropertyInfo): integers, booleans, strings,
// enumerations by member name, and references to other components by name. Each builder takes the
// component class's getter and setter and, where the property has one, its declared default:
//
//     static const std::vector<TPropertyInfo> table{
//         IntegerProperty("ReceiveTimeout", &TModbusConnection::ReceiveTimeout,
//                         &TModbusConnection::SetReceiveTimeout, 1000),
//         EnumProperty("ThreadPriority", &TModbusConnection::ThreadPriority,
//                      &TModbusConnection::SetThreadPriority, tpNormal, ThreadPriorityNames),
//     };
#pragma once

#include "Component.h"

#include <charconv>
#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

namespace Brevio {

// A string as stored: quoted, a quote doubled ('it''s'), control characters as #n ('a'#13#10'b').
std::string QuoteString(const std::string& value);
// The inverse of QuoteString; raises EComponentError on anything else.
std::string UnquoteString(const std::string& text);

// Raises EComponentError "Invalid property value: <text>".
[[noreturn]] void RaiseInvalidPropertyValue(const std::string& text);

template <class C, class R, class A, class D>
    requires std::integral<std::decay_t<R>> && (!std::same_as<std::decay_t<R>, bool>)
TPropertyInfo IntegerProperty(std::string name, R (C::*get)() const, void (C::*set)(A), D defaultValue)
{
    using V = std::decay_t<R>;
    const V declared = static_cast<V>(defaultValue);
    TPropertyInfo info;
    info.Name = std::move(name);
    info.Get = [get](const TComponent& component) {
        char text[24];
        const auto result = std::to_chars(text, text + sizeof text, (static_cast<const C&>(component).*get)());
        return std::string(text, result.ptr);
    };
    info.Set = [set](TComponent& component, const std::string& text) {
        V value{};
        const char* last = text.data() + text.size();
        const auto result = std::from_chars(text.data(), last, value);
        if (text.empty() || result.ec != std::errc{} || result.ptr != last)
            RaiseInvalidPropertyValue(text);
        (static_cast<C&>(component).*set)(value);
    };
    info.IsDefault = [get, declared](const TComponent& component) {
        return (static_cast<const C&>(component).*get)() == declared;
    };
    return info;
}

template <class C, class A>
TPropertyInfo BooleanProperty(std::string name, bool (C::*get)() const, void (C::*set)(A), bool defaultValue)
{
    TPropertyInfo info;
    info.Name = std::move(name);
    info.Get = [get](const TComponent& component) {
        return std::string((static_cast<const C&>(component).*get)() ? "True" : "False");
    };
    info.Set = [set](TComponent& component, const std::string& text) {
        if (SameIdentifier(text, "True"))
            (static_cast<C&>(component).*set)(true);
        else if (SameIdentifier(text, "False"))
            (static_cast<C&>(component).*set)(false);
        else
            RaiseInvalidPropertyValue(text);
    };
    info.IsDefault = [get, defaultValue](const TComponent& component) {
        return (static_cast<const C&>(component).*get)() == defaultValue;
    };
    return info;
}

template <class C, class R, class A>
    requires std::same_as<std::decay_t<R>, std::string>
TPropertyInfo StringProperty(std::string name, R (C::*get)() const, void (C::*set)(A), std::string defaultValue)
{
    TPropertyInfo info;
    info.Name = std::move(name);
    info.Get = [get](const TComponent& component) { return QuoteString((static_cast<const C&>(component).*get)()); };
    info.Set = [set](TComponent& component, const std::string& text) {
        (static_cast<C&>(component).*set)(UnquoteString(text));
    };
    // Compared exactly: "com1" differs from "COM1".
    info.IsDefault = [get, declared = std::move(defaultValue)](const TComponent& component) {
        return (static_cast<const C&>(component).*get)() == declared;
    };
    return info;
}

// Names holds the member names in ordinal order (ordinal 0 first); it must outlive the table.
template <class C, class E, class A>
    requires std::is_enum_v<E>
TPropertyInfo EnumProperty(std::string name, E (C::*get)() const, void (C::*set)(A), E defaultValue,
                           std::span<const char* const> names)
{
    TPropertyInfo info;
    info.Name = std::move(name);
    info.Get = [get, names](const TComponent& component) {
        const auto ordinal = static_cast<std::size_t>((static_cast<const C&>(component).*get)());
        if (ordinal >= names.size())
            throw EComponentError("Invalid enumeration value " + std::to_string(ordinal));
        return std::string(names[ordinal]);
    };
    info.Set = [set, names](TComponent& component, const std::string& text) {
        for (std::size_t ordinal = 0; ordinal < names.size(); ++ordinal) {
            if (SameIdentifier(text, names[ordinal])) {
                (static_cast<C&>(component).*set)(static_cast<E>(ordinal));
                return;
            }
        }
        RaiseInvalidPropertyValue(text);
    };
    info.IsDefault = [get, defaultValue](const TComponent& component) {
        return (static_cast<const C&>(component).*get)() == defaultValue;
    };
    return info;
}

// A reference to another component of type T, stored by its name; null (and an unnamed target, which
// cannot be found again) is not stored.
template <class C, class T>
    requires std::derived_from<T, TComponent>
TPropertyInfo ReferenceProperty(std::string name, T* (C::*get)() const, void (C::*set)(T*))
{
    TPropertyInfo info;
    info.Name = std::move(name);
    info.Get = [get](const TComponent& component) {
        const T* target = (static_cast<const C&>(component).*get)();
        return target != nullptr ? target->Name() : std::string();
    };
    info.SetReference = [set](TComponent& component, TComponent* target) {
        T* typed = dynamic_cast<T*>(target);
        if (target != nullptr && typed == nullptr)
            RaiseInvalidPropertyValue(target->Name());
        (static_cast<C&>(component).*set)(typed);
    };
    info.IsDefault = [get](const TComponent& component) {
        const T* target = (static_cast<const C&>(component).*get)();
        return target == nullptr || target->Name().empty();
    };
    return info;
}

} // namespace Brevio
