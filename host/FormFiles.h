#pragma once
// Text form files: components with their published properties, the data their
// classes define through DefineProperties, and the components nested in them.
//
//   object Session1: TAsaSession
//     LibraryFile = 'libdblib7.so'
//     Caption = 'It''s'#13#10'two lines'      (quotes doubled; #n is byte n)
//     Level = lvHigh                          (enumeration value)
//     Options = [opOne, opTwo]                (set)
//     Ratio = 0.25
//     Master = Session0                       (component reference, by name path)
//     SQL.Strings = (                         (a property of a sub-object; a list)
//       'select *'
//       'from t')
//     Params.Data = {                         (binary data, hexadecimal)
//       01FFFF7F00000000}
//     object Query1: TAsaDataset               (an owned component)
//     end
//   end
//
// Properties holding their stored default are not written; events are never
// written. Lines end with "\n"; reading also accepts "\r\n". Nested objects are
// owned by the object they are nested in.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/Classes.h"
#include "host/HostExport.h"

namespace host {

class TReader;
class TWriter;

// What DefineProperties talks to: the reader or writer of the form file.
class QDB_API TFiler : public TObject {
public:
  using TReaderProc = std::function<void(TReader& Reader)>;
  using TWriterProc = std::function<void(TWriter& Writer)>;
  using TStreamProc = std::function<void(TStream& Stream)>;

  ~TFiler() override;
  // A property stored as values (see TReader/TWriter). The writer calls
  // WriteData when HasData is true; the reader calls ReadData when the file
  // holds a property of that name.
  virtual void DefineProperty(const std::string& Name, TReaderProc ReadData, TWriterProc WriteData,
                              bool HasData) = 0;
  // A property stored as bytes: WriteData writes them into a stream, ReadData
  // gets a stream positioned at their start.
  virtual void DefineBinaryProperty(const std::string& Name, TStreamProc ReadData, TStreamProc WriteData,
                                    bool HasData) = 0;
  // The object this one inherits its stored values from; nullptr here, since
  // form inheritance is not supported.
  TPersistent* Ancestor() const noexcept { return ancestor_; }
  // The component at the top of the form file.
  TComponent* Root() const noexcept { return root_; }

protected:
  TPersistent* ancestor_ = nullptr;
  TComponent* root_ = nullptr;
};

// Reads the values of a property defined with DefineProperty, in order. A value
// of another kind than asked for, or reading past the property's values, raises
// EReadError naming the line.
class QDB_API TReader : public TFiler {
public:
  ~TReader() override;
  virtual int32_t ReadInteger() = 0;
  virtual bool ReadBoolean() = 0;
  virtual double ReadFloat() = 0;
  virtual std::string ReadString() = 0;
  virtual std::string ReadIdent() = 0;
  virtual void ReadListBegin() = 0;
  virtual bool EndOfList() = 0;
  virtual void ReadListEnd() = 0;
  // The component whose properties are being read.
  virtual TComponent* CurrentComponent() const = 0;

protected:
  static void BeginReading(TComponent* Component);
  static void EndReading(TComponent* Component);
  static void CallLoaded(TComponent* Component);
};

class QDB_API TWriter : public TFiler {
public:
  ~TWriter() override;
  virtual void WriteInteger(int32_t Value) = 0;
  virtual void WriteBoolean(bool Value) = 0;
  virtual void WriteFloat(double Value) = 0;
  virtual void WriteString(std::string_view Value) = 0;
  virtual void WriteIdent(std::string_view Ident) = 0;
  virtual void WriteListBegin() = 0;
  virtual void WriteListEnd() = 0;

protected:
  static void SetWriting(TComponent* Component, bool Writing);
};

// Writes Instance, its properties and the components GetChildren gives, at the
// stream's position.
QDB_API void WriteComponent(TStream& Stream, TComponent* Instance);
QDB_API std::string ComponentToText(TComponent* Instance);

// Reads one object from the stream's position to its end and creates it through
// the class registry, owned by Owner (which may be nullptr: the caller then owns
// it). While reading, each component has csReading and csLoading set; when the
// whole tree is read and its component references resolved, csReading is
// cleared and Loaded is called for every component read, in the order they were
// created. A bad or truncated file raises EReadError ("... (line N)"), an unknown
// class EClassNotFound; on any failure, Loaded included, everything created is
// freed again. References that name no component found in the tree read or
// among the components of Owner stay unassigned (urLeave: the component may be
// in a module read later) or fail as a bad file (urRefuse: "Error reading
// Orders.Session: no component named Nobody (line 5)").
enum TUnresolvedReferences { urLeave, urRefuse };
QDB_API TComponent* ReadComponent(TStream& Stream, TComponent* Owner);
QDB_API TComponent* TextToComponent(std::string_view Text, TComponent* Owner,
                                    TUnresolvedReferences References = urLeave);

}  // namespace host
