#pragma once
// Field definitions: the columns a dataset offers, from which its default fields are
// created (the framework: host/DB.h).
#include <string>
#include <vector>

#include "host/Classes.h"
#include "host/DBTypes.h"
#include "host/HostExport.h"

namespace host {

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

}  // namespace host
