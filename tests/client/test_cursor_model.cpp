// A model-based differential test of cursors: seeded random sequences of operations
// (opens of every cursor type over several queries and window sizes, fetches of every
// kind and size, positioned updates, inserts and deletes, statements of the program's,
// savepoints, commits, rollbacks and errors on purpose) run through the C interface while
// a second connection (libpq) updates, deletes and inserts rows of the same table; every
// answer is compared with a model of what the cursor types promise, and the committed
// table with the model's after each commit.
//
// The model is exact where the promise is: insensitive cursors (rows, positions, codes),
// a keyset cursor's re-read of its current row and every positioned change. Where a
// keyset cursor's answer depends on which windows it happened to read (a row deleted by
// someone else leaves the keyset when its window is read), the model checks what holds
// whatever the windows: rows in keyset order, skipping only rows that are gone, each
// holding a value its row held, positions within the bounds the rows still there set.
//
// A fixed set of seeds runs with the suite. More by hand:
//   QDB_CURSOR_MODEL_SEEDS=1:5000 QDB_CURSOR_MODEL_OPS=80 build/bin/client_tests --gtest_filter='*CursorModel*'
// (first seed:count). A failing sequence is shrunk to a short one that still fails, and
// printed operation by operation.
#include "tests/client/test_cursor_fixture.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using cursortest::CursorFixture;
using cursortest::IntBlock;

namespace {

// Draws a sequence of operations from a seed and runs it against the library and a model side by
// side, failing when an answer differs. `generate` makes the sequence, `run` resets both sides
// with `resetRun` and feeds each operation to `runOp`, and a Mismatch thrown anywhere below ends
// the run with a report. The model holds the committed table, the open transaction's changes on
// top of it, a stack of savepoint copies and two cursors. `runOp` works out the expected answer
// before it changes that state, because the checks read the state from before the operation. A
// failing sequence goes through `minimise`, which replays shorter ones from the same seed.
enum class Kind {
    Open,
    Close,
    Next,
    Block,
    Prior,
    Again,
    Absolute,
    FromEnd,
    Move,
    Update,
    UpdateKey,
    Delete,
    Insert,
    ExecUpdate,
    ExecInsert,
    ExecDelete,
    OtherUpdate,
    OtherDelete,
    OtherInsert,
    Commit,
    Rollback,
    Savepoint,
    RollbackToSavepoint,
    Release,
    Mode,
    Begin,
};

// A row of the table behind both the random choice and the log: `weight` is the kind's share
// relative to the sum of the weights, `name` is what a failure report prints.
struct KindInfo {
    Kind kind;
    const char *name;
    int weight;
};

// The weights add up to 100, so each reads as a percentage: a step after the first is a `next`
// about 10 times in 100. Changing a weight or the order of rows changes which sequence a given
// seed stands for.
const KindInfo kKinds[] = {
    {Kind::Open, "open", 6},
    {Kind::Close, "close", 2},
    {Kind::Next, "next", 10},
    {Kind::Block, "block", 6},
    {Kind::Prior, "prior", 6},
    {Kind::Again, "again", 5},
    {Kind::Absolute, "absolute", 5},
    {Kind::FromEnd, "from-end", 4},
    {Kind::Move, "move", 2},
    {Kind::Update, "update", 8},
    {Kind::UpdateKey, "update-key", 3},
    {Kind::Delete, "delete", 4},
    {Kind::Insert, "insert", 4},
    {Kind::ExecUpdate, "exec-update", 3},
    {Kind::ExecInsert, "exec-insert", 2},
    {Kind::ExecDelete, "exec-delete", 2},
    {Kind::OtherUpdate, "other-update", 6},
    {Kind::OtherDelete, "other-delete", 4},
    {Kind::OtherInsert, "other-insert", 2},
    {Kind::Commit, "commit", 5},
    {Kind::Rollback, "rollback", 3},
    {Kind::Savepoint, "savepoint", 2},
    {Kind::RollbackToSavepoint, "rollback-to-savepoint", 2},
    {Kind::Release, "release", 1},
    {Kind::Mode, "commit-and-switch-chained", 1},
    {Kind::Begin, "begin", 2},
};

// One operation: its kind and raw choices, read against the model's state when it runs
// (which row, which cursor type, which value), so that a sequence stays meaningful when
// the minimiser takes operations out of it.
struct Op {
    Kind kind;
    // Full random numbers, reduced by modulo when the operation runs: the parity of `a` picks the
    // cursor, while `b` and `c` mean something different for each kind. Because of the modulo a
    // choice still names an existing row after the table has grown or shrunk.
    uint32_t a, b, c;
};

const char *kindName(Kind k)
{
    for (const KindInfo &i : kKinds)
        if (i.kind == k)
            return i.name;
    return "?";
}

// The same seed must give the same sequence everywhere, so the numbers come straight from mt19937
// and are reduced with `%` rather than by a library distribution, whose results may differ between
// implementations. Inside the braces the calls are evaluated left to right, which fixes which
// number becomes `a`, `b` and `c`.
std::vector<Op> generate(uint32_t seed, int length)
{
    std::mt19937 random(seed);
    int total = 0;
    for (const KindInfo &i : kKinds)
        total += i.weight;
    std::vector<Op> ops;
    // Every sequence starts with a cursor to work on.
    ops.push_back({Kind::Open, static_cast<uint32_t>(random()), static_cast<uint32_t>(random()),
                   static_cast<uint32_t>(random())});
    while (static_cast<int>(ops.size()) < length) {
        // Walks the weights until the pick falls inside one. A pick of 7 is not below open's 6, so
        // 1 is left, and 1 is below close's 2: the operation is a close. Picks 0 to 5 give open, 6
        // and 7 close, 8 to 17 next.
        int pick = static_cast<int>(random() % static_cast<uint32_t>(total));
        Kind kind = Kind::Next;
        for (const KindInfo &i : kKinds) {
            if (pick < i.weight) {
                kind = i.kind;
                break;
            }
            pick -= i.weight;
        }
        ops.push_back(
            {kind, static_cast<uint32_t>(random()), static_cast<uint32_t>(random()), static_cast<uint32_t>(random())});
    }
    return ops;
}

// Thrown by `fail` and caught in `run`, so a check deep inside a fetch can end the sequence
// without each level passing a result back.
struct Mismatch {
    std::string what;
};

using Row = std::pair<int, int>; // id, v
using Table = std::map<int, int>;

// `options` goes to the library unchanged; `keyset` selects which set of model rules applies, and
// `readOnly` makes the model expect -192 for positioned changes.
struct CursorType {
    uint32_t options;
    bool keyset;
    bool readOnly;
    const char *name;
};
const CursorType kTypes[] = {
    {2, false, true, "insensitive read-only"},
    {4096 + 1024, false, false, "insensitive writable"},
    {4096, true, false, "keyset writable"},
    {2 + 128, true, true, "keyset read-only (fixed scroll)"},
};
// The last one fails at the row whose id is %f (a division by zero, evaluated row by
// row), over a copy of the table nobody changes: the rows before a failing row are read
// again by running the query again, which would show changes made since.
const char *const kQueries[] = {
    "select id, v from %t order by id", "select id, v from %t where id % 2 = 0 order by id",
    "select id, v from %t order by id desc",
    "select id, v + 0 * floor(1 / (id - %f + 0 * random()))::int as v from %t_fixed order by id"};
// The index of the last query in kQueries, to be kept in step with it. `queryRows` relies on
// positions as well: 1 must stay the query of even ids and 2 the descending one.
constexpr int kFailingQuery = 3;
// Passed to `open` as its block size. The model takes no account of it apart from the log: the
// answers must agree with the model whichever size was chosen.
const int16_t kBlockSizes[] = {0, 3, 7};

// What the model knows of one named cursor. An insensitive cursor uses the fields from `snapshot`
// to `failureSeen`, a keyset cursor those from `entries` on. A new open replaces the whole struct,
// so nothing carries over from the cursor that had the name before.
struct ModelCursor {
    bool declared = false; // the name is known to the library
    bool open = false;
    a_sql_statement_number statement = 0;
    CursorType type{};
    bool declaredInTransaction = false; // insensitive: a rollback removes it
    // Insensitive: the rows of the snapshot, the position (0 before, n + 1 after), what
    // the cursor's own updates stored, and its own deletes.
    std::vector<Row> snapshot;
    int64_t pos = 0;
    // Keyed by position, not by id. A rollback does not clear it: the cursor still compares the
    // table with the value it stored, which is how an update after a rollback comes to expect
    // -208.
    std::map<int64_t, Row> stored;
    std::set<int64_t> deleted;
    int64_t failingPos = 0;   // the row whose value fails (0: none)
    bool failureSeen = false; // the program met it: the server cursor failed with it
    // Keyset: the entries in keyset order (the model keeps those gone from the table),
    // where the cursor stands (-1 before, entries.size() after; `between`: just before
    // entries[cur], where its own row was), what it last delivered or stored of its row.
    std::vector<int> entries;
    std::vector<bool> uncertain; // gone and back again: the library may have let it go
    // Whether the key was in the table when `markReturns` last looked. It runs parallel to
    // `entries` and `uncertain`, and the three must grow and shrink together.
    std::vector<bool> wasAlive;
    int cur = -1;
    bool between = false;
    // Empty when the cursor is not on a row. A positioned update or delete compares it with the
    // table's present value to tell whether someone changed the row since.
    std::optional<int> seenV;
    std::map<int, std::set<int>> history; // every value a key has held since open
};

// The model and the library share one connection over many seeds, so a run must not depend on what
// the one before left behind; `resetRun` and the first lines of `run` see to that.
class CursorModel : public CursorFixture {
protected:
    std::string table;
    std::unique_ptr<PGconn, decltype(&PQfinish)> pg{nullptr, &PQfinish};
    std::ostringstream log; // what the run did, for the report of a failure

    // The model's state.
    Table committed;
    Table fixed;                           // the copy the failing query reads
    // An overlay on `committed`: a key missing here is untouched by the transaction, a key with
    // nullopt is deleted by it. Keeping the two apart lets the other connection's commits go into
    // `committed` while a transaction is open, and makes a rollback a plain clear.
    std::map<int, std::optional<int>> own; // the open transaction's changes (nullopt: deleted)
    // Each savepoint is a full copy of `own` as it stood then, the innermost last.
    std::vector<std::map<int, std::optional<int>>> savepoints;
    ModelCursor cursors[2];
    // New keys of the session and of the other connection start far apart, so that an insert by
    // one does not meet an uncommitted key of the other and wait for its lock.
    int freshSession = 50000;
    int freshOther = 100000;
    int everUsed = 0; // keys 1..everUsed were used at some time

    void SetUp() override
    {
        CursorFixture::SetUp();
        // The parameter is part of the name, so the runs for different client generations use
        // different tables.
        table = "model_" + std::to_string(GetParam());
        pg.reset(PQconnectdb(qdbtest::server().conninfo().c_str()));
        ASSERT_EQ(PQstatus(pg.get()), CONNECTION_OK);
        // A lock the model did not foresee fails the run instead of hanging it.
        PQclear(PQexec(pg.get(), "set statement_timeout = 10000"));
    }
    void TearDown() override
    {
        pg.reset();
        CursorFixture::TearDown();
    }

    static const char *cursorName(int slot) { return slot == 0 ? "m0" : "m1"; }
    // Replaces until no %t is left, which ends because the table's name holds none itself.
    // %t_fixed turns into the name of the copy by the same step: model_7 gives model_7_fixed.
    std::string sql(std::string text) const
    {
        for (std::size_t at; (at = text.find("%t")) != std::string::npos;)
            text.replace(at, 2, table);
        return text;
    }
    // Does not return, and the checks count on that: code after a failed test goes on to use the
    // iterator or position the test was about.
    void fail(const std::string &what) { throw Mismatch{what}; }
    // Reads the SQLCA as the latest library call left it, so it has to come before the next call
    // that uses `ca`.
    void expectCode(int expected, const char *what)
    {
        if (ca.sqlcode != expected)
            fail(std::string(what) + ": code " + std::to_string(ca.sqlcode) + ", model " + std::to_string(expected) +
                 " (" + message() + ")");
    }
    // Runs outside a transaction block, so the statement is committed when this returns, and the
    // callers write its effect straight into `committed`. A statement stopped by the timeout
    // arrives here as an error and becomes a mismatch.
    void other(const std::string &text)
    {
        PGresult *r = PQexec(pg.get(), sql(text).c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        const std::string error = PQerrorMessage(pg.get());
        PQclear(r);
        if (!ok)
            fail("other connection: " + text + ": " + error);
    }

    // The transaction's own change wins over the committed row, and a deletion in `own` hides it.
    // With 3=30 committed and 3 deleted in `own` the answer is nullopt. For a key the session left
    // alone, a commit by the other connection shows at once.
    std::optional<int> sessionValue(int key) const
    {
        if (auto it = own.find(key); it != own.end())
            return it->second;
        if (auto it = committed.find(key); it != committed.end())
            return it->second;
        return std::nullopt;
    }
    Table sessionView() const
    {
        Table view = committed;
        for (const auto &[key, value] : own) {
            if (value)
                view[key] = *value;
            else
                view.erase(key);
        }
        return view;
    }
    // The map iterates by ascending key, which already is the order of queries 0 and 1; query 2 is
    // the same rows reversed. The failing query is not answered here: its rows come from `fixed`.
    std::vector<Row> queryRows(int query) const
    {
        std::vector<Row> rows;
        for (const auto &[key, value] : sessionView())
            if (query != 1 || key % 2 == 0)
                rows.emplace_back(key, value);
        if (query == 2)
            std::reverse(rows.begin(), rows.end());
        return rows;
    }
    // A committed key the session has not touched (others would wait for its lock).
    std::optional<int> untouchedKey(uint32_t choice) const
    {
        std::vector<int> keys;
        for (const auto &[key, value] : committed)
            if (!own.count(key))
                keys.push_back(key);
        if (keys.empty())
            return std::nullopt;
        return keys[choice % keys.size()];
    }
    // Picks by rank among the rows the session sees: with four rows, choice 10 gives 10 % 4 = 2,
    // the third key.
    std::optional<int> visibleKey(uint32_t choice) const
    {
        const Table view = sessionView();
        if (view.empty())
            return std::nullopt;
        auto it = view.begin();
        std::advance(it, static_cast<long>(choice % view.size()));
        return it->first;
    }
    // A key for an insert or a key change: new, one used before and gone now, or one in
    // use (a duplicate on purpose, one time in eight).
    int chooseKey(uint32_t choice)
    {
        // The part of `choice` used for a test is divided away before the rest picks a row, so the
        // pick does not depend on the test. Choice 40 passes `% 8` and goes on as 5. With no rows
        // visible there is nothing to duplicate and the next rule applies.
        if (choice % 8 == 0) {
            if (auto k = visibleKey(choice / 8))
                return *k;
        }
        if (choice % 3 == 0) {
            const Table view = sessionView();
            std::vector<int> gone;
            // Only the rows the table started with can be found here, as `everUsed` is set once
            // per run; keys handed out from `freshSession` are not looked for after they are
            // deleted.
            for (int k = 1; k <= everUsed; ++k)
                if (!view.count(k))
                    gone.push_back(k);
            if (!gone.empty())
                return gone[choice / 3 % gone.size()];
        }
        return ++freshSession;
    }

    // ---- fetching ----------------------------------------------------------------------

    std::vector<Row> fetchRows(int slot, uint16_t type, int32_t offset, int count, bool values = true)
    {
        // A row takes two variables, id and v, so a block of `count` rows is described by 2 *
        // count of them, row after row: row i sits at 2i and 2i + 1. With `values` false nothing
        // is bound and the cursor just moves.
        IntBlock block(lib, 2 * count);
        if (values)
            fetch(cursorName(slot), type, offset, block.get(), static_cast<uint16_t>(count));
        else
            move(cursorName(slot), type, offset);
        std::vector<Row> got;
        if (ca.sqlcode < 0 || !values)
            return got;
        // sqlerrd[2] says how many rows came; a block may be short. The second bound keeps the
        // loop inside the buffers whatever the library reports.
        for (int i = 0; i < ca.sqlerrd[2] && i < count; ++i)
            got.emplace_back(block.values[static_cast<std::size_t>(2 * i)],
                             block.values[static_cast<std::size_t>(2 * i + 1)]);
        return got;
    }
    // The opening bracket matters beyond looks: `failureKind` cuts a report there, so that reports
    // differing just in their rows count as the same failure.
    static std::string show(const std::vector<Row> &rows)
    {
        std::string text = "[";
        for (const Row &r : rows)
            text += (text.size() > 1 ? " " : "") + std::to_string(r.first) + "=" + std::to_string(r.second);
        return text + "]";
    }

    // Insensitive: positions and rows are exact.
    void insensitiveFetch(ModelCursor &c, int slot, uint16_t type, int32_t offset, int count, bool values)
    {
        // The first row wanted, counted from 1. A negative absolute counts from the end: with n =
        // 10, -1 is row 10 and -3 is row 8. A relative fetch starts from `pos`, so before the
        // first row a next wants row 1, and after the last it wants n + 2, which is still outside.
        const int64_t n = static_cast<int64_t>(c.snapshot.size());
        int64_t first = type == 1 ? (offset >= 0 ? offset : n + 1 + offset) : c.pos + offset;
        // A block from the end that is longer than the result starts at the first row instead of
        // missing it: with n = 2 and a block of 5 at -5, the sum is -2 and becomes 1.
        if (type == 1 && offset < 0 && first < 1 && count > 1 && n > 0)
            first = 1;
        const std::vector<Row> got = fetchRows(slot, type, offset, count, values);
        // Reaching a row means evaluating the ones before it, so with the failing row at 5 an
        // absolute 8 fails as well, and so does counting from the end. `pos` is left alone, so the
        // next relative fetch counts from where the cursor stood before the error.
        if (c.failingPos > 0 && first >= 1 && (first >= c.failingPos || (type == 1 && offset < 0))) {
            // At the failing row or behind it (the end is behind it too).
            expectCode(-628, "fetch at or behind the failing row");
            c.failureSeen = true;
            return;
        }
        if (first < 1 || first > n) {
            expectCode(100, "fetch outside the rows");
            // A miss still moves the cursor, to just before the first row or just after the last,
            // so a prior after running off the end gives the last row.
            c.pos = first < 1 ? 0 : n + 1;
            return;
        }
        expectCode(0, "fetch");
        if (!values) {
            c.pos = first;
            return;
        }
        int64_t delivered = std::min<int64_t>(count, n - first + 1);
        // The failing row is not part of the block. With 10 rows, first = 8, count = 5 and the
        // failing row at 9, three rows are left and one is delivered. The result is at least 1,
        // since a start at or behind the failing row has returned above.
        if (c.failingPos > 0)
            delivered = std::min(delivered, c.failingPos - first); // a block reaching it comes back short
        // Taken from the snapshot even for rows this cursor has updated or deleted: `stored` and
        // `deleted` change what a positioned change expects, not what a fetch shows.
        const std::vector<Row> want(c.snapshot.begin() + (first - 1), c.snapshot.begin() + (first - 1 + delivered));
        if (got != want)
            fail("rows " + show(got) + ", model " + show(want));
        c.pos = first + delivered - 1;
    }

    bool alive(int key) const { return sessionValue(key).has_value(); }
    // An entry that an answer may leave out without being wrong: its row is gone for the session,
    // or it was gone once and the library may have dropped it from the keyset.
    bool skippable(const ModelCursor &c, std::size_t i) const { return !alive(c.entries[i]) || c.uncertain[i]; }
    // The number of rows that must be there whatever windows were read, a lower bound for checks
    // that count rows.
    std::size_t definiteCount(const ModelCursor &c) const
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            n += skippable(c, i) ? 0 : 1;
        return n;
    }
    // The range is half open and an empty one counts as skippable, so neighbouring rows and the
    // two ends need no special case.
    bool allSkippable(const ModelCursor &c, std::size_t from, std::size_t to) const
    {
        for (std::size_t i = from; i < to && i < c.entries.size(); ++i)
            if (!skippable(c, i))
                return false;
        return true;
    }
    // The entries the rows delivered are, checked to follow each other in keyset order
    // with only rows gone between them, each with a value its row held.
    std::vector<std::size_t> locateRun(const ModelCursor &c, const std::vector<Row> &got)
    {
        // Holds the entry index of each row. The search takes the first match, which is enough
        // because `forgetKey` keeps a key from standing twice in `entries`.
        std::vector<std::size_t> at;
        for (const Row &r : got) {
            const auto it = std::find(c.entries.begin(), c.entries.end(), r.first);
            if (it == c.entries.end())
                fail("row " + std::to_string(r.first) + " is not in the keyset");
            const auto i = static_cast<std::size_t>(it - c.entries.begin());
            // With entries 1 2 3 4, the rows 1 and 4 are accepted only if 2 and 3 are both
            // skippable. An equal or smaller index means a repeated row or one out of order.
            if (!at.empty() && (i <= at.back() || !allSkippable(c, at.back() + 1, i)))
                fail("rows " + show(got) + " do not follow each other in the keyset");
            // An older value is allowed, because a window may have been read before the latest
            // change. A value the key never had since the open is not.
            const auto h = c.history.find(r.first);
            if (h == c.history.end() || !h->second.count(r.second))
                fail("row " + std::to_string(r.first) + " shows v=" + std::to_string(r.second) +
                     ", a value it never held");
            at.push_back(i);
        }
        return at;
    }
    void landed(ModelCursor &c, const std::vector<Row> &got, const std::vector<std::size_t> &at, int count)
    {
        // Fewer rows than asked for is right only when the keyset has run out, so what follows the
        // last row must all be skippable.
        if (static_cast<int>(got.size()) < count && !allSkippable(c, at.back() + 1, c.entries.size()))
            fail("a short block " + show(got) + " before the last row");
        c.cur = static_cast<int>(at.back());
        c.between = false;
        c.seenV = got.back().second;
    }
    // The end is stored as the size of `entries`, so code that adds or removes entries has to move
    // `cur` along with it.
    void standAfter(ModelCursor &c)
    {
        c.cur = static_cast<int>(c.entries.size());
        c.between = false;
        c.seenV.reset();
    }
    void standBefore(ModelCursor &c)
    {
        c.cur = -1;
        c.between = false;
        c.seenV.reset();
    }

    // Fetches first and then judges the answer against the position from before. When the answer
    // is acceptable, the new position is taken from the rows delivered, since the model cannot
    // know in advance which skippable entries were left out.
    void keysetFetch(ModelCursor &c, int slot, Kind kind, uint32_t choice)
    {
        const std::size_t n = c.entries.size();
        const bool after = c.cur >= static_cast<int>(n);
        switch (kind) {
        case Kind::Next:
        case Kind::Block: {
            const int count = kind == Kind::Next ? 1 : static_cast<int>(2 + choice % 9);
            // The first entry that could come next. When the cursor stands between rows,
            // entries[cur] itself has not been passed yet, so the search begins there and not one
            // further on.
            const std::size_t start = c.cur < 0 ? 0 : (c.between ? c.cur : c.cur + 1);
            const std::vector<Row> got = fetchRows(slot, 2, 1, count);
            if (ca.sqlcode == 100) {
                if (!allSkippable(c, start, n))
                    fail("next answers 100 before the last row");
                return standAfter(c);
            }
            expectCode(0, "next");
            const std::vector<std::size_t> at = locateRun(c, got);
            if (at.front() < start || !allSkippable(c, start, at.front()))
                fail("next delivers " + show(got) + ", not the row after the cursor's");
            return landed(c, got, at, count);
        }
        case Kind::Prior: {
            const std::vector<Row> got = fetchRows(slot, 2, -1, 1);
            // One past the last candidate. Before the first row it is 0, which leaves no entry to
            // deliver and makes 100 the one acceptable answer; after the last row it takes in all
            // the entries.
            const std::size_t end = c.cur < 0 ? 0 : static_cast<std::size_t>(c.cur);
            if (ca.sqlcode == 100) {
                if (!allSkippable(c, 0, end))
                    fail("prior answers 100 after the first row");
                return standBefore(c);
            }
            expectCode(0, "prior");
            const std::vector<std::size_t> at = locateRun(c, got);
            if (at.front() >= end || !allSkippable(c, at.front() + 1, end))
                fail("prior delivers " + show(got) + ", not the row before the cursor's");
            return landed(c, got, at, 1);
        }
        case Kind::Again: {
            const std::vector<Row> got = fetchRows(slot, 2, 0, 1);
            // Not standing on a row is an exact case: the answer is 100 and the position stays as
            // it was.
            if (c.cur < 0 || after || c.between) {
                expectCode(100, "the current row again, not on a row");
                return;
            }
            const int key = c.entries[static_cast<std::size_t>(c.cur)];
            if (!alive(key)) {
                expectCode(100, "the current row again, gone");
                // The entry stays in the list but the cursor is no longer on it. The next and
                // prior rows are still found from this place, while a positioned change now
                // expects -197 instead of -208.
                c.between = true;
                c.seenV.reset();
                return;
            }
            // Here the value must be the present one, not just one from the history: re-reading
            // the current row is how the program picks up someone else's change, and the new
            // `seenV` lets its next update succeed.
            expectCode(0, "the current row again");
            const std::vector<Row> want{{key, *sessionValue(key)}};
            if (got != want)
                fail("the current row again: " + show(got) + ", model " + show(want));
            c.seenV = want.front().second;
            return;
        }
        case Kind::Absolute: {
            // Ranges over 0 to n + 2, so both a position before the first row and positions behind
            // the last are tried.
            const int row = static_cast<int>(choice % (n + 3));
            const int count = static_cast<int>(1 + choice / 7 % 4);
            const std::vector<Row> got = fetchRows(slot, 1, row, count);
            if (ca.sqlcode == 100) {
                // Row 3 must exist when at least three rows are certain to be there; beyond that
                // number a 100 may be right.
                if (row >= 1 && static_cast<std::size_t>(row) <= definiteCount(c))
                    fail("absolute " + std::to_string(row) + " answers 100 with more rows there");
                return row < 1 ? standBefore(c) : standAfter(c);
            }
            expectCode(0, "absolute");
            if (row < 1)
                fail("absolute 0 delivers rows");
            const std::vector<std::size_t> at = locateRun(c, got);
            // The row number counts the entries in front that the library still holds, which lies
            // between the certain ones and all of them. If entries 1 to 5 have lost 2, key 4 is at
            // index 3 with two certain rows before it, so it may answer absolute 3 or absolute 4.
            std::size_t definiteBefore = 0;
            for (std::size_t i = 0; i < at.front(); ++i)
                definiteBefore += skippable(c, i) ? 0 : 1;
            if (static_cast<std::size_t>(row - 1) < definiteBefore || static_cast<std::size_t>(row - 1) > at.front())
                fail("absolute " + std::to_string(row) + " delivers " + show(got) + " from entry " +
                     std::to_string(at.front()) + " with " + std::to_string(definiteBefore) + " rows before it");
            return landed(c, got, at, count);
        }
        case Kind::FromEnd: {
            const int count = static_cast<int>(1 + choice % 6);
            const std::vector<Row> got = fetchRows(slot, 1, -count, count);
            if (ca.sqlcode == 100) {
                if (definiteCount(c) > 0)
                    fail("the block ending with the last row answers 100");
                return standBefore(c);
            }
            expectCode(0, "the block ending with the last row");
            const std::vector<std::size_t> at = locateRun(c, got);
            if (!allSkippable(c, at.back() + 1, n))
                fail("the block " + show(got) + " does not end with the last row");
            // Unlike a forward block, this one runs short at its front: it must always reach the
            // last row, and may hold fewer rows only if nothing certain precedes them. That is why
            // `landed` is not used here.
            if (static_cast<int>(got.size()) < count && !allSkippable(c, 0, at.front()))
                fail("the block " + show(got) + " is short but does not start with the first row");
            c.cur = static_cast<int>(at.back());
            c.between = false;
            c.seenV = got.back().second;
            return;
        }
        default:
            return;
        }
    }

    // ---- positioned changes ------------------------------------------------------------

    int positionedSet(int slot, int id, std::optional<int> v)
    {
        // The variables tell the library which columns to set through their names, which carry a
        // length and no terminator. `sqld` ends up as the number of variables filled, so a column
        // not being changed is left out rather than sent as 0.
        IntBlock in(lib, 2);
        in.da->sqld = 0;
        int k = 0;
        // Keys start at 1, so 0 can stand for leaving the id alone.
        if (id != 0) {
            in.values[0] = id;
            in.da->sqlvar[0].sqlname.length = 2;
            std::memcpy(in.da->sqlvar[0].sqlname.data, "id", 2);
            k = 1;
        }
        if (v) {
            in.da->sqlvar[k].sqldata = &in.values[static_cast<std::size_t>(k)];
            in.values[static_cast<std::size_t>(k)] = *v;
            in.da->sqlvar[k].sqlname.length = 1;
            std::memcpy(in.da->sqlvar[k].sqlname.data, "v", 1);
            ++k;
        }
        in.da->sqld = static_cast<int16_t>(k);
        lib.dbpp_update(&ca, cursorName(slot), in.get());
        return ca.sqlcode;
    }

    // The row the cursor's next change acts on and the value it checks, or the code that
    // answers instead.
    struct Target {
        // 0 means the change should go through. The returns that give just a code leave `key` and
        // `checked` at 0, so they say nothing about a row.
        int code = 0;
        int key = 0;
        int checked = 0;
    };
    // The order of the tests settles which code wins: a read-only cursor answers -192 wherever it
    // stands, then a missing position gives -197, and the row's value is compared last.
    Target target(const ModelCursor &c) const
    {
        if (c.type.readOnly)
            return {-192};
        if (!c.type.keyset) {
            if (c.pos < 1 || c.pos > static_cast<int64_t>(c.snapshot.size()) || c.deleted.count(c.pos))
                return {-197};
            // After the cursor's own update, the value it stored replaces the snapshot's in the
            // comparison. A row read as 30 and updated to 500 can be updated again while the table
            // says 500; once a rollback brings back 30, the answer expected is -208.
            const auto stored = c.stored.find(c.pos);
            const Row row = stored != c.stored.end() ? stored->second : c.snapshot[static_cast<std::size_t>(c.pos - 1)];
            const std::optional<int> now = sessionValue(row.first);
            return {now && *now == row.second ? 0 : -208, row.first, row.second};
        }
        if (c.cur < 0 || c.cur >= static_cast<int>(c.entries.size()) || c.between)
            return {-197};
        const int key = c.entries[static_cast<std::size_t>(c.cur)];
        const std::optional<int> now = sessionValue(key);
        return {now && c.seenV && *now == *c.seenV ? 0 : -208, key, c.seenV.value_or(0)};
    }

    // A key another keyset cursor holds as gone may come back: the library may show it or not.
    void markReturns()
    {
        for (ModelCursor &c : cursors) {
            if (!c.open || !c.type.keyset)
                continue;
            for (std::size_t i = 0; i < c.entries.size(); ++i) {
                const bool now = alive(c.entries[i]);
                // Only the step from gone to present makes an entry uncertain, and it stays so
                // unless the cursor gives the entry a new key. Running after each operation
                // matters: a deletion and a return between two calls would go unnoticed.
                if (now && !c.wasAlive[i])
                    c.uncertain[i] = true;
                c.wasAlive[i] = now;
                if (now)
                    c.history[c.entries[i]].insert(*sessionValue(c.entries[i]));
            }
        }
    }
    // An entry of the keyset leaves it (the cursor's own delete, or another entry taking its key).
    void eraseEntry(ModelCursor &c, std::size_t i)
    {
        // The three vectors share their indexes, so they lose the same element together.
        c.entries.erase(c.entries.begin() + static_cast<long>(i));
        c.uncertain.erase(c.uncertain.begin() + static_cast<long>(i));
        c.wasAlive.erase(c.wasAlive.begin() + static_cast<long>(i));
        // Keeps `cur` on the same row. With entries 1 2 3 and the cursor on 2, removing 1 moves
        // `cur` from 1 to 0. Removing 2 itself leaves `cur` at 1, now naming 3, and `between` says
        // that 3 is still to come: next gives 3, prior gives 1.
        if (static_cast<int>(i) < c.cur) {
            --c.cur;
        } else if (static_cast<int>(i) == c.cur) {
            c.between = true;
            c.seenV.reset();
        }
    }
    void forgetKey(ModelCursor &c, int key, int except)
    {
        // Goes backwards so that an erase does not shift the entries still to be looked at.
        // `except` is an index, so it moves down when an entry before it goes; -1 spares none.
        for (std::size_t i = c.entries.size(); i-- > 0;) {
            if (static_cast<int>(i) == except || c.entries[i] != key)
                continue;
            eraseEntry(c, i);
            if (static_cast<int>(i) < except)
                --except;
        }
    }

    // ---- running a sequence ------------------------------------------------------------

    void resetRun(uint32_t seed)
    {
        // Statements are dropped before the structs are cleared, as the struct holds the only copy
        // of the number.
        for (ModelCursor &c : cursors) {
            if (c.statement)
                lib.dbpp_dropstmt(&ca, nullptr, "QDB", &c.statement);
            c = ModelCursor{};
        }
        // Ends whatever transaction the last run left open. Its locks on the table would otherwise
        // make the other connection wait when it drops the table below.
        lib.dbpp_rollback(&ca, 0u);
        // A generator of its own for the table's size (8 to 47 rows), apart from the one that
        // makes the operations. The size thus depends on the seed alone, and a shortened sequence
        // meets the same table as the full one.
        std::mt19937 random(seed ^ 0x5eedu);
        const int rows = static_cast<int>(8 + random() % 40);
        other("drop table if exists %t, %t_fixed");
        other("create table %t (id int primary key, v int not null)");
        other("insert into %t select g, g * 10 from generate_series(1, " + std::to_string(rows) + ") g");
        other("create table %t_fixed as select * from %t");
        committed.clear();
        for (int g = 1; g <= rows; ++g)
            committed[g] = g * 10;
        fixed = committed;
        own.clear();
        savepoints.clear();
        freshSession = 50000;
        if (chainedOff)
            setOption("chained", "ON");
        chainedOff = false;
        explicitTransaction = false;
        freshOther = 100000;
        everUsed = rows;
        log.str("");
    }

    void runOp(const Op &op)
    {
        const int slot = static_cast<int>(op.a % 2);
        ModelCursor &c = cursors[slot];
        const char *name = cursorName(slot);
        // The raw numbers are logged along with what they came to, so a printed operation can be
        // copied into kFound as it is.
        log << kindName(op.kind) << " " << name << " (" << op.a << ", " << op.b << ", " << op.c << ")";
        // Relies on the order of Kind: Next to Insert are the operations that need an open cursor,
        // and within them Update and later are the changes. A new kind has to be placed
        // accordingly.
        const bool cursorOp = op.kind >= Kind::Next && op.kind <= Kind::Insert;
        if (cursorOp && !c.open) {
            // An error on purpose: a cursor that is not open.
            if (op.kind >= Kind::Update)
                positionedSet(slot, 0, 1);
            else
                fetchRows(slot, 2, 1, 1);
            // A name the library knows from an earlier declare answers -180, one never declared in
            // this run -170.
            expectCode(c.declared ? -180 : -170, "a cursor that is not open");
            return;
        }
        // Whatever the operation was, it is replaced by a plain next, which must report the cursor
        // as gone. Clearing `open` afterwards sends later operations through the branch above,
        // where the same code is expected.
        if (cursorOp && removedByRollback[slot]) {
            fetchRows(slot, 2, 1, 1);
            expectCode(-180, "a cursor the rollback removed");
            c.open = false;
            return;
        }
        switch (op.kind) {
        case Kind::Open: {
            if (!savepoints.empty())
                return; // a rollback to the savepoint would remove it on the server only
            if (c.statement)
                lib.dbpp_dropstmt(&ca, nullptr, "QDB", &c.statement);
            c = ModelCursor{};
            // One number serves several choices by taking it apart. With `c` = 31, 31 % 4 = 3 is
            // the failing query, 31 / 4 % 3 = 1 is block size 3, and 31 / 12 = 2 makes the third
            // key of `fixed` the one that fails.
            c.type = kTypes[op.b % 4];
            int query = static_cast<int>(op.c % 4);
            const int16_t blockSize = kBlockSizes[op.c / 4 % 3];
            // A row that fails, for the insensitive read-only type (another would refuse
            // the expression or read keys by it).
            std::string text = kQueries[query];
            std::optional<int> failingKey;
            if (query == kFailingQuery) {
                // For the other cursor types no failing key is chosen and the query falls back to
                // the first one, so a text with %f in it is not sent.
                if (c.type.options == 2) {
                    auto it = fixed.begin();
                    std::advance(it, static_cast<long>(op.c / 12 % fixed.size()));
                    failingKey = it->first;
                }
                if (failingKey)
                    text.replace(text.find("%f"), 2, std::to_string(*failingKey));
                else
                    text = kQueries[query = 0];
            }
            log << " " << c.type.name << " q" << query << " block " << blockSize;
            if (failingKey)
                log << " failing at id " << *failingKey;
            c.statement = open(name, sql(text), c.type.options, nullptr, blockSize);
            c.declared = true;
            removedByRollback[slot] = false;
            // Outside a transaction the server copies a held cursor whole at once.
            if (failingKey && autoCommits()) {
                // `open` stays false while `declared` is already true, so the next operation on
                // this name expects -180.
                expectCode(-628, "open of a failing query outside a transaction");
                return;
            }
            expectCode(0, "open");
            c.open = true;
            // Kept for `rolledBack`: an insensitive cursor opened in a transaction goes with it,
            // one opened outside does not.
            c.declaredInTransaction = !autoCommits();
            const std::vector<Row> rows = query == kFailingQuery ? std::vector<Row>(fixed.begin(), fixed.end())
                                                                 : queryRows(query);
            if (c.type.keyset) {
                // For a keyset the open itself reports the number of keys, so the size can be
                // checked before a row is fetched.
                if (ca.sqlerrd[2] != static_cast<int32_t>(rows.size()))
                    fail("a keyset of " + std::to_string(ca.sqlerrd[2]) + " rows, model " +
                         std::to_string(rows.size()));
                for (const Row &r : rows) {
                    c.entries.push_back(r.first);
                    c.history[r.first].insert(r.second);
                }
                c.uncertain.assign(c.entries.size(), false);
                c.wasAlive.assign(c.entries.size(), true);
            } else {
                c.snapshot = rows;
                // Positions count from 1, since 0 in `failingPos` means that no row fails.
                for (std::size_t i = 0; failingKey && i < rows.size(); ++i)
                    if (rows[i].first == *failingKey)
                        c.failingPos = static_cast<int64_t>(i + 1);
            }
            return;
        }
        case Kind::Close:
            // The answer to the close is not compared. A cursor that a rollback removed still
            // counts as open here, so the call is made for it too.
            if (c.open)
                lib.dbpp_close(&ca, name);
            c.open = false;
            removedByRollback[slot] = false;
            return;
        case Kind::Next:
        case Kind::Block:
        case Kind::Prior:
        case Kind::Again:
        case Kind::Absolute:
        case Kind::FromEnd:
        case Kind::Move:
            if (c.type.keyset) {
                // For a keyset a move is run as an absolute fetch that reads rows; only
                // insensitive cursors are moved without values.
                keysetFetch(c, slot, op.kind == Kind::Move ? Kind::Absolute : op.kind, op.b);
                return;
            }
            switch (op.kind) {
            case Kind::Next:
                return insensitiveFetch(c, slot, 2, 1, 1, true);
            case Kind::Block:
                return insensitiveFetch(c, slot, 2, 1, static_cast<int>(2 + op.b % 9), true);
            case Kind::Prior:
                return insensitiveFetch(c, slot, 2, -1, 1, true);
            case Kind::Again:
                return insensitiveFetch(c, slot, 2, 0, 1, true);
            case Kind::Absolute:
                return insensitiveFetch(c, slot, 1, static_cast<int32_t>(op.b % (c.snapshot.size() + 3)),
                                        static_cast<int>(1 + op.b / 7 % 4), true);
            case Kind::FromEnd: {
                const int count = static_cast<int>(1 + op.b % 6);
                return insensitiveFetch(c, slot, 1, -count, count, true);
            }
            default:
                return insensitiveFetch(c, slot, 1, static_cast<int32_t>(op.b % (c.snapshot.size() + 3)), 1, false);
            }
        case Kind::Update:
        case Kind::UpdateKey: {
            // On an insensitive cursor an `update-key` operation sets v like a plain update, so
            // its new key is not chosen and no fresh key is used up.
            const bool keyChange = op.kind == Kind::UpdateKey && c.type.keyset;
            const Target t = target(c);
            const int newKey = keyChange ? chooseKey(op.b) : 0;
            const int newV = static_cast<int>(op.c % 1000);
            log << " -> " << (keyChange ? "id=" + std::to_string(newKey) : "v=" + std::to_string(newV));
            positionedSet(slot, newKey, keyChange ? std::nullopt : std::optional<int>(newV));
            // An update checks the columns it writes: a key change only that the row is there.
            int expected = t.code;
            // A changed value does not stop a key change. If the cursor saw 30 and the other
            // connection stored 1005, setting v expects -208 but setting id expects 0, and the row
            // keeps 1005 under its new key.
            if (keyChange && (expected == 0 || expected == -208))
                expected = alive(t.key) ? 0 : -208;
            // Setting the id to the value it has already is not a duplicate.
            if (expected == 0 && keyChange && newKey != t.key && alive(newKey))
                expected = -193;
            expectCode(expected, "positioned update");
            if (expected != 0)
                return;
            if (keyChange) {
                // Read before the row is taken away, and from the table rather than from `seenV`,
                // which may be older. Removing the old key before storing the new one also covers
                // the case where both are the same: the other order would lose the row.
                const int v = *sessionValue(t.key);
                change(t.key, std::nullopt);
                change(newKey, v);
                c.entries[static_cast<std::size_t>(c.cur)] = newKey;
                c.history[newKey].insert(v);
                c.wasAlive[static_cast<std::size_t>(c.cur)] = true;
                c.uncertain[static_cast<std::size_t>(c.cur)] = false;
                // The entry keeps its place in the keyset under the new key. Another entry may
                // have held that key for a row now gone, and leaving it would put the key in the
                // list twice.
                forgetKey(c, newKey, c.cur);
                c.seenV = v; // the row as stored: its value now
            } else {
                change(t.key, newV);
                if (c.type.keyset) {
                    c.seenV = newV;
                    c.history[t.key].insert(newV);
                } else {
                    c.stored[c.pos] = {t.key, newV};
                }
            }
            return;
        }
        case Kind::Delete: {
            const Target t = target(c);
            lib.dbpp_delete(&ca, name, nullptr, nullptr);
            expectCode(t.code, "positioned delete");
            if (t.code != 0)
                return;
            change(t.key, std::nullopt);
            if (c.type.keyset) {
                eraseEntry(c, static_cast<std::size_t>(c.cur));
            } else {
                // The position stays on the deleted row and the snapshot keeps its length, so row
                // numbers do not shift; a further change at this position expects -197.
                c.deleted.insert(c.pos);
                c.stored.erase(c.pos);
            }
            return;
        }
        case Kind::Insert: {
            const int key = chooseKey(op.b);
            const int v = static_cast<int>(op.c % 1000);
            log << " -> " << key << "=" << v;
            IntBlock in(lib, 2);
            in.values = {key, v};
            in.da->sqlvar[0].sqlname.length = 2;
            std::memcpy(in.da->sqlvar[0].sqlname.data, "id", 2);
            in.da->sqlvar[1].sqlname.length = 1;
            std::memcpy(in.da->sqlvar[1].sqlname.data, "v", 1);
            lib.dbpp_put_into(&ca, name, in.get(), nullptr);
            // Being read-only is decided before the key is looked at, so a duplicate through a
            // read-only cursor expects -192. `alive` must be asked before `change` records the new
            // row.
            const int expected = c.type.readOnly ? -192 : (alive(key) ? -193 : 0);
            expectCode(expected, "positioned insert");
            if (expected != 0)
                return;
            change(key, v);
            if (c.type.keyset) {
                // An entry left from an earlier row with this key goes first, and this may move
                // `cur`. So `afterLast` is worked out after it, yet before the push: a cursor
                // after three entries has `cur` 3, which would name the new row if it were not
                // raised to 4.
                forgetKey(c, key, -1);
                // Where the cursor's last row was, it stays in front of the new row.
                const bool afterLast = !c.between && c.cur >= static_cast<int>(c.entries.size());
                c.entries.push_back(key);
                c.uncertain.push_back(false);
                c.wasAlive.push_back(true);
                c.history[key].insert(v);
                if (afterLast)
                    c.cur = static_cast<int>(c.entries.size());
            }
            return;
        }
        // Bypasses the cursors: `seenV` and `stored` are not touched, so a cursor standing on this
        // row will expect -208 from its next update unless the value happens to be the same.
        case Kind::ExecUpdate: {
            const std::optional<int> key = visibleKey(op.b);
            if (!key)
                return;
            const int v = static_cast<int>(op.c % 1000);
            log << " -> " << *key << "=" << v;
            lib.dbpp_execute_imm(
                &ca, sql("update %t set v = " + std::to_string(v) + " where id = " + std::to_string(*key)).c_str(), 0u);
            expectCode(0, "update");
            change(*key, v);
            return;
        }
        case Kind::ExecInsert: {
            const int key = chooseKey(op.b);
            log << " -> " << key;
            lib.dbpp_execute_imm(&ca, sql("insert into %t values (" + std::to_string(key) + ", 1)").c_str(), 0u);
            // When the duplicate is refused, `own` is kept as it is: the model expects one failing
            // statement to leave the transaction's earlier changes in place.
            const int expected = alive(key) ? -193 : 0;
            expectCode(expected, "insert");
            if (expected == 0)
                change(key, 1);
            return;
        }
        case Kind::ExecDelete: {
            const std::optional<int> key = visibleKey(op.b);
            if (!key)
                return;
            log << " -> " << *key;
            lib.dbpp_execute_imm(&ca, sql("delete from %t where id = " + std::to_string(*key)).c_str(), 0u);
            expectCode(0, "delete");
            change(*key, std::nullopt);
            return;
        }
        case Kind::OtherUpdate:
        case Kind::OtherDelete: {
            // A row the session has changed is locked until its transaction ends, so only
            // untouched ones are picked, and with none left the operation does nothing. New values
            // start at 1000 while the session's stay below, which shows in a report who wrote one.
            const std::optional<int> key = untouchedKey(op.b);
            if (!key)
                return;
            log << " -> " << *key;
            if (op.kind == Kind::OtherUpdate) {
                const int v = static_cast<int>(1000 + op.c % 1000);
                other("update %t set v = " + std::to_string(v) + " where id = " + std::to_string(*key));
                committed[*key] = v;
            } else {
                other("delete from %t where id = " + std::to_string(*key));
                committed.erase(*key);
            }
            return;
        }
        case Kind::OtherInsert: {
            const int key = ++freshOther;
            other("insert into %t values (" + std::to_string(key) + ", 7)");
            committed[key] = 7;
            return;
        }
        case Kind::Commit: {
            // The server writes an open cursor declared in the transaction out at commit: one
            // whose query fails fails the commit, unless its server cursor failed already
            // (the program met the failing row, or a window read ahead did).
            bool mayFail = false;
            // Finds out whether a cursor of this transaction could still meet its failing row. The
            // model cannot see what was read ahead, so in that case both 0 and -628 are accepted;
            // without such a cursor only 0 is.
            for (int s = 0; s < 2; ++s) {
                const ModelCursor &m = cursors[s];
                mayFail |= m.open && !removedByRollback[s] && m.failingPos > 0 && m.declaredInTransaction &&
                           !m.failureSeen;
            }
            lib.dbpp_commit(&ca, 0u);
            explicitTransaction = false;
            if (mayFail && ca.sqlcode == -628) {
                rolledBack();
                return;
            }
            expectCode(0, "commit");
            // The view has to be taken while `own` still holds the changes. The cursors then stop
            // counting as declared in the transaction, so a later rollback leaves them open.
            committed = sessionView();
            own.clear();
            savepoints.clear();
            for (ModelCursor &m : cursors)
                m.declaredInTransaction = false;
            checkCommitted();
            return;
        }
        case Kind::Rollback:
            lib.dbpp_rollback(&ca, 0u);
            expectCode(0, "rollback");
            explicitTransaction = false;
            rolledBack();
            return;
        case Kind::Mode:
            runOp({Kind::Commit, op.a, op.b, op.c});
            // `runOp` returns normally after a commit that failed with -628, so the code is looked
            // at here. The check of the table in between uses the other connection and leaves `ca`
            // alone. After a failed commit the mode stays as it was.
            if (ca.sqlcode == 0) {
                chainedOff = !chainedOff;
                setOption("chained", chainedOff ? "OFF" : "ON");
                log << " chained " << (chainedOff ? "OFF" : "ON");
            }
            return;
        case Kind::Begin:
            // With chained on, or after an earlier begin, a transaction is already there and the
            // operation does nothing.
            if (!autoCommits())
                return;
            lib.dbpp_execute_imm(&ca, "begin", 0u);
            expectCode(0, "begin");
            explicitTransaction = true;
            return;
        case Kind::Savepoint:
            if (autoCommits())
                return; // only in a transaction
            // Savepoints are named by depth, s0, s1 and so on, so the innermost is found again
            // from the size of the stack.
            lib.dbpp_execute_imm(&ca, ("savepoint s" + std::to_string(savepoints.size())).c_str(), 0u);
            expectCode(0, "savepoint");
            savepoints.push_back(own);
            return;
        case Kind::RollbackToSavepoint:
        case Kind::Release: {
            if (savepoints.empty())
                return;
            const std::string savepoint = "s" + std::to_string(savepoints.size() - 1);
            lib.dbpp_execute_imm(
                &ca, ((op.kind == Kind::Release ? "release savepoint " : "rollback to savepoint ") + savepoint).c_str(),
                0u);
            expectCode(0, "savepoint statement");
            // A release keeps the changes and drops the copy. A rollback to a savepoint restores
            // the copy but leaves it on the stack, as in SQL the savepoint stays usable. Rows
            // committed by the other connection meanwhile are not undone.
            if (op.kind == Kind::Release)
                savepoints.pop_back();
            else
                own = savepoints.back();
            return;
        }
        }
    }
    // Set by a rollback and kept apart from `open`, so that the next operation on the cursor can
    // check that the library also reports it gone.
    bool removedByRollback[2] = {false, false};
    // The chained option OFF: outside a BEGIN each statement commits on its own.
    bool chainedOff = false;
    bool explicitTransaction = false;
    bool autoCommits() const { return chainedOff && !explicitTransaction; }
    // The session changes row `key` (nullopt: deletes it).
    void change(int key, std::optional<int> value)
    {
        // When statements commit on their own there is no transaction to hold the change back, so
        // it goes straight into `committed`; `own` stays empty in that mode.
        if (!autoCommits()) {
            own[key] = value;
            return;
        }
        if (value)
            committed[key] = *value;
        else
            committed.erase(key);
    }

    // Keyset cursors stay open over a rollback, with their entries, position and seen value as
    // they were. Rows that come back because a delete was undone are picked up by `markReturns`
    // after the operation.
    void rolledBack()
    {
        own.clear();
        savepoints.clear();
        for (int s = 0; s < 2; ++s)
            if (cursors[s].open && !cursors[s].type.keyset && cursors[s].declaredInTransaction)
                removedByRollback[s] = true;
    }

    // The second connection sees nothing uncommitted, so this is called where the session has no
    // changes pending. The report lists both sides of each difference, the model's row and the
    // table's.
    void checkCommitted()
    {
        PGresult *r = PQexec(pg.get(), sql("select id, v from %t order by id").c_str());
        Table onServer;
        for (int i = 0; i < PQntuples(r); ++i)
            onServer[std::atoi(PQgetvalue(r, i, 0))] = std::atoi(PQgetvalue(r, i, 1));
        PQclear(r);
        if (onServer != committed) {
            std::string diff;
            for (const auto &[k, v] : committed)
                if (!onServer.count(k) || onServer[k] != v)
                    diff += " model " + std::to_string(k) + "=" + std::to_string(v);
            for (const auto &[k, v] : onServer)
                if (!committed.count(k) || committed.at(k) != v)
                    diff += " table " + std::to_string(k) + "=" + std::to_string(v);
            fail("the committed table differs:" + diff);
        }
    }

    // Runs `ops` from a fresh table; the failure, if any, with the operation it came at.
    std::optional<std::string> run(uint32_t seed, const std::vector<Op> &ops)
    {
        // Starting from scratch is what allows a shorter sequence to be compared with the longer
        // one it came from.
        resetRun(seed);
        removedByRollback[0] = removedByRollback[1] = false;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            try {
                runOp(ops[i]);
                // Comes after a successful operation and before the next one. Without it a keyset
                // cursor would be refused values that a statement or the other connection has just
                // written.
                markReturns();
                if (autoCommits())
                    checkCommitted();
            } catch (const Mismatch &m) {
                log << "\n";
                return "operation " + std::to_string(i) + ": " + m.what;
            }
            log << "\n";
        }
        return std::nullopt;
    }

    // What kind of failure a report is: its text without the operation's number and the
    // values of the case.
    static std::string failureKind(const std::string &report)
    {
        // "operation 12: rows [3=30], model [3=40]" is cut after the first ": " and then at the
        // bracket, leaving "rows ". The number has to go, since an operation moves forward as
        // others are taken out.
        const std::size_t colon = report.find(": ");
        const std::string what = colon == std::string::npos ? report : report.substr(colon + 2);
        return what.substr(0, what.find_first_of(":[0123456789"));
    }

    // Takes out operations while the sequence still fails the same way: halves, quarters,
    // ... single ones.
    std::vector<Op> minimise(uint32_t seed, std::vector<Op> ops, const std::string &failure)
    {
        const std::string kind = failureKind(failure);
        int runs = 0;
        // For 80 operations the pieces are 40, 20, 10, 5, 2 and 1 long. Each try is a full run
        // with fresh tables, so the number of tries is limited over all sizes together.
        for (std::size_t chunk = ops.size() / 2; chunk >= 1 && runs < 400; chunk /= 2) {
            // Starts at 1 to keep the first operation, the open that the rest works on.
            for (std::size_t at = 1; at + chunk <= ops.size() && runs < 400;) {
                std::vector<Op> shorter(ops.begin(), ops.begin() + static_cast<long>(at));
                shorter.insert(shorter.end(), ops.begin() + static_cast<long>(at + chunk), ops.end());
                ++runs;
                const std::optional<std::string> result = run(seed, shorter);
                // A different failure does not count, or the result might show another problem
                // than the one reported. After a successful cut `at` stays, because the operations
                // behind the cut have moved up to it.
                if (result && failureKind(*result) == kind)
                    ops = std::move(shorter);
                else
                    at += chunk;
            }
        }
        return ops;
    }
};

struct SeedRange {
    uint32_t first = 1;
    uint32_t count = 150;
};

SeedRange seeds()
{
    // "1:5000" gives 5000 seeds from 1 on. A number without a colon, such as "445", runs just that
    // seed.
    SeedRange r;
    if (const char *text = std::getenv("QDB_CURSOR_MODEL_SEEDS")) {
        const std::string s = text;
        const std::size_t colon = s.find(':');
        r.first = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
        r.count = colon == std::string::npos ? 1
                                             : static_cast<uint32_t>(std::strtoul(s.c_str() + colon + 1, nullptr, 10));
    }
    return r;
}

int operations()
{
    const char *text = std::getenv("QDB_CURSOR_MODEL_OPS");
    // At least 1, so a value that is not a number still runs the opening operation.
    return text ? std::max(1, std::atoi(text)) : 80;
}

} // namespace

TEST_P(CursorModel, RandomSequencesAnswerAsTheModel)
{
    const SeedRange range = seeds();
    int failures = 0;
    // Stops after three failing seeds, as each one costs up to 400 further runs to shorten.
    for (uint32_t seed = range.first; seed < range.first + range.count && failures < 3; ++seed) {
        const std::vector<Op> ops = generate(seed, operations());
        const std::optional<std::string> failure = run(seed, ops);
        if (!failure)
            continue;
        ++failures;
        const std::vector<Op> shortest = minimise(seed, ops, *failure);
        // `log` belongs to the latest run, which in `minimise` need not be the shortest failing
        // one. Running that one again fills the log with the operations to print.
        const std::optional<std::string> again = run(seed, shortest);
        ADD_FAILURE() << "seed " << seed << ": " << *failure << "\nshortest failing sequence (" << shortest.size()
                      << " of " << ops.size()
                      << " operations): " << (again ? *again : std::string("(passes when run alone)")) << "\n"
                      << log.str();
    }
    // Leaves the connection as the run found it. The rollback comes before the drop, which would
    // otherwise wait for the locks of an open transaction.
    for (ModelCursor &c : cursors)
        if (c.statement)
            lib.dbpp_dropstmt(&ca, nullptr, "QDB", &c.statement);
    if (chainedOff)
        setOption("chained", "ON");
    lib.dbpp_rollback(&ca, 0u);
    other("drop table if exists %t, %t_fixed");
}

namespace {

// Sequences the model found failing (shrunk), kept as they were printed: each failed
// before the fault it names was mended.
struct Found {
    // Needed beside the operations because it sets the number of rows, and with it what each `%`
    // of a raw number picks.
    uint32_t seed;
    const char *fault;
    std::vector<Op> ops;
};

// The numbers have a meaning only through the decoding in `runOp`; a change there, or to the
// tables it indexes, turns these into other sequences. The first entry opens m1 twice (both values
// of `a` are odd), the second time as a writable keyset (`b` % 4 = 2), moves, sets v to 289, rolls
// back and then tries to set 452.
const Found kFound[] = {
    {1,
     "a positioned update after a rollback undid the cursor's own update answered 0",
     {{Kind::Open, 1791095845, 4282876139, 3093770124},
      {Kind::Open, 602957303, 4033523166, 850839392},
      {Kind::Move, 3764062721, 3715233664, 3842306364},
      {Kind::Update, 78547565, 146764659, 3221845289},
      {Kind::Rollback, 4247126031, 2837408832, 3213347012},
      {Kind::Update, 1235985687, 513207677, 558468452}}},
    {3,
     "a cursor a rollback removed read rows",
     {{Kind::Open, 2365658986, 303761048, 3041471737},
      {Kind::Rollback, 1399331101, 2240273568, 1911883440},
      {Kind::Absolute, 3109294916, 2171424044, 2040490028}}},
    {445,
     "a move over the failing row left the server cursor failed (55000)",
     {{Kind::Open, 2762786915, 3577242216, 281946921},
      {Kind::Open, 1159074661, 362272748, 270477523},
      {Kind::Next, 1799360013, 4109314150, 888652499},
      {Kind::Absolute, 4079161591, 1493863876, 3382064562},
      {Kind::FromEnd, 1583391159, 612596790, 1883836041}}},
    {654,
     "a window that failed before it was read left the server cursor failed (55000)",
     {{Kind::Open, 1709263800, 601071967, 2821662464},
      {Kind::Open, 1952659783, 1712928900, 3487877971},
      {Kind::Next, 1687031009, 3601588547, 3909168316},
      {Kind::Block, 390791709, 316766000, 3551128799},
      {Kind::Block, 685091967, 3636809783, 2902463019}}},
    {1355,
     "a block into a window failing at its first row answered the error",
     {{Kind::Open, 2698248205, 1136992344, 1055488643},
      {Kind::Open, 4167312132, 2280585032, 2597181559},
      {Kind::Block, 4142705496, 2258982688, 2947478653},
      {Kind::Prior, 3282692934, 1867487846, 3495481800},
      {Kind::Block, 1355133920, 560565030, 1437909357}}},
    {1675,
     "a cursor taken over in front of a commit that failed stayed open",
     {{Kind::Open, 13522716, 3707893766, 2945677466},
      {Kind::Open, 1285498975, 3907766609, 1982259290},
      {Kind::Next, 1165644613, 778960152, 1659412357},
      {Kind::Open, 4211430840, 1817856208, 1350127927},
      {Kind::Commit, 3041875691, 922112476, 3071163863},
      {Kind::Prior, 714905861, 4190063947, 992390001}}},
    {2,
     "a keyset did not open with chained OFF outside a transaction",
     {{Kind::Open, 1872583848, 794921487, 111352301},
      {Kind::Mode, 2613239199, 171846946, 3548715984},
      {Kind::Open, 2870872317, 1932850054, 850519979}}},
    {174,
     "the rows before a failing row were not read again outside a transaction",
     {{Kind::Open, 1975851309, 2695518629, 3849645636},
      {Kind::Open, 1843359548, 2941071448, 340874291},
      {Kind::FromEnd, 778105302, 3883276979, 2024967014},
      {Kind::Mode, 884438382, 1152336946, 2497263253},
      {Kind::Absolute, 2982898234, 2591478230, 1469139452}}},
};

} // namespace

TEST_P(CursorModel, TheSequencesItFoundAnswerAsTheModel)
{
    for (const Found &found : kFound) {
        const std::optional<std::string> failure = run(found.seed, found.ops);
        // The message is built only when the expectation fails, so `*failure` is read only when
        // there is one. The loop then goes on with the next sequence.
        EXPECT_FALSE(failure) << found.fault << " (seed " << found.seed << "): " << *failure << "\n" << log.str();
    }
    for (ModelCursor &c : cursors)
        if (c.statement)
            lib.dbpp_dropstmt(&ca, nullptr, "QDB", &c.statement);
    if (chainedOff)
        setOption("chained", "ON");
    lib.dbpp_rollback(&ca, 0u);
    other("drop table if exists %t, %t_fixed");
}

// The parameter selects the client library in the fixture, so both tests run once with generation
// 7 and once with 6, against the same model.
INSTANTIATE_TEST_SUITE_P(Generations, CursorModel, ::testing::Values(7, 6), qdbtest::GenerationName());
