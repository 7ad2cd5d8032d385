#pragma once
// The embedded-SQL driver in one include: session, statement pool, type mapping
// statements and the driver's datasets. Needs nothing of the client library's C header.
#include "asa/QdbAsaPool.h"
#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "asa/QdbAsaTypes.h"
#include "asa/components/QdbAsaDS.h"
#include "core/QdbBase.h"
