#pragma once
// The object layer of the host: TObject, TPersistent, TComponent with ownership,
// names, component state and notifications, TList, TStrings/TStringList, notify
// events and the registry of component classes that form-file reading uses.
//
// Ownership follows the host: an owner frees the components it owns when it is
// destroyed; a component removes itself from its owner when destroyed.
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "host/HostExport.h"

namespace host {

class TObject;
class TPersistent;
class TComponent;
class TFiler;
class TStream;

// A notify event: the sender is the object that fires it. Unassigned events are
// skipped by the code that fires them.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// The host's small sets over an enumeration of at most 64 values.
template <typename E>
class TSet {
public:
  constexpr TSet() noexcept = default;
  constexpr TSet(std::initializer_list<E> items) noexcept {
    for (E e : items) Include(e);
  }
  constexpr bool Contains(E e) const noexcept { return (bits_ & Bit(e)) != 0; }
  constexpr TSet& Include(E e) noexcept { bits_ |= Bit(e); return *this; }
  constexpr TSet& Exclude(E e) noexcept { bits_ &= ~Bit(e); return *this; }
  constexpr bool Empty() const noexcept { return bits_ == 0; }
  constexpr uint64_t Bits() const noexcept { return bits_; }
  static constexpr TSet FromBits(uint64_t bits) noexcept { TSet s; s.bits_ = bits; return s; }
  constexpr TSet operator+(TSet o) const noexcept { return FromBits(bits_ | o.bits_); }
  constexpr TSet operator-(TSet o) const noexcept { return FromBits(bits_ & ~o.bits_); }
  constexpr TSet operator*(TSet o) const noexcept { return FromBits(bits_ & o.bits_); }
  constexpr bool operator==(const TSet&) const noexcept = default;

private:
  static constexpr uint64_t Bit(E e) noexcept { return uint64_t{1} << static_cast<unsigned>(e); }
  uint64_t bits_ = 0;
};

// The unqualified C++ name of a type: "TComponent" for host::TComponent.
QDB_API std::string TypeClassName(const std::type_info& type);

class QDB_API TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject();
  // The dynamic class name without namespaces ("TStringList").
  std::string ClassName() const;
  bool ClassNameIs(std::string_view name) const;
};

// Objects that can copy themselves from others (Assign) and store extra data in
// form files (DefineProperties).
class QDB_API TPersistent : public TObject {
public:
  // Copies Source into this object. The default hands the work to
  // Source->AssignTo(this); a null Source, or a pair nobody handles, raises
  // EConvertError "Cannot assign a <source class> to a <dest class>".
  virtual void Assign(TPersistent* Source);
  // The object that owns this one for naming purposes (GetNamePath); none by default.
  virtual TPersistent* GetOwner() const;
  virtual std::string GetNamePath() const;
  // Declares data that is not a published property (see TFiler). Nothing by default.
  virtual void DefineProperties(TFiler& Filer);

protected:
  virtual void AssignTo(TPersistent* Dest);
  [[noreturn]] void AssignError(const TPersistent* Source) const;
};

enum TComponentStateItem : uint8_t {
  csLoading,           // between the start of reading and Loaded
  csReading,           // its properties are being read from a form file
  csWriting,           // it is being written to a form file
  csDestroying,        // its destructor has begun
  csDesigning,         // it lives in a designer
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,  // some component asked for free notifications
};
using TComponentState = TSet<TComponentStateItem>;

enum TOperation : uint8_t { opInsert, opRemove };

class TReader;
class TWriter;

using TGetChildProc = std::function<void(TComponent* Child)>;

class QDB_API TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner);
  // Sets csDestroying, notifies free-notification subscribers (opRemove), frees
  // the owned components and leaves the owner (whose components are told opRemove).
  // By then the derived parts of this object are gone: a receiver of opRemove
  // compares the pointer and never calls into the component.
  ~TComponent() override;

  TComponent* Owner() const noexcept { return owner_; }
  const std::string& Name() const noexcept { return name_; }
  // Renames the component. An empty name is allowed; any other must be an
  // identifier (letter or '_' first, then letters, digits, '_'), else
  // EComponentError "'<name>' is not a valid component name". A name used by
  // another component of the same owner (compared case-insensitively) raises
  // EComponentError "A component named <name> already exists".
  void SetName(const std::string& NewName);
  intptr_t Tag() const noexcept { return tag_; }
  void SetTag(intptr_t value) noexcept { tag_ = value; }

  int ComponentCount() const noexcept { return static_cast<int>(components_.size()); }
  // Raises EListError "List index out of bounds (%d)" for a bad index.
  TComponent* Components(int Index) const;
  // The position in the owner's list; -1 without an owner.
  int ComponentIndex() const;
  // Owned component by name (case-insensitive); nullptr when none or Name is empty.
  TComponent* FindComponent(std::string_view Name) const;
  // Takes AComponent over from its current owner; its name must be unique here.
  void InsertComponent(TComponent* AComponent);
  // Gives AComponent up (it then has no owner); nothing when it is not owned here.
  void RemoveComponent(TComponent* AComponent);
  void DestroyComponents();
  // Marks this component and the ones it owns as being destroyed.
  void Destroying();

  TComponentState ComponentState() const noexcept { return state_; }
  // Includes or excludes csDesigning here and, with SetChildren, in every owned component.
  void SetDesigning(bool Value, bool SetChildren = true);

  // AComponent gets Notification(this, opRemove) when this component is
  // destroyed, and this one when AComponent is (used across owners; components of
  // one owner hear of each other through the owner).
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  // The components written nested inside this one in a form file: by default
  // every owned component that has a name. Root is the component being written.
  virtual void GetChildren(const TGetChildProc& Proc, TComponent* Root);

  TPersistent* GetOwner() const override;
  std::string GetNamePath() const override;

protected:
  // Called once reading from a form file has finished for the whole tree; the
  // default clears csLoading. Overrides call the base.
  virtual void Loaded();
  // A component was inserted into or is being removed from this component's
  // owner tree, or a free-notification subscriber is being destroyed. The
  // default forgets a removed free-notification link and passes the call on to
  // every owned component.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Called by SetName before the change; the default checks the name.
  virtual void ValidateRename(TComponent* AComponent, const std::string& CurName,
                              const std::string& NewName);
  void IncludeState(TComponentStateItem item) noexcept { state_.Include(item); }
  void ExcludeState(TComponentStateItem item) noexcept { state_.Exclude(item); }

private:
  friend class TReader;
  friend class TWriter;
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void RemoveNotification(TComponent* AComponent);

  TComponent* owner_ = nullptr;
  std::string name_;
  intptr_t tag_ = 0;
  TComponentState state_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
};

// A list of untyped pointers, as the host's TList.
class QDB_API TList : public TObject {
public:
  TList() = default;
  ~TList() override;
  int Add(void* Item);
  void Insert(int Index, void* Item);
  void Delete(int Index);
  // Removes the first occurrence; returns its former index or -1.
  int Remove(void* Item);
  int IndexOf(const void* Item) const;
  void* Items(int Index) const;
  void SetItems(int Index, void* Item);
  void* operator[](int Index) const { return Items(Index); }
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  // Grows with null entries or shrinks.
  void SetCount(int NewCount);
  void* First() const;
  void* Last() const;
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  // Removes Item without any other effect; returns it, or nullptr when absent.
  void* Extract(void* Item);
  // Drops all null entries.
  void Pack();
  void Clear();
  // Compare returns < 0, 0, > 0; the order of equal items is kept.
  void Sort(const std::function<int(void*, void*)>& Compare);

private:
  [[noreturn]] static void IndexError(int Index);
  std::vector<void*> items_;
};

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

// The host's abstract list of strings with attached objects (not owned).
// Text uses "\n" as its line break (the platform's); reading accepts CR, LF and CRLF.
class QDB_API TStrings : public TPersistent {
public:
  ~TStrings() override;

  virtual int Count() const = 0;
  virtual std::string Strings(int Index) const = 0;
  virtual TObject* Objects(int Index) const = 0;
  virtual void SetStrings(int Index, const std::string& S) = 0;
  virtual void SetObjects(int Index, TObject* AObject) = 0;
  virtual void InsertObject(int Index, const std::string& S, TObject* AObject) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;

  std::string operator[](int Index) const { return Strings(Index); }
  // Returns the index the string got (a sorted list places it by order).
  virtual int Add(const std::string& S);
  virtual int AddObject(const std::string& S, TObject* AObject);
  void Insert(int Index, const std::string& S) { InsertObject(Index, S, nullptr); }
  void AddStrings(const TStrings& Source);
  void Append(const std::string& S) { Add(S); }
  // Position of the first string equal to S (case-insensitive unless the list
  // says otherwise); -1 when none.
  virtual int IndexOf(std::string_view S) const;
  // Position of the first "name=value" string whose name equals Name; -1 when none.
  int IndexOfName(std::string_view Name) const;
  int IndexOfObject(const TObject* AObject) const;
  virtual void Exchange(int Index1, int Index2);
  // A bad index raises EListError before anything changes.
  virtual void Move(int CurIndex, int NewIndex);
  bool Equals(const TStrings& Other) const;

  // The name part of string Index ("" when it holds no separator).
  std::string Names(int Index) const;
  std::string ValueFromIndex(int Index) const;
  std::string Values(std::string_view Name) const;
  // Sets the value of Name; an empty Value deletes the entry.
  void SetValues(std::string_view Name, const std::string& Value);
  char NameValueSeparator() const noexcept { return nameValueSeparator_; }
  void SetNameValueSeparator(char c) noexcept { nameValueSeparator_ = c; }

  // Every string followed by "\n".
  virtual std::string Text() const;
  // Replaces the contents with the lines of Value; CR, LF and CRLF end a line; a
  // final line break adds no empty line.
  virtual void SetText(std::string_view Value);
  // Strings separated by Delimiter; one holding a blank, a control character,
  // the quote or the delimiter is quoted (quotes doubled inside).
  std::string DelimitedText() const;
  // Reads such a text: blanks as well as the delimiter separate unquoted items.
  void SetDelimitedText(std::string_view Value);
  std::string CommaText() const;
  void SetCommaText(std::string_view Value);
  char Delimiter() const noexcept { return delimiter_; }
  void SetDelimiter(char c) noexcept { delimiter_ = c; }
  char QuoteChar() const noexcept { return quoteChar_; }
  void SetQuoteChar(char c) noexcept { quoteChar_ = c; }

  // Groups changes: OnChanging fires at the outermost BeginUpdate and OnChange at
  // the matching EndUpdate, and not for the single changes in between.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const noexcept { return updateCount_; }

  void Assign(TPersistent* Source) override;
  // Writes Text from the stream's position; reads the rest of the stream as Text.
  virtual void SaveToStream(TStream& Stream) const;
  virtual void LoadFromStream(TStream& Stream);
  void SaveToFile(const std::string& FileName) const;
  void LoadFromFile(const std::string& FileName);
  // Stores the strings as the list property "Strings".
  void DefineProperties(TFiler& Filer) override;

protected:
  // The string comparison used by IndexOf and IndexOfName; AnsiCompareText here.
  virtual int CompareStrings(std::string_view S1, std::string_view S2) const;
  // Called with true at the outermost BeginUpdate and false at its EndUpdate.
  virtual void SetUpdateState(bool Updating);

private:
  std::string JoinDelimited(char delimiter, char quote) const;
  void SplitDelimited(std::string_view Value, char delimiter, char quote);
  int updateCount_ = 0;
  char delimiter_ = ',';
  char quoteChar_ = '"';
  char nameValueSeparator_ = '=';
};

class QDB_API TStringList : public TStrings {
public:
  TStringList() = default;
  ~TStringList() override;

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Strings(int Index) const override;
  TObject* Objects(int Index) const override;
  // On a sorted list raises EStringListError "Operation not allowed on sorted list".
  void SetStrings(int Index, const std::string& S) override;
  void SetObjects(int Index, TObject* AObject) override;
  // Same sorted-list error.
  void InsertObject(int Index, const std::string& S, TObject* AObject) override;
  void Delete(int Index) override;
  void Clear() override;
  // On a sorted list: dupIgnore returns the index of the equal string and adds
  // nothing; dupError raises EStringListError "String list does not allow duplicates".
  int Add(const std::string& S) override;
  // As Add; an ignored duplicate keeps its own object.
  int AddObject(const std::string& S, TObject* AObject) override;
  int IndexOf(std::string_view S) const override;
  void Exchange(int Index1, int Index2) override;
  // On a sorted list raises EStringListError "Operation not allowed on sorted list".
  void Move(int CurIndex, int NewIndex) override;

  // Binary search of a sorted list: true when found; Index is the position of
  // the first equal string, or where S would be inserted.
  bool Find(std::string_view S, int& Index) const;
  void Sort();
  void CustomSort(const std::function<int(TStringList& List, int Index1, int Index2)>& Compare);

  bool Sorted() const noexcept { return sorted_; }
  void SetSorted(bool Value);
  TDuplicates Duplicates() const noexcept { return duplicates_; }
  void SetDuplicates(TDuplicates Value) noexcept { duplicates_ = Value; }
  // Off by default: comparisons use AnsiCompareText; on, AnsiCompareStr.
  bool CaseSensitive() const noexcept { return caseSensitive_; }
  void SetCaseSensitive(bool Value);

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

protected:
  int CompareStrings(std::string_view S1, std::string_view S2) const override;
  void SetUpdateState(bool Updating) override;
  virtual void Changing();
  virtual void Changed();

private:
  struct Item {
    std::string S;
    TObject* Obj;
  };
  void InsertItem(int Index, const std::string& S, TObject* AObject);
  void CheckIndex(int Index) const;
  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = dupIgnore;
};

// The registry of component classes by name, for form-file reading.
using TComponentFactory = std::function<TComponent*(TComponent* Owner)>;

struct TComponentClass {
  std::string Name;
  std::type_index Type;
  TComponentFactory Create;
};

// Registers a class under Name. Registering the same class again does nothing;
// another class under a name already taken (case-insensitive) raises EFilerError
// "A class named <name> already exists".
QDB_API void RegisterClass(const std::string& Name, std::type_index Type, TComponentFactory Factory);
template <typename C>
void RegisterClass() {
  RegisterClass(TypeClassName(typeid(C)), std::type_index(typeid(C)),
                [](TComponent* owner) -> TComponent* { return new C(owner); });
}
QDB_API void UnRegisterClass(const std::string& Name);
// nullptr when no class of that name (case-insensitive) is registered.
QDB_API const TComponentClass* GetClass(std::string_view Name);
// The same, raising EClassNotFound "Class <name> not found".
QDB_API const TComponentClass& FindClass(std::string_view Name);

}  // namespace host
