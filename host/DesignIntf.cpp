/*
 * Connects published properties to the text an object inspector can show and edit, and keeps the
 * registries of property editors, component editors and palette pages. GetPropertyEditors walks
 * the properties of the first selected component and asks GetPropertyEditor for an editor, which
 * comes from a matching registration or else from StandardEditor by property kind. An editor reads
 * from the first selected component and writes to the whole selection through the accessors in
 * TPropInfo, then reports the change once to the designer. The registries live for the whole
 * process, and the order of registration decides between candidates that match equally well.
 */
#include "host/DesignIntf.h"

#include <algorithm>

#include "host/Exceptions.h"
#include "host/SysUtils.h"

namespace host {

TDesigner::~TDesigner() = default;

// The count is raised before the handler runs, so a handler that looks at it already sees this
// change.
void TDesigner::Modified() {
  ++modifiedCount_;
  if (OnModified) OnModified(this);
}

// ---- TPropertyEditor

TPropertyEditor::TPropertyEditor(TDesigner* designer, std::vector<TPersistent*> components, const TPropInfo* prop)
    : designer_(designer), components_(std::move(components)), prop_(prop) {
  // Later code calls components_.front() and dereferences prop_ without checking, so both
  // conditions must hold from construction on.
  if (components_.empty() || !prop_) throw EPropertyError("A property editor needs a property and a component");
}

TPropertyEditor::~TPropertyEditor() = default;

TPersistent* TPropertyEditor::GetComponent(int Index) const {
  if (Index < 0 || Index >= PropCount()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  return components_[static_cast<size_t>(Index)];
}

TPropertyAttributes TPropertyEditor::GetAttributes() const { return {paMultiSelect, paRevertable}; }

// Gives empty text for a property without a getter, whereas GetVarValue raises for it; this lets
// an inspector list such a property without handling an exception.
std::string TPropertyEditor::GetValue() const {
  if (!prop_->GetValue) return {};
  return GetVarValue().AsString();
}

// The default refuses text input; an editor that accepts typing overrides this and converts the
// text before it stores the value.
void TPropertyEditor::SetValue(const std::string&) {
  throw EPropertyError("Property " + prop_->Name + " cannot be set from text");
}

void TPropertyEditor::GetValues(const TGetStrProc&) {}

// Steps to the next value in the list and wraps at the end: with False and True listed, a current
// True becomes False. A current text that is not in the list also leads to the first value. The
// order is the one GetValues delivers; paSortList plays no part here.
void TPropertyEditor::Edit() {
  if (!GetAttributes().Contains(paValueList)) return;
  std::vector<std::string> values;
  GetValues([&values](const std::string& s) { values.push_back(s); });
  if (values.empty()) return;
  const std::string current = GetValue();
  auto it = std::find_if(values.begin(), values.end(), [&](const std::string& v) { return SameText(v, current); });
  SetValue(it == values.end() || it + 1 == values.end() ? values.front() : *(it + 1));
}

// Compares the other components with the first one. A single component is trivially equal, as is a
// property that has no getter.
bool TPropertyEditor::AllEqual() const {
  if (!prop_->GetValue) return true;
  const Variant first = prop_->GetValue(*components_.front());
  return std::all_of(components_.begin() + 1, components_.end(),
                     [&](TPersistent* c) { return prop_->GetValue(*c) == first; });
}

void TPropertyEditor::Modified() {
  if (designer_) designer_->Modified();
}

Variant TPropertyEditor::GetVarValue() const {
  if (!prop_->GetValue) throw EPropertyError("Property " + prop_->Name + " has no value");
  return prop_->GetValue(*components_.front());
}

// The setter is checked before the loop, so a read-only property raises before a component is
// touched. Modified follows the loop, which makes one edit of five selected components count as
// one change.
void TPropertyEditor::SetVarValue(const Variant& Value) {
  if (!prop_->SetValue) throw EPropertyError("Property " + prop_->Name + " is read-only");
  for (TPersistent* c : components_) prop_->SetValue(*c, Value);
  Modified();
}

std::string TPropertyEditor::GetStrValue() const { return GetVarValue().AsString(); }
void TPropertyEditor::SetStrValue(const std::string& Value) { SetVarValue(Variant(Value)); }
int32_t TPropertyEditor::GetOrdValue() const { return GetVarValue().AsInteger(); }
void TPropertyEditor::SetOrdValue(int32_t Value) { SetVarValue(Variant(Value)); }
double TPropertyEditor::GetFloatValue() const { return GetVarValue().AsDouble(); }
void TPropertyEditor::SetFloatValue(double Value) { SetVarValue(Variant(Value)); }

// ---- the standard editors

TStringProperty::~TStringProperty() = default;
TPropertyAttributes TStringProperty::GetAttributes() const { return {paMultiSelect, paRevertable}; }
std::string TStringProperty::GetValue() const { return GetStrValue(); }
void TStringProperty::SetValue(const std::string& Value) { SetStrValue(Value); }

TIntegerProperty::~TIntegerProperty() = default;
std::string TIntegerProperty::GetValue() const { return IntToStr(GetOrdValue()); }
// The text is parsed before anything is stored, so text that is not an integer leaves the selected
// components as they were.
void TIntegerProperty::SetValue(const std::string& Value) {
  int32_t number = 0;
  if (!TryStrToInt(Value, number)) throw EPropertyError("Invalid property value: '" + Value + "' is not an integer");
  SetOrdValue(number);
}

TFloatProperty::~TFloatProperty() = default;
std::string TFloatProperty::GetValue() const { return FloatToStr(GetFloatValue()); }
void TFloatProperty::SetValue(const std::string& Value) {
  double number = 0;
  if (!TryStrToFloat(Value, number)) throw EPropertyError("Invalid property value: '" + Value + "' is not a number");
  SetFloatValue(number);
}

namespace {

// The position in the returned list is the ordinal, so the order matters: False must stay at 0 and
// True at 1.
std::vector<std::string> EnumNamesOf(const TPropInfo& prop) {
  if (prop.Kind == pkBoolean) return {"False", "True"};
  return prop.EnumNames;
}

}  // namespace

TEnumProperty::~TEnumProperty() = default;

TPropertyAttributes TEnumProperty::GetAttributes() const { return {paMultiSelect, paValueList, paSortList, paRevertable}; }

std::string TEnumProperty::GetValue() const {
  const std::vector<std::string> names = EnumNamesOf(PropInfo());
  // A boolean is read as such and mapped to 0 or 1, so that it can index the same kind of name
  // list as an enumeration.
  const int32_t ordinal = PropInfo().Kind == pkBoolean ? (GetVarValue().AsBoolean() ? 1 : 0) : GetOrdValue();
  // An ordinal outside the names is shown as a number: with three names, ordinal 5 gives "5".
  return ordinal >= 0 && ordinal < static_cast<int32_t>(names.size()) ? names[static_cast<size_t>(ordinal)]
                                                                       : IntToStr(ordinal);
}

// Takes names only, ignoring case. With the names Red, Green and Blue, "green" is found at
// position 1 and ordinal 1 is stored.
void TEnumProperty::SetValue(const std::string& Value) {
  const std::vector<std::string> names = EnumNamesOf(PropInfo());
  auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, Value); });
  if (it == names.end()) throw EPropertyError("Invalid property value: " + Value + " is not a value of " + GetName());
  const auto ordinal = static_cast<int32_t>(it - names.begin());
  // Booleans are written as a boolean Variant, matching the way GetValue reads them.
  if (PropInfo().Kind == pkBoolean) SetVarValue(Variant(ordinal == 1));
  else SetOrdValue(ordinal);
}

void TEnumProperty::GetValues(const TGetStrProc& Proc) {
  for (const std::string& name : EnumNamesOf(PropInfo())) Proc(name);
}

TComponentProperty::~TComponentProperty() = default;

TPropertyAttributes TComponentProperty::GetAttributes() const {
  return {paMultiSelect, paValueList, paSortList, paRevertable};
}

std::string TComponentProperty::GetValue() const {
  // Two different functions share a name here: the inner GetComponent is the editor's and picks
  // the first selected object, the outer one is the accessor in TPropInfo that reads the reference
  // held by that object.
  TComponent* c = PropInfo().GetComponent(*GetComponent(0));
  return c ? c->Name() : std::string();
}

// Blank text clears the reference. Other text must name the designer's root or a component found
// through it, and must pass AcceptsComponent when that is set; without a designer or root no name
// can be resolved. The target is settled before the first write, so a rejected name changes
// nothing.
void TComponentProperty::SetValue(const std::string& Value) {
  TComponent* target = nullptr;
  if (!Trim(Value).empty()) {
    TComponent* root = Designer() ? Designer()->Root() : nullptr;
    target = root ? (SameText(root->Name(), Value) ? root : root->FindComponent(Value)) : nullptr;
    if (!target || (PropInfo().AcceptsComponent && !PropInfo().AcceptsComponent(target)))
      throw EPropertyError("Invalid property value: no " + PropInfo().TypeName + " named " + Value);
  }
  for (int i = 0; i < PropCount(); ++i) PropInfo().SetComponent(*GetComponent(i), target);
  // The writes above bypass SetVarValue, so the designer has to be told here.
  Modified();
}

void TComponentProperty::GetValues(const TGetStrProc& Proc) {
  TComponent* root = Designer() ? Designer()->Root() : nullptr;
  if (!root) return;
  for (int i = 0; i < root->ComponentCount(); ++i) {
    TComponent* c = root->Components(i);
    // Unnamed components are left out because the name is the only way to refer to one, and empty
    // text already means no reference.
    if (!c->Name().empty() && (!PropInfo().AcceptsComponent || PropInfo().AcceptsComponent(c))) Proc(c->Name());
  }
}

TClassProperty::~TClassProperty() = default;

TPropertyAttributes TClassProperty::GetAttributes() const { return {paMultiSelect, paSubProperties, paReadOnly}; }

std::string TClassProperty::GetValue() const { return "(" + PropInfo().TypeName + ")"; }

// Returns the object of the first selected component only, even when several are selected; null
// when the property has no object accessor.
TPersistent* TClassProperty::GetObject() const {
  return PropInfo().GetObject ? PropInfo().GetObject(*GetComponent(0)) : nullptr;
}

namespace {

// Kinds without an editor of their own (sets, events) show their value and are
// not typed into.
class TReadOnlyProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  ~TReadOnlyProperty() override = default;
  TPropertyAttributes GetAttributes() const override { return {paMultiSelect, paReadOnly}; }
};

// One registered editor with its conditions. An empty IsComponent accepts all components and an
// empty PropertyName all names, but PropertyType must always match.
struct PropertyRegistration {
  std::string PropertyType;
  std::function<bool(const TPersistent&)> IsComponent;
  std::string PropertyName;
  TPropertyEditorFactory Factory;
};

// A local static is built on first use, so registering from another source file's static
// initializer works whatever the initialization order. The other two registries do the same.
std::vector<PropertyRegistration>& PropertyRegistrations() {
  static std::vector<PropertyRegistration> registrations;
  return registrations;
}

struct ComponentRegistration {
  std::type_index ComponentClass;
  std::function<bool(const TComponent&)> IsComponent;
  TComponentEditorFactory Factory;
};

std::vector<ComponentRegistration>& ComponentRegistrations() {
  static std::vector<ComponentRegistration> registrations;
  return registrations;
}

struct PalettePage {
  std::string Name;
  std::vector<std::string> Classes;
};

std::vector<PalettePage>& Palette() {
  static std::vector<PalettePage> pages;
  return pages;
}

std::unique_ptr<TPropertyEditor> StandardEditor(TDesigner* designer, std::vector<TPersistent*> components,
                                                const TPropInfo* prop) {
  switch (prop->Kind) {
    case pkString: return std::make_unique<TStringProperty>(designer, std::move(components), prop);
    case pkInteger: return std::make_unique<TIntegerProperty>(designer, std::move(components), prop);
    case pkFloat: return std::make_unique<TFloatProperty>(designer, std::move(components), prop);
    case pkBoolean:
    case pkEnumeration: return std::make_unique<TEnumProperty>(designer, std::move(components), prop);
    case pkComponent: return std::make_unique<TComponentProperty>(designer, std::move(components), prop);
    case pkPersistent: return std::make_unique<TClassProperty>(designer, std::move(components), prop);
    // Listed without a default label so that a compiler can warn when a new kind is added but not
    // handled.
    case pkSet:
    case pkEvent: break;
  }
  return std::make_unique<TReadOnlyProperty>(designer, std::move(components), prop);
}

}  // namespace

void RegisterPropertyEditor(const std::string& PropertyType, std::function<bool(const TPersistent&)> IsComponent,
                            const std::string& PropertyName, TPropertyEditorFactory Factory) {
  PropertyRegistrations().push_back({PropertyType, std::move(IsComponent), PropertyName, std::move(Factory)});
}

std::unique_ptr<TPropertyEditor> GetPropertyEditor(TDesigner* Designer, const std::vector<TPersistent*>& Components,
                                                   std::string_view PropertyName) {
  if (Components.empty()) return nullptr;
  const TPropInfo* prop = GetPropInfo(*Components.front(), PropertyName);
  if (!prop) return nullptr;
  // Descriptors are compared by address: two classes that each declare a property of the same name
  // and type do not share it, while classes inheriting one declaration can.
  for (TPersistent* c : Components)
    if (GetPropInfo(*c, PropertyName) != prop)
      throw EPropertyError("The selected components do not share property " + prop->Name);

  const PropertyRegistration* best = nullptr;
  int bestRank = -1;
  for (const PropertyRegistration& r : PropertyRegistrations()) {
    if (!SameText(r.PropertyType, prop->TypeName)) continue;
    if (!r.PropertyName.empty() && !SameText(r.PropertyName, prop->Name)) continue;
    if (r.IsComponent && !std::all_of(Components.begin(), Components.end(),
                                      [&](TPersistent* c) { return r.IsComponent(*c); }))
      continue;
    // A property name outweighs a component condition: type alone ranks 0, with a component
    // condition 1, with a name 2, with both 3.
    const int rank = (r.PropertyName.empty() ? 0 : 2) + (r.IsComponent ? 1 : 0);
    // Equal ranks go to the later registration, so registering again overrides an earlier editor.
    // Starting from -1 lets a rank of 0 win.
    if (rank >= bestRank) {
      best = &r;
      bestRank = rank;
    }
  }
  if (best) return best->Factory(Designer, Components, prop);
  return StandardEditor(Designer, Components, prop);
}

std::vector<std::unique_ptr<TPropertyEditor>> GetPropertyEditors(TDesigner* Designer,
                                                                 const std::vector<TPersistent*>& Components) {
  std::vector<std::unique_ptr<TPropertyEditor>> editors;
  if (Components.empty()) return editors;
  for (const TPropInfo* prop : GetPropInfos(*Components.front())) {
    // Filtering here keeps GetPropertyEditor from raising for a property that only part of the
    // selection has.
    const bool shared = std::all_of(Components.begin(), Components.end(),
                                    [&](TPersistent* c) { return GetPropInfo(*c, prop->Name) == prop; });
    if (!shared) continue;
    std::unique_ptr<TPropertyEditor> editor = GetPropertyEditor(Designer, Components, prop->Name);
    // With several components selected, an editor lacking paMultiSelect drops its property from
    // the result. The editor is dereferenced here, so a registered factory must return an object.
    if (Components.size() > 1 && !editor->GetAttributes().Contains(paMultiSelect)) continue;
    editors.push_back(std::move(editor));
  }
  return editors;
}

// ---- component editors

TComponentEditor::~TComponentEditor() = default;

// Runs the first verb as the default action. The base class reports no verbs, so nothing happens
// until a descendant overrides GetVerbCount and ExecuteVerb.
void TComponentEditor::Edit() {
  if (GetVerbCount() > 0) ExecuteVerb(0);
}

void TComponentEditor::ExecuteVerb(int) {}

std::string TComponentEditor::GetVerb(int) { return {}; }

int TComponentEditor::GetVerbCount() { return 0; }

void RegisterComponentEditor(std::type_index ComponentClass, std::function<bool(const TComponent&)> IsComponent,
                             TComponentEditorFactory Factory) {
  auto& registrations = ComponentRegistrations();
  // A class has at most one registration; removing the old one and appending the new also moves it
  // to the end, where GetComponentEditor looks first.
  std::erase_if(registrations, [&](const ComponentRegistration& r) { return r.ComponentClass == ComponentClass; });
  registrations.push_back({ComponentClass, std::move(IsComponent), std::move(Factory)});
}

// Searches from the newest registration back and takes the first match, so a broad condition
// registered after a narrower one hides it. IsComponent is called unchecked and must be set,
// unlike in property registrations. Without a match the plain TComponentEditor is returned.
std::unique_ptr<TComponentEditor> GetComponentEditor(TComponent* Component, TDesigner* Designer) {
  const auto& registrations = ComponentRegistrations();
  for (auto it = registrations.rbegin(); it != registrations.rend(); ++it)
    if (it->IsComponent(*Component)) return it->Factory(Component, Designer);
  return std::make_unique<TComponentEditor>(Component, Designer);
}

// ---- palette

void RegisterComponents(const std::string& Page, const std::vector<TComponentClass>& Classes) {
  auto& pages = Palette();
  auto page = std::find_if(pages.begin(), pages.end(), [&](const PalettePage& p) { return SameText(p.Name, Page); });
  // insert returns an iterator to the new page, which replaces the end iterator. An existing page
  // keeps the spelling it was first registered with, as the lookup ignores case.
  if (page == pages.end()) page = pages.insert(pages.end(), PalettePage{Page, {}});
  for (const TComponentClass& c : Classes) {
    RegisterClass(c.Name, c.Type, c.Create);
    // Registering a class again on the same page adds no second entry, though RegisterClass is
    // still called. Class names are compared exactly, unlike page names.
    if (std::none_of(page->Classes.begin(), page->Classes.end(), [&](const std::string& n) { return n == c.Name; }))
      page->Classes.push_back(c.Name);
  }
}

std::vector<std::string> PalettePages() {
  std::vector<std::string> names;
  for (const PalettePage& p : Palette()) names.push_back(p.Name);
  return names;
}

// Returns a copy in registration order; an unknown page gives an empty list.
std::vector<std::string> PaletteComponents(std::string_view Page) {
  for (const PalettePage& p : Palette())
    if (SameText(p.Name, Page)) return p.Classes;
  return {};
}

}  // namespace host
