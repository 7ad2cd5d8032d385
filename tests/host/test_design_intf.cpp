// The designer's side: the standard property editors, the lookup of registered
// editors, component editors and the palette.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/Classes.h"
#include "host/DesignIntf.h"
#include "host/Exceptions.h"
#include "host/Properties.h"

namespace {

using namespace host;

// Checks how sample components are edited at design time: property text, editor lookup, component
// verbs and palette pages. A static initializer publishes the properties before any test runs, and
// each Root then builds its own small tree with a designer over it. Editors obtained through Root
// write into those components and report changes to its designer, so the tests check both the
// fields and ModifiedCount. Registrations of editors and classes take no designer and are not
// taken back here, so the tests that expect the standard Caption editor must run before the one
// that registers replacements.
enum TDesignLevel : uint8_t { dlLow, dlMiddle, dlHigh };

// Has one field for each kind of property published below, so a single widget exercises all the
// standard editors. The fields are public because the publisher binds to them by member pointer
// and the tests compare them directly with what the editors wrote.
class TDesignWidget : public TComponent {
public:
  explicit TDesignWidget(TComponent* AOwner) : TComponent(AOwner) {}
  ~TDesignWidget() override = default;
  std::string Caption;
  int32_t Count = 0;
  double Ratio = 0;
  bool Active = false;
  TDesignLevel Level = dlLow;
  TDesignWidget* Partner = nullptr;
  TStringList Lines;
  TNotifyEvent OnFire;
  // Hands out the address of the embedded list, so the object the class editor returns can be
  // compared with &Lines. The widget keeps ownership.
  TStringList* LinesObject() { return &Lines; }
};

// Publishes nothing itself: its properties come through TDesignWidget. That lets it share a
// selection with a widget and match registrations made for either class.
class TDesignGadget : public TDesignWidget {
public:
  using TDesignWidget::TDesignWidget;
  ~TDesignGadget() override = default;
};

// Shares the property name Caption with the widget but not its ancestry. It therefore serves as
// the wrong type for Partner and as the component that has no Count.
class TDesignOther : public TComponent {
public:
  using TComponent::TComponent;
  ~TDesignOther() override = default;
  std::string Caption;
};

// The lambda runs during static initialization; the bool exists just to trigger it. The order of
// the calls matters, because the editors of a selection are expected in this same order, after the
// inherited Name and Tag.
const bool published = [] {
  TPublisher<TDesignWidget, TComponent>()
      .String("Caption", &TDesignWidget::Caption, [](TDesignWidget& w, std::string v) { w.Caption = std::move(v); })
      .Integer("Count", &TDesignWidget::Count, [](TDesignWidget& w, int32_t v) { w.Count = v; })
      .Float("Ratio", &TDesignWidget::Ratio, [](TDesignWidget& w, double v) { w.Ratio = v; })
      .Boolean("Active", &TDesignWidget::Active, [](TDesignWidget& w, bool v) { w.Active = v; })
      .Enum<TDesignLevel>("Level", &TDesignWidget::Level, [](TDesignWidget& w, TDesignLevel v) { w.Level = v; },
                          {"dlLow", "dlMiddle", "dlHigh"})
      .Component<TDesignWidget>("Partner", &TDesignWidget::Partner,
                                [](TDesignWidget& w, TDesignWidget* p) { w.Partner = p; })
      .Persistent("Lines", &TDesignWidget::LinesObject)
      .Event("OnFire", &TDesignWidget::OnFire);
  TPublisher<TDesignOther, TComponent>().String("Caption", &TDesignOther::Caption,
                                                [](TDesignOther& o, std::string v) { o.Caption = std::move(v); });
  return true;
}();

// Member order matters: root must exist before the designer and the components, whose initializers
// take its address. The components are raw pointers because root is their owner, so a test must
// not delete them.
struct Root {
  TComponent root{nullptr};
  TDesigner designer{&root};
  TDesignWidget* first = new TDesignWidget(&root);
  TDesignGadget* second = new TDesignGadget(&root);
  TDesignOther* other = new TDesignOther(&root);
  // The names are what the Partner editor works with: it shows a component by name and resolves
  // typed text such as "Second" back to the pointer.
  Root() {
    root.SetName("Module");
    first->SetName("First");
    second->SetName("Second");
    other->SetName("Other");
  }
  // With no components given, the first widget is edited. In a longer list the order counts, since
  // the editor shows the value of the first component.
  std::unique_ptr<TPropertyEditor> Editor(const char* name, std::vector<TPersistent*> components = {}) {
    if (components.empty()) components = {first};
    return GetPropertyEditor(&designer, components, name);
  }
};

TEST(PropertyEditors, StandardEditorsShowAndTakeTextByKind) {
  // Typed and shown text differ where the editor normalizes: " 42" loses its blank, "true" becomes
  // "True", and "DLHIGH" matches without regard to case but shows the declared spelling. The empty
  // Partner text comes after "Second", so it really clears a link.
  struct Case {
    const char* property;
    const char* typed;
    const char* shown;
  } cases[] = {
      {"Caption", "Hello", "Hello"}, {"Count", " 42", "42"},       {"Ratio", "0.5", "0.5"},
      {"Active", "true", "True"},    {"Level", "DLHIGH", "dlHigh"}, {"Partner", "Second", "Second"},
      {"Partner", "", ""},
  };
  Root r;
  for (const Case& c : cases) {
    std::unique_ptr<TPropertyEditor> editor = r.Editor(c.property);
    ASSERT_TRUE(editor) << c.property;
    // All cases share one Root, so the count is read afresh and each SetValue must add exactly one
    // to it.
    const int before = r.designer.ModifiedCount();
    editor->SetValue(c.typed);
    EXPECT_EQ(editor->GetValue(), c.shown) << c.property;
    EXPECT_EQ(r.designer.ModifiedCount(), before + 1) << c.property;
  }
  EXPECT_EQ(r.first->Level, dlHigh);
  EXPECT_EQ(r.Editor("NoSuchProperty"), nullptr);
}

TEST(PropertyEditors, BadTextIsRefusedAndChangesNothing) {
  // Partner is refused for two reasons: "Other" exists but is not a TDesignWidget, while "Nobody"
  // names no component. Lines and OnFire take no text at all.
  struct Case {
    const char* property;
    const char* typed;
  } cases[] = {{"Count", "many"}, {"Ratio", "1,5,"}, {"Level", "dlHuge"}, {"Active", "maybe"},
               {"Partner", "Other"}, {"Partner", "Nobody"}, {"Lines", "x"}, {"OnFire", "Handler"}};
  Root r;
  for (const Case& c : cases) {
    std::unique_ptr<TPropertyEditor> editor = r.Editor(c.property);
    const std::string before = editor->GetValue();
    EXPECT_THROW(editor->SetValue(c.typed), EPropertyError) << c.property << " " << c.typed;
    EXPECT_EQ(editor->GetValue(), before) << c.property;
  }
  // A refused value must not mark the design as modified, so the count is still zero after all the
  // failures.
  EXPECT_EQ(r.designer.ModifiedCount(), 0);
}

TEST(PropertyEditors, ValueListsOfferTheirValuesAndEditStepsThroughThem) {
  Root r;
  auto level = r.Editor("Level");
  EXPECT_TRUE(level->GetAttributes().Contains(paValueList));
  std::vector<std::string> values;
  level->GetValues([&](const std::string& s) { values.push_back(s); });
  EXPECT_EQ(values, (std::vector<std::string>{"dlLow", "dlMiddle", "dlHigh"}));
  level->Edit();
  EXPECT_EQ(r.first->Level, dlMiddle);
  level->Edit();
  // Level began at dlLow and the first Edit made it dlMiddle. These two steps go to dlHigh and
  // then wrap round to dlLow.
  level->Edit();
  EXPECT_EQ(r.first->Level, dlLow);

  values.clear();
  r.Editor("Partner")->GetValues([&](const std::string& s) { values.push_back(s); });
  // The list is filtered by the property's class: the gadget qualifies as a descendant of
  // TDesignWidget, while Other and the root do not.
  EXPECT_EQ(values, (std::vector<std::string>{"First", "Second"}));

  auto lines = r.Editor("Lines");
  EXPECT_EQ(lines->GetValue(), "(TStringList)");
  EXPECT_TRUE(lines->GetAttributes().Contains(paSubProperties));
  EXPECT_EQ(dynamic_cast<TClassProperty&>(*lines).GetObject(), &r.first->Lines);
  auto fire = r.Editor("OnFire");
  EXPECT_TRUE(fire->GetAttributes().Contains(paReadOnly));
  EXPECT_EQ(fire->GetValue(), "False");
}

TEST(PropertyEditors, ASelectionOfSeveralIsWrittenTogether) {
  Root r;
  r.second->Count = 7;
  auto count = r.Editor("Count", {r.first, r.second});
  // The counts are 0 and 7 here, so the selection has no common value until SetValue writes 3 to
  // both.
  EXPECT_FALSE(count->AllEqual());
  EXPECT_EQ(count->GetValue(), "0");  // the first component's value
  count->SetValue("3");
  EXPECT_EQ(r.first->Count, 3);
  EXPECT_EQ(r.second->Count, 3);
  EXPECT_TRUE(count->AllEqual());
  // Two components were written, but one SetValue on a selection counts as one modification.
  EXPECT_EQ(r.designer.ModifiedCount(), 1);
  // TDesignOther publishes no Count, so asking for that editor by name raises an error instead of
  // skipping the component.
  EXPECT_THROW(r.Editor("Count", {r.first, r.other}), EPropertyError);

  std::vector<std::string> shared;
  for (const auto& editor : GetPropertyEditors(&r.designer, {r.first, r.second})) shared.push_back(editor->GetName());
  EXPECT_EQ(shared, (std::vector<std::string>{"Name", "Tag", "Caption", "Count", "Ratio", "Active", "Level",
                                              "Partner", "Lines", "OnFire"}));
}

// Editors that say which registration made them.
template <int N>
class TTaggedProperty : public TStringProperty {
public:
  using TStringProperty::TStringProperty;
  ~TTaggedProperty() override = default;
  // Ignores the component's real value, so the text alone tells which registration was chosen.
  std::string GetValue() const override { return "editor " + std::to_string(N); }
  TPropertyAttributes GetAttributes() const override { return {paDialog}; }
};

TEST(PropertyEditors, TheMostSpecificRegistrationWins) {
  Root r;
  // Must come before the registrations below, which replace the standard editor for string
  // properties.
  EXPECT_EQ(r.Editor("Caption")->GetValue(), "");  // the standard editor
  RegisterPropertyEditor<TTaggedProperty<1>>("string", "");
  RegisterPropertyEditor<TTaggedProperty<2>, TDesignGadget>("string", "");
  RegisterPropertyEditor<TTaggedProperty<3>>("string", "caption");
  RegisterPropertyEditor<TTaggedProperty<4>, TDesignWidget>("string", "Caption");
  RegisterPropertyEditor<TTaggedProperty<5>, TDesignOther>("string", "Caption");
  // Caption on the gadget matches registrations 1 to 4, and 4 wins: a class with a property name
  // beats the nearer class without one (2) and the name without a class (3). Name matches no named
  // registration, so the gadget gets 2 and the widget falls back to 1.
  struct Case {
    TPersistent* component;
    const char* property;
    const char* editor;
  } cases[] = {
      {r.first, "Caption", "editor 4"},  {r.second, "Caption", "editor 4"}, {r.other, "Caption", "editor 5"},
      {r.first, "Name", "editor 1"},     {r.second, "Name", "editor 2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(r.Editor(c.property, {c.component})->GetValue(), c.editor) << c.property;
  // A registered editor without paMultiSelect is left out of a selection of several.
  std::vector<std::string> shared;
  for (const auto& editor : GetPropertyEditors(&r.designer, {r.first, r.second})) shared.push_back(editor->GetName());
  EXPECT_EQ(std::count(shared.begin(), shared.end(), "Caption"), 0);
}

// Leaves a trace in the Tag: verb 0 sets 10 and verb 1 sets 11, so a Tag of 0 means that no verb
// ran. An index past the second verb gives an empty caption.
class TTwoVerbEditor : public TComponentEditor {
public:
  using TComponentEditor::TComponentEditor;
  ~TTwoVerbEditor() override = default;
  void ExecuteVerb(int Index) override { Component()->SetTag(Index + 10); }
  std::string GetVerb(int Index) override { return Index == 0 ? "&First" : Index == 1 ? "&Second" : ""; }
  int GetVerbCount() override { return 2; }
};

class TGadgetEditor : public TTwoVerbEditor {
public:
  using TTwoVerbEditor::TTwoVerbEditor;
  ~TGadgetEditor() override = default;
  // Replaces the default action, which would run verb 0 and leave 10, so 99 proves that this
  // override was called.
  void Edit() override { Component()->SetTag(99); }
};

TEST(ComponentEditors, TheLatestMatchingRegistrationWinsAndEditRunsTheFirstVerb) {
  Root r;
  // With nothing registered for the class there is still an editor, not null; it has no verbs and
  // its Edit leaves the component alone.
  auto plain = GetComponentEditor(r.other, &r.designer);
  EXPECT_EQ(plain->GetVerbCount(), 0);
  plain->Edit();
  EXPECT_EQ(r.other->Tag(), 0);

  RegisterComponentEditor<TDesignWidget, TTwoVerbEditor>();
  RegisterComponentEditor<TDesignGadget, TGadgetEditor>();
  auto widget = GetComponentEditor(r.first, &r.designer);
  EXPECT_EQ(widget->GetVerb(1), "&Second");
  EXPECT_EQ(widget->GetVerb(2), "");
  widget->Edit();
  EXPECT_EQ(r.first->Tag(), 10);
  widget->ExecuteVerb(1);
  EXPECT_EQ(r.first->Tag(), 11);
  // The gadget matches both registrations, being a TDesignWidget too, and the later one supplies
  // the editor.
  GetComponentEditor(r.second, &r.designer)->Edit();
  EXPECT_EQ(r.second->Tag(), 99);
  EXPECT_EQ(GetComponentEditor(r.other, &r.designer)->GetVerbCount(), 0);
}

TEST(Palette, PagesHoldTheirClassesOnceAndFormFilesKnowThem) {
  RegisterComponents<TDesignWidget, TDesignGadget>("Design test");
  // Differs from the first page name only in case, so it must add neither a second page nor a
  // second entry for the gadget. "Design test two" merely begins with the same words and stays a
  // page of its own.
  RegisterComponents<TDesignGadget>("design TEST");
  RegisterComponents<TDesignOther>("Design test two");
  const std::vector<std::string> pages = PalettePages();
  EXPECT_EQ(std::count(pages.begin(), pages.end(), "Design test"), 1);
  EXPECT_EQ(std::count(pages.begin(), pages.end(), "Design test two"), 1);
  EXPECT_EQ(PaletteComponents("Design Test"), (std::vector<std::string>{"TDesignWidget", "TDesignGadget"}));
  EXPECT_TRUE(PaletteComponents("No such page").empty());
  // Nothing here registers the class by any other call: putting it on the palette is what lets
  // GetClass find it by name.
  const TComponentClass* gadget = GetClass("TDesignGadget");
  ASSERT_NE(gadget, nullptr);
  // Created without an owner, so the unique_ptr is what frees it.
  std::unique_ptr<TComponent> made(gadget->Create(nullptr));
  EXPECT_NE(dynamic_cast<TDesignGadget*>(made.get()), nullptr);
}

}  // namespace
