/*
 * Keeps one process-wide table of classes and their published properties, and answers lookups,
 * reads and writes by property name. AddPublishedProperty files a property under its class and
 * empties the cache of resolved types. A query goes through GetPropInfos, which finds the
 * registered class nearest to the object's dynamic type and gathers the lists along the Parent
 * chain, base first. GetPropInfo, GetPropValue and SetPropValue build on that list and run the
 * accessors after the lock is released. One mutex guards the table, and the helpers that take a
 * PropRegistry expect their caller to hold it.
 */
#include "host/Properties.h"

#include <bit>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "host/SysUtils.h"

namespace host {

EPropertyError::~EPropertyError() = default;

namespace {

struct ClassProps {
  std::type_index Type;
  std::type_index Parent;
  std::string ClassName;
  std::function<bool(const TPersistent&)> IsInstance;
  std::deque<TPropInfo> Props;  // a deque keeps handed-out pointers valid while it grows
};

struct PropRegistry {
  std::mutex lock;
  // Nodes of a std::map stay in place as it grows, so the pointers held in resolved outlast later
  // registrations.
  std::map<std::type_index, ClassProps> classes;
  // Dynamic type -> registered class that answers for it (nullptr: none).
  std::unordered_map<std::type_index, const ClassProps*> resolved;
};

PropRegistry& Registry() {
  static PropRegistry registry;
  return registry;
}

// Counts the registered ancestors of c; the chain ends at the first Parent that is not in the
// table. The limit of 64 ends the walk if Parent entries form a loop.
int Depth(const PropRegistry& r, const ClassProps& c) {
  int depth = 0;
  for (auto it = r.classes.find(c.Parent); it != r.classes.end() && depth < 64;
       it = r.classes.find(it->second.Parent))
    ++depth;
  return depth;
}

const ClassProps* Resolve(PropRegistry& r, const TPersistent& instance) {
  std::type_index type(typeid(instance));
  // A cached nullptr is an answer too: it spares a type with no registered class the full scan
  // next time.
  if (auto it = r.resolved.find(type); it != r.resolved.end()) return it->second;
  const ClassProps* best = nullptr;
  if (auto it = r.classes.find(type); it != r.classes.end()) {
    best = &it->second;
  } else {
    int bestDepth = -1;
    for (auto& [key, c] : r.classes) {
      if (!c.IsInstance(instance)) continue;
      int d = Depth(r, c);
      // The deepest matching class is the nearest base. With A registered and B derived from it, A
      // scores 0 and B scores 1, so an unregistered descendant of B gets B.
      if (d > bestDepth) {
        bestDepth = d;
        best = &c;
      }
    }
  }
  r.resolved.emplace(type, best);
  return best;
}

// Base class's properties first; a redeclared name keeps its base position.
void Collect(const PropRegistry& r, const ClassProps& c, std::vector<const TPropInfo*>& out, int guard) {
  // The guard bounds the recursion as the limit in Depth bounds its loop.
  if (guard < 64)
    if (auto it = r.classes.find(c.Parent); it != r.classes.end()) Collect(r, it->second, out, guard + 1);
  for (const TPropInfo& p : c.Props) {
    bool replaced = false;
    for (auto& existing : out)
      if (SameText(existing->Name, p.Name)) {
        existing = &p;
        replaced = true;
        break;
      }
    if (!replaced) out.push_back(&p);
  }
}

void PublishComponentBase() {
  // The static initialiser runs once, even when several threads make the first query together.
  static const bool done = [] {
    TPublisher<TComponent, TPersistent>()
        .String("Name", &TComponent::Name, &TComponent::SetName)
        .StoredIf([](TComponent&) { return false; })  // the object line carries the name
        .Integer("Tag", [](TComponent& c) { return static_cast<int32_t>(c.Tag()); },
                 [](TComponent& c, int32_t v) { c.SetTag(v); }, 0);
    return true;
  }();
  (void)done;
}

}  // namespace

bool TPropInfo::ReadOnly() const noexcept {
  switch (Kind) {
    case pkComponent: return !SetComponent;
    case pkPersistent: return true;
    default: return !SetValue;
  }
}

std::string TPropInfo::EnumName(int32_t Ordinal) const {
  if (Ordinal < 0 || static_cast<size_t>(Ordinal) >= EnumNames.size()) return {};
  return EnumNames[static_cast<size_t>(Ordinal)];
}

int32_t TPropInfo::EnumValue(std::string_view name) const {
  for (size_t i = 0; i < EnumNames.size(); ++i)
    if (SameText(EnumNames[i], name)) return static_cast<int32_t>(i);
  return -1;
}

bool TPropInfo::IsDefault(TPersistent& Instance) const {
  // A null reference counts as the default whatever Default holds.
  if (Kind == pkComponent) return GetComponent(Instance) == nullptr;
  if (Kind == pkPersistent || Kind == pkEvent || !Default || !GetValue) return false;
  Variant v = GetValue(Instance);
  switch (Kind) {
    case pkString: return v.AsString() == Default->AsString();
    // -0 is no default of 0: it would read back as 0.
    case pkFloat: return std::bit_cast<uint64_t>(v.AsDouble()) == std::bit_cast<uint64_t>(Default->AsDouble());
    case pkBoolean: return v.AsBoolean() == Default->AsBoolean();
    default: return v.AsInteger() == Default->AsInteger();
  }
}

void AddPublishedProperty(std::type_index Type, std::type_index Parent, const std::string& ClassName,
                          std::function<bool(const TPersistent&)> IsInstance, TPropInfo Prop) {
  PropRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  auto it = r.classes.find(Type);
  if (it == r.classes.end())
    it = r.classes.emplace(Type, ClassProps{Type, Parent, ClassName, std::move(IsInstance), {}}).first;
  for (TPropInfo& existing : it->second.Props)
    if (SameText(existing.Name, Prop.Name)) {
      existing = std::move(Prop);
      r.resolved.clear();
      return;
    }
  it->second.Props.push_back(std::move(Prop));
  // A type resolved earlier, perhaps to nullptr, may have its nearest class in what was just
  // added.
  r.resolved.clear();
}

std::vector<const TPropInfo*> GetPropInfos(const TPersistent& Instance) {
  // Must come before the lock: its first run registers through AddPublishedProperty, which takes
  // the same non-recursive mutex.
  PublishComponentBase();
  PropRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  std::vector<const TPropInfo*> result;
  if (const ClassProps* c = Resolve(r, Instance)) Collect(r, *c, result, 0);
  return result;
}

const TPropInfo* GetPropInfo(const TPersistent& Instance, std::string_view Name) {
  for (const TPropInfo* p : GetPropInfos(Instance))
    if (SameText(p->Name, Name)) return p;
  return nullptr;
}

Variant GetPropValue(TPersistent& Instance, std::string_view Name) {
  const TPropInfo* p = GetPropInfo(Instance, Name);
  // A sub-object has no Variant form, so it is reported like an unknown name.
  if (!p || p->Kind == pkPersistent)
    throw EPropertyError(Format("Property %s does not exist", {std::string(Name)}));
  if (p->Kind == pkComponent) {
    TComponent* c = p->GetComponent(Instance);
    // A null reference reads as an empty name.
    return c ? Variant(c->Name()) : Variant(std::string());
  }
  return p->GetValue(Instance);
}

void SetPropValue(TPersistent& Instance, std::string_view Name, const Variant& Value) {
  const TPropInfo* p = GetPropInfo(Instance, Name);
  if (!p || p->Kind == pkPersistent)
    throw EPropertyError(Format("Property %s does not exist", {std::string(Name)}));
  if (p->Kind == pkComponent)
    throw EPropertyError(Format("Property %s takes a component; use its SetComponent", {p->Name}));
  if (!p->SetValue) throw EPropertyError(Format("Property %s is read-only", {p->Name}));
  p->SetValue(Instance, Value);
}

}  // namespace host
