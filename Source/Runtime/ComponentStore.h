// The stored description of a component and the components it owns, as text:
//
//     object MainForm: TMainForm
//       object ModbusConnection1: TModbusConnection
//         ThreadPriority = tpHigher
//       end
//       object ModbusClient1: TModbusClient
//         Connection = ModbusConnection1
//       end
//     end
//
// Each object holds "Property = Value" lines for its published properties that differ from their declared
// defaults, and nested objects for the components it owns. The name part ("Name: ") is left out for an
// unnamed component. Keywords, class, component and property names compare ignoring case.
#pragma once

#include "BrevioExport.h"
#include "Component.h"

#include <functional>
#include <string>

namespace Brevio {

// Creates a component of one class, owned by Owner; returns null (or throws) when it cannot.
using TComponentFactory = std::function<TComponent*(TComponent* owner)>;

// Makes ClassName known to ReadComponent, which creates the components of a description that its root does
// not own yet; registering a name again (compared ignoring case) replaces its factory. The registry is not
// locked: register at start-up or on the application thread.
BREVIO_EXPORT void RegisterComponentClass(const std::string& className, TComponentFactory factory);

// The description of Root and, nested, of the components it owns, in creation order, one property per line
// for every property whose IsDefault is false, indented two spaces per level. Application thread; an exception
// from a property's Get or IsDefault propagates.
BREVIO_EXPORT std::string WriteComponent(const TComponent& root);

// Restores Root from Text. Root's class must match the outer object; a nested object is the owned
// component of that name, or a new one made by its registered class (an unnamed object is always new).
// Root and every described component are in csLoading for the whole read, each in csReading around each
// assignment; references are resolved by name within Root once everything else is assigned; then each
// component, Root first, has its loading finished (Loaded) in the order of the text.
// Malformed text, unknown classes or properties, bad values and unresolved references raise
// EComponentError naming the line. Syntax, classes and property names are checked before any value is
// assigned; any failure frees the components the read created and leaves every component out of
// csLoading without Loaded (values already assigned to existing components stay, and Root keeps its old name).
// A Loaded that raises does not stop the others: every component is finished, then the first such exception
// is rethrown. Application thread: Loaded may open a connection.
BREVIO_EXPORT void ReadComponent(const std::string& text, TComponent& root);

} // namespace Brevio
