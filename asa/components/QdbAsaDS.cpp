/*
 * Joins the dataset layer to the embedded-SQL driver. Both datasets run on a TAsaSQL statement,
 * pass field conversion to the shared routines of QdbAsaTypes, and ask the session whether record
 * numbers can be trusted. The stored procedure adds the catalogue query for its parameters and the
 * text of the call. Both classes are registered during static initialisation, before any of this
 * is used by name.
 */
#include "asa/components/QdbAsaDS.h"

#include <algorithm>
#include <string>

#include "asa/QdbAsaSession.h"
#include "asa/QdbAsaTypes.h"
#include "host/Properties.h"
#include "host/SysUtils.h"

namespace qdb {

namespace {

// Both datasets scroll both ways; the dataset owns the statement.
TQuernSQL* NewScrollingStatement(host::TComponent* Dataset) {
  auto* sql = new TAsaSQL(Dataset);
  sql->SetUniDirectional(false);
  return sql;
}

// The routine's name as the call writes it. The server folds unquoted names to lower
// case, and the catalogue matches names exactly, so a part written with capitals keeps
// them in quotes; a part already quoted stays as written.
std::string CallName(const std::string& Name) {
  std::string call;
  std::size_t start = 0;
  // The bound includes Name.size() so that an empty part after a final dot still gets its turn:
  // "a." yields "a" and then "", which keeps the dot. For dbo.GetRows the first part stays bare
  // and the second, starting at 4, is quoted.
  while (start <= Name.size()) {
    std::size_t end = Name.find('.', start);
    if (end == std::string::npos) end = Name.size();
    const std::string part = Name.substr(start, end - start);
    const bool capitals = std::any_of(part.begin(), part.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (start > 0) call += '.';
    call += capitals && (part.empty() || part.front() != '"') ? AsaQuoteIdentifier(part) : part;
    start = end + 1;
  }
  return call;
}

bool SessionCountsRows(TQuernSession* Session) {
  // The cast gives null both without a session and for a session of another class, so either case
  // answers false.
  const auto* session = dynamic_cast<const TAsaSession*>(Session);
  return session != nullptr && session->WantRowCounts();
}

}  // namespace

// ---- TAsaDataset ------------------------------------------------------------------

TAsaSQL* TAsaDataset::AsaSQL() { return static_cast<TAsaSQL*>(QuernSQL()); }

TAsaCursorType TAsaDataset::GetCursorType() { return AsaSQL()->CursorType(); }

void TAsaDataset::SetCursorType(TAsaCursorType Value) {
  // Must precede CheckInactive, or storing the current value again would fail on an open dataset.
  if (Value == GetCursorType()) return;
  CheckInactive();
  AsaSQL()->SetCursorType(Value);
}

bool TAsaDataset::IsSequenced() { return SessionCountsRows(GetSession()); }

// AsaSQL() casts the statement without a check, so this must go on creating a TAsaSQL.
TQuernSQL* TAsaDataset::CreateQuernSQL() { return NewScrollingStatement(this); }

// No buffer size is passed: Buffer must have room for the host form that FieldDef calls for.
void TAsaDataset::RecBufToField(const TQuernFieldDef& FieldDef, const std::uint8_t* RecBuf, void* Buffer) {
  AsaRecBufToField(FieldDef, RecBuf, static_cast<std::uint8_t*>(Buffer));
}

void TAsaDataset::FieldToRecBuf(const TQuernFieldDef& FieldDef, std::uint8_t* RecBuf, const void* Buffer) {
  AsaFieldToRecBuf(FieldDef, RecBuf, static_cast<const std::uint8_t*>(Buffer));
}

// ---- TAsaStoredProc ---------------------------------------------------------------

bool TAsaStoredProc::IsSequenced() { return SessionCountsRows(GetSession()); }

TQuernSQL* TAsaStoredProc::CreateQuernSQL() { return NewScrollingStatement(this); }

void TAsaStoredProc::RecBufToField(const TQuernFieldDef& FieldDef, const std::uint8_t* RecBuf, void* Buffer) {
  AsaRecBufToField(FieldDef, RecBuf, static_cast<std::uint8_t*>(Buffer));
}

void TAsaStoredProc::FieldToRecBuf(const TQuernFieldDef& FieldDef, std::uint8_t* RecBuf, const void* Buffer) {
  AsaFieldToRecBuf(FieldDef, RecBuf, static_cast<const std::uint8_t*>(Buffer));
}

// Modes become codes: in 1, in and out 2, out 3, and out with parm_type 4 gives 4; other
// combinations give 0. The first three tests demand parm_type 0, so a row with 'N', 'Y' and 4
// falls through to the last.
std::string TAsaStoredProc::QuerySPParamList() {
  return "select parm_name, (if (parm_mode_in='Y' and parm_mode_out='N' and parm_type=0) then 1 else "
         "(if (parm_mode_in='Y' and parm_mode_out='Y' and parm_type=0) then 2 else (if (parm_mode_in='N' and "
         "parm_mode_out='Y' and parm_type=0) then 3 else (if (parm_mode_in='N' and parm_mode_out='Y' and "
         "parm_type=4) then 4 else 0 endif) endif) endif) endif) as parm_type, domain_id as data_type from "
         "sys.sysprocparm join sys.sysprocedure where proc_name=:proc_name order by parm_id";
}

void TAsaStoredProc::BuildSPCallStatement(const std::string& ResultName, const std::string& ParamList) {
  const std::string name = CallName(StoredProcName());
  const std::string call = ResultName.empty() ? host::Format("call %s(%s)", {name, ParamList})
                                              : host::Format("%s = call %s(%s)", {ResultName, name, ParamList});
  // Add appends, so the call stands alone only if the SQL was empty before.
  SQL()->Add(call);
}

// ---- published properties -----------------------------------------------------------

namespace {

// The constant exists for its initialiser, which does the registering; its value carries nothing.
const bool published = [] {
  host::RegisterClass<TAsaDataset>();
  host::RegisterClass<TAsaStoredProc>();
  using D = TAsaDataset;
  host::TPublisher<D, TQuernCustomDataset>().Enum<TAsaCursorType>(
      "CursorType", [](D& d) { return d.GetCursorType(); }, [](D& d, TAsaCursorType v) { d.SetCursorType(v); },
      {"actDefault", "actFixedScroll", "actInsensitive", "actUnique"});
  return true;
}();

}  // namespace

}  // namespace qdb
