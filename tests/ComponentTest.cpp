/*
 * Checks the component framework: ownership and freeing order, free notifications in both
 * directions, name rules, quoting of strings, and the text form that components are written to and
 * read from. TGadget has one property of each kind and TBoard serves as the root. Both log setter
 * calls, Loaded and destruction to the shared Journal, together with the component state at that
 * moment. The fixture clears Journal and registers a TGadget factory so that reading can create
 * gadgets by class name. Reading is checked for values, deferred references, Loaded order, errors
 * that cite their line, and freeing what a failed read created.
 */
#include "BrevioError.h"
#include "Component.h"
#include "ComponentStore.h"
#include "PropertyTable.h"
#include "Types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brevio {
namespace {

// What the test components saw, in order.
std::vector<std::string> Journal;

// The state markers let the journal show whether a setter ran during loading or reading, or was a
// plain assignment.
std::string StateText(const TComponent& component)
{
    std::string text;
    if (component.HasState(csLoading))
        text += " loading";
    if (component.HasState(csReading))
        text += " reading";
    return text;
}

enum TShade : Byte { shLight, shMedium, shDark };
// The names are listed in enumerator order, so shDark is stored and read as "shDark".
constexpr const char* ShadeNames[] = {"shLight", "shMedium", "shDark"};

// A component with a property of every kind; each setter and Loaded note the component state.
class TGadget : public TComponent {
public:
    explicit TGadget(TComponent* owner = nullptr) : TComponent(owner) {}
    ~TGadget() override
    {
        // Destroying is called before the journal entry, so the entry can show that csDestroying
        // is set.
        Destroying();
        Journal.push_back(Name() + " destroyed" + (HasState(csDestroying) ? " (destroying)" : ""));
    }
    std::string ClassName() const override { return "TGadget"; }

    Integer Count() const { return FCount; }
    void SetCount(Integer value) 
    {
        Note("Count");
        FCount = value;
    }
    Byte Size() const { return FSize; }
    void SetSize(Byte value) 
    {
        Note("Size");
        FSize = value;
    }
    Cardinal Limit() const { return FLimit; }
    void SetLimit(Cardinal value)
    {
        // The range check runs before the journal entry and the assignment. A refused value such
        // as 0 therefore leaves both untouched and fails reading with the range message.
        CheckRange(value, 1, 4294967295); // a setter's own rule, as MaxRetries has
        Note("Limit");
        FLimit = value;
    }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) 
    {
        Note("Enabled");
        FEnabled = value;
    }
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& value) 
    {
        Note("Caption");
        FCaption = value;
    }
    TShade Shade() const { return FShade; }
    void SetShade(TShade value) 
    {
        Note("Shade");
        FShade = value;
    }
    TGadget* Partner() const { return FPartner; }
    // The old partner's notification is removed and the new partner's is added. When the partner
    // is freed, Notification clears FPartner, so no dangling pointer is kept.
    void SetPartner(TGadget* value)
    {
        Note("Partner");
        if (FPartner != nullptr)
            FPartner->RemoveFreeNotification(this);
        FPartner = value;
        if (FPartner != nullptr)
            FPartner->FreeNotification(this);
    }

    const std::vector<TPropertyInfo>& Properties() const override
    {
        // The defaults here match the field initialisers, so a fresh gadget writes no properties.
        // The static table is built once and shared by every TGadget.
        static const std::vector<TPropertyInfo> table{
            IntegerProperty("Count", &TGadget::Count, &TGadget::SetCount, 5),
            IntegerProperty("Size", &TGadget::Size, &TGadget::SetSize, 0),
            IntegerProperty("Limit", &TGadget::Limit, &TGadget::SetLimit, 1000),
            BooleanProperty("Enabled", &TGadget::Enabled, &TGadget::SetEnabled, true),
            StringProperty("Caption", &TGadget::Caption, &TGadget::SetCaption, "COM1"),
            EnumProperty("Shade", &TGadget::Shade, &TGadget::SetShade, shMedium, ShadeNames),
            ReferenceProperty("Partner", &TGadget::Partner, &TGadget::SetPartner),
        };
        return table;
    }

    std::vector<std::string> Notifications;

protected:
    void Notification(TComponent* component, TOperation operation) override
    {
        // The base class runs first. On opRemove the gadget then records the freed component's
        // name and drops its partner if that was the one freed.
        TComponent::Notification(component, operation);
        if (operation == opRemove) {
            Notifications.push_back(component->Name());
            if (component == FPartner)
                FPartner = nullptr;
        }
    }
    void Loaded() override
    {
        Journal.push_back(Name() + " Loaded" + StateText(*this) +
                          (FPartner != nullptr ? " partner " + FPartner->Name() : ""));
        // A caption with this value makes Loaded throw, which lets a test check that the other
        // components still finish loading.
        if (FCaption == "fail in Loaded")
            throw std::runtime_error("Loaded failed");
    }

private:
    void Note(const char* property) { Journal.push_back(Name() + "." + property + StateText(*this)); }

    Integer FCount = 5;
    Byte FSize = 0;
    Cardinal FLimit = 1000;
    bool FEnabled = true;
    std::string FCaption = "COM1";
    TShade FShade = shMedium;
    TGadget* FPartner = nullptr;
};

// The root of stored descriptions, with a property of its own.
class TBoard : public TComponent {
public:
    explicit TBoard(TComponent* owner = nullptr) : TComponent(owner) {}
    std::string ClassName() const override { return "TBoard"; }
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& value) { FTitle = value; }
    const std::vector<TPropertyInfo>& Properties() const override
    {
        static const std::vector<TPropertyInfo> table{
            StringProperty("Title", &TBoard::Title, &TBoard::SetTitle, ""),
        };
        return table;
    }

protected:
    void Loaded() override { Journal.push_back(Name() + " Loaded" + StateText(*this)); }

private:
    std::string FTitle;
};

class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Journal.clear();
        // The factory creates the gadget with the given owner, so a component read from text joins
        // the root.
        RegisterComponentClass("TGadget", [](TComponent* owner) { return new TGadget(owner); });
    }
};

TEST_F(ComponentTest, AnOwnerFreesWhatItOwnsLastFirstAndAFreedChildLeavesIt)
{
    auto* owner = new TBoard;
    for (const char* name : {"First", "Second", "Third"})
        (new TGadget(owner))->SetName(name);
    ASSERT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->Components(1)->Owner(), owner);

    // Deleting a child removes it from its owner, and later components move down one index. Here
    // Third becomes index 1.
    delete owner->FindComponent("second"); // names compare ignoring case
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(1)->Name(), "Third");
    EXPECT_THROW(owner->Components(2), std::out_of_range);

    delete owner;
    // Second was deleted first, before the owner. The owner then frees what is left last first:
    // Third, then First. Each is already destroying when it logs.
    EXPECT_EQ(Journal, (std::vector<std::string>{"Second destroyed (destroying)", "Third destroyed (destroying)",
                                                 "First destroyed (destroying)"}));
}

TEST_F(ComponentTest, FreeNotificationWorksInBothDirections)
{
    auto* a = new TGadget;
    auto* b = new TGadget;
    auto* c = new TGadget;
    a->SetName("A");
    b->SetName("B");
    c->SetName("C");
    // Registering the same pair twice leaves a single link, so b's deletion is reported to a only
    // once.
    a->FreeNotification(b);
    a->FreeNotification(b); // once is enough
    c->FreeNotification(a);

    // a registered with b, yet deleting b notifies a, because the link is kept on both sides.
    delete b; // a asked, but the link goes both ways
    EXPECT_EQ(a->Notifications, std::vector<std::string>{"B"});
    delete a;
    EXPECT_EQ(c->Notifications, std::vector<std::string>{"A"});
    delete c; // a is gone: nothing left to tell, and nothing touches freed memory
}

TEST_F(ComponentTest, SiblingsHearOfAFreedComponentThroughTheirOwner)
{
    TBoard board;
    auto* connection = new TGadget(&board);
    auto* client = new TGadget(&board);
    connection->SetName("Connection");
    client->SetName("Client");
    // SetPartner registers client with connection, so freeing connection reaches client's
    // Notification and clears its partner.
    client->SetPartner(connection);

    delete connection;
    EXPECT_EQ(client->Partner(), nullptr);
    EXPECT_FALSE(client->Notifications.empty());
}

TEST_F(ComponentTest, NamesAreIdentifiersUniqueWithinTheOwner)
{
    TBoard board;
    auto* first = new TGadget(&board);
    auto* second = new TGadget(&board);
    first->SetName("Gadget1");
    // Names must be identifiers: no leading digit, space, hyphen or non-ASCII letter.
    for (const char* bad : {"1Gadget", "Gadget 1", "Gadget-1", "Gädget"})
        EXPECT_THROW(second->SetName(bad), EComponentError) << bad;
    try {
        // A duplicate is found ignoring case, and the message keeps the spelling that was given.
        // The refused name is not applied.
        second->SetName("GADGET1");
        ADD_FAILURE() << "a duplicate name was accepted";
    } catch (const EComponentError& error) {
        EXPECT_STREQ(error.what(), "A component named GADGET1 already exists");
    }
    EXPECT_EQ(second->Name(), "");
    second->SetName("_gadget_2");
    // Renaming a component to its own name in another case is allowed.
    first->SetName("gadget1"); // its own name in another case
    EXPECT_EQ(board.FindComponent("GADGET1"), first);
    EXPECT_EQ(board.FindComponent(""), nullptr);

    // The designing state reaches every owned component, both when it is set and when it is
    // cleared.
    board.SetDesigning(true);
    EXPECT_TRUE(second->HasState(csDesigning));
    board.SetDesigning(false);
    EXPECT_FALSE(first->HasState(csDesigning));
}

TEST_F(ComponentTest, StringsAreStoredQuoted)
{
    // Single quotes are doubled inside a quoted run. Control characters are stored as #code
    // outside the quotes, joined to the quoted runs next to them. Bytes above ASCII stay inside
    // the quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"", "''"},
        {"COM1", "'COM1'"},
        {"it's", "'it''s'"},
        {"'", "''''"},
        {"a\r\nb", "'a'#13#10'b'"},
        {"\x01", "#1"},
        {"Grüße", "'Grüße'"},
    };
    for (const auto& [value, stored] : cases) {
        EXPECT_EQ(QuoteString(value), stored);
        EXPECT_EQ(UnquoteString(stored), value);
    }
    // An empty text, a missing or unclosed quote, a gap between pieces, a bare #, a code above 255
    // and a non-numeric code are all refused.
    for (const char* bad : {"", "abc", "'abc", "'a' 'b'", "#", "#256", "'a'#x"})
        EXPECT_THROW(UnquoteString(bad), EComponentError) << bad;
}

// Each nesting level indents by two spaces, and only values that differ from the defaults appear.
// References are stored as the name of the referenced component.
constexpr const char* StoredBoard = "object Board1: TBoard\n"
                                    "  Title = 'Bench'\n"
                                    "  object Gadget1: TGadget\n"
                                    "    Partner = Gadget2\n"
                                    "  end\n"
                                    "  object Gadget2: TGadget\n"
                                    "    Count = -3\n"
                                    "    Size = 255\n"
                                    "    Limit = 4294967295\n"
                                    "    Enabled = False\n"
                                    "    Caption = 'com1 it''s'#10\n"
                                    "    Shade = shDark\n"
                                    "    Partner = Gadget1\n"
                                    "  end\n"
                                    "end\n";

TEST_F(ComponentTest, WritingStoresOnlyValuesThatDifferFromTheirDefaults)
{
    TBoard board;
    board.SetName("Board1");
    board.SetTitle("Bench");
    auto* one = new TGadget(&board);
    auto* two = new TGadget(&board);
    one->SetName("Gadget1");
    two->SetName("Gadget2");
    two->SetCount(-3);
    two->SetSize(255);
    two->SetLimit(4294967295);
    two->SetEnabled(false);
    two->SetCaption("com1 it's\n");
    two->SetShade(shDark);
    // The two gadgets point at each other, so writing stores a reference on each of them.
    two->SetPartner(one);
    one->SetPartner(two);
    EXPECT_EQ(WriteComponent(board), StoredBoard);

    // Back at the defaults, nothing is stored.
    two->SetCount(5);
    two->SetSize(0);
    two->SetLimit(1000);
    two->SetEnabled(true);
    two->SetCaption("COM1");
    two->SetShade(shMedium);
    two->SetPartner(nullptr);
    one->SetPartner(nullptr);
    board.SetTitle("");
    EXPECT_EQ(WriteComponent(board), "object Board1: TBoard\n"
                                     "  object Gadget1: TGadget\n"
                                     "  end\n"
                                     "  object Gadget2: TGadget\n"
                                     "  end\n"
                                     "end\n");
}

TEST_F(ComponentTest, ReadingCreatesLoadsAndResolvesThenCallsLoadedInOrder)
{
    TBoard board;
    ReadComponent(StoredBoard, board);

    EXPECT_EQ(board.Name(), "Board1");
    EXPECT_EQ(board.Title(), "Bench");
    ASSERT_EQ(board.ComponentCount(), 2);
    // Writing the component read in gives back exactly the same text.
    EXPECT_EQ(WriteComponent(board), StoredBoard);

    // Every value is assigned while loading and reading; references come last, then Loaded, root first.
    EXPECT_EQ(Journal, (std::vector<std::string>{
                           "Gadget2.Count loading reading",
                           "Gadget2.Size loading reading",
                           "Gadget2.Limit loading reading",
                           "Gadget2.Enabled loading reading",
                           "Gadget2.Caption loading reading",
                           "Gadget2.Shade loading reading",
                           "Gadget1.Partner loading reading",
                           "Gadget2.Partner loading reading",
                           "Board1 Loaded",
                           "Gadget1 Loaded partner Gadget2",
                           "Gadget2 Loaded partner Gadget1",
                       }));
    // After reading, no child is left with any state flag, loading and reading included.
    for (int i = 0; i < board.ComponentCount(); ++i)
        EXPECT_EQ(board.Components(i)->ComponentState(), 0u);
}

TEST_F(ComponentTest, ReadingFillsTheComponentsTheRootAlreadyOwns)
{
    TBoard board;
    auto* existing = new TGadget(&board);
    existing->SetName("ModbusConnection1");
    // The existing child is matched by name ignoring case and is filled in place. Property and
    // enumerator names also match ignoring case, and the root takes the name given in the text. A
    // final 'end' without a newline is accepted.
    ReadComponent("object MainForm: TBoard\n"
                  "  object modbusconnection1: TGadget\n"
                  "    shade = SHLIGHT\n"
                  "    ENABLED = false\n"
                  "  end\n"
                  "end",
                  board);
    ASSERT_EQ(board.ComponentCount(), 1);
    EXPECT_EQ(board.Components(0), existing);
    EXPECT_EQ(existing->Shade(), shLight);
    EXPECT_FALSE(existing->Enabled());
    EXPECT_EQ(board.Name(), "MainForm");
}

struct TBadText {
    std::string Text;
    const char* Error;
};

TEST_F(ComponentTest, BadDescriptionsAreRefusedWithTheirLineAndLeaveNothingBehind)
{
    const std::string head = "object Board1: TBoard\n  object Gadget1: TGadget\n";
    const std::string tail = "  end\nend\n";
    const TBadText cases[] = {
        {"", "Line 1: 'object' expected"},
        {"  Count = 1\n", "Line 1: 'object' expected"},
        {"object Board1: TBoard\n", "Line 2: 'end' expected to close the object of line 1"},
        {"object Board1: TOther\nend\n", "Line 1: Class TOther does not match TBoard"},
        {"object Board1: TBoard\nend\nend\n", "Line 3: Text after the final 'end'"},
        {"object Board1: \nend\n", "Line 1: Class name expected after 'object'"},
        {"object Board1: TBoard\n  object 1x: TGadget\n  end\nend\n", "Line 2: '1x' is not a valid component name"},
        {"object Board1: TBoard\n  object X: TNope\n  end\nend\n", "Line 2: Class TNope not found"},
        {"object Board1: TBoard\n  object X: TGadget\n  end\n  object x: TGadget\n  end\nend\n",
         "Line 4: Duplicate component name x"},
        {(head + "    Count 5\n" + tail), "Line 3: 'Property = Value', 'object' or 'end' expected"},
        {(head + "    Count =\n" + tail), "Line 3: 'Property = Value', 'object' or 'end' expected"},
        {(head + "    Colour = 1\n" + tail), "Line 3: Property Colour does not exist in TGadget"},
    };
    // Value errors carry the component and property. For example, Count = 2147483648 does not fit
    // an Integer, Size = 256 does not fit a Byte, and an unquoted caption is not a string.
    const TBadText valueCases[] = {
        {"Count = abc", "Line 3: Error reading Gadget1.Count: Invalid property value: abc"},
        {"Count = 2147483648", "Line 3: Error reading Gadget1.Count: Invalid property value: 2147483648"},
        {"Count = 1.5", "Line 3: Error reading Gadget1.Count: Invalid property value: 1.5"},
        {"Size = 256", "Line 3: Error reading Gadget1.Size: Invalid property value: 256"},
        {"Size = -1", "Line 3: Error reading Gadget1.Size: Invalid property value: -1"},
        {"Limit = 0", "Line 3: Error reading Gadget1.Limit: Value must be between 1 and 4294967295"},
        {"Enabled = Yes", "Line 3: Error reading Gadget1.Enabled: Invalid property value: Yes"},
        {"Caption = COM1", "Line 3: Error reading Gadget1.Caption: Invalid property value: COM1"},
        {"Caption = 'open", "Line 3: Error reading Gadget1.Caption: Invalid property value: 'open"},
        {"Shade = shPurple", "Line 3: Error reading Gadget1.Shade: Invalid property value: shPurple"},
        {"Partner = Nobody", "Line 3: Error reading Gadget1.Partner: Component Nobody not found"},
        {"Partner = Board1", "Line 3: Error reading Gadget1.Partner: Invalid property value: Board1"},
    };
    std::vector<TBadText> all(std::begin(cases), std::end(cases));
    for (const TBadText& c : valueCases)
        all.push_back({head + "    " + c.Text + "\n" + tail, c.Error});

    for (const TBadText& c : all) {
        SCOPED_TRACE(c.Text);
        Journal.clear();
        TBoard board;
        try {
            ReadComponent(c.Text, board);
            ADD_FAILURE() << "accepted";
        } catch (const EComponentError& error) {
            EXPECT_STREQ(error.what(), c.Error);
        }
        // A refused text frees every component it created and leaves the root with no state and no
        // name. No Loaded is ever called.
        EXPECT_EQ(board.ComponentCount(), 0) << "created components are freed";
        EXPECT_EQ(board.ComponentState(), 0u);
        EXPECT_EQ(board.Name(), "");
        for (const std::string& entry : Journal)
            EXPECT_EQ(entry.find("Loaded"), std::string::npos) << entry;
    }
}

TEST_F(ComponentTest, AnExistingComponentOfAnotherClassIsRefused)
{
    TBoard board;
    (new TBoard(&board))->SetName("Gadget1");
    try {
        ReadComponent("object Board1: TBoard\n  object Gadget1: TGadget\n  end\nend\n", board);
        ADD_FAILURE() << "accepted";
    } catch (const EComponentError& error) {
        // The component the root already owns keeps its class. The read is refused and that
        // component stays in place.
        EXPECT_STREQ(error.what(), "Line 2: Gadget1 is a TBoard, not a TGadget");
    }
    EXPECT_EQ(board.ComponentCount(), 1);
}

TEST_F(ComponentTest, ALoadedThatRaisesDoesNotKeepTheOthersLoading)
{
    TBoard board;
    EXPECT_THROW(ReadComponent("object Board1: TBoard\n"
                               "  object Gadget1: TGadget\n"
                               "    Caption = 'fail in Loaded'\n"
                               "  end\n"
                               "  object Gadget2: TGadget\n"
                               "  end\n"
                               "end\n",
                               board),
                 std::runtime_error);
    ASSERT_EQ(board.ComponentCount(), 2);
    // Gadget1's Loaded throws, yet Gadget2's Loaded still runs and is the last entry. No component
    // is left in the loading state.
    EXPECT_EQ(Journal.back(), "Gadget2 Loaded");
    for (int i = 0; i < board.ComponentCount(); ++i)
        EXPECT_FALSE(board.Components(i)->HasState(csLoading));
}

} // namespace
} // namespace Brevio
