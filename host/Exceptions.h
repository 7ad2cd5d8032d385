#pragma once
// The host's exception hierarchy. Every exception carries its message text; the
// hierarchy mirrors the class library the components are written against, so a
// handler can catch the general class or the specific one.
#include <stdexcept>
#include <string>

#include "host/HostExport.h"

namespace host {

class QDB_API Exception : public std::exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  ~Exception() override;
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }

private:
  std::string message_;
};

#define QDB_HOST_EXCEPTION(Name, Base)                          \
  class QDB_API Name : public Base {                            \
  public:                                                       \
    using Base::Base;                                           \
    ~Name() override;                                           \
  }

QDB_HOST_EXCEPTION(EConvertError, Exception);      // text or Variant conversion failed
QDB_HOST_EXCEPTION(EVariantError, Exception);      // Variant operation not possible
QDB_HOST_EXCEPTION(EVariantTypeCastError, EVariantError);
QDB_HOST_EXCEPTION(EVariantBadIndexError, EVariantError);
QDB_HOST_EXCEPTION(EVariantOverflowError, EVariantError);  // value out of the target type's range
QDB_HOST_EXCEPTION(EListError, Exception);         // list index out of bounds, duplicates
QDB_HOST_EXCEPTION(EStringListError, EListError);
QDB_HOST_EXCEPTION(EStreamError, Exception);
QDB_HOST_EXCEPTION(EFilerError, EStreamError);     // form-file reading and writing
QDB_HOST_EXCEPTION(EReadError, EFilerError);       // stream read past its end, bad form file
QDB_HOST_EXCEPTION(EWriteError, EFilerError);
QDB_HOST_EXCEPTION(EClassNotFound, EFilerError);
QDB_HOST_EXCEPTION(EFOpenError, EStreamError);     // file could not be opened
QDB_HOST_EXCEPTION(EFCreateError, EStreamError);   // file could not be created
QDB_HOST_EXCEPTION(EInvalidOperation, Exception);
QDB_HOST_EXCEPTION(EComponentError, Exception);    // duplicate or invalid component name
QDB_HOST_EXCEPTION(EOSError, Exception);           // a platform call failed; text from strerror/dlerror
QDB_HOST_EXCEPTION(EDatabaseError, Exception);     // the host's database-error class
// The silent exception: an operation ends without an error message, e.g. an
// OnEditError, OnPostError or OnDeleteError handler answering daAbort.
QDB_HOST_EXCEPTION(EAbort, Exception);

// Throws EAbort with the host's text "Operation aborted".
[[noreturn]] QDB_API void Abort();

}  // namespace host
