#pragma once
// The designer's side of the host: component registration per palette page,
// property editors (how a designer shows and changes one published property of the
// selected components) and component editors (the verbs of a component's menu and
// what a double click does), with the lookup of the editor registered for a class
// and property.
//
// A designer of any kind (a terminal one, a graphical one, a test) hosts them the
// same way: it keeps a TDesigner for the root it edits, asks GetPropertyEditors or
// GetPropertyEditor for the editors of the selection, shows GetValue, offers
// GetValues when the attributes hold paValueList, calls SetValue with what the user
// typed or picked, and Edit when the user asks for the dialog (paDialog); it asks
// GetComponentEditor for a component's verbs and calls Edit on a double click.
// Editors tell the designer of every change through Modified.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "host/Classes.h"
#include "host/HostExport.h"
#include "host/Properties.h"

namespace host {

// What a designer does for the root it edits.
class QDB_API TDesigner : public TObject {
public:
  explicit TDesigner(TComponent* root) : root_(root) {}
  ~TDesigner() override;
  // The form or data module being designed; component properties offer its
  // components.
  TComponent* Root() const noexcept { return root_; }
  // An editor changed a component; the default counts the changes and fires
  // OnModified.
  virtual void Modified();
  int ModifiedCount() const noexcept { return modifiedCount_; }
  TNotifyEvent OnModified;

private:
  TComponent* root_;
  int modifiedCount_ = 0;
};

enum TPropertyAttribute : uint8_t {
  paValueList,      // GetValues offers the values
  paSubProperties,  // the value has properties of its own (an object)
  paDialog,         // Edit shows a dialog
  paMultiSelect,    // shown when several components are selected
  paAutoUpdate,     // SetValue on every change, not only when the user is done
  paSortList,       // the designer sorts GetValues' values
  paReadOnly,       // the value cannot be typed
  paRevertable,     // the value can be reverted to the inherited one
};
using TPropertyAttributes = TSet<TPropertyAttribute>;

using TGetStrProc = std::function<void(const std::string& S)>;

// The editor of one property of the selected components (all of one class or
// sharing the property). Values are read from the first component and written to
// all of them.
class QDB_API TPropertyEditor : public TObject {
public:
  TPropertyEditor(TDesigner* designer, std::vector<TPersistent*> components, const TPropInfo* prop);
  ~TPropertyEditor() override;

  TDesigner* Designer() const noexcept { return designer_; }
  int PropCount() const noexcept { return static_cast<int>(components_.size()); }
  TPersistent* GetComponent(int Index) const;
  const TPropInfo& PropInfo() const noexcept { return *prop_; }
  std::string GetName() const { return prop_->Name; }

  // Default: paMultiSelect, paRevertable.
  virtual TPropertyAttributes GetAttributes() const;
  // The value as text; the base shows the property's value as a Variant text.
  virtual std::string GetValue() const;
  // Takes a typed value; the base refuses with EPropertyError "Property <name>
  // cannot be set from text".
  virtual void SetValue(const std::string& Value);
  // Passes each value a value list offers to Proc; none in the base.
  virtual void GetValues(const TGetStrProc& Proc);
  // The dialog of a paDialog editor. The base steps a value list on to its next
  // value (after the last: the first).
  virtual void Edit();
  // True when every selected component holds the same value.
  bool AllEqual() const;

  // Tells the designer that the components changed.
  void Modified();

protected:
  std::string GetStrValue() const;
  void SetStrValue(const std::string& Value);
  int32_t GetOrdValue() const;
  void SetOrdValue(int32_t Value);
  double GetFloatValue() const;
  void SetFloatValue(double Value);
  Variant GetVarValue() const;
  // Writes Value to every selected component, then Modified.
  void SetVarValue(const Variant& Value);

private:
  TDesigner* designer_;
  std::vector<TPersistent*> components_;
  const TPropInfo* prop_;
};

class QDB_API TStringProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  ~TStringProperty() override;
  TPropertyAttributes GetAttributes() const override;
  std::string GetValue() const override;
  void SetValue(const std::string& Value) override;
};

// Integers; the text must be a whole number ("Invalid property value" otherwise).
class QDB_API TIntegerProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  ~TIntegerProperty() override;
  std::string GetValue() const override;
  void SetValue(const std::string& Value) override;
};

class QDB_API TFloatProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  ~TFloatProperty() override;
  std::string GetValue() const override;
  void SetValue(const std::string& Value) override;
};

// Enumerations and Booleans ("False", "True"): a value list of the names.
class QDB_API TEnumProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  ~TEnumProperty() override;
  TPropertyAttributes GetAttributes() const override;
  std::string GetValue() const override;
  void SetValue(const std::string& Value) override;
  void GetValues(const TGetStrProc& Proc) override;
};

// A reference to a component: a value list of the root's components the property
// accepts; an empty text clears it.
class QDB_API TComponentProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  ~TComponentProperty() override;
  TPropertyAttributes GetAttributes() const override;
  std::string GetValue() const override;
  void SetValue(const std::string& Value) override;
  void GetValues(const TGetStrProc& Proc) override;
};

// An owned object: shown as "(TClassName)", edited through its own properties.
class QDB_API TClassProperty : public TPropertyEditor {
public:
  using TPropertyEditor::TPropertyEditor;
  ~TClassProperty() override;
  TPropertyAttributes GetAttributes() const override;
  std::string GetValue() const override;
  // The object of the first selected component.
  TPersistent* GetObject() const;
};

using TPropertyEditorFactory = std::function<std::unique_ptr<TPropertyEditor>(
    TDesigner* Designer, std::vector<TPersistent*> Components, const TPropInfo* Prop)>;

// Registers Factory for properties whose TypeName is PropertyType, of components
// for which IsComponent holds (empty: any), named PropertyName (empty: any name;
// compared without regard to case). Of the registrations that match a property the
// one naming the property wins over one that does not, then one naming a component
// class over one that does not, then the later over the earlier.
QDB_API void RegisterPropertyEditor(const std::string& PropertyType, std::function<bool(const TPersistent&)> IsComponent,
                                    const std::string& PropertyName, TPropertyEditorFactory Factory);
template <class TEditor, class TComponentClass = void>
void RegisterPropertyEditor(const std::string& PropertyType, const std::string& PropertyName) {
  std::function<bool(const TPersistent&)> isComponent;
  if constexpr (!std::is_void_v<TComponentClass>)
    isComponent = [](const TPersistent& p) { return dynamic_cast<const TComponentClass*>(&p) != nullptr; };
  RegisterPropertyEditor(PropertyType, std::move(isComponent), PropertyName,
                         [](TDesigner* d, std::vector<TPersistent*> c, const TPropInfo* p) -> std::unique_ptr<TPropertyEditor> {
                           return std::make_unique<TEditor>(d, std::move(c), p);
                         });
}

// The editor of property PropertyName of Components (all must have it): the one
// registered, else the standard one of its kind. nullptr when the first component
// has no such published property.
QDB_API std::unique_ptr<TPropertyEditor> GetPropertyEditor(TDesigner* Designer, const std::vector<TPersistent*>& Components,
                                                           std::string_view PropertyName);
// The editors of every published property the components share, in the order of
// the first component's properties; with more than one component only editors
// with paMultiSelect.
QDB_API std::vector<std::unique_ptr<TPropertyEditor>> GetPropertyEditors(TDesigner* Designer,
                                                                         const std::vector<TPersistent*>& Components);

// The commands of a component in the designer. The base has no verbs; its Edit
// runs the first verb when there is one.
class QDB_API TComponentEditor : public TObject {
public:
  TComponentEditor(TComponent* component, TDesigner* designer) : component_(component), designer_(designer) {}
  ~TComponentEditor() override;
  TComponent* Component() const noexcept { return component_; }
  TDesigner* Designer() const noexcept { return designer_; }

  // What a double click on the component does.
  virtual void Edit();
  virtual void ExecuteVerb(int Index);
  // The menu text of verb Index, '&' marking its accelerator.
  virtual std::string GetVerb(int Index);
  virtual int GetVerbCount();

private:
  TComponent* component_;
  TDesigner* designer_;
};

using TComponentEditorFactory = std::function<std::unique_ptr<TComponentEditor>(TComponent*, TDesigner*)>;

// Registers Factory for components of a class and its descendants; IsComponent
// tells the class. Of the registrations that match a component the latest wins, so
// a package registers the editor of a base class before those of its descendants.
// Registering a class again replaces its editor.
QDB_API void RegisterComponentEditor(std::type_index ComponentClass, std::function<bool(const TComponent&)> IsComponent,
                                     TComponentEditorFactory Factory);
template <class TComponentClass, class TEditor>
void RegisterComponentEditor() {
  RegisterComponentEditor(
      typeid(TComponentClass), [](const TComponent& c) { return dynamic_cast<const TComponentClass*>(&c) != nullptr; },
      [](TComponent* c, TDesigner* d) -> std::unique_ptr<TComponentEditor> { return std::make_unique<TEditor>(c, d); });
}
// The editor of the latest registration matching Component; the base editor when
// none matches.
QDB_API std::unique_ptr<TComponentEditor> GetComponentEditor(TComponent* Component, TDesigner* Designer);

// The component palette: pages in the order they were first named, classes on a
// page in the order registered. Registering a class also makes it known to
// form-file reading (RegisterClass).
QDB_API void RegisterComponents(const std::string& Page, const std::vector<TComponentClass>& Classes);
template <class... C>
void RegisterComponents(const std::string& Page) {
  RegisterComponents(Page, {TComponentClass{TypeClassName(typeid(C)), std::type_index(typeid(C)),
                                            [](TComponent* owner) -> TComponent* { return new C(owner); }}...});
}
QDB_API std::vector<std::string> PalettePages();
// Class names on Page (case-insensitive); empty for an unknown page.
QDB_API std::vector<std::string> PaletteComponents(std::string_view Page);

}  // namespace host
