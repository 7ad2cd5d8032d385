#pragma once
// Free routines shared by the core, the dataset layer and the driver, the core's
// exception class and the library's identifying texts. Nothing here needs a
// connection or keeps state.
#include <cstdint>
#include <string>

#include "host/Exceptions.h"
#include "host/HostExport.h"

namespace qdb {

// The exception of the components: a message and the error code of the failing
// library call (0 when the components raised it themselves). Drivers derive
// their own class from it.
class QDB_API EQuernException : public host::Exception {
public:
  EQuernException(std::string message, int32_t errorCode)
      : host::Exception(std::move(message)), ErrorCode(errorCode) {}
  ~EQuernException() override;

  int32_t ErrorCode;
};

QDB_API extern const char szQuernDBVersion[];         // "1.87"
QDB_API extern const char szQuernLibraryName[];       // "QuernDB"
QDB_API extern const char szQuernLibraryShortName[];  // "QDB"

// Stands in for a client-library entry point that the loaded library lacks:
// raises EQuernException with QUERN_ERR_LIB_WRONG and code 0.
[[noreturn]] QDB_API void QdbDummyProc();
// The quiet stand-in: does nothing and answers 0.
QDB_API int QdbDummyProcNoExcept();

// QdbDummyEntry<F>::Call has the signature of the function-pointer type F and
// raises like QdbDummyProc, so an entry-point table can hold a correctly typed
// stand-in for every missing entry instead of calling through a mismatched type.
template <typename F>
struct QdbDummyEntry;
template <typename R, typename... Args>
struct QdbDummyEntry<R (*)(Args...)> {
  [[noreturn]] static R Call(Args...) { QdbDummyProc(); }
};

// Proc := Address when Address is non-null, else Default.
template <typename Proc>
void QdbAssignProcAddress(Proc& proc, void* address, Proc defaultProc) {
  proc = address ? reinterpret_cast<Proc>(address) : defaultProc;
}

// Next name of a ';'-separated list. Pos is 1-based; on return it stands after
// the separator that ended the name (or one past the end). The name comes back
// without leading and trailing blanks and control characters. Callers loop while
// Pos <= Fields.size(): "A; B ;;C" yields "A", "B", "" and "C".
QDB_API std::string QdbExtractFieldName(const std::string& fields, int& pos);

// Text := Text + Separator + Piece, the separator only when Text is non-empty.
QDB_API void QdbConcateField(std::string& text, const std::string& separator, const std::string& piece);
// As QdbConcateField, but an empty Piece leaves Text unchanged.
QDB_API void QdbConcateEmptyField(std::string& text, const std::string& separator, const std::string& piece);

// Frees a block from std::malloc/std::calloc/std::realloc and sets P to null;
// a null P does nothing. Size is the block's size as allocated.
QDB_API void QdbDisposeMem(void*& p, int size);

// FileName without its last extension: the part before the last '.', unless a
// folder separator ('/', '\' or ':') comes after it. "/data/sales.db" gives
// "/data/sales", "/data.dir/sales" is returned unchanged, ".db" gives "".
QDB_API std::string QdbExtractFilePrefix(const std::string& fileName);

// Product version of a file from its version note: the fixed numbers when their
// major part is non-zero, otherwise the numbers read from the ProductVersion
// text. False, with the outputs unchanged, when the file carries no note (or no
// usable text when the fixed major part is 0). A text part that is not a whole
// number raises EConvertError.
QDB_API bool QdbGetProductVersion(const std::string& fileName, uint16_t& major, uint16_t& minor,
                                  uint16_t& release, uint16_t& build);

// Cuts trailing blanks and control characters (codes up to 32; bytes 128-255
// stay) in place and returns Text. A null Text is returned as it is.
QDB_API char* QdbTrimTrailBlanks(char* text);

}  // namespace qdb
