#include "client/src/connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

namespace qdbclient {

namespace {

std::mutex registryMutex;

std::map<const SQLCA *, std::shared_ptr<Connection>> &registry()
{
    static std::map<const SQLCA *, std::shared_ptr<Connection>> connections;
    return connections;
}

// The wait callback is called this often while a request runs.
constexpr int kWaitSliceMs = 100;

constexpr const char *kSavepoint = "SAVEPOINT qdb_statement";
constexpr const char *kRollbackToSavepoint = "ROLLBACK TO SAVEPOINT qdb_statement";
constexpr const char *kReleaseSavepoint = "RELEASE SAVEPOINT qdb_statement";

// A close that could not run (cancelled, or in a transaction that had failed) is sent again.
bool closeRunsAgain(const Error &e)
{
    return e.sqlstate() == "57014" || e.sqlstate() == "25P02";
}

constexpr const char *kNoCopy = "COPY to or from the client is not supported through this interface";

// An aborted pipeline step and a COPY are not failures here; receive handles those states itself.
bool failed(const PGresult *result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR || status == PGRES_FATAL_ERROR;
}

} // namespace

std::shared_ptr<Connection> addConnection(SQLCA *sqlca)
{
    auto conn = std::make_shared<Connection>(sqlca);
    std::lock_guard lock(registryMutex);
    registry()[sqlca] = conn;
    return conn;
}

// The shared pointer keeps the connection alive for its user even if another thread removes it
// from the registry meanwhile.
std::shared_ptr<Connection> findConnection(const SQLCA *sqlca)
{
    std::lock_guard lock(registryMutex);
    auto it = registry().find(sqlca);
    return it == registry().end() ? nullptr : it->second;
}

void removeConnection(const SQLCA *sqlca)
{
    std::shared_ptr<Connection> gone;
    {
        std::lock_guard lock(registryMutex);
        auto it = registry().find(sqlca);
        if (it == registry().end())
            return;
        gone = std::move(it->second);
        registry().erase(it);
    }
    // The session closes outside the registry lock.
    gone.reset();
}

void report(SQLCA &ca, Connection *conn, const Error &error) noexcept
{
    if (conn) {
        try {
            conn->lastDiagnostics = {error.sqlstate(), error.detail(), error.hint(), error.position()};
        } catch (const std::bad_alloc &) {
            conn->lastDiagnostics = {};
        }
    }
    if (conn && conn->connected() && conn->session().charset.converts()) {
        try {
            const Error shown(error.sqlcode(), conn->session().charset.messageToCaller(error.message()),
                              error.sqlstate(), error.position());
            setError(ca, shown, &conn->lastMessage);
            conn->lastMessageCode = ca.sqlcode;
            return;
        } catch (const std::bad_alloc &) {
            // reported as it is
        }
    }
    setError(ca, error, conn ? &conn->lastMessage : nullptr);
    if (conn)
        conn->lastMessageCode = ca.sqlcode;
}

void checkCaller(const QDB_CALLER_INFO *caller)
{
    if (!caller || !caller->generation || !caller->generation_again)
        throw Error(code::MissingCallerInfo, defaultMessage(code::MissingCallerInfo));
}

Connection::~Connection()
{
    detach();
}

Session &Connection::session()
{
    if (!session_)
        throw Error(code::NotConnected, defaultMessage(code::NotConnected));
    return *session_;
}

// libpq keeps `this` for the notice receiver, so the connection must stay at its address as long
// as the session lives. The cancel handle is made before the lock is taken, and both are put in
// place together, so cancel never sees one without the other.
void Connection::attach(std::unique_ptr<Session> session)
{
    std::unique_ptr<PGcancel, PgCancelDeleter> cancel(PQgetCancel(session->pg.get()));
    PQsetNoticeReceiver(
        session->pg.get(),
        [](void *self, const PGresult *notice) {
        auto *conn = static_cast<Connection *>(self);
        if (!conn->callbacks.message)
            return;
        // The nonlocalized severity is compared because the ordinary one is translated into the
        // server's message language.
        const char *severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
        const char *text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
        if (!text)
            text = "";
        const uint16_t type = severity && std::strcmp(severity, "WARNING") == 0 ? QDB_MESSAGE_WARNING
                                                                                : QDB_MESSAGE_INFO;
        std::string shown;
        // This runs inside a libpq call, and an exception must not travel through C code; when
        // memory runs out the notice is dropped.
        try {
            shown = conn->connected() ? conn->session().charset.messageToCaller(text) : text;
        } catch (const std::bad_alloc &) {
            return;
        }
        // The length travels in 16 bits, so it is capped at 65535.
        const size_t length = std::min<size_t>(shown.size(), 65535);
        conn->callbacks.message(conn->sqlca(), type, 0, static_cast<uint16_t>(length), shown.c_str());
        },
        this);
    std::lock_guard lock(cancelMutex_);
    session_ = std::move(session);
    cancel_ = std::move(cancel);
}

void Connection::detach() noexcept
{
    try {
        settle();
    } catch (const Error &) {
        // the session ends anyway; a lost one is gone already
    }
    closing_.clear(); // the server drops the cursors with the session
    syncsAwaited_ = 0;
    std::unique_ptr<Session> ending;
    {
        std::lock_guard lock(cancelMutex_);
        cancel_.reset();
        ending = std::move(session_);
    }
    if (ending && PQstatus(ending->pg.get()) == CONNECTION_OK && PQtransactionStatus(ending->pg.get()) != PQTRANS_IDLE)
        PQclear(PQexec(ending->pg.get(), "ROLLBACK"));
}

void Connection::warn(int sqlcode, std::string_view message)
{
    setWarning(*sqlca_, sqlcode, connected() ? session().charset.messageToCaller(message) : std::string(message),
               &lastMessage);
    lastMessageCode = sqlcode;
}

// Meant to be called while another thread waits in receive, which is the only place that sets
// working_. Holding the mutex during PQcancel keeps the handle from being freed underneath it.
// False means there was nothing to cancel.
bool Connection::cancel()
{
    std::lock_guard lock(cancelMutex_);
    if (!cancel_ || !working_.load())
        return false;
    char buffer[256] = {};
    if (!PQcancel(cancel_.get(), buffer, sizeof buffer))
        throw Error(code::ConnectionError, buffer[0] ? buffer : "Cancel request failed");
    return true;
}

void Connection::lost()
{
    if (callbacks.dropped)
        callbacks.dropped(sqlca_, session_ ? session_->databaseName.c_str() : "");
    ahead_.clear();
    closing_.clear();
    syncsAwaited_ = 0;
    std::lock_guard lock(cancelMutex_);
    cancel_.reset();
    session_.reset();
}

namespace {

// Only the pointer is captured, so the SQL must live until it is sent. PQsendQueryParams uses the
// extended protocol, which a pipeline requires and which takes a single statement per string.
Send simple(const char *sql)
{
    return [sql](PGconn *c) { return PQsendQueryParams(c, sql, 0, nullptr, nullptr, nullptr, nullptr, 0); };
}

} // namespace

Error Connection::connectionError(int fallback)
{
    PGconn *pg = session().pg.get();
    if (PQstatus(pg) == CONNECTION_BAD) {
        // The text has to be copied out before lost() frees the connection it is read from; `pg`
        // is dangling after that call.
        Error e = errorFromConnection(pg, code::ConnectionTerminated);
        lost();
        return Error(code::ConnectionTerminated, e.message());
    }
    return errorFromConnection(pg, fallback);
}

std::vector<Send> Connection::assemble(const std::vector<Send> &steps, Chain chain, Flight &f)
{
    // Behind requests still on the wire the transaction is as they leave it: a chained
    // one begins it (unless the chained option is off) and undoes its failure alone.
    // (Should one fail so that its transaction ends, this request's savepoint fails too,
    // and its error stays behind the first.)
    const bool idle = !transactionExpected();
    f.begin = (chain == Chain::Chained || chain == Chain::Unguarded) && idle && session().chained;
    f.guard = (chain == Chain::Chained || chain == Chain::Guarded) && !idle;
    f.transactionAfter = !idle || f.begin;
    std::vector<Send> all;
    all.reserve(steps.size() + 3);
    if (f.begin)
        all.push_back(simple("BEGIN"));
    f.savepoint = all.size();
    if (f.guard)
        all.push_back(simple(kSavepoint));
    f.first = all.size();
    all.insert(all.end(), steps.begin(), steps.end());
    f.wanted = all.size() - 1;
    if (f.guard)
        all.push_back(simple(kReleaseSavepoint));
    return all;
}

void Connection::dispatch(const std::vector<Send> &steps, Flight &f, bool pipeline)
{
    PGconn *pg = session().pg.get();
    f.results.resize(steps.size());
    f.pipelined = pipeline || steps.size() > 1 || PQpipelineStatus(pg) == PQ_PIPELINE_ON;
    if (f.pipelined && !PQenterPipelineMode(pg))
        throw connectionError(code::RuntimeError);
    for (f.sent = 0; f.sent < steps.size(); ++f.sent) {
        if (!steps[f.sent](pg)) {
            if (PQstatus(pg) == CONNECTION_BAD || !f.pipelined)
                throw connectionError(code::RuntimeError);
            // What went before still answers: collect it, then report this step.
            f.error = errorFromConnection(pg, code::RuntimeError);
            f.failedStep = f.sent;
            break;
        }
    }
    if (f.pipelined && !PQpipelineSync(pg))
        throw connectionError(code::RuntimeError);
    if (f.pipelined)
        ++syncsAwaited_;
}

void Connection::endCopy(ExecStatusType status)
{
    // The copy is refused: the server ends it with an error result, read as usual.
    PGconn *pg = session().pg.get();
    // Ending the copy with an error text makes the server fail the statement instead of storing
    // rows.
    if (status == PGRES_COPY_IN || status == PGRES_COPY_BOTH)
        PQputCopyEnd(pg, kNoCopy);
    if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        char *row = nullptr;
        // Outgoing rows must be drained before PQgetResult can deliver the result that ends the
        // copy.
        while (PQgetCopyData(pg, &row, 0) > 0)
            PQfreemem(row);
    }
}

void Connection::receive(Flight &f)
{
    PGconn *pg = session().pg.get();
    struct Working {
        Connection &c;
        explicit Working(Connection &conn) : c(conn) { c.working_ = true; }
        ~Working() { c.working_ = false; }
    } working(*this);

    // Flush, then wait for the answers in slices so the wait callback runs meanwhile. In a
    // pipeline each step's answers end with a null result and the whole with the sync;
    // after a failure the server skips the remaining steps up to the sync.
    std::size_t step = 0;
    bool done = false;
    auto nextWait = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitSliceMs);
    while (!done) {
        const int flush = PQflush(pg);
        if (flush < 0)
            break;
        if (flush == 0 && !PQisBusy(pg)) {
            PGresult *r = PQgetResult(pg);
            if (!r) {
                if (!f.pipelined)
                    done = true;
                ++step;
                continue;
            }
            PgResult result(r);
            const ExecStatusType status = PQresultStatus(r);
            if (status == PGRES_PIPELINE_SYNC) {
                // Requests sent behind this one keep the pipeline.
                --syncsAwaited_;
                done = syncsAwaited_ > 0 || PQexitPipelineMode(pg) != 0;
                if (!done)
                    break;
            } else if (status == PGRES_PIPELINE_ABORTED) {
                continue;
            } else if (failed(r)) {
                if (!f.error || f.failedStep > step) {
                    f.error = errorFromResult(r);
                    f.failedStep = step;
                }
            } else if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
                endCopy(status);
                if (!f.error || f.failedStep > step) {
                    f.error = Error(code::FeatureNotImplemented, kNoCopy, "0A000");
                    f.failedStep = step;
                }
            } else if (step < f.sent) {
                f.results[step] = std::move(result);
            }
            continue;
        }
        pollfd pfd{PQsocket(pg), static_cast<short>(POLLIN | (flush == 1 ? POLLOUT : 0)), 0};
        // The wait callback runs every slice, also while answers trickle in.
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextWait) {
            if (callbacks.wait)
                callbacks.wait(sqlca_);
            nextWait = now + std::chrono::milliseconds(kWaitSliceMs);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextWait - now).count();
        const int ready = poll(&pfd, 1, static_cast<int>(std::clamp<long long>(left, 1, kWaitSliceMs)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if ((pfd.revents & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(pg))
            break;
    }
    if (!done || PQstatus(pg) == CONNECTION_BAD)
        throw connectionError(code::RuntimeError);
    f.received = true;
    if (!f.error) {
        for (std::size_t i = 0; i < f.sent; ++i)
            if (!f.results[i]) {
                f.error = errorFromConnection(pg, code::RuntimeError);
                f.failedStep = i;
                break;
            }
    }
    // A failure may take server cursors with it (a FETCH's, a rolled back transaction's).
    if (f.error)
        ++cursorLosses_;
    if (!f.error || !(f.guard || f.begin))
        return;
    // Requests sent ahead behind this one answer first (they fail in the aborted
    // transaction); until then the server's transaction state is not known.
    settle();
    if (PQtransactionStatus(pg) == PQTRANS_INERROR) {
        // Undo the failed statement alone; when the savepoint itself failed, the
        // transaction begun for this request holds nothing else and ends.
        Flight undo;
        if (f.guard && f.results[f.savepoint])
            dispatch({simple(kRollbackToSavepoint), simple(kReleaseSavepoint)}, undo);
        else if (f.begin)
            dispatch({simple("ROLLBACK")}, undo);
        else
            return;
        receive(undo);
    }
}

// The result is moved out, so a flight gives it up only once.
PgResult Connection::take(Flight &f)
{
    if (f.error)
        throw *f.error;
    return std::move(f.results[f.wanted]);
}

void Connection::settle(const Flight *until)
{
    while (!ahead_.empty()) {
        std::shared_ptr<Flight> f = std::move(ahead_.front());
        ahead_.pop_front();
        receive(*f);
        if (!f->closing.empty() && f->error && closeRunsAgain(*f->error))
            closing_.push_back({std::move(f->closing), std::nullopt});
        if (f.get() == until)
            return;
    }
}

void Connection::settleUnlessHarmless(bool sureClosesToo)
{
    // Requests ahead that neither began a transaction nor run in one need no undo when
    // they fail: the next request may follow them before they answer. A sure close is
    // followed too when what follows is sent ahead as well: should a cancel fail it
    // after all, the requests behind it answer (failed) before its undo is sent.
    if (std::any_of(ahead_.begin(), ahead_.end(),
                    [sureClosesToo](const auto &f) { return f->begin || (f->guard && !(sureClosesToo && f->sure)); }))
        settle();
}

bool Connection::transactionExpected()
{
    return ahead_.empty() ? PQtransactionStatus(session().pg.get()) != PQTRANS_IDLE : ahead_.back()->transactionAfter;
}

std::shared_ptr<Flight> Connection::sendAhead(const std::vector<Send> &steps, Chain chain)
{
    auto f = std::make_shared<Flight>();
    // A pipeline also for one step: more may follow before the answers are read.
    dispatch(assemble(steps, chain, *f), *f, true);
    ahead_.push_back(f);
    return f;
}

void Connection::closeLater(std::string sql, std::optional<uint64_t> lossesAtDeclare)
{
    if (connected())
        closing_.push_back({std::move(sql), lossesAtDeclare});
}

void Connection::sendClosing()
{
    std::vector<Closing> closes = std::move(closing_);
    closing_.clear();
    for (Closing &close : closes) {
        const std::string text = close.sql;
        std::shared_ptr<Flight> f = sendAhead({[&text](PGconn *c) {
                                                  return PQsendQueryParams(c, text.c_str(), 0, nullptr, nullptr,
                                                                           nullptr, nullptr, 0);
                                              }},
                                              Chain::Guarded);
        f->closing = std::move(close.sql);
        f->sure = close.lossesAtDeclare == cursorLosses_;
    }
}

void Connection::closeWaiting()
{
    sendClosing();
    settle();
}

bool Connection::inTransaction()
{
    // libpq knows the transaction state only once no answers are outstanding.
    settle();
    return PQtransactionStatus(session().pg.get()) != PQTRANS_IDLE;
}

PgResult Connection::request(const Send &send, Chain chain)
{
    return request(std::vector<Send>{send}, chain);
}

PgResult Connection::request(const std::vector<Send> &steps, Chain chain, std::size_t *failedStep)
{
    sendClosing();
    settleUnlessHarmless();
    Flight f;
    dispatch(assemble(steps, chain, f), f);
    settle();
    receive(f);
    if (f.error && failedStep)
        *failedStep = f.failedStep >= f.first && f.failedStep <= f.wanted ? f.failedStep - f.first : steps.size();
    return take(f);
}

std::shared_ptr<Flight> Connection::requestAhead(const Send &send, Chain chain)
{
    return requestAhead(std::vector<Send>{send}, chain);
}

std::shared_ptr<Flight> Connection::requestAhead(const std::vector<Send> &steps, Chain chain)
{
    if (chain != Chain::Chained)
        settle();
    if (!closing_.empty()) {
        sendClosing();
        settleUnlessHarmless(true);
    }
    return sendAhead(steps, chain);
}

std::vector<PgResult> Connection::collectEach(const std::shared_ptr<Flight> &f)
{
    awaitAhead(*f);
    if (f->error)
        throw *f->error;
    std::vector<PgResult> results;
    results.reserve(f->wanted + 1 - f->first);
    for (std::size_t i = f->first; i <= f->wanted; ++i)
        results.push_back(std::move(f->results[i]));
    return results;
}

PgResult Connection::endTransaction(const char *sql)
{
    settle();
    const bool commit = std::strcmp(sql, "COMMIT") == 0;
    if (commit && !closing_.empty()) {
        // Cursors closed in the transaction close in front of the commit, which would
        // otherwise write each held one out (its query run to the end) only to close it,
        // and fail with it when a row of it fails. A close that may fail is answered
        // (and undone) before the commit is sent.
        sendClosing();
        settleUnlessHarmless(true);
    }
    std::shared_ptr<Flight> f = sendAhead({simple(sql)}, Chain::AsSent);
    f->transactionAfter = false;
    // Outside the transaction now, each close is a transaction of its own; a cursor the
    // commit kept (held) closes, one the rollback removed needs none.
    sendClosing();
    settle();
    PgResult r = take(*f);
    // A close in front that failed after all (cancelled) left the transaction failed,
    // and the server ended it by a rollback.
    if (commit && std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0)
        throw Error(sqlcodeForSqlstate("40000"), "The transaction was rolled back instead of committed", "40000");
    return r;
}

void Connection::awaitAhead(const Flight &f)
{
    if (f.received)
        return;
    if (std::none_of(ahead_.begin(), ahead_.end(), [&f](const auto &a) { return a.get() == &f; }))
        throw Error(code::RuntimeError, "A request sent ahead was lost");
    settle(&f);
}

PgResult Connection::collect(const std::shared_ptr<Flight> &f)
{
    awaitAhead(*f);
    return take(*f);
}

PgResult Connection::execute(const std::string &sql, Chain chain)
{
    return request(simple(sql.c_str()), chain);
}

PgResult Connection::execute(const std::string &sql, const Params &params, Chain chain, int resultFormat)
{
    const int n = static_cast<int>(params.values.size());
    if (!params.types.empty() && static_cast<int>(params.types.size()) != n)
        throw Error(code::InvalidArgument, "parameter types and values differ in number");
    // The lambda can hold references because request sends and receives before it returns. An
    // empty types vector leaves the types for the server to infer, and empty formats mean all
    // parameters are text.
    return request(
        [&](PGconn *c) {
        return PQsendQueryParams(c, sql.c_str(), n, params.types.empty() ? nullptr : params.types.data(),
                                 params.values.data(), params.lengths.empty() ? nullptr : params.lengths.data(),
                                 params.formats.empty() ? nullptr : params.formats.data(), resultFormat);
        },
        chain);
}

} // namespace qdbclient
