#pragma once
// The host's dataset framework: TDataSet with its record-buffer ring, states,
// bookmarks and data events; TField and the typed fields; field definitions;
// TDataSource and TDataLink, through which data-aware controls and detail
// datasets follow a dataset.
//
// A descendant supplies the records. TDataSet keeps a ring of record buffers
// (as many as the largest BufferCount of the data links attached through its
// data sources, plus one spare), asks the descendant to fill a buffer with the
// next, prior or current record (GetRecord), to read and write single field
// values inside a buffer (GetFieldData, SetFieldData) and to position its
// cursor by bookmark. Everything else (scrolling, editing, events, the
// notification of data sources) happens here.
//
// Field buffer formats (what GetFieldData hands over and SetFieldData receives):
//   string          Size bytes of text and a terminating zero (DataSize = Size + 1)
//   smallint, word  16-bit integer; integer, autoinc: 32-bit integer
//   float, currency double
//   Boolean         16-bit integer, non-zero for True (a WordBool)
//   date            32-bit day number, 0001-01-01 = 1 (TTimeStamp.Date)
//   time            32-bit milliseconds since midnight (TTimeStamp.Time)
//   date-time       double: milliseconds since 0001-01-01 (TimeStampToMSecs)
//   bytes           Size bytes; var-bytes: 16-bit length, then Size bytes
//   blob, memo      no buffer; values travel through CreateBlobStream
// Date and time fields read into an 8-byte TDateTimeRec, so a descendant may
// write all 8 bytes of it.
//
// Calculated and lookup fields live behind the record (from GetRecordSize on,
// CalcFieldsSize bytes): each has a slot at its Offset made of one flag byte (1:
// holds a value, 0: NULL) and then DataSize bytes. The descendant reads and
// writes the slots; TDataSet computes their layout when it binds the fields.
//
// A descendant's destructor calls Destroying() and Close() first: the ring's
// buffers are freed through the descendant's FreeRecordBuffer, which a base
// destructor can no longer reach. Fields are created with new; a dataset frees
// the fields in its list when it is destroyed, as the host does.
//
// Published properties (host/Properties.h): TDataSet Active, AutoCalcFields;
// TDataSource DataSet, AutoEdit, Enabled; TField FieldName, FieldKind, Size,
// ReadOnly, Required, Visible; then each class's events below (listed for
// designers, never written to form files).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/Classes.h"
#include "host/DateTime.h"
#include "host/Exceptions.h"
#include "host/HostExport.h"
#include "host/Streams.h"
#include "host/SysUtils.h"
#include "host/Variant.h"

namespace host {

class TDataSet;
class TDataSource;
class TDataLink;
class TField;
class TFields;
class TFieldDef;
class TFieldDefs;

// ---------------------------------------------------------------------------
// Messages of the database errors raised by this framework.

inline constexpr const char SDataSetClosed[] = "Cannot perform this operation on a closed dataset";
inline constexpr const char SDataSetOpen[] = "Cannot perform this operation on an open dataset";
inline constexpr const char SDataSetEmpty[] = "Cannot perform this operation on an empty dataset";
inline constexpr const char SDataSetReadOnly[] = "Cannot modify a read-only dataset";
inline constexpr const char SNotEditing[] = "Dataset not in edit or insert mode";
inline constexpr const char SFieldReadOnly[] = "Field '%s' cannot be modified";
inline constexpr const char SFieldNotFound[] = "Field '%s' not found";
inline constexpr const char SFieldRequired[] = "Field '%s' must have a value";
inline constexpr const char SFieldNameMissing[] = "Field name missing";
inline constexpr const char SDuplicateFieldName[] = "Duplicate field name '%s'";
inline constexpr const char SFieldAccessError[] = "Cannot access field '%s' as type %s";
inline constexpr const char SFieldTypeMismatch[] = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char SFieldSizeMismatch[] = "Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr const char SInvalidFieldSize[] = "Invalid field size";
inline constexpr const char SInvalidCalcType[] = "Field '%s' cannot be a calculated or lookup field";
inline constexpr const char SUnknownFieldType[] = "Field '%s' is of an unknown type";
inline constexpr const char SDataSetMissing[] = "Field '%s' has no dataset";
inline constexpr const char SFieldIndexError[] = "Field index out of range";
inline constexpr const char SInvalidIntegerValue[] = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char SInvalidFloatValue[] = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char SInvalidBoolValue[] = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char SFieldRangeError[] =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char SRecordNotFound[] = "Record not found";
inline constexpr const char SCircularDataLink[] = "Circular datalinks are not allowed";
inline constexpr const char SDataSourceChange[] = "DataSource cannot be changed";
inline constexpr const char SLookupInfoError[] = "Lookup information for field '%s' is incomplete";

// Raises EDatabaseError. With a Component that has a name, the text is prefixed
// with "<name>: ", as the host does.
[[noreturn]] QDB_API void DatabaseError(const std::string& Message, const TComponent* Component = nullptr);
[[noreturn]] QDB_API void DatabaseErrorFmt(std::string_view Message, std::initializer_list<FormatArg> Args,
                                           const TComponent* Component = nullptr);

// ---------------------------------------------------------------------------
// Enumerations. The ordinal values are the host's.

enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor,
};
// The name of a field type as messages show it ("String", "Integer"...).
QDB_API const char* FieldTypeName(TFieldType Type) noexcept;

enum TDataSetState : uint8_t {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc,
};
using TDataSetStates = TSet<TDataSetState>;
inline constexpr TDataSetStates dsEditModes{dsEdit, dsInsert, dsSetKey};
inline constexpr TDataSetStates dsWriteModes{dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter,
                                             dsNewValue, dsInternalCalc};

enum TDataEvent : uint8_t {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TResyncModeItem : uint8_t { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum TFieldAttribute : uint8_t { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TSet<TFieldAttribute>;

using TRecordBuffer = char*;
// A bookmark as the host hands it to applications: BookmarkSize bytes, empty
// when there is none.
using TBookmarkStr = std::string;

// The largest string field.
inline constexpr int dsMaxStringSize = 8192;

// The 8-byte buffer date and time fields read into.
union TDateTimeRec {
  int32_t Date;
  int32_t Time;
  double DateTime;
};

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFieldNotifyEvent = std::function<void(TField* Sender)>;
using TFieldGetTextEvent = std::function<void(TField* Sender, std::string& Text, bool DisplayText)>;
using TFieldSetTextEvent = std::function<void(TField* Sender, const std::string& Text)>;
using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

// ---------------------------------------------------------------------------
// Field definitions: the columns a dataset offers, from which default fields
// are created.

class QDB_API TFieldDef : public TPersistent {
public:
  // Adds itself to Owner (when given).
  TFieldDef(TFieldDefs* Owner, const std::string& Name, TFieldType DataType, int Size, bool Required,
            int FieldNo);
  // Leaves its collection.
  ~TFieldDef() override;

  TFieldDefs* Collection() const noexcept { return owner_; }
  const std::string& Name() const noexcept { return name_; }
  void SetName(const std::string& Value) { name_ = Value; }
  TFieldType DataType() const noexcept { return dataType_; }
  void SetDataType(TFieldType Value) noexcept { dataType_ = Value; }
  int Size() const noexcept { return size_; }
  void SetSize(int Value) noexcept { size_ = Value; }
  int Precision() const noexcept { return precision_; }
  void SetPrecision(int Value) noexcept { precision_ = Value; }
  bool Required() const noexcept { return required_; }
  void SetRequired(bool Value) noexcept { required_ = Value; }
  int FieldNo() const noexcept { return fieldNo_; }
  void SetFieldNo(int Value) noexcept { fieldNo_ = Value; }
  TFieldAttributes Attributes() const noexcept { return attributes_; }
  void SetAttributes(TFieldAttributes Value) noexcept { attributes_ = Value; }
  bool InternalCalcField() const noexcept { return internalCalcField_; }
  void SetInternalCalcField(bool Value) noexcept { internalCalcField_ = Value; }
  // The position in the collection.
  int Index() const;

  // A new field of the class that shows this type, with this definition's
  // name, size, Required and read-only attribute, attached to the collection's
  // dataset and owned by Owner. An unknown type raises SUnknownFieldType.
  TField* CreateField(TComponent* Owner);

  void Assign(TPersistent* Source) override;

private:
  friend class TFieldDefs;
  TFieldDefs* owner_ = nullptr;
  std::string name_;
  TFieldType dataType_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  bool required_ = false;
  int fieldNo_ = 0;
  TFieldAttributes attributes_;
  bool internalCalcField_ = false;
};

class QDB_API TFieldDefs : public TPersistent {
public:
  explicit TFieldDefs(TDataSet* DataSet);
  ~TFieldDefs() override;

  TDataSet* DataSet() const noexcept { return dataSet_; }
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  // Raises EListError for a bad index.
  TFieldDef* Items(int Index) const;
  TFieldDef* operator[](int Index) const { return Items(Index); }

  // A new empty definition at the end; its FieldNo is its position from 1.
  TFieldDef* AddFieldDef();
  // A definition with FieldNo Count + 1. An empty name raises SFieldNameMissing,
  // a name already defined (case-insensitive) SDuplicateFieldName.
  void Add(const std::string& Name, TFieldType DataType, int Size = 0, bool Required = false);
  void Clear();
  // Position of the definition named Name (case-insensitive); -1 when none.
  int IndexOf(std::string_view Name) const;
  // The definition named Name; SFieldNotFound when there is none.
  TFieldDef* Find(std::string_view Name) const;

  // False after a change that may have made the definitions stale; Update then
  // asks the dataset for them again (InitFieldDefs).
  bool Updated() const noexcept { return updated_; }
  void SetUpdated(bool Value) noexcept { updated_ = Value; }
  void Update();
  // Whether default fields are created for definitions marked faHiddenCol.
  bool HiddenFields() const noexcept { return hiddenFields_; }
  void SetHiddenFields(bool Value) noexcept { hiddenFields_ = Value; }

  void Assign(TPersistent* Source) override;

private:
  friend class TFieldDef;
  TDataSet* dataSet_;
  std::vector<TFieldDef*> items_;
  bool updated_ = false;
  bool hiddenFields_ = false;
};

// ---------------------------------------------------------------------------
// Fields.

class QDB_API TField : public TComponent {
public:
  explicit TField(TComponent* AOwner);
  // Leaves its dataset's field list (the dataset must be closed, as the host requires).
  ~TField() override;

  TDataSet* DataSet() const noexcept { return dataSet_; }
  // Moves the field to another dataset's field list; both datasets must be
  // closed (SDataSetOpen). The new dataset must not hold a field of this name.
  void SetDataSet(TDataSet* ADataSet);
  const std::string& FieldName() const noexcept { return fieldName_; }
  void SetFieldName(const std::string& Value);
  // The definition's number for a bound data field (from 1); -1 for calculated
  // and lookup fields; 0 while unbound.
  int FieldNo() const noexcept { return fieldNo_; }
  TFieldKind FieldKind() const noexcept { return fieldKind_; }
  void SetFieldKind(TFieldKind Value);
  bool Calculated() const noexcept { return fieldKind_ == fkCalculated; }
  void SetCalculated(bool Value) { SetFieldKind(Value ? fkCalculated : fkData); }
  bool Lookup() const noexcept { return fieldKind_ == fkLookup; }
  void SetLookup(bool Value) { SetFieldKind(Value ? fkLookup : fkData); }
  TFieldType DataType() const noexcept { return dataType_; }
  int Size() const noexcept { return size_; }
  void SetSize(int Value);
  // Bytes of the field's buffer (see the formats at the top of this file).
  virtual int DataSize() const;
  // Of a calculated or lookup field: its slot in the calculated-fields area; of
  // a blob field: its position among the dataset's blob fields.
  int Offset() const noexcept { return offset_; }
  virtual bool IsBlob() const noexcept { return false; }
  // The position in the dataset's Fields; -1 without a dataset.
  int Index() const;

  bool ReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool Value);
  bool Required() const noexcept { return required_; }
  void SetRequired(bool Value) noexcept { required_ = Value; }
  bool Visible() const noexcept { return visible_; }
  void SetVisible(bool Value);
  // Whether the field's texts go through the dataset's Translate.
  bool Transliterate() const noexcept { return transliterate_; }
  void SetTransliterate(bool Value) noexcept { transliterate_ = Value; }
  // DisplayLabel, or FieldName when no label is set.
  std::string DisplayName() const;
  std::string DisplayLabel() const { return DisplayName(); }
  void SetDisplayLabel(const std::string& Value);
  int DisplayWidth() const;
  void SetDisplayWidth(int Value);
  // Not ReadOnly, and the dataset can be modified.
  bool CanModify() const;

  // Lookup fields: the fields of this dataset holding the key (names separated
  // by ';'), the dataset searched, its key fields and the field whose value is shown.
  const std::string& KeyFields() const noexcept { return keyFields_; }
  void SetKeyFields(const std::string& Value);
  TDataSet* LookupDataSet() const noexcept { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* Value);
  const std::string& LookupKeyFields() const noexcept { return lookupKeyFields_; }
  void SetLookupKeyFields(const std::string& Value);
  const std::string& LookupResultField() const noexcept { return lookupResultField_; }
  void SetLookupResultField(const std::string& Value);

  // Values. Conversions a field class does not support raise SFieldAccessError.
  bool IsNull();
  std::string AsString() { return GetAsString(); }
  virtual void SetAsString(const std::string& Value);
  int32_t AsInteger() { return GetAsInteger(); }
  virtual void SetAsInteger(int32_t Value);
  double AsFloat() { return GetAsFloat(); }
  virtual void SetAsFloat(double Value);
  Currency AsCurrency() { return GetAsCurrency(); }
  virtual void SetAsCurrency(Currency Value);
  TDateTime AsDateTime() { return GetAsDateTime(); }
  virtual void SetAsDateTime(TDateTime Value);
  bool AsBoolean() { return GetAsBoolean(); }
  virtual void SetAsBoolean(bool Value);
  // Null for a NULL field. Setting Null or Empty clears the field.
  Variant AsVariant() { return GetAsVariant(); }
  void SetAsVariant(const Variant& Value);
  Variant Value() { return GetAsVariant(); }
  void SetValue(const Variant& Value) { SetAsVariant(Value); }
  // The value of the record as it was before the edit (dsOldValue), as edited
  // (dsNewValue) and as the database holds it now (dsCurValue), read with the
  // dataset in that temporary state. Datasets that keep no such values give Null.
  Variant OldValue();
  Variant NewValue();
  Variant CurValue();
  // Text for editing and for display: OnGetText when assigned, else the
  // field's own rendering. Setting Text goes through OnSetText when assigned.
  std::string Text();
  std::string DisplayText();
  void SetText(const std::string& Value);
  // Makes the field NULL.
  virtual void Clear();

  // The value in field-buffer format. GetData returns false for NULL; a null
  // Buffer only asks whether there is a value. SetData with a null Buffer makes
  // the field NULL.
  bool GetData(void* Buffer);
  void SetData(const void* Buffer);
  // Runs OnValidate with Buffer as the value the field reads meanwhile.
  virtual void Validate(const void* Buffer);
  // Asks the controls to focus the control that edits this field.
  void FocusControl();
  // Copies the value of another field (a null Source clears).
  void Assign(TPersistent* Source) override;

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

protected:
  virtual std::string GetAsString();
  virtual int32_t GetAsInteger();
  virtual double GetAsFloat();
  virtual Currency GetAsCurrency();
  virtual TDateTime GetAsDateTime();
  virtual bool GetAsBoolean();
  virtual Variant GetAsVariant();
  // Called with a value that is neither Null nor Empty.
  virtual void SetVarValue(const Variant& Value);
  virtual bool GetIsNull();
  // The text of the value; DisplayText asks for the display form.
  virtual void GetText(std::string& Text, bool DisplayText);
  // Checks a size given to the field; the default accepts only 0.
  virtual void CheckTypeSize(int Value);
  virtual int DefaultDisplayWidth() const;
  // Releases what the field holds for the current edit (the dataset calls it
  // after post, cancel and delete).
  virtual void FreeBuffers();
  // Fired by the dataset after the field's value changed.
  virtual void Change();
  void SetDataType(TFieldType Value) noexcept { dataType_ = Value; }
  [[noreturn]] void AccessError(const char* TypeName) const;
  [[noreturn]] void RangeError(const std::string& Value, const std::string& Min, const std::string& Max) const;
  void CheckInactive() const;
  // Tells the dataset's controls that a display property changed.
  void PropertyChanged(bool LayoutAffected);
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TDataSet;
  friend class TFields;
  Variant ValueInState(TDataSetState TempState);
  void CalcLookupValue();

  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  int fieldNo_ = 0;
  TFieldKind fieldKind_ = fkData;
  TFieldType dataType_ = ftUnknown;
  int size_ = 0;
  int offset_ = 0;
  bool readOnly_ = false;
  bool required_ = false;
  bool visible_ = true;
  bool transliterate_ = false;
  std::string displayLabel_;
  int displayWidth_ = 0;
  std::string keyFields_;
  TDataSet* lookupDataSet_ = nullptr;
  std::string lookupKeyFields_;
  std::string lookupResultField_;
  bool validating_ = false;
  const void* validateBuffer_ = nullptr;
};

class QDB_API TStringField : public TField {
public:
  explicit TStringField(TComponent* AOwner);
  ~TStringField() override;
  int DataSize() const override { return Size() + 1; }
  // Trailing blanks are removed when read (fixed-width text).
  bool FixedChar() const noexcept { return fixedChar_; }
  void SetFixedChar(bool Value) noexcept { fixedChar_ = Value; }
  // The text, or false when NULL.
  bool GetValue(std::string& Value);

  void SetAsString(const std::string& Value) override;
  void SetAsInteger(int32_t Value) override;
  void SetAsFloat(double Value) override;
  void SetAsDateTime(TDateTime Value) override;
  void SetAsBoolean(bool Value) override;

protected:
  std::string GetAsString() override;
  int32_t GetAsInteger() override;
  double GetAsFloat() override;
  TDateTime GetAsDateTime() override;
  bool GetAsBoolean() override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& Value) override;
  void CheckTypeSize(int Value) override;
  int DefaultDisplayWidth() const override { return Size(); }

private:
  bool fixedChar_ = false;
};

// Base of the numeric fields.
class QDB_API TNumericField : public TField {
public:
  explicit TNumericField(TComponent* AOwner);
  ~TNumericField() override;
};

// 32-bit integers; TSmallintField and TWordField narrow the range and the buffer.
class QDB_API TIntegerField : public TNumericField {
public:
  explicit TIntegerField(TComponent* AOwner);
  ~TIntegerField() override;
  int DataSize() const override { return 4; }
  // A value outside [MinValue, MaxValue] raises SFieldRangeError; with both 0
  // the type's own range applies.
  int32_t MinValue() const noexcept { return minValue_; }
  void SetMinValue(int32_t Value) noexcept { minValue_ = Value; }
  int32_t MaxValue() const noexcept { return maxValue_; }
  void SetMaxValue(int32_t Value) noexcept { maxValue_ = Value; }
  bool GetValue(int32_t& Value);

  void SetAsString(const std::string& Value) override;
  void SetAsInteger(int32_t Value) override;
  void SetAsFloat(double Value) override;

protected:
  TIntegerField(TComponent* AOwner, TFieldType Type, int32_t TypeMin, int32_t TypeMax);
  std::string GetAsString() override;
  int32_t GetAsInteger() override;
  double GetAsFloat() override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& Value) override;
  int DefaultDisplayWidth() const override { return 11; }

private:
  int32_t typeMin_;
  int32_t typeMax_;
  int32_t minValue_ = 0;
  int32_t maxValue_ = 0;
};

class QDB_API TSmallintField : public TIntegerField {
public:
  explicit TSmallintField(TComponent* AOwner);
  ~TSmallintField() override;
  int DataSize() const override { return 2; }
};

class QDB_API TWordField : public TIntegerField {
public:
  explicit TWordField(TComponent* AOwner);
  ~TWordField() override;
  int DataSize() const override { return 2; }
};

class QDB_API TAutoIncField : public TIntegerField {
public:
  explicit TAutoIncField(TComponent* AOwner);
  ~TAutoIncField() override;
};

class QDB_API TFloatField : public TNumericField {
public:
  explicit TFloatField(TComponent* AOwner);
  ~TFloatField() override;
  int DataSize() const override { return 8; }
  // Display the value as money (FloatToStrF currency format).
  bool Currency() const noexcept { return currency_; }
  void SetCurrency(bool Value);
  // Significant digits of the text forms.
  int Precision() const noexcept { return precision_; }
  void SetPrecision(int Value);
  // With both 0, no range check.
  double MinValue() const noexcept { return minValue_; }
  void SetMinValue(double Value) noexcept { minValue_ = Value; }
  double MaxValue() const noexcept { return maxValue_; }
  void SetMaxValue(double Value) noexcept { maxValue_ = Value; }
  bool GetValue(double& Value);

  void SetAsString(const std::string& Value) override;
  void SetAsInteger(int32_t Value) override;
  void SetAsFloat(double Value) override;
  void SetAsCurrency(host::Currency Value) override;

protected:
  std::string GetAsString() override;
  int32_t GetAsInteger() override;
  double GetAsFloat() override;
  host::Currency GetAsCurrency() override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) override;
  int DefaultDisplayWidth() const override { return 10; }

private:
  bool currency_ = false;
  int precision_ = 15;
  double minValue_ = 0;
  double maxValue_ = 0;
};

class QDB_API TCurrencyField : public TFloatField {
public:
  explicit TCurrencyField(TComponent* AOwner);
  ~TCurrencyField() override;
};

class QDB_API TBooleanField : public TField {
public:
  explicit TBooleanField(TComponent* AOwner);
  ~TBooleanField() override;
  int DataSize() const override { return 2; }
  // "<true text>;<false text>", "True;False" by default.
  const std::string& DisplayValues() const noexcept { return displayValues_; }
  void SetDisplayValues(const std::string& Value);
  bool GetValue(bool& Value);

  void SetAsString(const std::string& Value) override;
  void SetAsBoolean(bool Value) override;

protected:
  std::string GetAsString() override;
  bool GetAsBoolean() override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& Value) override;
  int DefaultDisplayWidth() const override;

private:
  std::string displayValues_ = "True;False";
  std::string trueText_ = "True";
  std::string falseText_ = "False";
};

// Date-time values; TDateField and TTimeField keep only the day or the time.
class QDB_API TDateTimeField : public TField {
public:
  explicit TDateTimeField(TComponent* AOwner);
  ~TDateTimeField() override;
  int DataSize() const override { return 8; }
  // A FormatDateTime picture for the display text; empty: the short date,
  // the long time or both, by type.
  const std::string& DisplayFormat() const noexcept { return displayFormat_; }
  void SetDisplayFormat(const std::string& Value);
  bool GetValue(TDateTime& Value);

  void SetAsString(const std::string& Value) override;
  void SetAsFloat(double Value) override;
  void SetAsDateTime(TDateTime Value) override;

protected:
  TDateTimeField(TComponent* AOwner, TFieldType Type);
  std::string GetAsString() override;
  double GetAsFloat() override;
  TDateTime GetAsDateTime() override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) override;
  int DefaultDisplayWidth() const override { return 19; }

private:
  std::string displayFormat_;
};

class QDB_API TDateField : public TDateTimeField {
public:
  explicit TDateField(TComponent* AOwner);
  ~TDateField() override;
  int DataSize() const override { return 4; }

protected:
  int DefaultDisplayWidth() const override { return 10; }
};

class QDB_API TTimeField : public TDateTimeField {
public:
  explicit TTimeField(TComponent* AOwner);
  ~TTimeField() override;
  int DataSize() const override { return 4; }

protected:
  int DefaultDisplayWidth() const override { return 8; }
};

// Binary values of a fixed size: as text their raw bytes, as a Variant a byte array.
class QDB_API TBinaryField : public TField {
public:
  ~TBinaryField() override;

  void SetAsString(const std::string& Value) override;

protected:
  TBinaryField(TComponent* AOwner, TFieldType Type);
  // The bytes, or false when NULL.
  virtual bool GetBytes(std::string& Bytes) = 0;
  virtual void SetBytes(std::string_view Bytes) = 0;
  std::string GetAsString() override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& Value) override;
  void CheckTypeSize(int Value) override;
};

// Exactly Size bytes; shorter values are padded with zeros.
class QDB_API TBytesField : public TBinaryField {
public:
  explicit TBytesField(TComponent* AOwner);
  ~TBytesField() override;
  int DataSize() const override { return Size(); }

protected:
  bool GetBytes(std::string& Bytes) override;
  void SetBytes(std::string_view Bytes) override;
};

// Up to Size bytes after a 16-bit length.
class QDB_API TVarBytesField : public TBinaryField {
public:
  explicit TVarBytesField(TComponent* AOwner);
  ~TVarBytesField() override;
  int DataSize() const override { return Size() + 2; }

protected:
  bool GetBytes(std::string& Bytes) override;
  void SetBytes(std::string_view Bytes) override;
};

// Long values, read and written through the dataset's CreateBlobStream.
class QDB_API TBlobField : public TField {
public:
  explicit TBlobField(TComponent* AOwner);
  ~TBlobField() override;
  int DataSize() const override { return 0; }
  bool IsBlob() const noexcept override { return true; }
  // The value was written during the current edit.
  bool Modified() const noexcept { return modified_; }
  void SetModified(bool Value) noexcept { modified_ = Value; }
  TFieldType BlobType() const noexcept { return DataType(); }
  int64_t BlobSize();
  // Replaces the value with all of Stream (from its start).
  void LoadFromStream(TStream& Stream);
  // Writes the value into Stream at its position.
  void SaveToStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);
  // Makes the value empty (a write stream truncates it).
  void Clear() override;
  // From another blob field (its bytes) or a string list (its text).
  void Assign(TPersistent* Source) override;

  void SetAsString(const std::string& Value) override;

protected:
  TBlobField(TComponent* AOwner, TFieldType Type);
  std::string GetAsString() override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& Value) override;
  bool GetIsNull() override;
  void GetText(std::string& Text, bool DisplayText) override;
  void CheckTypeSize(int Value) override;
  void FreeBuffers() override;

private:
  bool modified_ = false;
};

// Text blobs; their bytes go through the dataset's Translate by default.
class QDB_API TMemoField : public TBlobField {
public:
  explicit TMemoField(TComponent* AOwner);
  ~TMemoField() override;
};

// Picture blobs.
class QDB_API TGraphicField : public TBlobField {
public:
  explicit TGraphicField(TComponent* AOwner);
  ~TGraphicField() override;
};

// A factory for the field class that shows a field type; nullptr for types
// without one (ftUnknown, ftBCD, ftCursor).
using TFieldFactory = TField* (*)(TComponent* Owner);
QDB_API TFieldFactory DefaultFieldClass(TFieldType Type) noexcept;

// ---------------------------------------------------------------------------
// The fields of a dataset, in order.

class QDB_API TFields : public TObject {
public:
  explicit TFields(TDataSet* DataSet);
  // Frees the fields it still holds.
  ~TFields() override;

  TDataSet* DataSet() const noexcept { return dataSet_; }
  int Count() const noexcept { return static_cast<int>(list_.size()); }
  // Raises SFieldIndexError for a bad index.
  TField* Fields(int Index) const;
  TField* operator[](int Index) const { return Fields(Index); }
  int IndexOf(const TField* Field) const;
  // By name, case-insensitive; nullptr / SFieldNotFound when none.
  TField* FindField(std::string_view FieldName) const;
  TField* FieldByName(std::string_view FieldName) const;
  // The bound data field of that number; nullptr when none.
  TField* FieldByNumber(int FieldNo) const;
  void GetFieldNames(TStrings& List) const;
  // Frees every field.
  void Clear();

private:
  friend class TField;
  void Add(TField* Field);
  void Remove(TField* Field);
  TDataSet* dataSet_;
  std::vector<TField*> list_;
};

// ---------------------------------------------------------------------------
// The dataset.

class QDB_API TDataSet : public TComponent {
public:
  explicit TDataSet(TComponent* AOwner);
  // Frees the fields and detaches the data sources. Descendants close first.
  ~TDataSet() override;

  // Opening and closing. While reading from a form file, setting Active only
  // remembers the value; Loaded opens then.
  bool Active() const noexcept { return state_ != dsInactive; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const noexcept { return state_; }

  // Navigation.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to Distance records (negative: backwards); returns how many it moved.
  int MoveBy(int Distance);
  bool Eof() const noexcept { return eof_; }
  bool Bof() const noexcept { return bof_; }
  bool IsEmpty() const noexcept { return activeRecord_ >= recordCount_; }
  // Record numbers (from 1) and count as the descendant reports them; -1 when unknown.
  int RecNo() { return GetRecNo(); }
  // The default does nothing (datasets without record numbers).
  virtual void SetRecNo(int Value);
  int RecordCount() { return GetRecordCount(); }
  // True when RecNo and RecordCount are exact; the default says so.
  virtual bool IsSequenced();

  // Editing. Edit on an empty dataset inserts.
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void Refresh();
  // Insert or append a record with these field values (by field position; Empty
  // values are skipped) and post it through InternalAddRecord.
  void InsertRecord(const std::vector<Variant>& Values);
  void AppendRecord(const std::vector<Variant>& Values);
  // Sets the field values of the record being edited, by position (Empty
  // values skipped), telling the controls once at the end.
  void SetFields(const std::vector<Variant>& Values);
  // Empties every field of the record being edited.
  void ClearFields();
  // Lets the controls write their pending values into the fields.
  void UpdateRecord();
  bool Modified() const noexcept { return modified_; }
  bool CanModify() { return GetCanModify(); }

  void CheckActive() const;
  // Open datasets raise SDataSetOpen, except in a designer, where they close.
  void CheckInactive();
  // Active check; then a pending edit is posted when modified, else cancelled.
  void CheckBrowseMode();

  // Controls are not told of changes between the calls; the last EnableControls
  // sends one summary event.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const noexcept { return disableCount_ != 0; }

  // The descendant's cursor is put on the active record.
  void UpdateCursorPos();
  // The cursor position is unknown (it moved outside the ring's knowledge).
  void CursorPosChanged() noexcept { currentRecord_ = -1; }
  // Reloads the ring around the cursor's record. rmExact: that record must be
  // found (SRecordNotFound otherwise); rmCenter: it ends in the middle of the ring.
  virtual void Resync(TResyncMode Mode);

  // Bookmarks.
  TBookmarkStr Bookmark();
  void SetBookmark(const TBookmarkStr& Value) { GotoBookmark(Value); }
  TBookmarkStr GetBookmark() { return Bookmark(); }
  // Nothing for an empty bookmark.
  void GotoBookmark(const TBookmarkStr& Value);
  // Browsing, editing or inserting, not empty, and the active record is a real one.
  bool BookmarkAvailable();
  // -1, 0, 1; a missing (null) bookmark sorts after every real one. The default
  // compares the BookmarkSize bytes in memory order.
  virtual int CompareBookmarks(const void* Bookmark1, const void* Bookmark2);
  // The default: false (a descendant that can check overrides it).
  virtual bool BookmarkValid(const void* Bookmark);
  int BookmarkSize() const noexcept { return bookmarkSize_; }

  // Fields.
  TFields& Fields() noexcept { return fields_; }
  int FieldCount() const noexcept { return fields_.Count(); }
  TFieldDefs& FieldDefs() noexcept { return fieldDefs_; }
  TField* FindField(std::string_view FieldName) const { return fields_.FindField(FieldName); }
  // SFieldNotFound (prefixed with the dataset's name) when there is none.
  TField* FieldByName(std::string_view FieldName) const;
  TField* FieldByNumber(int FieldNo) const { return fields_.FieldByNumber(FieldNo); }
  void GetFieldNames(TStrings& List);
  // The fields of a ';'-separated list of names; SFieldNotFound for an unknown one.
  void GetFieldList(std::vector<TField*>& List, std::string_view FieldNames) const;
  // The value of one field, or a Variant array of the values of several.
  Variant FieldValues(std::string_view FieldNames);
  void SetFieldValues(std::string_view FieldNames, const Variant& Value);
  // Fields were created from the definitions at open (no persistent fields).
  bool DefaultFields() const noexcept { return defaultFields_; }
  // Recompute calculated fields whenever a field of the record being edited changes.
  bool AutoCalcFields() const noexcept { return autoCalcFields_; }
  void SetAutoCalcFields(bool Value) noexcept { autoCalcFields_ = Value; }

  // The master data source of a detail dataset; none by default.
  TDataSource* DataSource() { return GetDataSource(); }
  // True when following DataSource's chain of masters leads back to this dataset.
  bool IsLinkedTo(TDataSource* DataSource);

  // Descendant operations an application or a field may call.
  // A stream over a blob field's value in the active record; the caller owns
  // it. The default has none (nullptr).
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  // Copies the active record's data when there is a current one; the default: false.
  virtual bool GetCurrentRecord(TRecordBuffer Buffer);
  // One field's value in the active record, in field-buffer format; false when NULL.
  virtual bool GetFieldData(TField* Field, void* Buffer) = 0;
  // Writes one field's value (null Buffer: NULL) into the active record.
  virtual void SetFieldData(TField* Field, const void* Buffer) = 0;
  // Finds the first record whose key fields hold KeyValues (an array for
  // several fields) and makes it current; the default finds nothing.
  virtual bool Locate(std::string_view KeyFields, const Variant& KeyValues, TLocateOptions Options);
  // The value(s) of ResultFields in the record found like Locate, without
  // moving; Null when none. The default finds nothing.
  virtual Variant Lookup(std::string_view KeyFields, const Variant& KeyValues, std::string_view ResultFields);
  // Copies the zero-terminated Src to Dest (they may be the same) converting to
  // or from the storage's character set; returns the length. The default only copies.
  virtual int Translate(const char* Src, char* Dest, bool ToOem);
  // Sends a data event to the dataset's own handling and to its data sources
  // (fields pass themselves as Info: reinterpret_cast<intptr_t>(Field)).
  virtual void DataEvent(TDataEvent Event, intptr_t Info);

  // The buffer of the active record; nullptr while the dataset is closed.
  TRecordBuffer ActiveBuffer() const noexcept {
    return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(activeRecord_)];
  }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  // Raised errors of Edit, Post and Delete: daFail passes the error on,
  // daAbort ends the operation silently (EAbort), daRetry runs it again.
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

protected:
  // -- The descendant interface -------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, void* Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const void* Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  // Fills Buffer with the record the cursor moves to (gmNext, gmPrior) or is on
  // (gmCurrent), computing its calculated fields (GetCalcFields). grBOF / grEOF
  // when there is none; grError on failure, raising when DoCheck.
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  // Bytes of the record's own data: the calculated-fields area starts there.
  virtual uint16_t GetRecordSize() = 0;
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalDelete() = 0;
  // Before the first record / after the last one.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const void* Bookmark) = 0;
  // Called with an exception in flight that must not propagate further.
  virtual void InternalHandleException() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalPost() = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual bool IsCursorOpen() = 0;
  // With defaults that do nothing.
  virtual void InternalCancel();
  virtual void InternalEdit();
  virtual void InternalInsert();
  virtual void InternalRefresh();
  virtual void ClearCalcFields(TRecordBuffer Buffer);
  // InternalInitRecord, ClearCalcFields, flag bfInserted.
  virtual void InitRecord(TRecordBuffer Buffer);
  // Without InfoQuery: InternalOpen and the buffer ring; with it: only the field
  // definitions (InternalInitFieldDefs).
  virtual void OpenCursor(bool InfoQuery);
  // Frees the ring, then InternalClose.
  virtual void CloseCursor();
  // The definitions: InternalInitFieldDefs, opening the cursor for it when closed.
  virtual void InitFieldDefs();
  virtual bool GetCanModify();
  virtual int GetRecordCount();
  virtual int GetRecNo();
  virtual TDataSource* GetDataSource();
  // Clears the calculated area, computes lookup fields, runs OnCalcFields.
  virtual void CalculateFields(TRecordBuffer Buffer);
  virtual void DoAfterCancel();
  virtual void DoAfterClose();
  virtual void DoAfterDelete();
  virtual void DoAfterEdit();
  virtual void DoAfterInsert();
  virtual void DoAfterOpen();
  virtual void DoAfterPost();
  virtual void DoAfterScroll();
  virtual void DoBeforeCancel();
  virtual void DoBeforeClose();
  virtual void DoBeforeDelete();
  virtual void DoBeforeEdit();
  virtual void DoBeforeInsert();
  virtual void DoBeforeOpen();
  virtual void DoBeforePost();
  virtual void DoBeforeScroll();
  virtual void DoOnCalcFields();
  virtual void DoOnNewRecord();
  void Loaded() override;

  // -- Helpers for descendants --------------------------------------------
  // Default fields from the definitions; destroying them; binding computes
  // field numbers and the calculated-fields layout (CalcFieldsSize).
  void CreateFields();
  void DestroyFields();
  void BindFields(bool Binding);
  // Computes the calculated fields of Buffer in the dsCalcFields state.
  void GetCalcFields(TRecordBuffer Buffer);
  void SetBookmarkSize(int Value) noexcept { bookmarkSize_ = Value; }
  int CalcFieldsSize() const noexcept { return calcFieldsSize_; }
  // The record buffer OnCalcFields works on.
  TRecordBuffer CalcBuffer() const noexcept { return calcBuffer_; }
  // The spare buffer behind the ring's records.
  TRecordBuffer TempBuffer() const noexcept {
    return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(recordCount_)];
  }
  int BufferCount() const noexcept { return bufferCount_; }
  TRecordBuffer Buffers(int Index) const { return buffers_.at(static_cast<size_t>(Index)); }
  int ActiveRecord() const noexcept { return activeRecord_; }
  int CurrentRecord() const noexcept { return currentRecord_; }
  // Records in the ring.
  int BufferedRecordCount() const noexcept { return recordCount_; }
  void SetState(TDataSetState Value);
  // A state that is not announced to the controls (and disables them) until
  // RestoreState.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void SetModified(bool Value) noexcept { modified_ = Value; }
  void CheckCanModify();
  void CheckRequiredFields();
  void SetCurrentRecord(int Index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void ClearBuffers() noexcept;
  void ActivateBuffers() noexcept;
  void FreeFieldBuffers();

private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  friend class TFieldDefs;

  void AddDataSource(TDataSource* DataSource);
  void RemoveDataSource(TDataSource* DataSource);
  void UpdateBufferCount();
  void SetBufferCount(int Value);
  void SetBufListSize(int Value);
  void MoveBuffer(int CurIndex, int NewIndex);
  void BeginInsertAppend();
  void EndInsertAppend();
  void InsertBuffer();
  void AppendBuffer();
  void AddRecord(const std::vector<Variant>& Values, bool Append);
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void UpdateCalcFields();
  void FireEvent(const TDataSetNotifyEvent& Event);
  void SetEmptyEnds() noexcept;

  TDataSetState state_ = dsInactive;
  TFields fields_;
  TFieldDefs fieldDefs_;
  std::vector<TDataSource*> dataSources_;
  std::vector<TRecordBuffer> buffers_;
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  int blobFieldCount_ = 0;
  TRecordBuffer calcBuffer_ = nullptr;
  int disableCount_ = 0;
  TDataSetState disableState_ = dsInactive;
  TDataEvent enableEvent_ = deDataSetChange;
  bool bof_ = false;
  bool eof_ = false;
  bool modified_ = false;
  bool defaultFields_ = false;
  bool autoCalcFields_ = true;
  bool streamedActive_ = false;
};

// ---------------------------------------------------------------------------
// Data sources and data links.

// Connects data links (controls, detail datasets) to a dataset.
class QDB_API TDataSource : public TComponent {
public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;

  TDataSet* DataSet() const noexcept { return dataSet_; }
  // A dataset whose masters lead back to this source raises SCircularDataLink.
  void SetDataSet(TDataSet* ADataSet);
  // The dataset's state while Enabled and attached; dsInactive otherwise.
  TDataSetState State() const noexcept { return state_; }
  bool Enabled() const noexcept { return enabled_; }
  void SetEnabled(bool Value);
  // Controls may put the dataset into edit state (Edit).
  bool AutoEdit() const noexcept { return autoEdit_; }
  void SetAutoEdit(bool Value) noexcept { autoEdit_ = Value; }
  // Puts a browsing dataset into edit state when AutoEdit is set.
  void Edit();
  // True when DataSet's chain of masters leads back to this source.
  bool IsLinkedTo(TDataSet* DataSet);
  int DataLinkCount() const noexcept { return static_cast<int>(dataLinks_.size()); }

  TNotifyEvent OnStateChange;
  // The record or a field of it changed (Field is nullptr for the whole record).
  TDataChangeEvent OnDataChange;
  // The controls are asked to write their pending values.
  TNotifyEvent OnUpdateData;

private:
  friend class TDataSet;
  friend class TDataLink;
  void AddDataLink(TDataLink* DataLink);
  void RemoveDataLink(TDataLink* DataLink);
  void DataEvent(TDataEvent Event, intptr_t Info);
  void UpdateState();
  void SetState(TDataSetState Value);

  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> dataLinks_;
  TDataSetState state_ = dsInactive;
  bool enabled_ = true;
  bool autoEdit_ = true;
};

// One follower of a data source: a data-aware control or a detail dataset.
// BufferCount records of the dataset's ring are its window; ActiveRecord is the
// active record's place in that window.
class QDB_API TDataLink : public TPersistent {
public:
  TDataLink();
  ~TDataLink() override;

  TDataSource* DataSource() const noexcept { return dataSource_; }
  // SDataSourceChange while DataSourceFixed.
  void SetDataSource(TDataSource* ADataSource);
  bool DataSourceFixed() const noexcept { return dataSourceFixed_; }
  void SetDataSourceFixed(bool Value) noexcept { dataSourceFixed_ = Value; }
  TDataSet* DataSet() const noexcept;
  // Attached to a source whose dataset is open.
  bool Active() const noexcept { return active_; }
  // The dataset is in an edit state and the link is not ReadOnly.
  bool Editing() const noexcept { return editing_; }
  bool ReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool Value);
  // Records the link wants to see at once (a grid's rows); the dataset's ring
  // holds as many as the largest request among its links.
  int BufferCount() const noexcept { return bufferCount_; }
  // At least 1.
  void SetBufferCount(int Value);
  int ActiveRecord() const;
  // Makes record Value of the window the dataset's active record (for reading
  // each visible record in turn; restore it afterwards). A record outside the
  // window's records raises EListError.
  void SetActiveRecord(int Value);
  // Records of the window that hold data.
  int RecordCount() const;
  // The data source's Edit; returns Editing.
  bool Edit();
  // Runs UpdateData (the controls' write-back), ignoring the record change it causes.
  void UpdateRecord();

protected:
  virtual void ActiveChanged();
  virtual void CheckBrowseMode();
  // By default DataSetChanged calls RecordChanged(nullptr); DataSetScrolled and
  // LayoutChanged call DataSetChanged.
  virtual void DataSetChanged();
  // Distance: how far the window moved over the records.
  virtual void DataSetScrolled(int Distance);
  virtual void EditingChanged();
  virtual void FocusControl(TField** Field);
  virtual void LayoutChanged();
  virtual void RecordChanged(TField* Field);
  virtual void UpdateData();

private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void UpdateState();
  void UpdateRange();
  void SetActive(bool Value);
  void SetEditing(bool Value);

  TDataSource* dataSource_ = nullptr;
  int bufferCount_ = 1;
  int firstRecord_ = 0;
  bool readOnly_ = false;
  bool active_ = false;
  bool editing_ = false;
  bool updating_ = false;
  bool dataSourceFixed_ = false;
};

}  // namespace host
