/*
 * Collects the sessions owned by the screen's forms and data modules into a sorted list of
 * database names, each item carrying its session pointer. The lookup by name builds that list
 * afresh and searches it, so nothing is cached between calls.
 */
#include "design/QdbApp.h"

#include "core/QdbHelpers.h"
#include "host/Forms.h"
#include "host/SysUtils.h"

namespace qdb {

using namespace host;

namespace {

void AddSessionsOf(const TComponent& owner, TStringList& names) {
  for (int i = 0; i < owner.ComponentCount(); ++i) {
    auto* session = dynamic_cast<TQuernSession*>(owner.Components(i));
    if (!session || Trim(session->LoginDatabase()).empty()) continue;
    // The sorted list ignores a name it already holds, whatever its case.
    names.AddObject(QdbExtractFilePrefix(ExtractFileName(session->LoginDatabase())), session);
  }
}

}  // namespace

void QdbGetDatabaseNames(TStrings& List) {
  TStringList names;
  names.SetSorted(true);
  // Duplicates are only checked in a sorted list, so SetSorted has to be on for this to work.
  names.SetDuplicates(dupIgnore);
  TScreen* screen = Screen();
  // Forms go first, so when a form and a data module yield the same name, the form's session is
  // the one listed.
  for (int i = 0; i < screen->FormCount(); ++i) AddSessionsOf(*screen->Forms(i), names);
  for (int i = 0; i < screen->DataModuleCount(); ++i) AddSessionsOf(*screen->DataModules(i), names);
  List.Assign(&names);
}

TQuernSession* QdbFindDatabase(const std::string& Name) {
  TStringList names;
  QdbGetDatabaseNames(names);
  for (int i = 0; i < names.Count(); ++i)
    if (AnsiCompareText(names[i], Name) == 0) return static_cast<TQuernSession*>(names.Objects(i));
  return nullptr;
}

}  // namespace qdb
