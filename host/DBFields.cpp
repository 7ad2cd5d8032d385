// Field definitions, the field list, TField and the typed fields.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/DB.h"

namespace host {

namespace {

// Gives a field class a factory in the form of a plain function pointer, since the address of a
// constructor cannot be taken. The result is a raw pointer; CreateField wraps it at once so that a
// later failure deletes the field.
template <typename F>
TField* MakeField(TComponent* Owner) {
  return new F(Owner);
}

// Runs Body, then Finally, whether Body returns or throws, and passes on Body's result or
// exception. It takes the place of a try/finally block and keeps paired calls such as BeginUpdate
// and EndUpdate balanced. Finally must not throw, as it also runs inside the catch block.
template <typename B, typename F>
auto TryFinally(B&& Body, F&& Finally) -> decltype(Body()) {
  try {
    // A void result cannot be held in a variable, so the case is chosen at compile time and just
    // the fitting branch is built.
    if constexpr (std::is_void_v<decltype(Body())>) {
      Body();
      Finally();
    } else {
      // The result is taken before Finally runs, because Finally may undo the state it was read
      // in, as it does in ValueInState.
      auto result = Body();
      Finally();
      return result;
    }
  } catch (...) {
    Finally();
    throw;
  }
}

// Rounds to the nearest integer, halves to even, as the host's Round.
bool RoundToInt32(double Value, int32_t& Result) {
  const double r = std::nearbyint(Value);
  // Written as a negated in-range test so that NaN, which fails both comparisons, is refused too.
  // The rounded value is what counts: 2147483647.4 becomes 2147483647 and passes, 2147483647.5
  // becomes 2147483648 and fails. The test must precede the cast, which is undefined for a double
  // outside the int32_t range. On failure Result keeps its old value.
  if (!(r >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
        r <= static_cast<double>(std::numeric_limits<int32_t>::max())))
    return false;
  Result = static_cast<int32_t>(r);
  return true;
}

}  // namespace

// Returns null for the types that have no field class, so a caller must test the result before
// calling it; CreateField turns null into SUnknownFieldType. The switch has no default label,
// which lets a compiler that checks enum switches point out a newly added type.
TFieldFactory DefaultFieldClass(TFieldType Type) noexcept {
  switch (Type) {
    case ftString: return &MakeField<TStringField>;
    case ftSmallint: return &MakeField<TSmallintField>;
    case ftInteger: return &MakeField<TIntegerField>;
    case ftWord: return &MakeField<TWordField>;
    case ftBoolean: return &MakeField<TBooleanField>;
    case ftFloat: return &MakeField<TFloatField>;
    case ftCurrency: return &MakeField<TCurrencyField>;
    case ftDate: return &MakeField<TDateField>;
    case ftTime: return &MakeField<TTimeField>;
    case ftDateTime: return &MakeField<TDateTimeField>;
    case ftBytes: return &MakeField<TBytesField>;
    case ftVarBytes: return &MakeField<TVarBytesField>;
    case ftAutoInc: return &MakeField<TAutoIncField>;
    case ftLargeint: return &MakeField<TLargeintField>;
    case ftFMTBcd: return &MakeField<TFMTBCDField>;
    case ftTimeStamp: return &MakeField<TSQLTimeStampField>;
    case ftTimeStampOffset: return &MakeField<TSQLTimeStampOffsetField>;
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: return &MakeField<TBlobField>;
    case ftMemo: return &MakeField<TMemoField>;
    case ftGraphic: return &MakeField<TGraphicField>;
    case ftUnknown:
    case ftBCD:
    case ftCursor: break;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// TFieldDef, TFieldDefs

TFieldDef::TFieldDef(TFieldDefs* Owner, const std::string& Name, TFieldType DataType, int Size, bool Required,
                     int FieldNo)
    : owner_(Owner), name_(Name), dataType_(DataType), size_(Size), required_(Required), fieldNo_(FieldNo) {
  // The definition enters the list from its own constructor and leaves it in its destructor.
  // Because the collection deletes its entries in Clear, a definition with an owner must be
  // created with new.
  if (owner_ != nullptr) owner_->items_.push_back(this);
}

// Taking itself out of the owner's list means that a definition deleted directly leaves no
// dangling pointer there. Clear also depends on this to shrink the list.
TFieldDef::~TFieldDef() {
  if (owner_ != nullptr) {
    auto& items = owner_->items_;
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
  }
}

// Searches the owner's list, so the answer shifts when an earlier definition is deleted, while
// FieldNo stays as it was set. Without an owner the result is -1.
int TFieldDef::Index() const {
  if (owner_ == nullptr) return -1;
  const auto& items = owner_->items_;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

// Configures the field while it is still unattached and attaches it last. Until then the setters
// have no dataset whose activity they must check and none to notify.
TField* TFieldDef::CreateField(TComponent* Owner) {
  TDataSet* dataSet = owner_ != nullptr ? owner_->DataSet() : nullptr;
  TFieldFactory factory = DefaultFieldClass(dataType_);
  if (factory == nullptr) DatabaseErrorFmt(SUnknownFieldType, {name_}, dataSet);
  // The setters below can throw, for instance on a size the class refuses or a name the dataset
  // already has. The smart pointer then deletes the half-configured field.
  std::unique_ptr<TField> field(factory(Owner));
  // The size passes through the field class's own CheckTypeSize, so a definition whose size does
  // not suit its type fails here, before the dataset is touched.
  field->SetSize(size_);
  if (auto* bcd = dynamic_cast<TFMTBCDField*>(field.get())) bcd->SetPrecision(precision_);
  field->SetFieldName(name_);
  field->SetRequired(required_);
  field->SetReadOnly(attributes_.Contains(faReadonly));
  // SetDataSet refuses a field without a name, so the name has to be set by now. A definition
  // without a collection passes null and the field stays unattached.
  field->SetDataSet(dataSet);
  return field.release();
}

// Copies what describes the column but not its place: owner_ and fieldNo_ keep their values, so
// the target retains the number it got in its own collection.
void TFieldDef::Assign(TPersistent* Source) {
  if (auto* src = dynamic_cast<TFieldDef*>(Source)) {
    name_ = src->name_;
    dataType_ = src->dataType_;
    size_ = src->size_;
    precision_ = src->precision_;
    required_ = src->required_;
    attributes_ = src->attributes_;
    internalCalcField_ = src->internalCalcField_;
    return;
  }
  TPersistent::Assign(Source);
}

TFieldDefs::TFieldDefs(TDataSet* DataSet) : dataSet_(DataSet) {}

TFieldDefs::~TFieldDefs() { Clear(); }

TFieldDef* TFieldDefs::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  return items_[static_cast<size_t>(Index)];
}

// Count() is read before the constructor appends the definition, so the first one gets FieldNo 1.
// The collection owns the returned object.
TFieldDef* TFieldDefs::AddFieldDef() { return new TFieldDef(this, std::string(), ftUnknown, 0, false, Count() + 1); }

// Both checks come before anything is created, so a refused name leaves the collection unchanged.
void TFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size, bool Required) {
  if (Name.empty()) DatabaseError(SFieldNameMissing, dataSet_);
  if (IndexOf(Name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {Name}, dataSet_);
  // The pointer is not lost although the result of new is dropped: the constructor stores it in
  // items_.
  new TFieldDef(this, Name, DataType, Size, Required, Count() + 1);
}

// The destructor of the deleted definition removes it from items_, which is what ends the loop.
// Starting from the back means that no remaining entry has to move.
void TFieldDefs::Clear() {
  while (!items_.empty()) delete items_.back();
}

int TFieldDefs::IndexOf(std::string_view Name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i]->Name(), Name)) return static_cast<int>(i);
  return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view Name) const {
  const int i = IndexOf(Name);
  if (i < 0) DatabaseErrorFmt(SFieldNotFound, {std::string(Name)}, dataSet_);
  return items_[static_cast<size_t>(i)];
}

// The flag is set after InitFieldDefs has returned. If that call throws, updated_ stays false and
// the next Update asks the dataset again.
void TFieldDefs::Update() {
  if (updated_) return;
  dataSet_->InitFieldDefs();
  updated_ = true;
}

// Assigning a collection to itself must be caught before Clear, which would empty the source. The
// copies are numbered by position from 1, whatever FieldNo the source entries had; updated_ and
// hiddenFields_ are not copied.
void TFieldDefs::Assign(TPersistent* Source) {
  if (auto* src = dynamic_cast<TFieldDefs*>(Source)) {
    if (src == this) return;
    Clear();
    for (TFieldDef* def : src->items_) AddFieldDef()->Assign(def);
    return;
  }
  TPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------
// TFields

TFields::TFields(TDataSet* DataSet) : dataSet_(DataSet) {}

TFields::~TFields() { Clear(); }

TField* TFields::Fields(int Index) const {
  if (Index < 0 || Index >= Count()) DatabaseError(SFieldIndexError, dataSet_);
  return list_[static_cast<size_t>(Index)];
}

int TFields::IndexOf(const TField* Field) const {
  auto it = std::find(list_.begin(), list_.end(), Field);
  return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

// Returns null for an unknown name, which the duplicate checks in SetDataSet and SetFieldName rely
// on. FieldByName is the variant that raises.
TField* TFields::FindField(std::string_view FieldName) const {
  for (TField* field : list_)
    if (AnsiSameText(field->FieldName(), FieldName)) return field;
  return nullptr;
}

TField* TFields::FieldByName(std::string_view FieldName) const {
  TField* field = FindField(FieldName);
  if (field == nullptr) DatabaseErrorFmt(SFieldNotFound, {std::string(FieldName)}, dataSet_);
  return field;
}

// Definitions are numbered from 1, so 0 or less gets null without a search; otherwise a field that
// holds no number could match a request for 0.
TField* TFields::FieldByNumber(int FieldNo) const {
  if (FieldNo <= 0) return nullptr;
  for (TField* field : list_)
    if (field->FieldNo() == FieldNo) return field;
  return nullptr;
}

// The list is refilled between BeginUpdate and EndUpdate. TryFinally makes sure EndUpdate runs
// even when adding a name throws, so the list does not stay in its updating state.
void TFields::GetFieldNames(TStrings& List) const {
  List.BeginUpdate();
  TryFinally(
      [&] {
        List.Clear();
        for (TField* field : list_) List.Add(field->FieldName());
      },
      [&] { List.EndUpdate(); });
}

// The field is taken off the list and detached before it is deleted. With dataSet_ still set, its
// destructor would close the dataset and call Remove on the list being emptied. Unlike Remove,
// this sends no deFieldListChange.
void TFields::Clear() {
  while (!list_.empty()) {
    TField* field = list_.back();
    list_.pop_back();
    field->dataSet_ = nullptr;
    delete field;
  }
}

// The list entry and the back pointer are both set before the event goes out, so a receiver finds
// the field in place. A dataset under destruction gets no event. Names are not checked here;
// SetDataSet does that beforehand.
void TFields::Add(TField* Field) {
  list_.push_back(Field);
  Field->dataSet_ = dataSet_;
  if (!dataSet_->ComponentState().Contains(csDestroying)) dataSet_->DataEvent(deFieldListChange, 0);
}

// Detaches the field without deleting it. SetDataSet uses this to move a field elsewhere, and the
// field's destructor uses it to leave the list.
void TFields::Remove(TField* Field) {
  list_.erase(std::remove(list_.begin(), list_.end(), Field), list_.end());
  Field->dataSet_ = nullptr;
  if (!dataSet_->ComponentState().Contains(csDestroying)) dataSet_->DataEvent(deFieldListChange, 0);
}

// ---------------------------------------------------------------------------
// TField

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// Withdraws from the lookup dataset first, so that it does not notify a field that no longer
// exists. An attached field then closes its dataset before leaving the list, as an open dataset
// must not lose a field. When TFields::Clear deletes the field, dataSet_ is already null and that
// part is skipped.
TField::~TField() {
  if (lookupDataSet_ != nullptr) lookupDataSet_->RemoveFreeNotification(this);
  if (dataSet_ != nullptr) {
    dataSet_->Close();
    dataSet_->fields_.Remove(this);
  }
}

void TField::CheckInactive() const {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
}

// The checks come before the first change, so a refused move leaves the field where it was. Both
// the old and the new dataset must be inactive, and the new one must not yet have a field of this
// name. Null just detaches the field.
void TField::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  if (ADataSet != nullptr) {
    ADataSet->CheckInactive();
    if (fieldName_.empty()) DatabaseError(SFieldNameMissing, ADataSet);
    if (ADataSet->FindField(fieldName_) != nullptr) DatabaseErrorFmt(SDuplicateFieldName, {fieldName_}, ADataSet);
  }
  if (dataSet_ != nullptr) dataSet_->fields_.Remove(this);
  if (ADataSet != nullptr) ADataSet->fields_.Add(this);
}

// A change of letter case alone skips the duplicate test, because the name search ignores case and
// would find this very field. Renaming an attached "id" to "ID" therefore passes.
void TField::SetFieldName(const std::string& Value) {
  if (Value == fieldName_) return;
  CheckInactive();
  if (dataSet_ != nullptr && !AnsiSameText(Value, fieldName_) && dataSet_->FindField(Value) != nullptr)
    DatabaseErrorFmt(SDuplicateFieldName, {Value}, dataSet_);
  fieldName_ = Value;
}

void TField::SetFieldKind(TFieldKind Value) {
  if (Value == fieldKind_) return;
  CheckInactive();
  fieldKind_ = Value;
}

void TField::SetSize(int Value) {
  CheckInactive();
  CheckTypeSize(Value);
  size_ = Value;
}

// A type of fixed width takes no size, so 0 is the one value accepted. String, BCD, binary and
// blob fields override this with ranges of their own.
void TField::CheckTypeSize(int Value) {
  if (Value != 0) DatabaseError(SInvalidFieldSize);
}

int TField::DataSize() const { return 0; }

int TField::Index() const { return dataSet_ != nullptr ? dataSet_->fields_.IndexOf(this) : -1; }

void TField::SetReadOnly(bool Value) {
  if (readOnly_ == Value) return;
  readOnly_ = Value;
  PropertyChanged(true);
}

void TField::SetVisible(bool Value) {
  if (visible_ == Value) return;
  visible_ = Value;
  PropertyChanged(true);
}

std::string TField::DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }

// Storing such a label as empty lets DisplayName follow a later change of the field name instead
// of keeping the old one.
void TField::SetDisplayLabel(const std::string& Value) {
  // A label equal to the field name is no label of its own.
  const std::string label = Value == fieldName_ ? std::string() : Value;
  if (label == displayLabel_) return;
  displayLabel_ = label;
  PropertyChanged(true);
}

// A stored width of 0 or less counts as not set, and the class default is used: 10 here, the
// longer of the two texts for a boolean field.
int TField::DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth(); }

void TField::SetDisplayWidth(int Value) {
  if (Value == displayWidth_) return;
  displayWidth_ = Value;
  PropertyChanged(true);
}

int TField::DefaultDisplayWidth() const { return 10; }

// Requires a field of kind fkData that is not read-only, in an open dataset that itself allows
// changes. The null test must stand before the calls on dataSet_.
bool TField::CanModify() const {
  return !readOnly_ && fieldKind_ == fkData && dataSet_ != nullptr && dataSet_->Active() &&
         dataSet_->CanModify();
}

void TField::SetKeyFields(const std::string& Value) {
  CheckInactive();
  keyFields_ = Value;
}

// The free notification makes the lookup dataset report its destruction to this field, where
// Notification clears the pointer. The registration with the old dataset is withdrawn before the
// new one is made, so a dataset no longer in use does not keep a reference to this field.
void TField::SetLookupDataSet(TDataSet* Value) {
  if (Value == lookupDataSet_) return;
  CheckInactive();
  if (lookupDataSet_ != nullptr) lookupDataSet_->RemoveFreeNotification(this);
  lookupDataSet_ = Value;
  if (lookupDataSet_ != nullptr) lookupDataSet_->FreeNotification(this);
}

void TField::SetLookupKeyFields(const std::string& Value) {
  CheckInactive();
  lookupKeyFields_ = Value;
}

void TField::SetLookupResultField(const std::string& Value) {
  CheckInactive();
  lookupResultField_ = Value;
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == lookupDataSet_) lookupDataSet_ = nullptr;
}

// True reports a change of layout, such as a width or label; false reports that values merely have
// to be shown anew, such as after a new precision. A missing or closed dataset is not told.
void TField::PropertyChanged(bool LayoutAffected) {
  if (dataSet_ != nullptr && dataSet_->Active())
    dataSet_->DataEvent(LayoutAffected ? deLayoutChange : deDataSetChange, 0);
}

// Returns whether the field has a value and copies it when Buffer is given; a null Buffer asks
// just the first question, which is how GetIsNull works. While Validate runs, the answer comes
// from the value under test, so an OnValidate handler that reads the field sees the new value and
// not the stored one. Buffer must then hold at least DataSize() bytes.
bool TField::GetData(void* Buffer) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  if (validating_) {
    const bool hasValue = validateBuffer_ != nullptr;
    if (hasValue && Buffer != nullptr) std::memcpy(Buffer, validateBuffer_, static_cast<size_t>(DataSize()));
    return hasValue;
  }
  return dataSet_->GetFieldData(this, Buffer);
}

void TField::SetData(const void* Buffer) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  dataSet_->SetFieldData(this, Buffer);
}

// Lends the pending value to GetData for the length of the handler. A null Buffer stands for a
// null value, and IsNull then returns true inside the handler. TryFinally ends this mode even when
// the handler rejects the value by throwing, so later reads go to the dataset again.
void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  validating_ = true;
  validateBuffer_ = Buffer;
  TryFinally([this] { OnValidate(this); },
             [this] {
               validating_ = false;
               validateBuffer_ = nullptr;
             });
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

void TField::FreeBuffers() {}

void TField::FocusControl() {
  if (dataSet_ == nullptr || !dataSet_->Active()) return;
  // The event carries the address of this local variable, so a receiver may use it during the
  // DataEvent call but must not keep it.
  TField* field = this;
  dataSet_->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&field));
}

bool TField::IsNull() { return GetIsNull(); }

bool TField::GetIsNull() { return !GetData(nullptr); }

// A null buffer is how a null value is passed down to the dataset, the counterpart of GetData
// returning false.
void TField::Clear() { SetData(nullptr); }

// Null and empty variants are caught here, so the SetVarValue overrides can convert their argument
// without treating those cases themselves.
void TField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty())
    Clear();
  else
    SetVarValue(Value);
}

// Switches the dataset to another state for one read, so that the usual getters deliver the old,
// new or current value. The former state comes back even when GetAsVariant throws.
Variant TField::ValueInState(TDataSetState TempState) {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  TDataSet* dataSet = dataSet_;
  const TDataSetState saved = dataSet->SetTempState(TempState);
  return TryFinally([this] { return GetAsVariant(); }, [&] { dataSet->RestoreState(saved); });
}

Variant TField::OldValue() { return ValueInState(dsOldValue); }
Variant TField::NewValue() { return ValueInState(dsNewValue); }
Variant TField::CurValue() { return ValueInState(dsCurValue); }

// Text asks for the form used for editing and DisplayText for the form to show; the last argument
// tells them apart. A handler in OnGetText replaces GetText for both and starts from an empty
// string.
std::string TField::Text() {
  std::string text;
  if (OnGetText)
    OnGetText(this, text, false);
  else
    GetText(text, false);
  return text;
}

std::string TField::DisplayText() {
  std::string text;
  if (OnGetText)
    OnGetText(this, text, true);
  else
    GetText(text, true);
  return text;
}

void TField::SetText(const std::string& Value) {
  if (OnSetText)
    OnSetText(this, Value);
  else
    SetAsString(Value);
}

void TField::GetText(std::string& Text, bool) { Text = GetAsString(); }

// Copies the value through a variant, so the two fields may be of different types as long as the
// value converts, and a null source clears this field. A null Source pointer clears it too.
void TField::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    Clear();
    return;
  }
  if (auto* field = dynamic_cast<TField*>(Source)) {
    SetAsVariant(field->AsVariant());
    return;
  }
  TPersistent::Assign(Source);
}

// The key values are read from the field's own dataset, so the field must be attached. Without an
// open lookup dataset the current value is left as it is.
void TField::CalcLookupValue() {
  if (lookupDataSet_ != nullptr && lookupDataSet_->Active())
    SetAsVariant(lookupDataSet_->Lookup(lookupKeyFields_, dataSet_->FieldValues(keyFields_), lookupResultField_));
}

void TField::AccessError(const char* TypeName) const {
  DatabaseErrorFmt(SFieldAccessError, {DisplayName(), TypeName});
}

void TField::RangeError(const std::string& Value, const std::string& Min, const std::string& Max) const {
  DatabaseErrorFmt(SFieldRangeError, {Value, DisplayName(), Min, Max});
}

// These defaults stand for conversions that a field class does not offer. They need no return
// statement because AccessError raises and does not come back.
std::string TField::GetAsString() { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int32_t TField::GetAsInteger() { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
double TField::GetAsFloat() { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
// Currency goes through the float accessors, so a class that overrides those two gets currency
// access as well. Classes that can avoid the detour through double, such as TFMTBCDField, override
// it.
Currency TField::GetAsCurrency() { return Currency::FromDouble(GetAsFloat()); }
void TField::SetAsCurrency(Currency Value) { SetAsFloat(Value.ToDouble()); }
TDateTime TField::GetAsDateTime() { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
bool TField::GetAsBoolean() { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
Variant TField::GetAsVariant() { AccessError("Variant"); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }

// ---------------------------------------------------------------------------
// TStringField

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftString);
  SetSize(20);
  SetTransliterate(true);
}

TStringField::~TStringField() = default;

void TStringField::CheckTypeSize(int Value) {
  if (Value < 0 || Value > dsMaxStringSize) DatabaseError(SInvalidFieldSize);
}

bool TStringField::GetValue(std::string& Value) {
  // One byte more than the field's buffer keeps the text terminated whatever
  // the dataset wrote.
  std::string buffer(static_cast<size_t>(DataSize()) + 1, '\0');
  if (!GetData(buffer.data())) return false;
  if (Transliterate()) DataSet()->Translate(buffer.data(), buffer.data(), false);
  // Copying stops at the first zero byte, so the zeros with which SetAsString fills up the buffer
  // do not become part of the text.
  Value.assign(buffer.c_str());
  if (fixedChar_) Value = TrimRight(Value);
  return true;
}

std::string TStringField::GetAsString() {
  std::string value;
  return GetValue(value) ? value : std::string();
}

// Text beyond Size() is cut, not refused: with a size of 3, "abcdef" is stored as "abc". Shorter
// text is followed by zeros from the buffer's initial fill. An empty string is stored as empty
// text here, whereas the numeric fields take it as null.
void TStringField::SetAsString(const std::string& Value) {
  std::string buffer(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(buffer.data(), Value.data(), std::min(Value.size(), static_cast<size_t>(Size())));
  if (Transliterate()) DataSet()->Translate(buffer.data(), buffer.data(), true);
  SetData(buffer.data());
}

int32_t TStringField::GetAsInteger() {
  const std::string text = GetAsString();
  int32_t value = 0;
  if (!TryStrToInt(text, value)) DatabaseErrorFmt(SInvalidIntegerValue, {text, DisplayName()});
  return value;
}

void TStringField::SetAsInteger(int32_t Value) { SetAsString(IntToStr(Value)); }

double TStringField::GetAsFloat() {
  const std::string text = GetAsString();
  double value = 0;
  if (!TryStrToFloat(text, value)) DatabaseErrorFmt(SInvalidFloatValue, {text, DisplayName()});
  return value;
}

void TStringField::SetAsFloat(double Value) { SetAsString(FloatToStr(Value)); }

TDateTime TStringField::GetAsDateTime() { return StrToDateTime(GetAsString()); }

void TStringField::SetAsDateTime(TDateTime Value) { SetAsString(DateTimeToStr(Value)); }

bool TStringField::GetAsBoolean() {
  const std::string text = GetAsString();
  // The test for empty text is needed because strchr also finds the terminating zero of its
  // string, so an empty value would otherwise count as true. The first letter decides: "Yes" and
  // "true" give true, "1" gives false.
  return !text.empty() && std::strchr("TtYy", text[0]) != nullptr;
}

void TStringField::SetAsBoolean(bool Value) { SetAsString(Value ? "T" : "F"); }

Variant TStringField::GetAsVariant() {
  std::string value;
  return GetValue(value) ? Variant(std::move(value)) : Null();
}

void TStringField::SetVarValue(const Variant& Value) { SetAsString(Value.AsString()); }

// ---------------------------------------------------------------------------
// Numeric fields

TNumericField::TNumericField(TComponent* AOwner) : TField(AOwner) {}
TNumericField::~TNumericField() = default;

TIntegerField::TIntegerField(TComponent* AOwner)
    : TIntegerField(AOwner, ftInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

TIntegerField::TIntegerField(TComponent* AOwner, TFieldType Type, int32_t TypeMin, int32_t TypeMax)
    : TNumericField(AOwner), typeMin_(TypeMin), typeMax_(TypeMax) {
  SetDataType(Type);
}

TIntegerField::~TIntegerField() = default;

// The variable must have the width the dataset writes for the type, two bytes for ftSmallint and
// ftWord. Its signedness matters as well: the same bits FFFF are -1 in the first and 65535 in the
// second.
bool TIntegerField::GetValue(int32_t& Value) {
  switch (DataType()) {
    case ftSmallint: {
      int16_t v = 0;
      if (!GetData(&v)) return false;
      Value = v;
      return true;
    }
    case ftWord: {
      uint16_t v = 0;
      if (!GetData(&v)) return false;
      Value = v;
      return true;
    }
    default: {
      int32_t v = 0;
      if (!GetData(&v)) return false;
      Value = v;
      return true;
    }
  }
}

std::string TIntegerField::GetAsString() {
  int32_t value = 0;
  return GetValue(value) ? IntToStr(value) : std::string();
}

void TIntegerField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  int32_t value = 0;
  if (!TryStrToInt(Value, value)) DatabaseErrorFmt(SInvalidIntegerValue, {Value, DisplayName()});
  SetAsInteger(value);
}

// Null reads as 0 here. GetAsString and GetAsVariant keep the two apart, with an empty string and
// a null variant.
int32_t TIntegerField::GetAsInteger() {
  int32_t value = 0;
  return GetValue(value) ? value : 0;
}

// Limits of 0 and 0 mean that the field has no range of its own and the range of its type applies.
// Once either differs from 0, both are used: with minValue_ 0 and maxValue_ 100, -1 is refused as
// well as 101. The check comes before the narrowing casts below.
void TIntegerField::SetAsInteger(int32_t Value) {
  const bool ownRange = minValue_ != 0 || maxValue_ != 0;
  const int32_t low = ownRange ? minValue_ : typeMin_;
  const int32_t high = ownRange ? maxValue_ : typeMax_;
  if (Value < low || Value > high) RangeError(IntToStr(Value), IntToStr(low), IntToStr(high));
  switch (DataType()) {
    case ftSmallint: {
      const auto v = static_cast<int16_t>(Value);
      SetData(&v);
      break;
    }
    case ftWord: {
      const auto v = static_cast<uint16_t>(Value);
      SetData(&v);
      break;
    }
    default:
      SetData(&Value);
      break;
  }
}

double TIntegerField::GetAsFloat() { return GetAsInteger(); }

// Rounds first and then takes the integer path with its range check. In a smallint field 2.5 is
// stored as 2, while 40000.0 passes the rounding and is refused by SetAsInteger. Values outside 32
// bits, and NaN, fail here.
void TIntegerField::SetAsFloat(double Value) {
  int32_t value = 0;
  if (!RoundToInt32(Value, value)) RangeError(FloatToStr(Value), IntToStr(typeMin_), IntToStr(typeMax_));
  SetAsInteger(value);
}

Variant TIntegerField::GetAsVariant() {
  int32_t value = 0;
  return GetValue(value) ? Variant(value) : Null();
}

void TIntegerField::SetVarValue(const Variant& Value) { SetAsInteger(Value.AsInteger()); }

TSmallintField::TSmallintField(TComponent* AOwner)
    : TIntegerField(AOwner, ftSmallint, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()) {}
TSmallintField::~TSmallintField() = default;

TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner, ftWord, 0, std::numeric_limits<uint16_t>::max()) {}
TWordField::~TWordField() = default;

TAutoIncField::TAutoIncField(TComponent* AOwner)
    : TIntegerField(AOwner, ftAutoInc, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}
TAutoIncField::~TAutoIncField() = default;

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftFloat); }
TFloatField::~TFloatField() = default;

void TFloatField::SetCurrency(bool Value) {
  if (currency_ == Value) return;
  currency_ = Value;
  PropertyChanged(false);
}

// The value is forced into 2 to 15 before it is compared, so setting 20 on a field that already
// has 15 changes nothing and sends no event.
void TFloatField::SetPrecision(int Value) {
  const int precision = std::clamp(Value, 2, 15);
  if (precision_ == precision) return;
  precision_ = precision;
  PropertyChanged(false);
}

bool TFloatField::GetValue(double& Value) { return GetData(&Value); }

std::string TFloatField::GetAsString() {
  double value = 0;
  return GetValue(value) ? FloatToStrF(value, TFloatFormat::ffGeneral, precision_, 0) : std::string();
}

void TFloatField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  double value = 0;
  if (!TryStrToFloat(Value, value)) DatabaseErrorFmt(SInvalidFloatValue, {Value, DisplayName()});
  SetAsFloat(value);
}

// Rounds halves to even, so 2.5 gives 2 and 3.5 gives 4. A value that does not fit 32 bits raises
// an error instead of wrapping.
int32_t TFloatField::GetAsInteger() {
  const double value = GetAsFloat();
  int32_t result = 0;
  if (!RoundToInt32(value, result)) DatabaseErrorFmt(SInvalidIntegerValue, {FloatToStr(value), DisplayName()});
  return result;
}

void TFloatField::SetAsInteger(int32_t Value) { SetAsFloat(Value); }

double TFloatField::GetAsFloat() {
  double value = 0;
  return GetValue(value) ? value : 0;
}

// As with integer fields, two zero limits mean that no range is checked, and one limit other than
// 0 puts both into force.
void TFloatField::SetAsFloat(double Value) {
  if ((minValue_ != 0 || maxValue_ != 0) && (Value < minValue_ || Value > maxValue_))
    RangeError(FloatToStr(Value), FloatToStr(minValue_), FloatToStr(maxValue_));
  SetData(&Value);
}

host::Currency TFloatField::GetAsCurrency() { return host::Currency::FromDouble(GetAsFloat()); }

void TFloatField::SetAsCurrency(host::Currency Value) { SetAsFloat(Value.ToDouble()); }

Variant TFloatField::GetAsVariant() {
  double value = 0;
  return GetValue(value) ? Variant(value) : Null();
}

void TFloatField::SetVarValue(const Variant& Value) { SetAsFloat(Value.AsDouble()); }

// For a currency field the editing form uses ffFixed, without the currency symbol, so that the
// text can be read back by SetAsString. The precision limits the significant digits in either
// form.
void TFloatField::GetText(std::string& Text, bool DisplayText) {
  double value = 0;
  if (!GetValue(value)) {
    Text.clear();
    return;
  }
  if (currency_)
    Text = FloatToStrF(value, DisplayText ? TFloatFormat::ffCurrency : TFloatFormat::ffFixed, precision_,
                       FormatSettings.CurrencyDecimals);
  else
    Text = FloatToStrF(value, TFloatFormat::ffGeneral, precision_, 0);
}

TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftCurrency);
  SetCurrency(true);
}
TCurrencyField::~TCurrencyField() = default;

// ---------------------------------------------------------------------------
// TLargeintField

TLargeintField::TLargeintField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftLargeint); }
TLargeintField::~TLargeintField() = default;

bool TLargeintField::GetValue(int64_t& Value) { return GetData(&Value); }

int64_t TLargeintField::AsLargeInt() {
  int64_t value = 0;
  return GetValue(value) ? value : 0;
}

void TLargeintField::SetAsLargeInt(int64_t Value) { SetData(&Value); }

std::string TLargeintField::GetAsString() {
  int64_t value = 0;
  return GetValue(value) ? std::to_string(value) : std::string();
}

// Parses with from_chars, which covers the full 64-bit range and does not depend on the locale.
// Surrounding blanks are dropped first, and text that is blank throughout clears the field.
void TLargeintField::SetAsString(const std::string& Value) {
  const std::string text = Trim(Value);
  if (text.empty()) {
    Clear();
    return;
  }
  // from_chars accepts a minus sign but no leading plus, so a plus is stepped over here.
  const char* first = text.data() + (text.front() == '+' ? 1 : 0);
  int64_t value = 0;
  // Both results matter: the error code reports missing digits and overflow, while the end pointer
  // reveals trailing text. For "12x" the code is fine, but parsing stops at the x and the value is
  // refused.
  const auto r = std::from_chars(first, text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size())
    DatabaseErrorFmt(SInvalidIntegerValue, {Value, DisplayName()});
  SetAsLargeInt(value);
}

// Checks the range before narrowing, so a value such as 3000000000 raises an error and does not
// come back as some other number.
int32_t TLargeintField::GetAsInteger() {
  const int64_t value = AsLargeInt();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    DatabaseErrorFmt(SInvalidIntegerValue, {std::to_string(value), DisplayName()});
  return static_cast<int32_t>(value);
}

void TLargeintField::SetAsInteger(int32_t Value) { SetAsLargeInt(Value); }

double TLargeintField::GetAsFloat() { return static_cast<double>(AsLargeInt()); }

void TLargeintField::SetAsFloat(double Value) {
  // The range test applies to the rounded value. The lower bound, -2^63, is an exact double and is
  // allowed; the negated form of the test also refuses NaN.
  const double r = std::nearbyint(Value);
  // 2^63 is the first double above the range.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    RangeError(FloatToStr(Value), std::to_string(std::numeric_limits<int64_t>::min()),
               std::to_string(std::numeric_limits<int64_t>::max()));
  SetAsLargeInt(static_cast<int64_t>(r));
}

Variant TLargeintField::GetAsVariant() {
  int64_t value = 0;
  return GetValue(value) ? Variant(static_cast<long long>(value)) : Null();
}

void TLargeintField::SetVarValue(const Variant& Value) { SetAsLargeInt(Value.AsInt64()); }

// ---------------------------------------------------------------------------
// TFMTBCDField

TFMTBCDField::TFMTBCDField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftFMTBcd); }
TFMTBCDField::~TFMTBCDField() = default;

void TFMTBCDField::CheckTypeSize(int Value) {
  if (Value < 0 || Value > MaxFMTBcdDigits) DatabaseError(SInvalidFieldSize);
}

// Delivers the number as decimal text with a point, the form that the other getters convert from.
// Going by text keeps decimal digits that a double could not hold.
bool TFMTBCDField::GetValue(std::string& Value) {
  TBcd bcd;
  if (!GetData(&bcd)) return false;
  if (!TryBcdToStr(bcd, Value)) DatabaseErrorFmt(SInvalidFloatValue, {std::string("(BCD)"), DisplayName()});
  return true;
}

TBcd TFMTBCDField::AsBCD() {
  TBcd bcd;
  if (!GetData(&bcd)) return TBcd{};
  return bcd;
}

void TFMTBCDField::SetAsBCD(const TBcd& Value) { SetData(&Value); }

// Common end of the setters that start from decimal text. Canonical is what gets parsed; Shown
// serves just for the error message, so that users see the value as they entered it.
void TFMTBCDField::SetCanonical(const std::string& Canonical, const std::string& Shown) {
  TBcd bcd;
  if (!TryStrToBcd(Canonical, bcd)) DatabaseErrorFmt(SInvalidFloatValue, {Shown, DisplayName()});
  SetAsBCD(bcd);
}

// Puts the locale's decimal separator in place of the point: with a comma as separator, "12.5" is
// returned as "12,5". SetAsString makes the reverse change.
std::string TFMTBCDField::GetAsString() {
  std::string value;
  if (!GetValue(value)) return {};
  if (FormatSettings.DecimalSeparator != '.')
    if (const size_t dot = value.find('.'); dot != std::string::npos) value[dot] = FormatSettings.DecimalSeparator;
  return value;
}

void TFMTBCDField::SetAsString(const std::string& Value) {
  if (Trim(Value).empty()) {
    Clear();
    return;
  }
  std::string canonical;
  if (!TryNormalizeDecimal(Value, canonical, FormatSettings.DecimalSeparator))
    DatabaseErrorFmt(SInvalidFloatValue, {Value, DisplayName()});
  SetCanonical(canonical, Value);
}

// The range is checked on the 64-bit result, so a number that fits 64 bits but not 32 raises an
// error and is not cut off. Null gives 0.
int32_t TFMTBCDField::GetAsInteger() {
  std::string value;
  if (!GetValue(value)) return 0;
  int64_t whole = 0;
  if (!TryDecimalToInt64(value, whole) || whole < std::numeric_limits<int32_t>::min() ||
      whole > std::numeric_limits<int32_t>::max())
    DatabaseErrorFmt(SInvalidIntegerValue, {value, DisplayName()});
  return static_cast<int32_t>(whole);
}

void TFMTBCDField::SetAsInteger(int32_t Value) { SetCanonical(std::to_string(Value), std::to_string(Value)); }

double TFMTBCDField::GetAsFloat() {
  std::string value;
  return GetValue(value) ? DecimalToDouble(value) : 0;
}

void TFMTBCDField::SetAsFloat(double Value) {
  std::string canonical;
  if (!TryDoubleToDecimal(Value, canonical)) DatabaseErrorFmt(SInvalidFloatValue, {FloatToStr(Value), DisplayName()});
  SetCanonical(canonical, FloatToStr(Value));
}

// Converts from the decimal text through a variant and not through a double as the base class
// does, so no binary rounding comes in. SetAsCurrency takes the same way back.
host::Currency TFMTBCDField::GetAsCurrency() {
  std::string value;
  return GetValue(value) ? Variant::FromBcd(value).AsCurrency() : host::Currency();
}

void TFMTBCDField::SetAsCurrency(host::Currency Value) {
  SetCanonical(Variant(Value).AsBcdText(), CurrToStr(Value));
}

Variant TFMTBCDField::GetAsVariant() {
  std::string value;
  return GetValue(value) ? Variant::FromBcd(value) : Null();
}

void TFMTBCDField::SetVarValue(const Variant& Value) {
  const std::string canonical = Value.AsBcdText();
  SetCanonical(canonical, canonical);
}

// ---------------------------------------------------------------------------
// TBooleanField

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }
TBooleanField::~TBooleanField() = default;

// Splits the value at the first semicolon: "Yes;No" gives "Yes" for true and "No" for false.
// Without a semicolon the whole text stands for true and the false text is empty, which
// SetAsString then treats specially. The texts determine the default width, hence the layout
// change.
void TBooleanField::SetDisplayValues(const std::string& Value) {
  if (Value == displayValues_) return;
  displayValues_ = Value;
  const size_t sep = Value.find(';');
  trueText_ = Value.substr(0, sep);
  falseText_ = sep == std::string::npos ? std::string() : Value.substr(sep + 1);
  PropertyChanged(true);
}

int TBooleanField::DefaultDisplayWidth() const {
  return static_cast<int>(std::max(trueText_.size(), falseText_.size()));
}

// The dataset holds a boolean as a 16-bit integer. Any value other than 0 reads as true;
// SetAsBoolean writes 1 or 0.
bool TBooleanField::GetValue(bool& Value) {
  int16_t data = 0;
  if (!GetData(&data)) return false;
  Value = data != 0;
  return true;
}

std::string TBooleanField::GetAsString() {
  bool value = false;
  if (!GetValue(value)) return {};
  return value ? trueText_ : falseText_;
}

// Empty input selects whichever value has an empty text, so what GetAsString returned can be set
// again. When neither text is empty, it clears the field.
void TBooleanField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    if (falseText_.empty())
      SetAsBoolean(false);
    else if (trueText_.empty())
      SetAsBoolean(true);
    else
      Clear();
    return;
  }
  // A prefix of either text will do, the false text tried first.
  for (bool b : {false, true}) {
    const std::string& text = b ? trueText_ : falseText_;
    // The length test keeps input that is longer than the text from matching. With "Yes;No", "N"
    // sets false and "Ye" sets true, but "Yesterday" matches neither and raises an error. Where
    // both texts begin alike, a shared prefix gives false.
    if (Value.size() <= text.size() && AnsiStrLIComp(Value.c_str(), text.c_str(), Value.size()) == 0) {
      SetAsBoolean(b);
      return;
    }
  }
  DatabaseErrorFmt(SInvalidBoolValue, {Value, DisplayName()});
}

bool TBooleanField::GetAsBoolean() {
  bool value = false;
  return GetValue(value) && value;
}

void TBooleanField::SetAsBoolean(bool Value) {
  const int16_t data = Value ? 1 : 0;
  SetData(&data);
}

Variant TBooleanField::GetAsVariant() {
  bool value = false;
  return GetValue(value) ? Variant(value) : Null();
}

void TBooleanField::SetVarValue(const Variant& Value) { SetAsBoolean(Value.AsBoolean()); }

// ---------------------------------------------------------------------------
// Date and time fields

TDateTimeField::TDateTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftDateTime) {}
TDateTimeField::TDateTimeField(TComponent* AOwner, TFieldType Type) : TField(AOwner) { SetDataType(Type); }
TDateTimeField::~TDateTimeField() = default;

void TDateTimeField::SetDisplayFormat(const std::string& Value) {
  if (displayFormat_ == Value) return;
  displayFormat_ = Value;
  PropertyChanged(false);
}

// Reads the record member that belongs to the field's type and builds a full time stamp from it. A
// date field has no time, so 0 is filled in; a time field has no date, so the fixed DateDelta is.
bool TDateTimeField::GetValue(TDateTime& Value) {
  TDateTimeRec data{};
  data.DateTime = 0;
  if (!GetData(&data)) return false;
  TTimeStamp stamp;
  switch (DataType()) {
    case ftDate:
      stamp.Date = data.Date;
      stamp.Time = 0;
      break;
    case ftTime:
      stamp.Date = DateDelta;
      stamp.Time = data.Time;
      break;
    default: {
      // Beyond year 9999 in either direction is no time stamp; MSecsToTimeStamp
      // then gives one that TimeStampToDateTime refuses.
      const double msecs = data.DateTime;
      // The bound also keeps llround within the range of its result. NaN fails the comparison and
      // takes the same way as a value that is too large.
      stamp = std::fabs(msecs) < 1e15 ? MSecsToTimeStamp(std::llround(msecs)) : TTimeStamp{0, 0};
      break;
    }
  }
  Value = TimeStampToDateTime(stamp);
  return true;
}

std::string TDateTimeField::GetAsString() {
  std::string text;
  GetText(text, false);
  return text;
}

// Parses according to the type, so a time field reads plain times and a date field plain dates.
// The editing form from GetText uses the matching formats, which lets its output be set again.
void TDateTimeField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  switch (DataType()) {
    case ftDate: SetAsDateTime(StrToDate(Value)); break;
    case ftTime: SetAsDateTime(StrToTime(Value)); break;
    default: SetAsDateTime(StrToDateTime(Value)); break;
  }
}

double TDateTimeField::GetAsFloat() { return GetAsDateTime(); }

void TDateTimeField::SetAsFloat(double Value) { SetAsDateTime(Value); }

TDateTime TDateTimeField::GetAsDateTime() {
  TDateTime value = 0;
  return GetValue(value) ? value : 0;
}

// Stores just the part the type has room for: given 2.75, a date field keeps day 2 and a time
// field keeps the three quarters of a day. The rest is dropped without an error.
void TDateTimeField::SetAsDateTime(TDateTime Value) {
  const TTimeStamp stamp = DateTimeToTimeStamp(Value);
  TDateTimeRec data{};
  switch (DataType()) {
    case ftDate: data.Date = stamp.Date; break;
    case ftTime: data.Time = stamp.Time; break;
    default: data.DateTime = static_cast<double>(TimeStampToMSecs(stamp)); break;
  }
  SetData(&data);
}

Variant TDateTimeField::GetAsVariant() {
  TDateTime value = 0;
  return GetValue(value) ? Variant::FromDate(value) : Null();
}

void TDateTimeField::SetVarValue(const Variant& Value) { SetAsDateTime(Value.AsDate()); }

void TDateTimeField::GetText(std::string& Text, bool DisplayText) {
  TDateTime value = 0;
  if (!GetValue(value)) {
    Text.clear();
    return;
  }
  // The display format affects shown text alone. The editing form and GetAsString keep the
  // standard format, because SetAsString has to parse it.
  if (DisplayText && !displayFormat_.empty()) {
    Text = FormatDateTime(displayFormat_, value);
    return;
  }
  switch (DataType()) {
    case ftDate: Text = DateToStr(value); break;
    case ftTime: Text = TimeToStr(value); break;
    default: Text = DateTimeToStr(value); break;
  }
}

TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner, ftDate) {}
TDateField::~TDateField() = default;

TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftTime) {}
TTimeField::~TTimeField() = default;

// ---------------------------------------------------------------------------
// SQL time stamp fields

TSQLTimeStampField::TSQLTimeStampField(TComponent* AOwner) : TSQLTimeStampField(AOwner, ftTimeStamp) {}
TSQLTimeStampField::TSQLTimeStampField(TComponent* AOwner, TFieldType Type) : TField(AOwner) { SetDataType(Type); }
TSQLTimeStampField::~TSQLTimeStampField() = default;

// For a type without offset the two offset parts are set to 0, so callers do not see whatever
// those parts of the buffer held.
bool TSQLTimeStampField::GetValue(TSQLTimeStampOffset& Value) {
  TSQLTimeStampOffset data;
  if (!GetData(&data)) return false;
  if (!HasOffset()) data.TimeZoneHour = data.TimeZoneMinute = 0;
  Value = data;
  return true;
}

TSQLTimeStampOffset TSQLTimeStampField::AsSQLTimeStamp() {
  TSQLTimeStampOffset value;
  return GetValue(value) ? value : TSQLTimeStampOffset{};
}

// An invalid stamp is refused before anything is written. A field without offset stores 0 for both
// offset parts, even if the caller passed others; the wall time is not converted.
void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStampOffset& Value) {
  if (!IsValidSQLTimeStamp(Value.Stamp))
    DatabaseErrorFmt(SInvalidFloatValue, {SQLTimeStampToStr(Value, HasOffset()), DisplayName()});
  TSQLTimeStampOffset data = Value;
  if (!HasOffset()) data.TimeZoneHour = data.TimeZoneMinute = 0;
  SetData(&data);
}

std::string TSQLTimeStampField::GetAsString() {
  TSQLTimeStampOffset value;
  return GetValue(value) ? SQLTimeStampToStr(value, HasOffset()) : std::string();
}

// Tries the SQL time stamp syntax first. A field with offset accepts nothing else, while a plain
// field falls back to the locale's date and time format. Blank text clears the field. A plain
// field given text with an offset keeps the wall time and drops the offset.
void TSQLTimeStampField::SetAsString(const std::string& Value) {
  if (Trim(Value).empty()) {
    Clear();
    return;
  }
  TSQLTimeStampOffset value;
  bool offset = false;
  if (TryStrToSQLTimeStamp(Value, value, offset)) {
    // Without its offset the text would name another instant than the one meant.
    if (HasOffset() && !offset)
      DatabaseError(Format("'%s' is not a valid time stamp with offset for field '%s'", {Value, DisplayName()}));
    SetAsSQLTimeStamp(value);
    return;
  }
  if (HasOffset()) DatabaseError(Format("'%s' is not a valid time stamp with offset for field '%s'", {Value, DisplayName()}));
  TDateTime dateTime = 0;
  if (!TryStrToDateTime(Value, dateTime))
    DatabaseError(Format("'%s' is not a valid time stamp for field '%s'", {Value, DisplayName()}));
  SetAsDateTime(dateTime);
}

TDateTime TSQLTimeStampField::GetAsDateTime() {
  TSQLTimeStampOffset value;
  return GetValue(value) ? SQLTimeStampToDateTime(value.Stamp) : 0;
}

void TSQLTimeStampField::SetAsDateTime(TDateTime Value) {
  TSQLTimeStampOffset value;
  // A new wall time keeps the offset the field holds.
  if (HasOffset()) GetValue(value);
  value.Stamp = DateTimeToSQLTimeStamp(Value);
  SetAsSQLTimeStamp(value);
}

double TSQLTimeStampField::GetAsFloat() { return GetAsDateTime(); }

void TSQLTimeStampField::SetAsFloat(double Value) { SetAsDateTime(Value); }

Variant TSQLTimeStampField::GetAsVariant() {
  TSQLTimeStampOffset value;
  if (!GetValue(value)) return Null();
  return HasOffset() ? Variant::FromSQLTimeStampOffset(value) : Variant::FromSQLTimeStamp(value.Stamp);
}

// A variant that brings no offset takes over the one the field holds, as SetAsDateTime does. If
// the field is null, the value goes on as the variant delivered it.
void TSQLTimeStampField::SetVarValue(const Variant& Value) {
  bool offset = false;
  TSQLTimeStampOffset value = Value.AsSQLTimeStamp(&offset);
  if (HasOffset() && !offset) {
    TSQLTimeStampOffset current;
    if (GetValue(current)) {
      value.TimeZoneHour = current.TimeZoneHour;
      value.TimeZoneMinute = current.TimeZoneMinute;
    }
  }
  SetAsSQLTimeStamp(value);
}

TSQLTimeStampOffsetField::TSQLTimeStampOffsetField(TComponent* AOwner)
    : TSQLTimeStampField(AOwner, ftTimeStampOffset) {}
TSQLTimeStampOffsetField::~TSQLTimeStampOffsetField() = default;

// ---------------------------------------------------------------------------
// Binary fields

TBinaryField::TBinaryField(TComponent* AOwner, TFieldType Type) : TField(AOwner) {
  SetDataType(Type);
  SetSize(16);
}
TBinaryField::~TBinaryField() = default;

// The upper limit, 65535, is the largest length that fits the 16-bit prefix of TVarBytesField.
void TBinaryField::CheckTypeSize(int Value) {
  if (Value < 0 || Value > std::numeric_limits<uint16_t>::max()) DatabaseError(SInvalidFieldSize);
}

std::string TBinaryField::GetAsString() {
  std::string bytes;
  return GetBytes(bytes) ? bytes : std::string();
}

void TBinaryField::SetAsString(const std::string& Value) { SetBytes(Value); }

Variant TBinaryField::GetAsVariant() {
  std::string bytes;
  return GetBytes(bytes) ? VarByteArrayOf(bytes) : Null();
}

// A byte array is taken over as its bytes; other variants are converted to text and the characters
// of that text are stored.
void TBinaryField::SetVarValue(const Variant& Value) {
  SetBytes(VarIsByteArray(Value) ? VarByteArrayToString(Value) : Value.AsString());
}

TBytesField::TBytesField(TComponent* AOwner) : TBinaryField(AOwner, ftBytes) {}
TBytesField::~TBytesField() = default;

bool TBytesField::GetBytes(std::string& Bytes) {
  std::string buffer(static_cast<size_t>(Size()), '\0');
  if (!GetData(buffer.data())) return false;
  Bytes = std::move(buffer);
  return true;
}

// The value has exactly Size() bytes: shorter input is filled up with zeros and longer input is
// cut. With a size of 16, three bytes are followed by 13 zeros, and GetBytes returns all 16.
void TBytesField::SetBytes(std::string_view Bytes) {
  std::string buffer(static_cast<size_t>(Size()), '\0');
  std::memcpy(buffer.data(), Bytes.data(), std::min(Bytes.size(), buffer.size()));
  SetData(buffer.data());
}

TVarBytesField::TVarBytesField(TComponent* AOwner) : TBinaryField(AOwner, ftVarBytes) {}
TVarBytesField::~TVarBytesField() = default;

// The buffer begins with a 16-bit length, followed by the data from offset 2. The stored length is
// limited to Size(), so a larger number in the buffer cannot extend the result beyond the field's
// size.
bool TVarBytesField::GetBytes(std::string& Bytes) {
  std::string buffer(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buffer.data())) return false;
  uint16_t length = 0;
  std::memcpy(&length, buffer.data(), sizeof length);
  Bytes = buffer.substr(2, std::min<size_t>(length, static_cast<size_t>(Size())));
  return true;
}

// Input beyond Size() is cut, and the prefix records the shortened length: with a size of 16, 20
// bytes are stored as length 16. CheckTypeSize keeps Size() within 16 bits, so the cast loses
// nothing.
void TVarBytesField::SetBytes(std::string_view Bytes) {
  std::string buffer(static_cast<size_t>(DataSize()), '\0');
  const auto length = static_cast<uint16_t>(std::min(Bytes.size(), static_cast<size_t>(Size())));
  std::memcpy(buffer.data(), &length, sizeof length);
  std::memcpy(buffer.data() + 2, Bytes.data(), length);
  SetData(buffer.data());
}

// ---------------------------------------------------------------------------
// Blob fields

TBlobField::TBlobField(TComponent* AOwner) : TBlobField(AOwner, ftBlob) {}
TBlobField::TBlobField(TComponent* AOwner, TFieldType Type) : TField(AOwner) { SetDataType(Type); }
TBlobField::~TBlobField() = default;

void TBlobField::CheckTypeSize(int Value) {
  if (Value < 0) DatabaseError(SInvalidFieldSize);
}

void TBlobField::FreeBuffers() { modified_ = false; }

namespace {

// Raises when the field has no dataset. The stream itself may still be null, so callers must test
// it: the readers take null as no data, the writers raise an access error.
std::unique_ptr<TStream> OpenBlob(TField* Field, TDataSet* DataSet, TBlobStreamMode Mode) {
  if (DataSet == nullptr) DatabaseErrorFmt(SDataSetMissing, {Field->DisplayName()});
  return DataSet->CreateBlobStream(Field, Mode);
}

// Reads piece by piece until Read returns 0 or less, so it does not need to know the size of the
// stream beforehand.
std::string ReadAll(TStream& Stream) {
  std::string result;
  char chunk[4096];
  for (;;) {
    const int64_t n = Stream.Read(chunk, sizeof chunk);
    if (n <= 0) break;
    result.append(chunk, static_cast<size_t>(n));
  }
  return result;
}

}  // namespace

int64_t TBlobField::BlobSize() {
  std::unique_ptr<TStream> stream = OpenBlob(this, DataSet(), bmRead);
  return stream ? stream->Size() : 0;
}

void TBlobField::LoadFromStream(TStream& Stream) {
  std::unique_ptr<TStream> blob = OpenBlob(this, DataSet(), bmWrite);
  if (!blob) AccessError("Blob");
  blob->CopyFrom(Stream, 0);
}

// Reads the whole blob into memory before writing. Without a blob stream nothing is written, so
// SaveToFile then leaves an empty file.
void TBlobField::SaveToStream(TStream& Stream) {
  std::unique_ptr<TStream> blob = OpenBlob(this, DataSet(), bmRead);
  if (!blob) return;
  const std::string bytes = ReadAll(*blob);
  Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBlobField::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TBlobField::SaveToFile(const std::string& FileName) {
  TFileStream file(FileName, fmCreate);
  SaveToStream(file);
}

// Opening the blob for writing and closing the stream again with nothing written is what empties
// it. The temporary stream is destroyed at the end of the condition.
void TBlobField::Clear() {
  if (!OpenBlob(this, DataSet(), bmWrite)) AccessError("Blob");
}

std::string TBlobField::GetAsString() {
  std::unique_ptr<TStream> blob = OpenBlob(this, DataSet(), bmRead);
  return blob ? ReadAll(*blob) : std::string();
}

void TBlobField::SetAsString(const std::string& Value) {
  std::unique_ptr<TStream> blob = OpenBlob(this, DataSet(), bmWrite);
  if (!blob) AccessError("Blob");
  blob->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
}

// Null is tested first, because GetAsString returns an empty string both for a missing blob and
// for an empty one.
Variant TBlobField::GetAsVariant() {
  if (IsNull()) return Null();
  return Variant(GetAsString());
}

void TBlobField::SetVarValue(const Variant& Value) {
  SetAsString(VarIsByteArray(Value) ? VarByteArrayToString(Value) : Value.AsString());
}

// While modified_ is set, the length of the blob stream decides, and an empty blob counts as null.
// Otherwise the dataset's own null state is asked. FreeBuffers resets the flag.
bool TBlobField::GetIsNull() {
  if (!modified_) return TField::GetIsNull();
  std::unique_ptr<TStream> blob = OpenBlob(this, DataSet(), bmRead);
  return !blob || blob->Size() == 0;
}

// The shown form is a placeholder, not the content: a memo gives "(Memo)" when null and "(MEMO)"
// when it holds data. The editing form returns the content itself.
void TBlobField::GetText(std::string& Text, bool DisplayText) {
  if (!DisplayText) {
    Text = GetAsString();
    return;
  }
  const char* name = DataType() == ftMemo ? "Memo" : (DataType() == ftGraphic ? "Graphic" : "Blob");
  Text = std::string("(") + (IsNull() ? std::string(name) : UpperCase(name)) + ")";
}

// From another blob field the bytes are read completely before the target is opened for writing,
// so assigning a field to itself works. A string list supplies its joined text; other sources go
// through the variant path of TField.
void TBlobField::Assign(TPersistent* Source) {
  if (auto* blob = dynamic_cast<TBlobField*>(Source)) {
    SetAsString(blob->GetAsString());
    return;
  }
  if (auto* strings = dynamic_cast<TStrings*>(Source)) {
    SetAsString(strings->Text());
    return;
  }
  TField::Assign(Source);
}

TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner, ftMemo) { SetTransliterate(true); }
TMemoField::~TMemoField() = default;

TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner, ftGraphic) {}
TGraphicField::~TGraphicField() = default;

}  // namespace host
