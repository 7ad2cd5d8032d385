/*
 * qdb_esql.h - the C interface of QuernDB's embedded-SQL client library.
 *
 * libdblib7.so (generation 7) and libdblib6.so (generation 6) are two builds of one
 * source. They export the same 44 entry points; they differ in the calling form of the
 * dbpp_ entry points:
 *   short form (generation 7): f(SQLCA *sqlca, <arguments>)
 *   long form  (generation 6): f(SQLCA *sqlca, const QDB_CALLER_INFO *caller, <arguments>)
 * A program that loads the library with dlopen binds each dbpp_ entry point through the
 * <name>_short_fn or <name>_long_fn pointer type declared here. A program that links a
 * library directly defines QDB_ESQL_LONG_FORM before including this header to get the
 * long-form prototypes (libdblib6.so).
 *
 * Everything the library needs from a caller and gives back travels through SQLCA and
 * SQLDA; sqlcode 0 is success, above 0 a warning, below 0 an error (docs/client.md).
 */
#ifndef QDB_ESQL_H
#define QDB_ESQL_H

#include <stddef.h>
#include <stdint.h>

#if defined(QDB_ESQL_BUILD)
#define QDB_ESQL_API __attribute__((visibility("default")))
#else
#define QDB_ESQL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- SQLCA: the communication area, one per connection, 136 bytes ---------------- */
typedef struct sqlca {
    char sqlcaid[8];    /* "SQLCA" after db_init */
    int32_t sqlcabc;    /* 136 after db_init */
    int32_t sqlcode;    /* 0 success, > 0 warning, < 0 error */
    int16_t sqlerrml;   /* bytes used in sqlerrmc */
    char sqlerrmc[70];  /* message argument (not zero-terminated when full) */
    char sqlerrp[8];    /* reserved */
    int32_t sqlerrd[6]; /* [2]: row, page or value count; [3]: statement kind */
    char sqlwarn[8];    /* flags, set when QDB_SQLWARN_SET: [0] any, [1] truncation */
    char sqlstate[6];   /* SQLSTATE: class at 128, subclass at 130, zero at 133 */
    char reserved[2];
} SQLCA;

/* sqlwarn flags: each holds QDB_SQLWARN_SET when set. */
#define QDB_SQLWARN_SET 'W'
enum { QDB_SQLWARN_ANY = 0, QDB_SQLWARN_TRUNCATED = 1 };

/* ---- SQLDA: descriptor area, 64-bit layout ------------------------------------------ */
#define QDB_SQLNAME_LEN 30

struct sqlname {
    int16_t length;             /* bytes used in data */
    char data[QDB_SQLNAME_LEN]; /* not zero-terminated when all 30 are used */
};

typedef struct sqlvar {
    int16_t sqltype; /* type code (mask 0x3FE); bit 0 set: the value may be NULL */
    int16_t sqllen;  /* bytes of the value; type 484: low byte precision, high byte scale */
    void *sqldata;   /* the value */
    int16_t *sqlind; /* indicator: -1 NULL, 0 present, > 0 truncated; may be NULL */
    struct sqlname sqlname;
} SQLVAR;

typedef struct sqlda {
    char sqldaid[8];  /* "SQLDA   " */
    int32_t sqldabc;  /* bytes of the whole allocation */
    int16_t sqln;     /* variables allocated */
    int16_t sqld;     /* variables in use */
    SQLVAR sqlvar[1]; /* sqln of them */
} SQLDA;

/* Type codes of SQLVAR.sqltype (without the NULL bit). */
enum {
    DT_DATE = 384,
    DT_TIME = 388,
    DT_TIMESTAMP_STRUCT = 390,
    DT_TIMESTAMP = 392,
    DT_VARCHAR = 448,
    DT_FIXCHAR = 452,
    DT_LONGVARCHAR = 456,
    DT_STRING = 460,
    DT_DOUBLE = 480,
    DT_FLOAT = 482,
    DT_DECIMAL = 484,
    DT_INT = 496,
    DT_SMALLINT = 500,
    DT_BINARY = 524,
    DT_LONGBINARY = 528,
    DT_VARIABLE = 600,
    DT_TINYINT = 604,
    DT_BIGINT = 608,
    DT_UNSINT = 612,
    DT_UNSSMALLINT = 616,
    DT_UNSBIGINT = 620,
    DT_BIT = 624
};
#define QDB_TYPE_MASK 0x3FE
#define QDB_NULLS_ALLOWED 0x0001

/* Bits of an input indicator after QDB_DESCRIBE_INPUT: an argument that only returns a
 * value has QDB_PARAM_OUTPUT without QDB_PARAM_INPUT and takes no host value. */
#define QDB_PARAM_OUTPUT 0x8000
#define QDB_PARAM_INPUT 0x4000

/* A variable of type 456 or 528 starts with these three counts; the bytes follow
 * (up to array_len of them). The caller sets array_len before each fetch; the library
 * fills the other two, and the indicator is above 0 when stored_len < untrunc_len. */
typedef struct qdb_long_header {
    uint32_t array_len;   /* bytes the caller made room for behind the header */
    uint32_t stored_len;  /* bytes stored */
    uint32_t untrunc_len; /* bytes of the whole value */
} QDB_LONG_HEADER;

/* Date-time record of type 390: 14 bytes, little-endian, no padding. */
#pragma pack(push, 1)
typedef struct sqldatetime {
    uint16_t year;        /* 1..9999, 0 when there is no date */
    uint8_t month;        /* 0 (January) .. 11 */
    uint8_t day_of_week;  /* 0 (Sunday) .. 6 */
    uint16_t day_of_year; /* 0 (1 January) .. 365 */
    uint8_t day;          /* 1..31 */
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint32_t microsecond;
} SQLDATETIME;
#pragma pack(pop)

/* Statement numbers are handed out per connection by dbpp_prepare. */
typedef int16_t a_sql_statement_number;

/* ---- the caller-info record of the long calling form --------------------------------
 * Zero except the two pointers, each to a 16-bit word holding the caller's generation
 * (4, 6 or 7). Field order as on 32-bit systems; pointers here are 8 bytes.
 */
typedef struct qdb_caller_info {
    unsigned char reserved[14];
    const uint16_t *generation;
    const uint16_t *generation_again;
} QDB_CALLER_INFO;

/* ---- callbacks ----------------------------------------------------------------------- */
/* db_register_a_callback type codes. */
typedef enum qdb_callback_index {
    QDB_CALLBACK_START = 0,       /* this SQLCA started an engine: qdb_sqlca_callback */
    QDB_CALLBACK_WAIT = 1,        /* while a request runs:         qdb_sqlca_callback */
    QDB_CALLBACK_FINISH = 2,      /* this SQLCA stopped an engine: qdb_sqlca_callback */
    QDB_CALLBACK_MESSAGE = 7,     /* server message:          qdb_message_callback */
    QDB_CALLBACK_CONN_DROPPED = 8 /* connection lost:         qdb_dropped_callback */
} QDB_CALLBACK_INDEX;

/* Message types of qdb_message_callback. */
enum { QDB_MESSAGE_INFO = 0, QDB_MESSAGE_WARNING = 1, QDB_MESSAGE_ACTION = 2, QDB_MESSAGE_STATUS = 3 };

typedef void (*qdb_sqlca_callback)(SQLCA *sqlca);
typedef void (*qdb_message_callback)(SQLCA *sqlca, uint16_t msg_type, int32_t code, uint16_t length, const char *msg);
typedef void (*qdb_dropped_callback)(SQLCA *sqlca, const char *connection_name);
/* db_register_a_callback takes any of the three, cast to this type; NULL unregisters. */
typedef void (*qdb_callback)(void);

/* One server found by db_locate_servers. The texts live for the duration of the call. */
typedef struct qdb_server_address {
    const char *name;    /* engine name */
    const char *address; /* host name or the engine's socket folder */
    int32_t port;        /* TCP port, or the socket's port number */
} QDB_SERVER_ADDRESS;

/* Return 1 to go on, 0 to stop the enumeration. */
typedef uint16_t (*qdb_locate_callback)(SQLCA *sqlca, const QDB_SERVER_ADDRESS *server, void *user_data);

/* ---- entry points ------------------------------------------------------------------- */
/* Every entry point takes the caller's SQLCA first (except the descriptor routines) and
 * reports its outcome in it; none of them raises or aborts. */

typedef uint16_t (*db_init_fn)(SQLCA *sqlca);
typedef uint16_t (*db_fini_fn)(SQLCA *sqlca);
typedef uint16_t (*db_string_connect_fn)(SQLCA *sqlca, const char *parms);
typedef uint16_t (*db_string_disconnect_fn)(SQLCA *sqlca, const char *parms);
typedef uint16_t (*db_start_engine_fn)(SQLCA *sqlca, const char *parms);
typedef uint16_t (*db_stop_engine_fn)(SQLCA *sqlca, const char *parms);
typedef uint16_t (*db_start_database_fn)(SQLCA *sqlca, const char *parms);
typedef uint16_t (*db_stop_database_fn)(SQLCA *sqlca, const char *parms);
typedef uint16_t (*db_find_engine_fn)(SQLCA *sqlca, const char *name);
typedef uint16_t (*db_string_ping_server_fn)(SQLCA *sqlca, const char *parms, uint32_t connect_to_db);
typedef uint32_t (*db_locate_servers_fn)(SQLCA *sqlca, qdb_locate_callback callback, void *user_data);
typedef uint16_t (*db_is_working_fn)(SQLCA *sqlca);
typedef uint16_t (*db_cancel_request_fn)(SQLCA *sqlca);
typedef uint32_t (*db_connection_info_fn)(SQLCA *sqlca, uint32_t info, SQLDA *value);
typedef uint32_t (*sql_needs_quotes_fn)(SQLCA *sqlca, const char *name);
typedef SQLDA *(*alloc_sqlda_fn)(uint32_t count);
typedef SQLDA *(*alloc_sqlda_noind_fn)(uint32_t count);
typedef void (*free_sqlda_fn)(SQLDA *sqlda);
typedef void (*free_sqlda_noind_fn)(SQLDA *sqlda);
typedef char *(*sqlerror_message_fn)(SQLCA *sqlca, char *buffer, int32_t max);
typedef void (*db_register_a_callback_fn)(SQLCA *sqlca, QDB_CALLBACK_INDEX index, qdb_callback callback);
typedef void (*db_backup_fn)(SQLCA *sqlca, int32_t op, int32_t file_num, uint32_t page_num, SQLDA *sqlda);
typedef uint32_t (*db_version_check_fn)(SQLCA *sqlca, uint32_t generation);

/* Connection */
QDB_ESQL_API uint16_t db_init(SQLCA *sqlca); /* non-zero: success */
QDB_ESQL_API uint16_t db_fini(SQLCA *sqlca);
QDB_ESQL_API uint16_t db_string_connect(SQLCA *sqlca, const char *parms);
QDB_ESQL_API uint16_t db_string_disconnect(SQLCA *sqlca, const char *parms);
/* Servers */
QDB_ESQL_API uint16_t db_start_engine(SQLCA *sqlca, const char *parms);
QDB_ESQL_API uint16_t db_stop_engine(SQLCA *sqlca, const char *parms);
QDB_ESQL_API uint16_t db_start_database(SQLCA *sqlca, const char *parms);
QDB_ESQL_API uint16_t db_stop_database(SQLCA *sqlca, const char *parms);
QDB_ESQL_API uint16_t db_find_engine(SQLCA *sqlca, const char *name);
QDB_ESQL_API uint16_t db_string_ping_server(SQLCA *sqlca, const char *parms, uint32_t connect_to_db);
QDB_ESQL_API uint32_t db_locate_servers(SQLCA *sqlca, qdb_locate_callback callback, void *user_data);
QDB_ESQL_API uint16_t db_is_working(SQLCA *sqlca); /* 1: a request is running */
QDB_ESQL_API uint16_t db_cancel_request(SQLCA *sqlca);
QDB_ESQL_API uint32_t db_connection_info(SQLCA *sqlca, uint32_t info, SQLDA *value); /* 1: delivered */
QDB_ESQL_API uint32_t sql_needs_quotes(SQLCA *sqlca, const char *name); /* 1 and sqlcode 200: needs quotes */
/* Descriptors: alloc_sqlda also allocates one indicator per variable, owned by the
 * descriptor (one block, released by free_sqlda); alloc_sqlda_noind leaves sqlind NULL. */
QDB_ESQL_API SQLDA *alloc_sqlda(uint32_t count);
QDB_ESQL_API SQLDA *alloc_sqlda_noind(uint32_t count);
QDB_ESQL_API void free_sqlda(SQLDA *sqlda);
QDB_ESQL_API void free_sqlda_noind(SQLDA *sqlda);
/* Other */
QDB_ESQL_API char *sqlerror_message(SQLCA *sqlca, char *buffer, int32_t max);
QDB_ESQL_API void db_register_a_callback(SQLCA *sqlca, QDB_CALLBACK_INDEX index, qdb_callback callback);
QDB_ESQL_API void db_backup(SQLCA *sqlca, int32_t op, int32_t file_num, uint32_t page_num, SQLDA *sqlda);
QDB_ESQL_API uint32_t db_version_check(SQLCA *sqlca, uint32_t generation); /* non-zero: supported */

/* db_connection_info codes. The last four describe the connection's last error: its
 * five-character SQLSTATE, the server's DETAIL and HINT texts, and the character
 * (from 1) of the statement text where the server found the fault (empty: none). */
enum {
    QDB_INFO_ENGINE_VERSION = 1,
    QDB_INFO_ENGINE_NAME = 2,
    QDB_INFO_DATABASE_NAME = 3,
    QDB_INFO_LAST_SQLSTATE = 4,
    QDB_INFO_LAST_DETAIL = 5,
    QDB_INFO_LAST_HINT = 6,
    QDB_INFO_LAST_POSITION = 7
};

/* The dbpp_ entry points. QDB_DBPP(ret, name, args...) declares name##_short_fn and
 * name##_long_fn and the prototype of the form this translation unit uses. */
#ifdef QDB_ESQL_LONG_FORM
#define QDB_CALLER_PARAM const QDB_CALLER_INFO *caller,
#else
#define QDB_CALLER_PARAM
#endif

#define QDB_DBPP(ret, name, ...)                                                              \
    typedef ret (*name##_short_fn)(SQLCA * sqlca, __VA_ARGS__);                               \
    typedef ret (*name##_long_fn)(SQLCA * sqlca, const QDB_CALLER_INFO *caller, __VA_ARGS__); \
    QDB_ESQL_API ret name(SQLCA *sqlca, QDB_CALLER_PARAM __VA_ARGS__);

/* dbpp_describe and dbpp_describe_cursor: what to describe. QDB_DESCRIBE_FIXED_COLUMNS
 * describes the outputs and sets sqlerrd[2] to 1 when the result columns are the same
 * for every result set, 0 when they can change between result sets. */
enum { QDB_DESCRIBE_OUTPUT = 1, QDB_DESCRIBE_INPUT = 2, QDB_DESCRIBE_FIXED_COLUMNS = 9 };

/* Statement kinds, in sqlerrd[3] after dbpp_prepare. */
enum {
    QDB_STATEMENT_QUERY = 1,
    QDB_STATEMENT_INSERT = 2,
    QDB_STATEMENT_UPDATE = 3,
    QDB_STATEMENT_DELETE = 4,
    QDB_STATEMENT_CALL = 5,
    QDB_STATEMENT_OTHER = 6,
    QDB_STATEMENT_VARIABLE = 7 /* creates, sets or drops a connection variable */
};

/* Option bits of dbpp_declare and dbpp_open: QDB_CURSOR_READ_ONLY or QDB_CURSOR_WRITABLE,
 * plus QDB_CURSOR_FORWARD_ONLY or at most one of the scroll kinds. */
enum {
    QDB_CURSOR_READ_ONLY = 0x0002,
    QDB_CURSOR_FORWARD_ONLY = 0x0004,
    QDB_CURSOR_FIXED_SCROLL = 0x0080,
    QDB_CURSOR_INSENSITIVE = 0x0400,
    QDB_CURSOR_UNIQUE = 0x0800,
    QDB_CURSOR_WRITABLE = 0x1000
};

/* dbpp_fetch and dbpp_fetch_array: how offset counts. */
enum {
    QDB_FETCH_ABSOLUTE = 1, /* row offset: 1 the first, -1 the last */
    QDB_FETCH_RELATIVE = 2  /* rows from the current one */
};

/* Connection. commit/rollback: op 0. setoption: temporary 1 (this connection). */
QDB_DBPP(void, dbpp_commit, uint32_t op)
QDB_DBPP(void, dbpp_rollback, uint32_t op)
QDB_DBPP(void, dbpp_setoption, int32_t temporary, int32_t reserved, const char *name, SQLDA *value)
QDB_DBPP(void, dbpp_getoption, int32_t reserved1, int32_t reserved2, const char *name, SQLDA *value)

/* Statements. */
QDB_DBPP(void, dbpp_prepare, const char *name, const char *module, a_sql_statement_number *stmt, const char *sql,
         SQLDA *describe_into, uint32_t options)
QDB_DBPP(void, dbpp_dropstmt, const char *name, const char *module, a_sql_statement_number *stmt)
QDB_DBPP(void, dbpp_execute_into, const char *name, const char *module, a_sql_statement_number *stmt, SQLDA *input,
         SQLDA *output)
QDB_DBPP(void, dbpp_execute_imm, const char *sql, uint32_t options)
QDB_DBPP(void, dbpp_describe, const char *name, const char *module, a_sql_statement_number *stmt, SQLDA *sqlda,
         uint32_t what)
QDB_DBPP(void, dbpp_describe_cursor, const char *cursor, SQLDA *sqlda, uint32_t what)
QDB_DBPP(void, dbpp_declare, const char *cursor, const char *name, const char *module, a_sql_statement_number *stmt,
         uint32_t options)
QDB_DBPP(void, dbpp_open, const char *cursor, const char *name, const char *module, a_sql_statement_number *stmt,
         SQLDA *input, int16_t block_size, int16_t isolation_level, uint32_t options)
QDB_DBPP(void, dbpp_explain, const char *cursor, uint32_t reserved, SQLDA *sqlda)
/* offset_type: QDB_FETCH_ABSOLUTE or QDB_FETCH_RELATIVE */
QDB_DBPP(void, dbpp_fetch, const char *cursor, uint16_t offset_type, int32_t offset, SQLDA *output, int16_t block_size,
         uint16_t options)
QDB_DBPP(void, dbpp_fetch_array, const char *cursor, uint16_t offset_type, int32_t offset, SQLDA *output,
         int16_t block_size, uint16_t options, uint16_t array_count)
QDB_DBPP(void, dbpp_get_data, const char *cursor, uint16_t column, int32_t offset, SQLDA *output, uint16_t reserved)
QDB_DBPP(void, dbpp_put_into, const char *cursor, SQLDA *input, SQLDA *output)
QDB_DBPP(void, dbpp_update, const char *cursor, SQLDA *input)
QDB_DBPP(void, dbpp_delete, const char *cursor, const char *reserved1, const char *reserved2)
QDB_DBPP(void, dbpp_resume, const char *cursor)
QDB_DBPP(void, dbpp_close, const char *cursor)

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(SQLCA) == 136, "SQLCA is 136 bytes");
static_assert(offsetof(SQLCA, sqlcabc) == 8 && offsetof(SQLCA, sqlcode) == 12, "SQLCA header");
static_assert(offsetof(SQLCA, sqlerrml) == 16 && offsetof(SQLCA, sqlerrmc) == 18, "SQLCA message");
static_assert(offsetof(SQLCA, sqlerrp) == 88 && offsetof(SQLCA, sqlerrd) == 96, "SQLCA counts");
static_assert(offsetof(SQLCA, sqlwarn) == 120 && offsetof(SQLCA, sqlstate) == 128, "SQLCA state");
static_assert(sizeof(SQLDATETIME) == 14, "date-time record is 14 bytes");
static_assert(offsetof(SQLDA, sqlvar) == 16, "SQLDA header is 16 bytes");
#else
_Static_assert(sizeof(SQLCA) == 136, "SQLCA is 136 bytes");
_Static_assert(offsetof(SQLCA, sqlstate) == 128, "SQLCA state");
_Static_assert(sizeof(SQLDATETIME) == 14, "date-time record is 14 bytes");
#endif

#endif /* QDB_ESQL_H */
