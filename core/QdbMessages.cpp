/*
 * Defines the core's message entries and keeps the process-wide registry that finds entries by
 * number or name and holds replaced texts. The core table registers itself at load time; other
 * tables enter through QdbRegisterMessages. A load first finds the entry, unless the caller passes
 * it, then takes the replacement if there is one and the built-in text otherwise. Every access to
 * the registry happens under its one lock, and texts are returned as copies, so they stay valid
 * after the lock is released.
 */
#include "core/QdbMessages.h"

#include <map>
#include <mutex>
#include <vector>

#include "host/Exceptions.h"
#include "host/SysUtils.h"

namespace qdb {

// The core's table, named once for the definitions and the registration.
#define QDB_CORE_MESSAGES(X) \
  X(1, QUERN_ERR_LIB_PATH_NOT_FOUND, "Could not find database library path") \
  X(2, QUERN_ERR_LIB_LOAD_FAILED, "Could not load the Database Interface library") \
  X(3, QUERN_ERR_LIB_INIT_FAILED, "Unable to initialize database interface") \
  X(4, QUERN_ERR_LIB_WRONG, "Function not supported by this version of the Database Interface library") \
  X(5, QUERN_ERR_SESS_NIL, "The session property is not linked to a session") \
  X(6, QUERN_ERR_SESS_TRANS_ACTIVE, "A user transaction is already in progress") \
  X(7, QUERN_ERR_SESS_CONNECTED, "Not allowed while connected to a database") \
  X(8, QUERN_ERR_SESS_INVALID_HANDLE, "Invalid database handle") \
  X(9, QUERN_ERR_STMT_NOT_PREPARED, "The statement is not prepared") \
  X(10, QUERN_ERR_CURS_NOT_QUERY, "The statement doesn't return a result-set") \
  X(11, QUERN_ERR_CURS_IS_QUERY, "The statement returns a result-set") \
  X(12, QUERN_ERR_CURS_BI_NOT_SUPP, "Bidirectional cursors not supported") \
  X(13, QUERN_ERR_CURS_NOT_PREPARED, "The cursor is not prepared") \
  X(14, QUERN_ERR_CURS_NOT_OPENED, "The cursor is not opened") \
  X(15, QUERN_ERR_CURS_READ_ONLY, "The cursor is read-only") \
  X(16, QUERN_ERR_CURS_MISSING_ROWID, "Cursor is missing rowid") \
  X(17, QUERN_ERR_FIELD_NOT_FOUND, "Field \"%s\" not found") \
  X(18, QUERN_ERR_PARAM_NOT_FOUND, "Host variable \"%s\" not found") \
  X(19, QUERN_ERR_BLOB_REQUIRED, "Field \"%s\" is not a blob") \
  X(20, QUERN_ERR_BLOB_STREAM_INVALID, "Not a valid stream parameter") \
  X(21, QUERN_ERR_BLOB_PICTURE_INVALID, "Not a valid picture parameter") \
  X(22, QUERN_TXT_FALSE, "False") \
  X(23, QUERN_TXT_TRUE, "True")

// The identifier doubles as the lookup name: entry 23 is the variable QUERN_TXT_TRUE and is found
// under "QUERN_TXT_TRUE".
#define QDB_DEFINE_MESSAGE(id, name, text) const TQuernMessage name{id, #name, text};
QDB_CORE_MESSAGES(QDB_DEFINE_MESSAGE)
#undef QDB_DEFINE_MESSAGE

namespace {

// Tables are registered at load time and texts may be replaced at any time; the
// lock keeps a replacement made on one thread from tearing a load on another.
struct MessageRegistry {
  // Not recursive: code holding it must use the Locked helpers, because calling a public function
  // such as QdbLoadMessage from there would lock it a second time.
  std::mutex lock;
  std::map<int, const TQuernMessage*> byId;
  // std::less<> lets find take a string_view directly, without building a std::string for each
  // lookup.
  std::map<std::string, const TQuernMessage*, std::less<>> byName;
  // Keyed by the entry's address, so a text can be replaced even before its entry is registered.
  // The maps store bare pointers, so entries must live as long as the registry is used.
  std::map<const TQuernMessage*, std::string> replaced;
};

MessageRegistry& Registry() {
  // Built on first use, so a table registered from another file's load-time initialiser finds a
  // ready registry whatever the order in which files are initialised.
  static MessageRegistry registry;
  return registry;
}

const TQuernMessage* FindLocked(MessageRegistry& r, int id) {
  auto it = r.byId.find(id);
  return it == r.byId.end() ? nullptr : it->second;
}

const TQuernMessage* FindLocked(MessageRegistry& r, std::string_view name) {
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

std::string TextLocked(MessageRegistry& r, const TQuernMessage& message) {
  auto it = r.replaced.find(&message);
  return it == r.replaced.end() ? std::string(message.Text) : it->second;
}

// The initialiser is run for its side effect; the value itself carries no information. The entry
// macro expands to a list of addresses, so a line added to the table is both defined and
// registered.
const bool coreRegistered = [] {
#define QDB_MESSAGE_ENTRY(id, name, text) &name,
  QdbRegisterMessages({QDB_CORE_MESSAGES(QDB_MESSAGE_ENTRY)});
#undef QDB_MESSAGE_ENTRY
  return true;
}();

}  // namespace

std::string QdbLoadMessage(const TQuernMessage& message) {
  MessageRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  return TextLocked(r, message);
}

std::string QdbLoadMessage(int id) {
  MessageRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  const TQuernMessage* m = FindLocked(r, id);
  if (!m) throw host::EListError("No message with number " + std::to_string(id));
  return TextLocked(r, *m);
}

std::string QdbLoadMessage(std::string_view name) {
  MessageRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  const TQuernMessage* m = FindLocked(r, name);
  if (!m) throw host::EListError("No message named " + std::string(name));
  return TextLocked(r, *m);
}

std::string QdbFormatMessage(const TQuernMessage& message, std::string_view arg) {
  // The lock is already released when Format runs, since QdbLoadMessage hands back its own copy.
  return host::Format(QdbLoadMessage(message), {arg});
}

const TQuernMessage* QdbFindMessage(int id) {
  MessageRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  return FindLocked(r, id);
}

const TQuernMessage* QdbFindMessage(std::string_view name) {
  MessageRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  return FindLocked(r, name);
}

void QdbReplaceMessage(const TQuernMessage& message, std::string text) {
  MessageRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  // A second replacement overwrites the first, and an empty text still counts as a replacement.
  // The entry's own Text is untouched, which is what lets QdbRestoreMessage work by erasing this
  // record.
  r.replaced[&message] = std::move(text);
}

void QdbRestoreMessage(const TQuernMessage& message) {
  MessageRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  r.replaced.erase(&message);
}

void QdbRegisterMessages(std::initializer_list<const TQuernMessage*> entries) {
  MessageRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  std::vector<const TQuernMessage*> seen;
  for (const TQuernMessage* m : entries) {
    bool clash = false;
    // Compares with the entries accepted earlier in this same call, which are not in the maps yet.
    // Listing one entry twice is therefore a clash, while registering it again in a later call
    // passes, because the maps then return the same pointer.
    for (const TQuernMessage* s : seen) clash = clash || s->Id == m->Id || std::string_view(s->Name) == m->Name;
    const TQuernMessage* byId = FindLocked(r, m->Id);
    const TQuernMessage* byName = FindLocked(r, std::string_view(m->Name));
    if (clash || (byId && byId != m) || (byName && byName != m))
      throw host::EListError(std::string("Message ") + m->Name + " clashes with a registered message");
    seen.push_back(m);
  }
  // Storing starts only after the whole list has passed, so a clash in the last entry leaves none
  // of the earlier ones registered.
  for (const TQuernMessage* m : seen) {
    r.byId[m->Id] = m;
    r.byName.emplace(m->Name, m);
  }
}

}  // namespace qdb
