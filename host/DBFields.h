#pragma once
// TField and the typed fields, the field classes by type, and TFields, the fields of a
// dataset in order (the framework: host/DB.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/Classes.h"
#include "host/DBTypes.h"
#include "host/DateTime.h"
#include "host/FMTBcd.h"
#include "host/HostExport.h"
#include "host/Streams.h"
#include "host/SysUtils.h"
#include "host/Variant.h"

namespace host {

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

// 64-bit integers, exact in every conversion except AsFloat.
class QDB_API TLargeintField : public TNumericField {
public:
  explicit TLargeintField(TComponent* AOwner);
  ~TLargeintField() override;
  int DataSize() const override { return 8; }
  bool GetValue(int64_t& Value);
  int64_t AsLargeInt();
  void SetAsLargeInt(int64_t Value);

  void SetAsString(const std::string& Value) override;
  void SetAsInteger(int32_t Value) override;
  void SetAsFloat(double Value) override;

protected:
  std::string GetAsString() override;
  int32_t GetAsInteger() override;
  double GetAsFloat() override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& Value) override;
  int DefaultDisplayWidth() const override { return 20; }
};

// Decimals of up to 64 digits held exactly as a TBcd, with the scale they arrived in
// (a numeric(8,2) 1.20 reads "1.20"). Size is the column's scale, Precision its digits;
// both are for information: values keep the scale they were given. AsFloat rounds.
class QDB_API TFMTBCDField : public TNumericField {
public:
  explicit TFMTBCDField(TComponent* AOwner);
  ~TFMTBCDField() override;
  int DataSize() const override { return static_cast<int>(sizeof(TBcd)); }
  int Precision() const noexcept { return precision_; }
  void SetPrecision(int Value) noexcept { precision_ = Value; }
  // The canonical decimal text ('.' as the point), or false when NULL.
  bool GetValue(std::string& Value);
  TBcd AsBCD();
  void SetAsBCD(const TBcd& Value);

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
  void CheckTypeSize(int Value) override;
  int DefaultDisplayWidth() const override { return precision_ + 2 > 10 ? precision_ + 2 : 10; }

private:
  // Writes a canonical decimal; one that needs more than 64 digits raises.
  void SetCanonical(const std::string& Canonical, const std::string& Shown);
  int precision_ = 0;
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

// Date and time to the microsecond (TSQLTimeStamp), as ISO text "yyyy-mm-dd
// hh:nn:ss.ffffff" (fraction without trailing zeros); a time of day alone (Year,
// Month and Day 0) shows as its time. AsDateTime rounds to the millisecond.
class QDB_API TSQLTimeStampField : public TField {
public:
  explicit TSQLTimeStampField(TComponent* AOwner);
  ~TSQLTimeStampField() override;
  int DataSize() const override { return static_cast<int>(sizeof(TSQLTimeStamp)); }
  // The value with its offset (0 for fields without one), or false when NULL.
  bool GetValue(TSQLTimeStampOffset& Value);
  TSQLTimeStampOffset AsSQLTimeStamp();
  // An invalid stamp raises; a field without an offset ignores the one given.
  void SetAsSQLTimeStamp(const TSQLTimeStampOffset& Value);

  void SetAsString(const std::string& Value) override;
  void SetAsFloat(double Value) override;
  void SetAsDateTime(TDateTime Value) override;

protected:
  TSQLTimeStampField(TComponent* AOwner, TFieldType Type);
  bool HasOffset() const noexcept { return DataType() == ftTimeStampOffset; }
  std::string GetAsString() override;
  double GetAsFloat() override;
  TDateTime GetAsDateTime() override;
  Variant GetAsVariant() override;
  void SetVarValue(const Variant& Value) override;
  int DefaultDisplayWidth() const override { return HasOffset() ? 32 : 26; }
};

// The same with the offset from UTC the value was given in, shown as "+hh" or
// "+hh:nn" after the time. Text written to it must carry an offset.
class QDB_API TSQLTimeStampOffsetField : public TSQLTimeStampField {
public:
  explicit TSQLTimeStampOffsetField(TComponent* AOwner);
  ~TSQLTimeStampOffsetField() override;
  int DataSize() const override { return static_cast<int>(sizeof(TSQLTimeStampOffset)); }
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

}  // namespace host
