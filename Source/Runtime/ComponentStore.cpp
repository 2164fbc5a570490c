/*
 * Reads and writes components as indented text of nested "object Name: TClass" … "end" blocks
 * holding "Property = Value" lines. Reading parses the whole text into a node tree first, so a
 * syntax error changes nothing. TReader then pairs each node with an existing or newly created
 * component, using the class registry, and checks every property before assigning anything. Plain
 * values are assigned first and references after them. If a step fails, created components are
 * deleted, the loading flags are cleared and the root's name is restored. Writing emits the same
 * format and leaves out properties at their default.
 */
#include "ComponentStore.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace Brevio {

namespace {

// Line is the source line number, kept so that errors found during assignment still point into the
// text.
struct TAssignment {
    int Line = 0;
    std::string Name;
    std::string Value;
};

// One parsed object block; Children keep text order, which later sets the order of binding,
// assignment and Loaded.
struct TObjectNode {
    int Line = 0;
    std::string Name; // empty for an unnamed object
    std::string ClassName;
    std::vector<TAssignment> Assignments;
    std::vector<TObjectNode> Children;
};

[[noreturn]] void RaiseAt(int line, const std::string& message)
{
    throw EComponentError("Line " + std::to_string(line) + ": " + message);
}

// '\n' is absent because lines are split on it; '\r' is trimmed so text with CRLF endings reads
// the same.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string Trim(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsSpace(text[first]))
        ++first;
    while (last > first && IsSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// The text as numbered lines without blank ones.
class TLines {
public:
    // Lines are numbered from 1 including blank ones, so reported numbers match the text even
    // though blank lines are not kept.
    explicit TLines(const std::string& text)
    {
        int number = 0;
        std::size_t from = 0;
        while (from <= text.size()) {
            std::size_t to = text.find('\n', from);
            if (to == std::string::npos)
                to = text.size();
            ++number;
            std::string line = Trim(text.substr(from, to - from));
            if (!line.empty())
                FLines.emplace_back(number, std::move(line));
            from = to + 1;
        }
        FLastLine = number;
    }

    bool AtEnd() const { return FNext == FLines.size(); }
    // Past the last kept line, errors such as a missing 'end' are reported at the text's final
    // line number.
    int Line() const { return AtEnd() ? FLastLine : FLines[FNext].first; }
    // Valid only while not AtEnd.
    const std::string& Text() const { return FLines[FNext].second; }
    void Advance() { ++FNext; }

private:
    std::vector<std::pair<int, std::string>> FLines;
    std::size_t FNext = 0;
    int FLastLine = 0;
};

// The keyword at the start of a line, when followed by nothing or a space.
bool StartsWithKeyword(const std::string& line, const std::string& keyword)
{
    // The keyword matches ignoring case and must stand alone or be followed by a space, tab or
    // '\r': "Object X: T" matches, "objects" does not.
    if (line.size() < keyword.size() || !SameIdentifier(line.substr(0, keyword.size()), keyword))
        return false;
    return line.size() == keyword.size() || IsSpace(line[keyword.size()]);
}

TObjectNode ParseObject(TLines& lines)
{
    TObjectNode node;
    // Taken before the AtEnd test so that an error at the end of the text still carries a line
    // number.
    node.Line = lines.Line();
    if (lines.AtEnd() || !StartsWithKeyword(lines.Text(), "object"))
        RaiseAt(node.Line, "'object' expected");
    // "object Name: TClass" or "object TClass"
    const std::string header = Trim(lines.Text().substr(6));
    // Without a colon the whole header is the class and the object is unnamed; with one, the name
    // must be an identifier, so "object : T" fails.
    const std::size_t colon = header.find(':');
    if (colon == std::string::npos) {
        node.ClassName = header;
    } else {
        node.Name = Trim(header.substr(0, colon));
        node.ClassName = Trim(header.substr(colon + 1));
        if (!IsIdentifier(node.Name))
            RaiseAt(node.Line, "'" + node.Name + "' is not a valid component name");
    }
    if (!IsIdentifier(node.ClassName))
        RaiseAt(node.Line, "Class name expected after 'object'");
    lines.Advance();

    for (;;) {
        if (lines.AtEnd())
            RaiseAt(lines.Line(), "'end' expected to close the object of line " + std::to_string(node.Line));
        const std::string& line = lines.Text();
        // The whole trimmed line must be "end", ignoring case; "end." or "end x" is treated as an
        // assignment and rejected.
        if (SameIdentifier(line, "end")) {
            lines.Advance();
            return node;
        }
        if (StartsWithKeyword(line, "object")) {
            node.Children.push_back(ParseObject(lines));
            continue;
        }
        // The split is at the first '=', so a value may itself contain '=': "Text = a=b" assigns
        // "a=b".
        const std::size_t equals = line.find('=');
        TAssignment assignment{lines.Line(), {}, {}};
        if (equals != std::string::npos) {
            assignment.Name = Trim(line.substr(0, equals));
            assignment.Value = Trim(line.substr(equals + 1));
        }
        // A line without '=' leaves the name empty and fails here, as does an empty value.
        if (!IsIdentifier(assignment.Name) || assignment.Value.empty())
            RaiseAt(assignment.Line, "'Property = Value', 'object' or 'end' expected");
        node.Assignments.push_back(std::move(assignment));
        lines.Advance();
    }
}

TObjectNode Parse(const std::string& text)
{
    TLines lines(text);
    TObjectNode root = ParseObject(lines);
    // Exactly one root object is allowed; anything after its 'end' is an error.
    if (!lines.AtEnd())
        RaiseAt(lines.Line(), "Text after the final 'end'");
    return root;
}

std::vector<std::pair<std::string, TComponentFactory>>& ClassRegistry()
{
    // A function-local static is created on first call, so registrations made from other files'
    // static initialisers find it ready.
    static std::vector<std::pair<std::string, TComponentFactory>> registry;
    return registry;
}

const TComponentFactory* FindClass(const std::string& className)
{
    for (const auto& [name, factory] : ClassRegistry())
        if (SameIdentifier(name, className))
            return &factory;
    return nullptr;
}

const TPropertyInfo* FindProperty(const TComponent& component, const std::string& name)
{
    for (const TPropertyInfo& info : component.Properties())
        if (SameIdentifier(info.Name, name))
            return &info;
    return nullptr;
}

// Finds a component by name in Root and, depth first, in what it owns.
TComponent* FindInTree(TComponent& root, const std::string& name)
{
    // The root itself is a candidate, and the first match depth-first in creation order wins.
    if (SameIdentifier(root.Name(), name))
        return &root;
    for (int i = 0; i < root.ComponentCount(); ++i)
        if (TComponent* found = FindInTree(*root.Components(i), name))
            return found;
    return nullptr;
}

std::string DisplayName(const TComponent& component)
{
    return component.Name().empty() ? component.ClassName() : component.Name();
}

// One read in progress: the components it described, those it created, the references left for later.
class TReader {
public:
    explicit TReader(TComponent& root) : FRoot(root) {}

    void Read(const TObjectNode& tree)
    {
        // The text's root class must be the root's own class, ignoring case; the root is never
        // created.
        if (!SameIdentifier(tree.ClassName, FRoot.ClassName()))
            RaiseAt(tree.Line, "Class " + tree.ClassName + " does not match " + FRoot.ClassName());
        // Kept so that a failed read can give the root its former name back.
        const std::string oldName = FRoot.Name();
        try {
            Bind(tree.Children, FRoot);
            // The root goes first so that its assignments are planned and made, and its Loaded
            // called, before those of nested components.
            FBound.insert(FBound.begin(), {&FRoot, &tree});
            // All property names are checked before the rename and before any value is set, so an
            // unknown property fails with nothing assigned.
            Plan();
            if (!tree.Name.empty())
                Rename(tree);
            for (const auto& [component, node] : FBound)
                component->BeginLoading();
            AssignValues();
            AssignReferences();
        } catch (...) {
            for (const auto& [component, node] : FBound)
                component->AbandonLoading();
            // Reverse creation order deletes a created child before its created owner, whose
            // destructor would otherwise delete it too. Values already assigned to components that
            // existed before are not restored.
            for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it)
                delete *it;
            try {
                FRoot.SetName(oldName);
            } catch (const EComponentError&) {
                // the old name was taken meanwhile: the new one stays
            }
            throw;
        }
        // Loaded of one component must not keep the others loading: finish all, then report the first error.
        std::exception_ptr error;
        // Loaded runs in FBound order: the root, then nested components depth first in text order.
        for (const auto& [component, node] : FBound) {
            try {
                component->FinishLoading();
            } catch (...) {
                if (!error)
                    error = std::current_exception();
            }
        }
        if (error)
            std::rethrow_exception(error);
    }

private:
    // Points into the parsed tree and the components' property tables, so the tree must outlive
    // the read.
    struct TPlannedAssignment {
        TComponent* Component;
        const TPropertyInfo* Property;
        const TAssignment* Assignment;
    };

    void Rename(const TObjectNode& tree)
    {
        try {
            // Wraps a name clash in the owner with the line of the root object.
            FRoot.SetName(tree.Name);
        } catch (const EComponentError& e) {
            RaiseAt(tree.Line, e.what());
        }
    }

    // Pairs each nested object with its component, creating the missing ones, before any value is assigned.
    void Bind(const std::vector<TObjectNode>& nodes, TComponent& owner)
    {
        std::vector<const TComponent*> seen;
        for (const TObjectNode& node : nodes) {
            // Unnamed nodes match nothing and always create a component; named ones reuse an
            // existing owned component of that name, ignoring case.
            TComponent* component = owner.FindComponent(node.Name);
            if (component != nullptr) {
                // A second node naming a component already bound under this owner, including one
                // created just above, such as "Client1" then "client1", is a duplicate.
                for (const TComponent* other : seen)
                    if (other == component)
                        RaiseAt(node.Line, "Duplicate component name " + node.Name);
                if (!SameIdentifier(component->ClassName(), node.ClassName))
                    RaiseAt(node.Line, node.Name + " is a " + component->ClassName() + ", not a " + node.ClassName);
            } else {
                const TComponentFactory* factory = FindClass(node.ClassName);
                if (factory == nullptr)
                    RaiseAt(node.Line, "Class " + node.ClassName + " not found");
                component = (*factory)(&owner);
                if (component == nullptr)
                    RaiseAt(node.Line, "Class " + node.ClassName + " could not be created");
                // Recorded before naming, so the component is still deleted on failure if SetName
                // throws.
                FCreated.push_back(component);
                component->SetName(node.Name);
            }
            seen.push_back(component);
            FBound.emplace_back(component, &node);
            Bind(node.Children, *component);
        }
    }

    // Finds every property before any value is assigned; references go last, once all else is set.
    void Plan()
    {
        for (const auto& [component, node] : FBound) {
            for (const TAssignment& assignment : node->Assignments) {
                const TPropertyInfo* property = FindProperty(*component, assignment.Name);
                // A property with SetReference goes to FReferences and one without goes to
                // FValues, each kept in bound-component order, then line order.
                if (property == nullptr)
                    RaiseAt(assignment.Line,
                            "Property " + assignment.Name + " does not exist in " + component->ClassName());
                (property->SetReference ? FReferences : FValues).push_back({component, property, &assignment});
            }
        }
    }

    void AssignValues()
    {
        for (const TPlannedAssignment& planned : FValues)
            Assign(planned, [&] { planned.Property->Set(*planned.Component, planned.Assignment->Value); });
    }

    void AssignReferences()
    {
        for (const TPlannedAssignment& planned : FReferences) {
            Assign(planned, [&] {
                const std::string& name = planned.Assignment->Value;
                // Resolved across the whole tree after every value is set; a value that is not an
                // identifier is treated as not found: "Connection = Modbus1" finds the component
                // named Modbus1.
                TComponent* target = IsIdentifier(name) ? FindInTree(FRoot, name) : nullptr;
                if (target == nullptr)
                    throw EComponentError("Component " + name + " not found");
                planned.Property->SetReference(*planned.Component, target);
            });
        }
    }

    template <class F>
    void Assign(const TPlannedAssignment& planned, F&& set)
    {
        TComponent& component = *planned.Component;
        component.BeginReading();
        // Only std::exception is rewrapped as "Line n: Error reading Name.Property: …"; anything
        // else passes through unchanged, and Read's handler then clears csReading.
        try {
            set();
        } catch (const std::exception& e) {
            // csReading is cleared before the rethrow, so the component is not left marked as
            // being read.
            component.EndReading();
            RaiseAt(planned.Assignment->Line,
                    "Error reading " + DisplayName(component) + "." + planned.Property->Name + ": " + e.what());
        }
        component.EndReading();
    }

    TComponent& FRoot;
    std::vector<std::pair<TComponent*, const TObjectNode*>> FBound; // in the order of the text, Root first
    std::vector<TComponent*> FCreated;
    std::vector<TPlannedAssignment> FValues;
    std::vector<TPlannedAssignment> FReferences;
};

void WriteObject(std::string& out, const TComponent& component, std::size_t depth)
{
    // Two spaces per nesting level, with properties two more: a child at depth 1 is written as "
    // object C: T", then "    P = v", then "  end".
    const std::string indent(2 * depth, ' ');
    out += indent + "object ";
    if (!component.Name().empty())
        out += component.Name() + ": ";
    out += component.ClassName() + "\n";
    // IsDefault is called for every property, so every table entry must provide it; Get's text is
    // written as it is.
    for (const TPropertyInfo& property : component.Properties())
        if (!property.IsDefault(component))
            out += indent + "  " + property.Name + " = " + property.Get(component) + "\n";
    for (int i = 0; i < component.ComponentCount(); ++i)
        WriteObject(out, *component.Components(i), depth + 1);
    out += indent + "end\n";
}

} // namespace

void RegisterComponentClass(const std::string& className, TComponentFactory factory)
{
    // Registering a name again, in any case, replaces its factory instead of adding a second
    // entry.
    for (auto& [name, existing] : ClassRegistry()) {
        if (SameIdentifier(name, className)) {
            existing = std::move(factory);
            return;
        }
    }
    ClassRegistry().emplace_back(className, std::move(factory));
}

std::string WriteComponent(const TComponent& root)
{
    std::string out;
    WriteObject(out, root, 0);
    return out;
}

void ReadComponent(const std::string& text, TComponent& root)
{
    // The text is parsed completely before the reader touches the root.
    const TObjectNode tree = Parse(text);
    TReader(root).Read(tree);
}

} // namespace Brevio
