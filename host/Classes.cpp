/*
 * Implements the runtime base of the host library: class names taken from RTTI, assignment between
 * objects, a tree of components that own one another, lists of pointers and strings, and a table
 * of classes looked up by name. An owner deletes its components, and a dying component tells its
 * subscribers first, so that references held elsewhere can be dropped. TStrings builds searching,
 * text conversion and streaming on a few primitives that TStringList supplies, and brackets
 * compound changes with BeginUpdate and EndUpdate so that listeners hear of them once. Only the
 * class table is guarded by a lock; lists and components are not.
 */
#include "host/Classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "host/Exceptions.h"
#include "host/FormFiles.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

namespace host {

namespace {

// Accepts ASCII letters, digits and underscores, with no digit in front. The ranges are spelled
// out so that the locale has no say in what counts as a letter.
bool IsValidIdent(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

[[noreturn]] void ListIndexError(int index) {
  throw EListError(Format("List index out of bounds (%d)", {index}));
}

}  // namespace

// Gives the bare class name of a type: "(anonymous namespace)::TFuzzThing" becomes "TFuzzThing".
// If the name cannot be demangled, the raw type name goes through the same steps.
std::string TypeClassName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so the pointer releases it with std::free rather
  // than delete.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string full = status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
  // Strip the namespaces of the class itself, not those inside template arguments.
  size_t end = full.find('<');
  // The search runs backwards from the first '<'. For "host::TBox<a::B>" it finds the "::" before
  // TBox and gives "TBox<a::B>"; a search from the end would have cut inside the argument and left
  // "B>".
  size_t cut = full.rfind("::", end == std::string::npos ? std::string::npos : end);
  return cut == std::string::npos ? full : full.substr(cut + 2);
}

// ---- TObject, TPersistent ---------------------------------------------------

TObject::~TObject() = default;

// typeid on the dereferenced object gives the dynamic type, so a derived class needs no code of
// its own to report its name.
std::string TObject::ClassName() const { return TypeClassName(typeid(*this)); }

bool TObject::ClassNameIs(std::string_view name) const { return SameText(ClassName(), name); }

// Assignment is tried from both ends. A class that knows the source type handles it in its own
// Assign and calls this one for the rest, which lets the source try through AssignTo. When neither
// knows the other, the default AssignTo ends in EConvertError.
void TPersistent::Assign(TPersistent* Source) {
  if (Source == nullptr) AssignError(nullptr);
  Source->AssignTo(this);
}

// The error is raised on the destination with the source as argument, so the message names both
// classes in the right order.
void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const {
  std::string sourceName = Source ? Source->ClassName() : std::string("nil");
  throw EConvertError(Format("Cannot assign a %s to a %s", {sourceName, ClassName()}));
}

TPersistent* TPersistent::GetOwner() const { return nullptr; }

std::string TPersistent::GetNamePath() const { return ClassName(); }

void TPersistent::DefineProperties(TFiler&) {}

// ---- TComponent -------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

// The order matters: subscribers are told while the children still exist, then the children go,
// and the owner drops this component last. By then the derived destructors have run, so virtual
// calls on this object reach only TComponent's own versions.
TComponent::~TComponent() {
  Destroying();
  // Each subscriber is told, then unlinked whether or not its Notification did it.
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    other->Notification(this, opRemove);
    // TComponent's Notification has usually unlinked both sides already. The entry is compared
    // again because an override may not call the inherited method, and without the removal here
    // the loop would never end.
    if (!freeNotifies_.empty() && freeNotifies_.back() == other) {
      freeNotifies_.pop_back();
      other->RemoveNotification(this);
    }
  }
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) ListIndexError(Index);
  return components_[static_cast<size_t>(Index)];
}

// The position among the owner's components, or -1 for a component without an owner.
int TComponent::ComponentIndex() const {
  if (!owner_) return -1;
  auto& list = owner_->components_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Names are compared without regard to case. An empty name finds nothing, so unnamed components
// are never taken for one another.
TComponent* TComponent::FindComponent(std::string_view Name) const {
  if (Name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->name_, Name)) return c;
  return nullptr;
}

// The checks come before the assignment, so a refused name leaves the old one in place. An empty
// name is allowed. A change of case alone is still stored, because the early return compares
// exactly.
void TComponent::SetName(const std::string& NewName) {
  if (name_ == NewName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError(Format("'%s' is not a valid component name", {NewName}));
  if (owner_)
    owner_->ValidateRename(this, name_, NewName);
  else
    ValidateRename(nullptr, name_, NewName);
  name_ = NewName;
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName,
                                const std::string& NewName) {
  // Only a real change of name on a direct child is checked. Going from "Edit1" to "EDIT1" passes
  // because SameText sees no difference, and an empty new name passes because FindComponent finds
  // nothing for it.
  if (AComponent && !SameText(CurName, NewName) && AComponent->owner_ == this) {
    TComponent* other = FindComponent(NewName);
    if (other && other != AComponent)
      throw EComponentError(Format("A component named %s already exists", {NewName}));
  }
}

// Takes over ownership. The name clash is tested before the component leaves its former owner, so
// a failure leaves it where it was.
void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->owner_ == this) return;
  if (!AComponent->name_.empty() && FindComponent(AComponent->name_))
    throw EComponentError(Format("A component named %s already exists", {AComponent->name_}));
  if (AComponent->owner_) AComponent->owner_->RemoveComponent(AComponent);
  Insert(AComponent);
  // A component placed in an owner under design joins that state before anybody is told of the
  // insertion.
  if (state_.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent->owner_ != this) return;
  // The notice goes out while the component is still in the list, so it receives the notice about
  // itself as well as its siblings.
  Notification(AComponent, opRemove);
  Remove(AComponent);
}

// Insert and Remove only keep the list and the back pointer in step; the checks and notices belong
// to InsertComponent and RemoveComponent.
void TComponent::Insert(TComponent* AComponent) {
  components_.push_back(AComponent);
  AComponent->owner_ = this;
}

void TComponent::Remove(TComponent* AComponent) {
  auto it = std::find(components_.begin(), components_.end(), AComponent);
  if (it != components_.end()) components_.erase(it);
  AComponent->owner_ = nullptr;
}

// Deletes the children from the last to the first. The list is read afresh each time round, since
// deleting one child may remove others.
void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* instance = components_.back();
    // Components that others watch leave with a notification, so siblings
    // holding references hear of it; the rest just leave.
    if (instance->state_.Contains(csFreeNotification))
      RemoveComponent(instance);
    else
      Remove(instance);
    // The child has been unlinked by now and its owner_ is null, so its destructor does not call
    // back into this list.
    delete instance;
  }
}

// Marks the whole subtree before anything is deleted, so code run by a notice can see that a
// component is on its way out. The early return keeps a branch already marked from being walked
// again.
void TComponent::Destroying() {
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::SetDesigning(bool Value, bool SetChildren) {
  if (Value)
    state_.Include(csDesigning);
  else
    state_.Exclude(csDesigning);
  if (SetChildren)
    for (TComponent* c : components_) c->SetDesigning(Value, true);
}

// Asks that AComponent be told when this component goes. Siblings need no list entry, since their
// common owner passes the notice on; for them the csFreeNotification flag is enough and makes
// DestroyComponents take the notifying path.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (owner_ == nullptr || AComponent->owner_ != owner_) {
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent) == freeNotifies_.end()) {
      // The link is kept on both sides, so whichever dies first can remove itself from the other.
      // The entry must be added before the call back: the partner calls this method in turn, finds
      // the entry and the recursion stops.
      freeNotifies_.push_back(AComponent);
      AComponent->FreeNotification(this);
    }
  }
  state_.Include(csFreeNotification);
}

// Cuts the link on both sides. The csFreeNotification flag stays set, which costs at most a notice
// nobody needs.
void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
  auto it = std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent);
  if (it != freeNotifies_.end()) freeNotifies_.erase(it);
}

void TComponent::Loaded() { state_.Exclude(csLoading); }

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // An override must call this inherited version, or a link to the departing component stays
  // behind.
  if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // Walk from the end and stay in range: a receiver may free components.
  for (size_t i = components_.size(); i-- > 0;) {
    // If five children shrink to two while index 4 is being served, the next index, 3, is pulled
    // back to 1, the last one left.
    if (i >= components_.size()) {
      if (components_.empty()) break;
      i = components_.size() - 1;
    }
    components_[i]->Notification(AComponent, Operation);
  }
}

// Passes on only named children. They are collected first so that Proc may change the component
// list during the walk; a child still waiting in the collection must stay alive until its turn.
void TComponent::GetChildren(const TGetChildProc& Proc, TComponent*) {
  std::vector<TComponent*> named;
  for (TComponent* c : components_)
    if (!c->name_.empty()) named.push_back(c);
  for (TComponent* c : named) Proc(c);
}

TPersistent* TComponent::GetOwner() const { return owner_; }

std::string TComponent::GetNamePath() const { return name_; }

// ---- TList --------------------------------------------------------------------

TList::~TList() = default;

void TList::IndexError(int Index) { ListIndexError(Index); }

int TList::Add(void* Item) {
  items_.push_back(Item);
  return Count() - 1;
}

void TList::Insert(int Index, void* Item) {
  if (Index < 0 || Index > Count()) IndexError(Index);
  items_.insert(items_.begin() + Index, Item);
}

void TList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  items_.erase(items_.begin() + Index);
}

int TList::Remove(void* Item) {
  int index = IndexOf(Item);
  if (index >= 0) Delete(index);
  return index;
}

int TList::IndexOf(const void* Item) const {
  auto it = std::find(items_.begin(), items_.end(), Item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void* TList::Items(int Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  return items_[static_cast<size_t>(Index)];
}

void TList::SetItems(int Index, void* Item) {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  items_[static_cast<size_t>(Index)] = Item;
}

// Growing fills the new places with null pointers, and shrinking drops items from the end. The
// list does not own what it points to, so nothing is freed.
void TList::SetCount(int NewCount) {
  if (NewCount < 0) throw EListError(Format("List count out of bounds (%d)", {NewCount}));
  items_.resize(static_cast<size_t>(NewCount), nullptr);
}

void* TList::First() const { return Items(0); }

// On an empty list this asks for index -1, so Items raises the index error; First does the same
// with index 0.
void* TList::Last() const { return Items(Count() - 1); }

void TList::Exchange(int Index1, int Index2) {
  if (Index1 < 0 || Index1 >= Count()) IndexError(Index1);
  if (Index2 < 0 || Index2 >= Count()) IndexError(Index2);
  std::swap(items_[static_cast<size_t>(Index1)], items_[static_cast<size_t>(Index2)]);
}

// NewIndex is the position after the move: moving index 0 to 2 in a, b, c, d gives b, c, a, d.
// Both indexes are checked before the item is taken out.
void TList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  if (NewIndex < 0 || NewIndex >= Count()) IndexError(NewIndex);
  void* item = Items(CurIndex);
  items_.erase(items_.begin() + CurIndex);
  items_.insert(items_.begin() + NewIndex, item);
}

// Returns the item itself, or null when it is not in the list, where Remove gives its former index
// or -1.
void* TList::Extract(void* Item) {
  int index = IndexOf(Item);
  if (index < 0) return nullptr;
  items_.erase(items_.begin() + index);
  return Item;
}

void TList::Pack() { std::erase(items_, nullptr); }

void TList::Clear() { items_.clear(); }

// Compare returns a negative number when its first argument belongs in front. Items that compare
// equal keep their order.
void TList::Sort(const std::function<int(void*, void*)>& Compare) {
  std::stable_sort(items_.begin(), items_.end(), [&](void* a, void* b) { return Compare(a, b) < 0; });
}

// ---- TStrings -------------------------------------------------------------------

TStrings::~TStrings() = default;

// The index is taken before the insertion because that is where the new string lands. This holds
// only for a list that appends; a sorted TStringList chooses the place itself.
int TStrings::Add(const std::string& S) {
  int index = Count();
  InsertObject(index, S, nullptr);
  return index;
}

int TStrings::AddObject(const std::string& S, TObject* AObject) {
  int index = Add(S);
  SetObjects(index, AObject);
  return index;
}

void TStrings::AddStrings(const TStrings& Source) {
  BeginUpdate();
  try {
    // The count is taken once: Source may be this list.
    const int count = Source.Count();
    for (int i = 0; i < count; ++i) AddObject(Source.Strings(i), Source.Objects(i));
  } catch (...) {
    // The update count must come down on failure too, or the list would stay silent for good. The
    // other bracketed methods do the same.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TStrings::CompareStrings(std::string_view S1, std::string_view S2) const {
  return AnsiCompareText(S1, S2);
}

int TStrings::IndexOf(std::string_view S) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(Strings(i), S) == 0) return i;
  return -1;
}

// Entries without a separator are passed over, and the first match wins. The comparison follows
// the list's own CompareStrings, so a case-sensitive TStringList also looks up names by case.
int TStrings::IndexOfName(std::string_view Name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string s = Strings(i);
    size_t p = s.find(nameValueSeparator_);
    if (p != std::string::npos && CompareStrings(std::string_view(s).substr(0, p), Name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* AObject) const {
  for (int i = 0; i < Count(); ++i)
    if (Objects(i) == AObject) return i;
  return -1;
}

void TStrings::Exchange(int Index1, int Index2) {
  BeginUpdate();
  try {
    // The first pair is copied out before it is overwritten, as the list offers no direct swap at
    // this level.
    std::string s1 = Strings(Index1);
    TObject* o1 = Objects(Index1);
    SetStrings(Index1, Strings(Index2));
    SetObjects(Index1, Objects(Index2));
    SetStrings(Index2, s1);
    SetObjects(Index2, o1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  // Checked before the string leaves its place, so a failure loses nothing.
  if (NewIndex < 0 || NewIndex >= Count()) ListIndexError(NewIndex);
  BeginUpdate();
  try {
    std::string s = Strings(CurIndex);
    TObject* o = Objects(CurIndex);
    Delete(CurIndex);
    InsertObject(NewIndex, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Compares the strings exactly and in order; attached objects and the list's settings play no
// part.
bool TStrings::Equals(const TStrings& Other) const {
  if (Count() != Other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Strings(i) != Other.Strings(i)) return false;
  return true;
}

std::string TStrings::Names(int Index) const {
  std::string s = Strings(Index);
  size_t p = s.find(nameValueSeparator_);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStrings::ValueFromIndex(int Index) const {
  std::string s = Strings(Index);
  size_t p = s.find(nameValueSeparator_);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

std::string TStrings::Values(std::string_view Name) const {
  int i = IndexOfName(Name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// An empty value removes the entry, so a name with nothing after the separator is never written
// from here. Only the first entry of that name is changed or removed.
void TStrings::SetValues(std::string_view Name, const std::string& Value) {
  int i = IndexOfName(Name);
  if (!Value.empty()) {
    std::string entry = std::string(Name) + nameValueSeparator_ + Value;
    if (i < 0)
      Add(entry);
    else
      SetStrings(i, entry);
  } else if (i >= 0) {
    Delete(i);
  }
}

// Each string gets a line end, the last one too, and SetText adds no empty string for it. A string
// that holds a line break itself comes back from SetText as several.
std::string TStrings::Text() const {
  std::string result;
  for (int i = 0; i < Count(); ++i) {
    result += Strings(i);
    result += '\n';
  }
  return result;
}

void TStrings::SetText(std::string_view Value) {
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    while (p < Value.size()) {
      size_t start = p;
      while (p < Value.size() && Value[p] != '\n' && Value[p] != '\r') ++p;
      Add(std::string(Value.substr(start, p - start)));
      // Takes LF, CR LF or a lone CR as one line end: "a\r\nb\n\nc" gives a, b, an empty string
      // and c.
      if (p < Value.size() && Value[p] == '\r') ++p;
      if (p < Value.size() && Value[p] == '\n') ++p;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::DelimitedText() const { return JoinDelimited(delimiter_, quoteChar_); }

std::string TStrings::JoinDelimited(char delimiter, char quote) const {
  // A single empty string is written as a pair of quotes; otherwise it would look the same as an
  // empty list.
  if (Count() == 1 && Strings(0).empty()) return std::string(2, quote);
  std::string result;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) result += delimiter;
    std::string s = Strings(i);
    // Quotes are needed for blanks and control characters as well as for the delimiter, because
    // the splitter ends an unquoted item at any of them.
    bool needsQuotes = std::any_of(s.begin(), s.end(), [&](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == quote || c == delimiter;
    });
    if (!needsQuotes) {
      result += s;
      continue;
    }
    result += quote;
    for (char c : s) {
      result += c;
      // A quote inside an item is doubled: with comma and double quote, the strings a b and say
      // "x" become "a b","say ""x""".
      if (c == quote) result += c;
    }
    result += quote;
  }
  return result;
}

void TStrings::SetDelimitedText(std::string_view Value) { SplitDelimited(Value, delimiter_, quoteChar_); }

// Reverses JoinDelimited. Blanks also part unquoted items, so "a b,c" gives three strings, and
// delimiters side by side give an empty string between them.
void TStrings::SplitDelimited(std::string_view Value, char delimiter, char quote) {
  auto blank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    const size_t n = Value.size();
    while (p < n && blank(Value[p])) ++p;
    while (p < n) {
      std::string s;
      if (Value[p] == quote) {
        ++p;
        while (p < n) {
          if (Value[p] == quote) {
            // A doubled quote stands for one quote in the item, while a single one closes it. If
            // the closing quote is missing, the item runs to the end of the text.
            if (p + 1 < n && Value[p + 1] == quote) {
              s += quote;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          s += Value[p++];
        }
      } else {
        size_t start = p;
        while (p < n && static_cast<unsigned char>(Value[p]) > ' ' && Value[p] != delimiter) ++p;
        s.assign(Value.substr(start, p - start));
      }
      Add(s);
      while (p < n && blank(Value[p])) ++p;
      if (p < n && Value[p] == delimiter) {
        // A delimiter at the very end announces one more, empty item: "a," gives a and an empty
        // string. The loop would stop without it.
        if (p + 1 == n) Add(std::string());
        do {
          ++p;
        } while (p < n && blank(Value[p]));
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::CommaText() const { return JoinDelimited(',', '"'); }

void TStrings::SetCommaText(std::string_view Value) { SplitDelimited(Value, ',', '"'); }

// SetUpdateState runs while the count is still zero, and EndUpdate calls it after the count is
// back to zero. TStringList relies on this, since its events fire only at a count of zero. Calls
// may be nested; only the outermost pair notifies.
void TStrings::BeginUpdate() {
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  if (updateCount_ == 0) return;
  --updateCount_;
  if (updateCount_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

void TStrings::Assign(TPersistent* Source) {
  if (auto* source = dynamic_cast<TStrings*>(Source)) {
    // Assigning a list to itself must stop here, because Clear would empty the source as well.
    if (source == this) return;
    BeginUpdate();
    try {
      Clear();
      AddStrings(*source);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(Source);
}

void TStrings::SaveToStream(TStream& Stream) const {
  std::string text = Text();
  Stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStrings::LoadFromStream(TStream& Stream) {
  // Reads from the current position to the end, so anything the stream holds after the strings
  // would become part of them.
  int64_t size = Stream.Size() - Stream.Position();
  std::string text;
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    Stream.ReadBuffer(text.data(), size);
  }
  SetText(text);
}

void TStrings::SaveToFile(const std::string& FileName) const {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
}

void TStrings::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead);
  LoadFromStream(stream);
}

void TStrings::DefineProperties(TFiler& Filer) {
  bool hasData = Count() > 0;
  // With an ancestor the list is written only where it differs from the inherited one. A list that
  // was emptied counts as a difference, so its emptiness is recorded too.
  if (auto* ancestor = dynamic_cast<TStrings*>(Filer.Ancestor())) hasData = !Equals(*ancestor);
  Filer.DefineProperty(
      "Strings",
      [this](TReader& reader) {
        BeginUpdate();
        try {
          Clear();
          reader.ReadListBegin();
          while (!reader.EndOfList()) Add(reader.ReadString());
          reader.ReadListEnd();
        } catch (...) {
          EndUpdate();
          throw;
        }
        EndUpdate();
      },
      [this](TWriter& writer) {
        writer.WriteListBegin();
        for (int i = 0; i < Count(); ++i) writer.WriteString(Strings(i));
        writer.WriteListEnd();
      },
      hasData);
}

// ---- TStringList ----------------------------------------------------------------

TStringList::~TStringList() = default;

void TStringList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count()) ListIndexError(Index);
}

std::string TStringList::Strings(int Index) const {
  CheckIndex(Index);
  return items_[static_cast<size_t>(Index)].S;
}

TObject* TStringList::Objects(int Index) const {
  CheckIndex(Index);
  return items_[static_cast<size_t>(Index)].Obj;
}

void TStringList::SetStrings(int Index, const std::string& S) {
  // Changing a string in place could break the order that Find's binary search depends on.
  // SetObjects is free of this check since objects take no part in the order.
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(Index);
  Changing();
  items_[static_cast<size_t>(Index)].S = S;
  Changed();
}

void TStringList::SetObjects(int Index, TObject* AObject) {
  CheckIndex(Index);
  Changing();
  items_[static_cast<size_t>(Index)].Obj = AObject;
  Changed();
}

void TStringList::InsertObject(int Index, const std::string& S, TObject* AObject) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  if (Index < 0 || Index > Count()) ListIndexError(Index);
  InsertItem(Index, S, AObject);
}

// The one place where items enter the list. It checks neither the index nor the sorted state, so
// callers must have settled both.
void TStringList::InsertItem(int Index, const std::string& S, TObject* AObject) {
  Changing();
  items_.insert(items_.begin() + Index, Item{S, AObject});
  Changed();
}

void TStringList::Delete(int Index) {
  CheckIndex(Index);
  Changing();
  items_.erase(items_.begin() + Index);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

// Goes through AddObject rather than the inherited Add, whose InsertObject call is refused on a
// sorted list.
int TStringList::Add(const std::string& S) { return AddObject(S, nullptr); }

int TStringList::AddObject(const std::string& S, TObject* AObject) {
  int index = Count();
  if (sorted_) {
    // Find sets index even when it fails, to the place where S belongs. With dupIgnore the index
    // of the existing entry is returned and the new object is not stored.
    if (Find(S, index)) {
      if (duplicates_ == dupIgnore) return index;
      if (duplicates_ == dupError) throw EStringListError("String list does not allow duplicates");
    }
  }
  InsertItem(index, S, AObject);
  return index;
}

// A sorted list is searched by halving, an unsorted one from the front.
int TStringList::IndexOf(std::string_view S) const {
  if (!sorted_) return TStrings::IndexOf(S);
  int index = 0;
  return Find(S, index) ? index : -1;
}

void TStringList::Exchange(int Index1, int Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  Changing();
  // Whole items are swapped, so each object stays with its string and listeners hear of one
  // change.
  std::swap(items_[static_cast<size_t>(Index1)], items_[static_cast<size_t>(Index2)]);
  Changed();
}

void TStringList::Move(int CurIndex, int NewIndex) {
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  TStrings::Move(CurIndex, NewIndex);
}

// Binary search, valid only while the items are ordered by CompareStrings. Index receives the
// match or, failing that, the place to insert S: looking for b in a, c gives 1.
bool TStringList::Find(std::string_view S, int& Index) const {
  bool found = false;
  int l = 0, h = Count() - 1;
  while (l <= h) {
    int i = (l + h) / 2;
    int c = CompareStrings(items_[static_cast<size_t>(i)].S, S);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates one match is enough, and setting l above h ends the loop.
        // With dupAccept the search goes on to the left: for b in a, b, b, c it ends at index 1,
        // the first of the equals.
        if (duplicates_ != dupAccept) l = i;
      }
    }
  }
  Index = l;
  return found;
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, int a, int b) {
    return list.CompareStrings(list.items_[static_cast<size_t>(a)].S, list.items_[static_cast<size_t>(b)].S);
  });
}

void TStringList::CustomSort(const std::function<int(TStringList&, int, int)>& Compare) {
  if (items_.size() < 2) return;
  Changing();
  // Sort positions, so Compare sees the list as it stands, then rearrange once.
  std::vector<int> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Only positions move during the sort, so an exception from Compare leaves the items as they
  // were. For c, a, b the order becomes 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(std::move(items_[static_cast<size_t>(i)]));
  items_ = std::move(sorted);
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (sorted_ == Value) return;
  // The items are put in order before the flag is set, since the flag promises Find an ordered
  // list. Switching it off leaves the order as it is.
  if (Value) Sort();
  sorted_ = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (caseSensitive_ == Value) return;
  caseSensitive_ = Value;
  // The order depends on the comparison, so a sorted list must be sorted again under the new rule
  // before the next search.
  if (sorted_) Sort();
}

int TStringList::CompareStrings(std::string_view S1, std::string_view S2) const {
  return caseSensitive_ ? AnsiCompareStr(S1, S2) : AnsiCompareText(S1, S2);
}

void TStringList::SetUpdateState(bool Updating) {
  if (Updating)
    Changing();
  else
    Changed();
}

// Changing is raised before a modification and Changed after it. Inside an update both stay
// silent, and the outermost BeginUpdate and EndUpdate raise them instead.
void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

// ---- class registry -------------------------------------------------------------

namespace {

struct ClassRegistry {
  std::mutex lock;
  // Keyed by upper-cased name; node-based so entries stay put.
  std::map<std::string, TComponentClass> classes;
};

ClassRegistry& Registry() {
  // Built on first use, so classes can be registered from static initialisers in other source
  // files, whatever order those run in.
  static ClassRegistry registry;
  return registry;
}

}  // namespace

void RegisterClass(const std::string& Name, std::type_index Type, TComponentFactory Factory) {
  ClassRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  std::string key = UpperCase(Name);
  auto it = r.classes.find(key);
  if (it != r.classes.end()) {
    // Registering the same type again under its name does nothing and keeps the first factory.
    // Another type is refused, even if its name differs only in case.
    if (it->second.Type == Type) return;
    throw EFilerError(Format("A class named %s already exists", {Name}));
  }
  r.classes.emplace(key, TComponentClass{Name, Type, std::move(Factory)});
}

void UnRegisterClass(const std::string& Name) {
  ClassRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  r.classes.erase(UpperCase(Name));
}

// The pointer is used after the lock is released. It stays valid while other classes are added,
// but not once UnRegisterClass removes this one.
const TComponentClass* GetClass(std::string_view Name) {
  ClassRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  auto it = r.classes.find(UpperCase(Name));
  return it == r.classes.end() ? nullptr : &it->second;
}

// For callers that cannot go on without the class: a missing name raises EClassNotFound where
// GetClass returns null.
const TComponentClass& FindClass(std::string_view Name) {
  const TComponentClass* c = GetClass(Name);
  if (!c) throw EClassNotFound(Format("Class %s not found", {std::string(Name)}));
  return *c;
}

}  // namespace host
