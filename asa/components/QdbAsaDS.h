#pragma once
// The embedded-SQL driver's datasets: TAsaDataset (a query, with the driver's cursor
// type) and TAsaStoredProc (a stored procedure or function, its parameters read from
// the server's catalogue). Opening, editing, parameters and master-detail are the
// dataset layer's; these add the driver's statement, its field-buffer format, the
// row-count rule for record numbers, the catalogue query and the call syntax.
#include <cstdint>
#include <string>

#include "asa/QdbAsaSQL.h"
#include "core/QdbFieldDefs.h"
#include "dataset/QdbBasDS.h"
#include "host/Classes.h"
#include "host/HostExport.h"

namespace qdb {

class QDB_API TAsaDataset : public TQuernCustomDataset {
public:
  explicit TAsaDataset(host::TComponent* AOwner) : TQuernCustomDataset(AOwner) {}
  // The statement's own close runs while this class is still whole.
  ~TAsaDataset() override { ReleaseForDestruction(); }

  // Taken by the next open; an open dataset refuses another value (the host's
  // inactive check), the same value is always accepted.
  TAsaCursorType GetCursorType();
  void SetCursorType(TAsaCursorType Value);

  // Record numbers are exact only when the session has the server count the rows at
  // open (its WantRowCounts); without a session, False.
  bool IsSequenced() override;

protected:
  TQuernSQL* CreateQuernSQL() override;
  void RecBufToField(const TQuernFieldDef& FieldDef, const std::uint8_t* RecBuf, void* Buffer) override;
  void FieldToRecBuf(const TQuernFieldDef& FieldDef, std::uint8_t* RecBuf, const void* Buffer) override;

private:
  TAsaSQL* AsaSQL();
};

class QDB_API TAsaStoredProc : public TQuernCustomStoredProc {
public:
  explicit TAsaStoredProc(host::TComponent* AOwner) : TQuernCustomStoredProc(AOwner) {}
  ~TAsaStoredProc() override { ReleaseForDestruction(); }

  bool IsSequenced() override;

protected:
  TQuernSQL* CreateQuernSQL() override;
  void RecBufToField(const TQuernFieldDef& FieldDef, const std::uint8_t* RecBuf, void* Buffer) override;
  void FieldToRecBuf(const TQuernFieldDef& FieldDef, std::uint8_t* RecBuf, const void* Buffer) override;
  // The client library's procedure catalogue, by name without owner: all owners'
  // procedures of that name contribute their parameters.
  std::string QuerySPParamList() override;
  // call p(:a,:b), or :r = call f(:x) with a result; StoredProcName as given.
  void BuildSPCallStatement(const std::string& ResultName, const std::string& ParamList) override;
};

}  // namespace qdb
