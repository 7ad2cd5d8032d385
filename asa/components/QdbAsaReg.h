#pragma once
// Design-time registration of the driver's components: the palette page
// "QuernDB", the editors of the session's file and folder properties, the About
// command of the session, and the list of procedures of the connected database for
// the stored-procedure component.
#include <string>

#include "design/QdbProps.h"
#include "host/DesignIntf.h"
#include "host/HostExport.h"

namespace qdb {

// What the About box names as the database these components serve.
QDB_API extern const char AsaDBSupport[];

// Shows the About box with the driver's database text.
class QDB_API TAsaAboutComponentEditor : public TQuernAboutComponentEditor {
public:
  using TQuernAboutComponentEditor::TQuernAboutComponentEditor;
  ~TAsaAboutComponentEditor() override;
  void Edit() override;
};

// StoredProcName of TAsaStoredProc: the names of the procedures in the database of
// the component's session, read when the designer asks. Failures to reach the
// database propagate, so the designer shows them and offers no list.
class QDB_API TAsaStoredProcNameProperty : public host::TStringProperty {
public:
  using host::TStringProperty::TStringProperty;
  ~TAsaStoredProcNameProperty() override;
  host::TPropertyAttributes GetAttributes() const override;
  void GetValues(const host::TGetStrProc& Proc) override;
};

// Registers the components and their editors; calling it again finds the same
// editors as before.
QDB_API void RegisterAsaComponents();

}  // namespace qdb
