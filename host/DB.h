#pragma once
// The host's dataset framework: TDataSet with its record-buffer ring, states,
// bookmarks and data events; TField and the typed fields; field definitions;
// TDataSource and TDataLink, through which data-aware controls and detail
// datasets follow a dataset.
//
// A descendant supplies the records. TDataSet keeps a ring of record buffers
// (as many as the largest BufferCount of the data links attached through its
// data sources, plus one spare), asks the descendant to fill a buffer with the
// next, prior or current record (GetRecord), to read and write single field
// values inside a buffer (GetFieldData, SetFieldData) and to position its
// cursor by bookmark. Everything else (scrolling, editing, events, the
// notification of data sources) happens here.
//
// Field buffer formats (what GetFieldData hands over and SetFieldData receives):
//   string          Size bytes of text and a terminating zero (DataSize = Size + 1)
//   smallint, word  16-bit integer; integer, autoinc: 32-bit integer
//   largeint        64-bit integer
//   float, currency double
//   FMTBcd          TBcd (host/FMTBcd.h), 34 bytes
//   Boolean         16-bit integer, non-zero for True (a WordBool)
//   date            32-bit day number, 0001-01-01 = 1 (TTimeStamp.Date)
//   time            32-bit milliseconds since midnight (TTimeStamp.Time)
//   date-time       double: milliseconds since 0001-01-01 (TimeStampToMSecs)
//   time stamp      TSQLTimeStamp (16 bytes); with offset TSQLTimeStampOffset (20)
//   bytes           Size bytes; var-bytes: 16-bit length, then Size bytes
//   blob, memo      no buffer; values travel through CreateBlobStream
// Date and time fields read into an 8-byte TDateTimeRec, so a descendant may
// write all 8 bytes of it.
//
// Calculated and lookup fields live behind the record (from GetRecordSize on,
// CalcFieldsSize bytes): each has a slot at its Offset made of one flag byte (1:
// holds a value, 0: NULL) and then DataSize bytes. The descendant reads and
// writes the slots; TDataSet computes their layout when it binds the fields.
//
// A descendant's destructor calls Destroying() and Close() first: the ring's
// buffers are freed through the descendant's FreeRecordBuffer, which a base
// destructor can no longer reach. Fields are created with new; a dataset frees
// the fields in its list when it is destroyed, as the host does.
//
// Published properties (host/Properties.h): TDataSet Active, AutoCalcFields;
// TDataSource DataSet, AutoEdit, Enabled; TField FieldName, FieldKind, Size,
// ReadOnly, Required, Visible; then each class's events in its header (listed for
// designers, never written to form files).
//
// The parts: host/DBTypes.h (messages, enumerations, callback types),
// host/DBFieldDefs.h, host/DBFields.h, host/DBDataSet.h, host/DBLinks.h.
#include "host/DBDataSet.h"
#include "host/DBFieldDefs.h"
#include "host/DBFields.h"
#include "host/DBLinks.h"
#include "host/DBTypes.h"
