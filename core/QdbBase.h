#pragma once
// The core access layer in one include: shared helpers and messages, the
// session base, descriptors, the statement base and blob streams.
#include "core/QdbBlob.h"
#include "core/QdbFieldDefs.h"
#include "core/QdbHelpers.h"
#include "core/QdbMessages.h"
#include "core/QdbSQL.h"
#include "core/QdbSession.h"
