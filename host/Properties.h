#pragma once
// Published-property metadata: for each class a list of properties with name,
// kind, accessors and stored default, inherited from the base class's list, so
// that form files can write and read components and a designer can list them.
//
// Registration, once per class (usually in a static initialiser of its source file):
//
//   static const bool published = [] {
//     host::TPublisher<TMySession, host::TComponent>()
//         .Boolean("Connected", &TMySession::Connected, &TMySession::SetConnected, false)
//         .String("LibraryFile", &TMySession::LibraryFile, &TMySession::SetLibraryFile, "libdblib7.so")
//         .Enum<TLevel>("Level", &TMySession::Level, &TMySession::SetLevel, {"lvLow", "lvHigh"}, lvLow)
//         .Component<TMySession>("Master", &TMySession::Master, &TMySession::SetMaster)
//         .Persistent("Params", &TMySession::Params)
//         .Event("OnError", &TMySession::OnError)
//         .Event("OnServerWait", &TMySession::OnServerWait, "TServerWaitEvent");
//     return true;
//   }();
//
// Getters and setters are anything std::invoke can call with the object (member
// functions included). A derived class that registers a property of its base's
// name replaces it (to change its default, say) in the base's position.
//
// Values travel as Variants: integers, enumerations (their ordinal) and sets
// (their bit mask, so at most 32 elements) as Integer, Booleans as Boolean,
// floats as Double, strings as String.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "host/Classes.h"
#include "host/Exceptions.h"
#include "host/HostExport.h"
#include "host/Variant.h"

namespace host {

enum TPropKind : uint8_t {
  pkInteger,
  pkBoolean,
  pkString,
  pkEnumeration,
  pkSet,
  pkFloat,
  pkComponent,   // a reference to a component (written by name)
  pkPersistent,  // an owned sub-object whose own properties are written with a "Name." prefix
  pkEvent,       // an event handler; listed for designers, never written to form files
};

struct QDB_API TPropInfo {
  std::string Name;
  TPropKind Kind = pkInteger;
  // The type's name as a designer shows it: "Integer", "Boolean", "string",
  // "Double", the enumeration or class name.
  std::string TypeName;
  // Enumeration values, or the element names of a set, in ordinal order.
  std::vector<std::string> EnumNames;
  // Scalar kinds. For events GetValue tells whether a handler is assigned
  // (Boolean), and SetValue with Null or Empty unassigns it; any other value
  // raises EPropertyError, as a handler cannot be named.
  std::function<Variant(TPersistent&)> GetValue;
  std::function<void(TPersistent&, const Variant&)> SetValue;  // empty: read-only
  // pkComponent.
  std::function<TComponent*(TPersistent&)> GetComponent;
  std::function<void(TPersistent&, TComponent*)> SetComponent;
  std::function<bool(const TComponent*)> AcceptsComponent;
  // pkPersistent.
  std::function<TPersistent*(TPersistent&)> GetObject;
  // A value equal to Default is not written. Strings default to "" and floats
  // to 0 unless given; other kinds without one are always written.
  std::optional<Variant> Default;
  // When set and false for an object, the property is not written.
  std::function<bool(TPersistent&)> Stored;

  bool ReadOnly() const noexcept;
  // The enumeration name of an ordinal, "" when out of range.
  std::string EnumName(int32_t Ordinal) const;
  // The ordinal of a name (case-insensitive); -1 when unknown.
  int32_t EnumValue(std::string_view name) const;
  // True when Instance holds the stored default (so the property is not written).
  bool IsDefault(TPersistent& Instance) const;
};

// Registers Props as the published properties of Type, whose base is Parent
// (nullopt for a root class); IsInstance tells whether an object is of Type.
// Called by TPublisher; adding to a class already registered appends.
QDB_API void AddPublishedProperty(std::type_index Type, std::type_index Parent, const std::string& ClassName,
                                  std::function<bool(const TPersistent&)> IsInstance, TPropInfo Prop);

// The published properties of Instance's class, base classes' first. For a
// class without its own registration, those of its nearest registered base.
QDB_API std::vector<const TPropInfo*> GetPropInfos(const TPersistent& Instance);
// By name, case-insensitive; nullptr when there is none.
QDB_API const TPropInfo* GetPropInfo(const TPersistent& Instance, std::string_view Name);
// Value access by name. Unknown or read-only properties raise EPropertyError
// "Property <name> does not exist" / "Property <name> is read-only"; a component
// property gives the component's name.
QDB_API Variant GetPropValue(TPersistent& Instance, std::string_view Name);
QDB_API void SetPropValue(TPersistent& Instance, std::string_view Name, const Variant& Value);

QDB_HOST_EXCEPTION(EPropertyError, Exception);

template <typename C, typename Base>
class TPublisher {
  static_assert(std::is_base_of_v<TPersistent, C> && std::is_base_of_v<Base, C>);

public:
  TPublisher& Integer(std::string Name, auto Get, auto Setter, std::optional<int32_t> Default = std::nullopt) {
    TPropInfo p = Scalar<int32_t>(std::move(Name), pkInteger, "Integer", Get, Setter);
    if (Default) p.Default = Variant(*Default);
    return Add(std::move(p));
  }
  TPublisher& Boolean(std::string Name, auto Get, auto Setter, std::optional<bool> Default = std::nullopt) {
    TPropInfo p = Scalar<bool>(std::move(Name), pkBoolean, "Boolean", Get, Setter);
    if (Default) p.Default = Variant(*Default);
    return Add(std::move(p));
  }
  TPublisher& String(std::string Name, auto Get, auto Setter, std::string Default = {}) {
    TPropInfo p = Scalar<std::string>(std::move(Name), pkString, "string", Get, Setter);
    p.Default = Variant(std::move(Default));
    return Add(std::move(p));
  }
  TPublisher& Float(std::string Name, auto Get, auto Setter, double Default = 0) {
    TPropInfo p = Scalar<double>(std::move(Name), pkFloat, "Double", Get, Setter);
    p.Default = Variant(Default);
    return Add(std::move(p));
  }
  template <typename E>
  TPublisher& Enum(std::string Name, auto Get, auto Setter, std::vector<std::string> Names,
                   std::optional<E> Default = std::nullopt) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = pkEnumeration;
    p.TypeName = TypeClassName(typeid(E));
    p.EnumNames = std::move(Names);
    p.GetValue = [Get](TPersistent& o) {
      return Variant(static_cast<int32_t>(std::invoke(Get, static_cast<C&>(o))));
    };
    if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>)
      p.SetValue = [Setter](TPersistent& o, const Variant& v) {
        std::invoke(Setter, static_cast<C&>(o), static_cast<E>(v.AsInteger()));
      };
    if (Default) p.Default = Variant(static_cast<int32_t>(*Default));
    return Add(std::move(p));
  }
  template <typename E>
  TPublisher& Set(std::string Name, auto Get, auto Setter, std::vector<std::string> Names,
                  std::optional<TSet<E>> Default = std::nullopt) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = pkSet;
    p.TypeName = "set of " + TypeClassName(typeid(E));
    p.EnumNames = std::move(Names);
    p.GetValue = [Get](TPersistent& o) {
      TSet<E> s = std::invoke(Get, static_cast<C&>(o));
      return Variant(static_cast<int32_t>(static_cast<uint32_t>(s.Bits())));
    };
    if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>)
      p.SetValue = [Setter](TPersistent& o, const Variant& v) {
        std::invoke(Setter, static_cast<C&>(o), TSet<E>::FromBits(static_cast<uint32_t>(v.AsInteger())));
      };
    if (Default) p.Default = Variant(static_cast<int32_t>(static_cast<uint32_t>(Default->Bits())));
    return Add(std::move(p));
  }
  // A reference to a component of class T (or a descendant).
  template <typename T>
  TPublisher& Component(std::string Name, auto Get, auto Setter) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = pkComponent;
    p.TypeName = TypeClassName(typeid(T));
    p.GetComponent = [Get](TPersistent& o) -> TComponent* { return std::invoke(Get, static_cast<C&>(o)); };
    p.SetComponent = [Setter](TPersistent& o, TComponent* c) {
      std::invoke(Setter, static_cast<C&>(o), static_cast<T*>(c));
    };
    p.AcceptsComponent = [](const TComponent* c) { return c == nullptr || dynamic_cast<const T*>(c) != nullptr; };
    return Add(std::move(p));
  }
  // An owned sub-object, reached through Get (never null for a live object).
  TPublisher& Persistent(std::string Name, auto Get) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = pkPersistent;
    p.GetObject = [Get](TPersistent& o) -> TPersistent* { return std::invoke(Get, static_cast<C&>(o)); };
    using R = std::remove_pointer_t<std::decay_t<decltype(std::invoke(Get, std::declval<C&>()))>>;
    p.TypeName = TypeClassName(typeid(R));
    return Add(std::move(p));
  }
  // An event held in a std::function data member of C or of a base. TypeName is
  // what a designer shows ("TDataSetErrorEvent"): an alias of std::function has
  // no name of its own to find.
  template <typename Owner, typename Signature>
    requires std::is_base_of_v<Owner, C>
  TPublisher& Event(std::string Name, std::function<Signature> Owner::*Member, std::string TypeName) {
    TPropInfo p;
    p.Name = std::move(Name);
    p.Kind = pkEvent;
    p.TypeName = std::move(TypeName);
    p.GetValue = [Member](TPersistent& o) { return Variant(static_cast<bool>(static_cast<C&>(o).*Member)); };
    p.SetValue = [Member, name = p.Name](TPersistent& o, const Variant& v) {
      if (!v.IsNull() && !v.IsEmpty())
        throw EPropertyError("Property " + name + " is an event; only Null or Unassigned clears it");
      (static_cast<C&>(o).*Member) = nullptr;
    };
    return Add(std::move(p));
  }
  // A notify event.
  TPublisher& Event(std::string Name, TNotifyEvent C::*Member) {
    return Event(std::move(Name), Member, "TNotifyEvent");
  }
  // The last property added is written only when Pred says so.
  TPublisher& StoredIf(std::function<bool(C&)> Pred) {
    if (last_) {
      AddPublishedProperty(typeid(C), typeid(Base), TypeClassName(typeid(C)), IsInstance,
                           WithStored(std::move(*last_), std::move(Pred)));
      last_.reset();
    }
    return *this;
  }

  ~TPublisher() { Flush(); }

  TPublisher() = default;
  TPublisher(const TPublisher&) = delete;
  TPublisher& operator=(const TPublisher&) = delete;

private:
  static bool IsInstance(const TPersistent& o) { return dynamic_cast<const C*>(&o) != nullptr; }

  static TPropInfo WithStored(TPropInfo p, std::function<bool(C&)> pred) {
    p.Stored = [pred = std::move(pred)](TPersistent& o) { return pred(static_cast<C&>(o)); };
    return p;
  }

  template <typename T>
  static TPropInfo Scalar(std::string name, TPropKind kind, const char* typeName, auto Get, auto Setter) {
    TPropInfo p;
    p.Name = std::move(name);
    p.Kind = kind;
    p.TypeName = typeName;
    p.GetValue = [Get](TPersistent& o) { return Variant(static_cast<T>(std::invoke(Get, static_cast<C&>(o)))); };
    if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>)
      p.SetValue = [Setter](TPersistent& o, const Variant& v) {
        if constexpr (std::is_same_v<T, int32_t>) std::invoke(Setter, static_cast<C&>(o), v.AsInteger());
        else if constexpr (std::is_same_v<T, bool>) std::invoke(Setter, static_cast<C&>(o), v.AsBoolean());
        else if constexpr (std::is_same_v<T, double>) std::invoke(Setter, static_cast<C&>(o), v.AsDouble());
        else std::invoke(Setter, static_cast<C&>(o), v.AsString());
      };
    return p;
  }

  // Holds the latest property back so that StoredIf can still amend it.
  TPublisher& Add(TPropInfo p) {
    Flush();
    last_ = std::move(p);
    return *this;
  }
  void Flush() {
    if (last_) {
      AddPublishedProperty(typeid(C), typeid(Base), TypeClassName(typeid(C)), IsInstance, std::move(*last_));
      last_.reset();
    }
  }

  std::optional<TPropInfo> last_;
};

}  // namespace host
