#include "host/Exceptions.h"

namespace host {

// Out-of-line destructors anchor the type information in the host library, so
// that a throw in one shared library is caught by type in another.
Exception::~Exception() = default;
EConvertError::~EConvertError() = default;
EVariantError::~EVariantError() = default;
EVariantTypeCastError::~EVariantTypeCastError() = default;
EVariantBadIndexError::~EVariantBadIndexError() = default;
EVariantOverflowError::~EVariantOverflowError() = default;
EListError::~EListError() = default;
EStringListError::~EStringListError() = default;
EStreamError::~EStreamError() = default;
EFilerError::~EFilerError() = default;
EReadError::~EReadError() = default;
EWriteError::~EWriteError() = default;
EClassNotFound::~EClassNotFound() = default;
EFOpenError::~EFOpenError() = default;
EFCreateError::~EFCreateError() = default;
EInvalidOperation::~EInvalidOperation() = default;
EComponentError::~EComponentError() = default;
EOSError::~EOSError() = default;
EDatabaseError::~EDatabaseError() = default;
EAbort::~EAbort() = default;

void Abort() { throw EAbort("Operation aborted"); }

}  // namespace host
