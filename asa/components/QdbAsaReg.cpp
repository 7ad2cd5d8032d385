/*
 * Connects the driver's components to the designer. RegisterAsaComponents attaches the editors,
 * two of which are implemented here: one shows the About box, the other lists procedure names by
 * querying the catalogue through the component's own session.
 */
#include "asa/components/QdbAsaReg.h"

#include <memory>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "asa/components/QdbAsaDS.h"
#include "design/QdbAbout.h"
#include "host/Forms.h"

namespace qdb {

using namespace host;

const char AsaDBSupport[] = "PostgreSQL, through the embedded-SQL client library";

TAsaAboutComponentEditor::~TAsaAboutComponentEditor() = default;

void TAsaAboutComponentEditor::Edit() {
  std::unique_ptr<TQuernAboutBox> box(new TQuernAboutBox(Application()));
  // Set before ShowModal, which returns only once the box is closed.
  box->DBSupport = AsaDBSupport;
  box->ShowModal();
}

TAsaStoredProcNameProperty::~TAsaStoredProcNameProperty() = default;

TPropertyAttributes TAsaStoredProcNameProperty::GetAttributes() const { return {paValueList, paMultiSelect, paSortList}; }

void TAsaStoredProcNameProperty::GetValues(const TGetStrProc& Proc) {
  // With several components selected, only the first one's session supplies the names; another
  // class of component gets an empty list.
  auto* proc = dynamic_cast<TAsaStoredProc*>(GetComponent(0));
  if (!proc) return;
  // Has no owner, so the unique_ptr alone frees it, also when Open throws.
  std::unique_ptr<TAsaDataset> query(new TAsaDataset(nullptr));
  query->SetSession(proc->GetSession());
  // Without distinct, a name that occurs under several owners is listed once for each.
  query->SQL()->Add("select proc_name from sys.sysprocedure order by 1");
  query->Open();
  while (!query->Eof()) {
    Proc(query->FieldByName("proc_name")->AsString());
    query->Next();
  }
  query->Close();
}

void RegisterAsaComponents() {
  RegisterComponents<TAsaSession, TAsaSQL>("QuernDB");
  RegisterComponents<TAsaDataset, TAsaStoredProc>("QuernDB");
  RegisterPropertyEditor<TQuernLibFileProperty, TAsaSession>("string", "LibraryFile");
  RegisterPropertyEditor<TQuernPathProperty, TAsaSession>("string", "LibraryPath");
  RegisterPropertyEditor<TQuernDBFileProperty, TAsaSession>("string", "LoginDatabase");
  RegisterComponentEditor<TAsaSession, TAsaAboutComponentEditor>();
  RegisterPropertyEditor<TAsaStoredProcNameProperty, TAsaStoredProc>("string", "StoredProcName");
}

}  // namespace qdb
