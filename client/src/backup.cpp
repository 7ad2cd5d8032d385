#include "client/src/backup.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"

#include <libpq-fe.h>
#include <openssl/evp.h>

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace qdbclient::backup {

namespace {

constexpr int64_t kBlock = 512;         // tar block
constexpr int64_t kChunk = 1024 * 1024; // bytes of a file asked from the server at once
constexpr std::size_t kReaders = 4;     // sessions reading pieces, the backup's own included
constexpr uint32_t kConsumeEvery = 8;   // pages between takes of what the sessions received

// What the data folder archive leaves out, as PostgreSQL's own base backup does: the
// server recreates these at start, or they are the WAL that goes into the other files.
const char *const kContentsLeftOut[] = {"pg_wal",       "pg_replslot", "pg_dynshmem", "pg_notify", "pg_serial",
                                        "pg_snapshots", "pg_stat_tmp", "pg_subtrans", kLogFolder};
const char *const kFilesLeftOut[] = {"postmaster.pid", "postmaster.opts",  "pg_internal.init",  "backup_label",
                                     "tablespace_map", "backup_label.old", "tablespace_map.old"};

bool contentsLeftOut(const std::string &path)
{
    return std::any_of(std::begin(kContentsLeftOut), std::end(kContentsLeftOut),
                       [&](const char *name) { return path == name; });
}

bool fileLeftOut(const std::string &name)
{
    return std::any_of(std::begin(kFilesLeftOut), std::end(kFilesLeftOut),
                       [&](const char *left) { return name == left; });
}

// `result` when it is a success, else the error it (or the lost connection) stands for.
PgResult checked(PGconn *pg, PgResult result)
{
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        return result;
    Error e = (result && PQstatus(pg) == CONNECTION_OK) ? errorFromResult(result.get())
                                                        : errorFromConnection(pg, code::ConnectionTerminated);
    const int sqlcode = PQstatus(pg) == CONNECTION_OK ? e.sqlcode() : code::ConnectionTerminated;
    throw Error(sqlcode, "Online backup: " + e.message(), e.sqlstate());
}

PgResult query(PGconn *pg, const std::string &sql, const std::vector<std::string> &params = {}, int format = 0)
{
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const std::string &p : params)
        values.push_back(p.c_str());
    return checked(pg, PgResult(PQexecParams(pg, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                             nullptr, nullptr, format)));
}

std::string text(const PGresult *r, int row, int col)
{
    return PQgetisnull(r, row, col) ? std::string() : std::string(PQgetvalue(r, row, col));
}

bool isTrue(const PGresult *r, int row, int col)
{
    return text(r, row, col) == "t";
}

void octal(char *field, std::size_t width, uint64_t value)
{
    // width - 1 digits and a terminating NUL
    field[width - 1] = '\0';
    for (std::size_t i = width - 1; i-- > 0;) {
        field[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
}

// One member of an archive: a folder, or a file whose bytes come from the server (a path
// relative to its data folder) or are held here.
struct Member {
    std::string name;
    bool folder = false;
    int64_t size = 0;
    std::string serverPath;
    std::string bytes;
    int64_t offset = 0;    // where its header starts in the archive
    Digest digest{};       // of its header and its bytes, once read through
    bool manifest = false; // the archive's last member, made once every other one is read
};

// A ustar header for `m`.
std::array<char, kBlock> header(const Member &m, int64_t mtime)
{
    std::array<char, kBlock> h{};
    std::string name = m.folder ? m.name + "/" : m.name;
    std::string prefix;
    if (name.size() > 100) {
        const std::size_t cut = name.rfind('/', name.size() - 2);
        if (cut == std::string::npos || cut > 155 || name.size() - cut - 1 > 100)
            throw Error(code::RuntimeError, "Online backup: the path " + name + " is too long for the archive");
        prefix = name.substr(0, cut);
        name = name.substr(cut + 1);
    }
    std::memcpy(h.data(), name.data(), name.size());
    octal(h.data() + 100, 8, m.folder ? 0700 : 0600);
    octal(h.data() + 108, 8, 0);
    octal(h.data() + 116, 8, 0);
    octal(h.data() + 124, 12, m.folder ? 0 : static_cast<uint64_t>(m.size));
    octal(h.data() + 136, 12, static_cast<uint64_t>(mtime));
    h[156] = m.folder ? '5' : '0';
    std::memcpy(h.data() + 257, "ustar", 6);
    std::memcpy(h.data() + 263, "00", 2);
    std::memcpy(h.data() + 345, prefix.data(), prefix.size());
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : h)
        sum += static_cast<unsigned char>(c);
    octal(h.data() + 148, 7, sum);
    h[155] = ' ';
    return h;
}

int64_t padded(int64_t size)
{
    return (size + kBlock - 1) / kBlock * kBlock;
}

// Takes the members' SHA-256 digests on a thread of its own, in the order the bytes
// were added, so that hashing runs beside the copy instead of in its way. A piece's
// bytes stay alive through `keep` (or belong to the archive) until it is hashed.
class DigestWorker {
public:
    explicit DigestWorker(std::vector<Member> &members) : members_(members), thread_([this] { run(); }) {}
    ~DigestWorker()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    DigestWorker(const DigestWorker &) = delete;
    DigestWorker &operator=(const DigestWorker &) = delete;

    // `n` bytes at `local` (counted from the member's header) of member `index`, then
    // `zeros` zero bytes.
    void add(std::size_t index, int64_t local, std::shared_ptr<const void> keep, const char *data, int64_t n,
             int64_t zeros = 0)
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(Job{index, local, std::move(keep), data, n, zeros});
        }
        wake_.notify_all();
    }

    // Waits for every piece added; answers how many members' digests are complete.
    std::size_t finished()
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
        if (failed_)
            throw Error(code::RuntimeError, "Online backup: SHA-256 is not available");
        return done_;
    }

private:
    struct Job {
        std::size_t index;
        int64_t local;
        std::shared_ptr<const void> keep;
        const char *data;
        int64_t n;
        int64_t zeros;
    };

    void run()
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        static const std::array<char, 65536> zeroBlock{};
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            lock.unlock();
            Member &m = members_[job.index];
            bool ok = ctx != nullptr;
            if (ok && job.local == 0)
                ok = EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
            if (ok && job.n > 0)
                ok = EVP_DigestUpdate(ctx.get(), job.data, static_cast<std::size_t>(job.n)) == 1;
            for (int64_t left = job.zeros; ok && left > 0; left -= static_cast<int64_t>(zeroBlock.size()))
                ok = EVP_DigestUpdate(ctx.get(), zeroBlock.data(),
                                      static_cast<std::size_t>(std::min<int64_t>(left, zeroBlock.size()))) == 1;
            const bool complete = ok && job.local + job.n + job.zeros == kBlock + (m.folder ? 0 : m.size);
            if (complete)
                ok = EVP_DigestFinal_ex(ctx.get(), m.digest.data(), nullptr) == 1;
            job.keep.reset();
            lock.lock();
            busy_ = false;
            failed_ = failed_ || !ok;
            if (complete && ok)
                ++done_;
            if (jobs_.empty())
                idle_.notify_all();
        }
    }

    std::vector<Member> &members_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::size_t done_ = 0;
    std::thread thread_;
};

// A file of the backup: a tar archive laid out when the file is opened, so that its size
// and every page are known then; a page is made from headers and from file pieces read
// through the server. A file that shrank or went away after the listing reads as zeros
// (the WAL replay at restore repairs it, as it does for pages changed while read).
class Archive {
public:
    // `readers` are the sessions that read file pieces, the backup's own first.
    Archive(std::vector<PGconn *> readers, std::string serverName, ManifestHead head, std::vector<Member> members)
        : readers_(std::move(readers)), name_(std::move(serverName)), head_(std::move(head)),
          members_(std::move(members))
    {
        for (const Member &m : members_)
            if (m.name.find_first_of("\n\r") != std::string::npos)
                throw Error(code::RuntimeError, "Online backup: the file name " + m.name + " holds a line break");
        Member manifest;
        manifest.name = kManifestMember;
        manifest.manifest = true;
        manifest.size = static_cast<int64_t>(manifestText().size());
        members_.push_back(std::move(manifest));
        int64_t at = 0;
        for (Member &m : members_) {
            m.offset = at;
            at += kBlock + (m.folder ? 0 : padded(m.size));
        }
        size_ = at + 2 * kBlock;
        mtime_ = static_cast<int64_t>(time(nullptr));
        digests_ = std::make_unique<DigestWorker>(members_);
    }

    ~Archive()
    {
        digests_.reset();
        drain();
    }
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    const std::string &name() const noexcept { return name_; }
    uint32_t pages() const noexcept { return static_cast<uint32_t>((size_ + kPageSize - 1) / kPageSize); }
    int64_t size() const noexcept { return size_; }

    // Fills `out` with page `page`; answers its length.
    uint16_t read(uint32_t page, char *out)
    {
        // Take in what has arrived of the pieces asked for ahead: the server goes on
        // sending while the caller writes pages, instead of waiting for the next request.
        // Every few pages is enough to keep the sockets from filling; each call is a
        // system call per session.
        if (page % kConsumeEvery == 0)
            for (const Request &r : inFlight_)
                PQconsumeInput(readers_[r.reader]);
        const int64_t begin = static_cast<int64_t>(page) * kPageSize;
        const int64_t end = std::min<int64_t>(begin + kPageSize, size_);
        // Digests are taken as the pages go out in order; a page read again is not hashed twice.
        if (begin > hashedTo_)
            skipped_ = true;
        const bool hashing = begin == hashedTo_ && !skipped_;
        int64_t pos = begin;
        while (pos < end) {
            auto it = std::upper_bound(members_.begin(), members_.end(), pos,
                                       [](int64_t p, const Member &m) { return p < m.offset; });
            if (it == members_.begin() || pos >= members_.back().offset + memberSpan(members_.back())) {
                // the two zero blocks that end the archive
                std::memset(out + (pos - begin), 0, static_cast<std::size_t>(end - pos));
                break;
            }
            const std::size_t index = static_cast<std::size_t>(it - members_.begin()) - 1;
            const Member &m = members_[index];
            const int64_t local = pos - m.offset;
            const int64_t memberEnd = std::min(end, m.offset + memberSpan(m));
            if (local < kBlock) {
                const std::array<char, kBlock> h = header(m, mtime_);
                const int64_t n = std::min(memberEnd, m.offset + kBlock) - pos;
                std::memcpy(out + (pos - begin), h.data() + local, static_cast<std::size_t>(n));
                if (hashing && !m.manifest) {
                    auto bytes = std::make_shared<std::string>(h.data() + local, static_cast<std::size_t>(n));
                    digests_->add(index, local, bytes, bytes->data(), n);
                    hashedUpTo_ = 0;
                }
                pos += n;
                continue;
            }
            const int64_t dataPos = local - kBlock;
            if (dataPos >= m.size) {
                const int64_t n = memberEnd - pos;
                std::memset(out + (pos - begin), 0, static_cast<std::size_t>(n));
                pos += n;
                continue;
            }
            const int64_t n = std::min(memberEnd, m.offset + kBlock + m.size) - pos;
            content(index, dataPos, n, out + (pos - begin), hashing);
            pos += n;
        }
        if (hashing)
            hashedTo_ = end;
        return static_cast<uint16_t>(end - begin);
    }

private:
    static int64_t memberSpan(const Member &m) { return kBlock + (m.folder ? 0 : padded(m.size)); }

    // The manifest that ends the archive: the backup's id, the archive's own name and each
    // member's SHA-256 (of its header and bytes); its length does not depend on the digests.
    std::string manifestText() const
    {
        std::string text = std::string(kManifestFirstLine) + "\nid " + head_.backupId + "\nfile " + head_.file +
                           "\nmembers " + std::to_string(members_.size() - (members_.back().manifest ? 1 : 0)) + "\n";
        for (const Member &m : members_)
            if (!m.manifest)
                text += hex(m.digest) + " " + std::to_string(m.folder ? 0 : m.size) + " " + m.name + "\n";
        return text;
    }

    void content(std::size_t index, int64_t at, int64_t n, char *out, bool inOrder)
    {
        Member &m = members_[index];
        if (m.manifest && m.bytes.empty()) {
            if (!inOrder || digests_->finished() + 1 != members_.size())
                throw Error(code::InvalidArgument, "Online backup: the pages of " + head_.file +
                                                       " were not all read in order, so its manifest cannot be made");
            m.bytes = manifestText();
        }
        if (m.serverPath.empty()) {
            std::memcpy(out, m.bytes.data() + at, static_cast<std::size_t>(n));
            if (inOrder && !m.manifest)
                digests_->add(index, kBlock + at, nullptr, m.bytes.data() + at, n);
            return;
        }
        // A page that crosses into the next piece takes the rest from it: the piece asked
        // for ahead, so the read-ahead goes on.
        while (n > 0) {
            if (cacheMember_ != index || at < cacheStart_ || at >= cacheStart_ + cacheLength_)
                fetch(index, at);
            const int64_t take = std::min(n, cacheStart_ + cacheLength_ - at);
            // What the file no longer holds reads as zeros.
            const int64_t from = at - cacheStart_;
            const int64_t present = std::clamp<int64_t>(cacheGot_ - from, 0, take);
            std::memcpy(out, cacheData_ + from, static_cast<std::size_t>(present));
            std::memset(out + present, 0, static_cast<std::size_t>(take - present));
            // The piece is hashed whole when its first bytes go out in order: one job per
            // piece, not per page.
            if (inOrder && hashedUpTo_ == at) {
                const int64_t length = cacheStart_ + cacheLength_ - at;
                const int64_t got = std::clamp<int64_t>(cacheGot_ - from, 0, length);
                digests_->add(index, kBlock + at, cache_, cacheData_ + from, got, length - got);
                hashedUpTo_ = at + length;
            }
            at += take;
            out += take;
            n -= take;
        }
    }

    // Reads the piece of member `index` from `at` on. The pieces after it are asked for
    // at once, one on each reader session, so the server reads them while the caller
    // writes this one.
    void fetch(std::size_t index, int64_t at)
    {
        if (inFlight_.empty() || inFlight_.front().member != index || inFlight_.front().at != at) {
            drain();
            next_ = Piece{index, at};
        }
        topUp();
        const Request request = inFlight_.front();
        inFlight_.pop_front();
        PGconn *reader = readers_[request.reader];
        PgResult r(PQgetResult(reader));
        while (PGresult *rest = PQgetResult(reader))
            PQclear(rest);
        cache_ = std::shared_ptr<PGresult>(checked(reader, std::move(r)).release(), PQclear);
        cacheMember_ = request.member;
        cacheStart_ = request.at;
        cacheLength_ = request.length;
        const bool value = PQntuples(cache_.get()) == 1 && !PQgetisnull(cache_.get(), 0, 0);
        cacheGot_ = value ? std::min<int64_t>(PQgetlength(cache_.get(), 0, 0), request.length) : 0;
        cacheData_ = value ? PQgetvalue(cache_.get(), 0, 0) : nullptr;
        topUp();
    }

    // Keeps one request in flight on every reader, in the order of the archive.
    void topUp()
    {
        while (next_ && inFlight_.size() < readers_.size()) {
            const Member &m = members_[next_->member];
            const int64_t length = std::min(kChunk, m.size - next_->at);
            const std::size_t reader = (inFlight_.empty() ? lastReader_ : inFlight_.back().reader) + 1;
            const std::size_t slot = reader % readers_.size();
            const std::string offset = std::to_string(next_->at);
            const std::string count = std::to_string(length);
            const char *values[] = {m.serverPath.c_str(), offset.c_str(), count.c_str()};
            if (!PQsendQueryParams(readers_[slot], "SELECT pg_read_binary_file($1, $2, $3, true)", 3, nullptr, values,
                                   nullptr, nullptr, 1))
                checked(readers_[slot], nullptr);
            inFlight_.push_back(Request{next_->member, next_->at, length, slot});
            lastReader_ = slot;
            advance(length);
        }
    }

    // The piece after the one just asked for: the rest of its file, else the next file
    // with bytes on the server.
    void advance(int64_t length)
    {
        if (next_->at + length < members_[next_->member].size) {
            next_->at += length;
            return;
        }
        for (std::size_t m = next_->member + 1; m < members_.size(); ++m)
            if (!members_[m].serverPath.empty() && members_[m].size > 0) {
                next_ = Piece{m, 0};
                return;
            }
        next_.reset();
    }

public:
    // Reads and drops the answers to the pieces asked for ahead, so the sessions are
    // free for other requests.
    void drain() noexcept
    {
        for (const Request &r : inFlight_)
            while (PGresult *result = PQgetResult(readers_[r.reader]))
                PQclear(result);
        inFlight_.clear();
        next_.reset();
    }

private:
    struct Piece {
        std::size_t member;
        int64_t at;
    };
    struct Request {
        std::size_t member;
        int64_t at;
        int64_t length;
        std::size_t reader;
    };

    std::vector<PGconn *> readers_;
    std::deque<Request> inFlight_;
    std::optional<Piece> next_;
    std::size_t lastReader_ = 0;
    std::string name_;
    ManifestHead head_;
    std::vector<Member> members_;
    int64_t hashedTo_ = 0;   // the pages before it were read in order
    int64_t hashedUpTo_ = 0; // of the member being read, the bytes handed to the digests
    bool skipped_ = false;   // a page was read before the one ahead of it
    int64_t size_ = 0;
    int64_t mtime_ = 0;
    std::size_t cacheMember_ = static_cast<std::size_t>(-1);
    int64_t cacheStart_ = 0;
    int64_t cacheLength_ = 0;
    int64_t cacheGot_ = 0;
    const char *cacheData_ = nullptr;
    std::shared_ptr<PGresult> cache_;
    std::unique_ptr<DigestWorker> digests_; // after what it hashes, so it ends first
};

// A WAL segment name split into its timeline and its position.
struct Segment {
    std::string timeline;
    uint64_t number = 0;
};

Segment segment(const std::string &name, int64_t segmentSize)
{
    if (name.size() != 24 || name.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        throw Error(code::RuntimeError, "Online backup: " + name + " is not a WAL segment name");
    const uint64_t perLog = 0x100000000ULL / static_cast<uint64_t>(segmentSize);
    return {name.substr(0, 8),
            std::stoull(name.substr(8, 8), nullptr, 16) * perLog + std::stoull(name.substr(16, 8), nullptr, 16)};
}

PgConnPtr connectLike(PGconn *session);

// 128 random bits in hex: what every archive of one backup names in its manifest.
std::string newBackupId()
{
    Digest bytes{};
    if (getrandom(bytes.data(), 16, 0) != 16)
        throw Error(code::RuntimeError, std::string("Online backup: no random bytes for its id: ") + strerror(errno));
    return hex(bytes).substr(0, 32);
}

// One backup in progress on its own server session.
class Run {
public:
    explicit Run(PgConnPtr pg) : pg_(std::move(pg)) {}

    // More sessions to read file pieces in parallel; the backup goes on with fewer when
    // the server takes no more connections.
    void addReaders(PGconn *session)
    {
        try {
            while (helpers_.size() + 1 < kReaders)
                helpers_.push_back(connectLike(session));
        } catch (const Error &) {
        }
    }

    void start()
    {
        PGconn *pg = pg_.get();
        if (PQserverVersion(pg) < 150000) {
            const char *version = PQparameterStatus(pg, "server_version");
            throw Error(code::FeatureNotImplemented, "Online backup needs PostgreSQL 15 or later; the server is " +
                                                         std::string(version ? version : "older"));
        }
        PgResult r = query(
            pg, "SELECT r.rolsuper, r.rolreplication,"
                " has_function_privilege('pg_backup_start(text, boolean)', 'EXECUTE'),"
                " has_function_privilege('pg_backup_stop(boolean)', 'EXECUTE'),"
                " has_function_privilege('pg_ls_dir(text, boolean, boolean)', 'EXECUTE'),"
                " has_function_privilege('pg_stat_file(text, boolean)', 'EXECUTE'),"
                " has_function_privilege('pg_read_binary_file(text, bigint, bigint, boolean)', 'EXECUTE'),"
                " current_setting('wal_level'),"
                " (SELECT count(*) FROM pg_tablespace WHERE spcname NOT IN ('pg_default', 'pg_global')),"
                " (SELECT setting FROM pg_settings WHERE name = 'wal_segment_size'),"
                " CASE WHEN pg_has_role('pg_read_all_settings', 'USAGE') THEN current_setting('data_directory') END,"
                " current_user, pg_backend_pid(), current_setting('archive_mode')"
                " FROM pg_roles r WHERE r.rolname = current_user");
        const PGresult *row = r.get();
        const bool super = isTrue(row, 0, 0);
        std::vector<std::string> missing;
        if (!super && !isTrue(row, 0, 1))
            missing.push_back("the REPLICATION attribute (for the slot that keeps the WAL)");
        const char *functions[] = {"pg_backup_start(text, boolean)", "pg_backup_stop(boolean)",
                                   "pg_ls_dir(text, boolean, boolean)", "pg_stat_file(text, boolean)",
                                   "pg_read_binary_file(text, bigint, bigint, boolean)"};
        for (int i = 0; i < 5; ++i)
            if (!isTrue(row, 0, 2 + i))
                missing.push_back(std::string("EXECUTE on ") + functions[i]);
        if (!missing.empty()) {
            std::string list;
            for (const std::string &m : missing)
                list += (list.empty() ? "" : ", ") + m;
            throw Error(code::PermissionDenied,
                        "Online backup: the role " + text(row, 0, 11) + " lacks what a backup needs: " + list);
        }
        if (text(row, 0, 7) == "minimal")
            throw Error(code::RuntimeError, "Online backup: the server runs with wal_level minimal; it needs replica");
        if (text(row, 0, 8) != "0")
            throw Error(code::FeatureNotImplemented,
                        "Online backup: the database cluster has tablespaces outside its data folder, which a "
                        "backup does not copy");
        segmentSize_ = std::stoll(text(row, 0, 9));
        id_ = newBackupId();
        const std::string keep = text(query(pg, "SELECT current_setting($1, true)", {kKeepSetting}).get(), 0, 0);
        // A setting that is no count prunes nothing.
        keep_ = keep.empty()                                                                   ? kKeepDefault
                : keep.size() < 6 && keep.find_first_not_of("0123456789") == std::string::npos ? std::stoi(keep)
                                                                                               : 0;
        dataDirectory_ = text(row, 0, 10);
        archiving_ = text(row, 0, 13) != "off";
        const std::string slot = "querndb_backup_" + text(row, 0, 12);
        query(pg, "SELECT pg_create_physical_replication_slot($1, true, true)", {slot});
        query(pg, "SELECT pg_backup_start($1, true)", {"QuernDB online backup"});
        PgResult lsn = query(pg,
                             "SELECT restart_lsn, pg_walfile_name(restart_lsn) FROM pg_replication_slots "
                             "WHERE slot_name = $1",
                             {slot});
        // The slot keeps the WAL from its restart point on; the backup starts at or after it.
        firstSegment_ = text(lsn.get(), 0, 1);
    }

    uint32_t open(int32_t file)
    {
        if (archive_)
            throw Error(code::InvalidArgument,
                        "Online backup: file " + std::to_string(openFile_) + " is still open; close it first");
        switch (file) {
        case kDataFile:
            // Read after the stop, the folder would be newer than the WAL that repairs it.
            if (stopped_)
                throw Error(code::InvalidArgument,
                            "Online backup: the backup has stopped (file 1 was opened); file 0 comes before it");
            archive_ = std::make_unique<Archive>(readers(), serverName(kDataArchive), head(kDataArchive),
                                                 dataMembers());
            break;
        case kConsistency:
            stop();
            archive_ = std::make_unique<Archive>(readers(), serverName(kConsistencyArchive), head(kConsistencyArchive),
                                                 consistencyMembers());
            break;
        case kLogFile:
            archive_ = std::make_unique<Archive>(readers(), serverName(kLogArchive), head(kLogArchive), logMembers());
            break;
        default:
            throw Error(code::InvalidArgument, "Online backup: the database has no file " + std::to_string(file));
        }
        openFile_ = file;
        switched_.reset();
        return archive_->pages();
    }

    const std::string &openName() const { return archive_->name(); }

    uint16_t read(int32_t operation, int32_t file, uint32_t page, char *out)
    {
        if (!archive_ || openFile_ != file)
            throw Error(code::InvalidArgument, "Online backup: file " + std::to_string(file) + " is not open");
        if (operation == ReadPageRenameLog && file != kLogFile)
            throw Error(code::InvalidArgument, "Online backup: only the transaction log (file -2) can be renamed");
        if (page >= archive_->pages())
            throw Error(code::InvalidArgument, "Online backup: file " + std::to_string(file) + " has " +
                                                   std::to_string(archive_->pages()) + " pages, not page " +
                                                   std::to_string(page));
        if (operation == ReadPageRenameLog && !switched_) {
            archive_->drain();
            switched_ = text(query(pg_.get(), "SELECT pg_walfile_name(pg_switch_wal())").get(), 0, 0);
        }
        if (operation == ReadPageRenameLog && page + 1 == archive_->pages()) {
            archive_->drain();
            archivedNeeded();
        }
        const uint16_t length = archive_->read(page, out);
        if (page + 1 == archive_->pages() && file == kDataFile)
            dataRead_ = true;
        if (page + 1 == archive_->pages() && file == kConsistency)
            consistencyRead_ = true;
        return length;
    }

    // A full backup read through and kept counts for the log folder's retention (a
    // personal engine's database file, which this process sees).
    void kept() noexcept
    {
        if (!dataRead_ || !consistencyRead_ || dataDirectory_.empty())
            return;
        try {
            std::error_code ec;
            if (fs::is_directory(fs::path(dataDirectory_) / kLogFolder, ec))
                recordBackup(dataDirectory_, firstSegment_, id_, keep_);
        } catch (const std::exception &) {
            // The backup is whole all the same; the log is pruned after the next one.
        }
    }

    void close(int32_t file)
    {
        if (archive_ && openFile_ == file)
            archive_.reset();
    }

private:
    ManifestHead head(const char *file) const { return ManifestHead{id_, file}; }

    std::string serverName(const std::string &file) const
    {
        const std::string full = dataDirectory_ + "/" + file;
        return !dataDirectory_.empty() && full.size() <= sizeof(SQLCA{}.sqlerrmc) ? full : file;
    }

    // Name, folder flag and size of each entry of a server folder (relative to the data
    // folder); entries gone since the listing are left out.
    std::vector<Member> list(const std::string &folder)
    {
        PgResult r = query(pg_.get(),
                           "SELECT name, s.isdir, s.size FROM pg_ls_dir($1, true, false) AS name,"
                           " LATERAL pg_stat_file($1 || '/' || name, true) AS s WHERE s.size IS NOT NULL"
                           " ORDER BY name",
                           {folder});
        std::vector<Member> members;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            Member m;
            m.name = text(r.get(), i, 0);
            m.folder = isTrue(r.get(), i, 1);
            m.size = m.folder ? 0 : std::stoll(text(r.get(), i, 2));
            members.push_back(std::move(m));
        }
        return members;
    }

    std::vector<Member> dataMembers()
    {
        std::vector<Member> out;
        std::deque<std::string> folders{""};
        while (!folders.empty()) {
            const std::string folder = folders.front();
            folders.pop_front();
            for (Member &m : list(folder.empty() ? "." : folder)) {
                const std::string path = folder.empty() ? m.name : folder + "/" + m.name;
                if (m.name.rfind("pgsql_tmp", 0) == 0 || (!m.folder && fileLeftOut(m.name)))
                    continue;
                m.name = path;
                m.serverPath = path;
                if (m.folder && !contentsLeftOut(path))
                    folders.push_back(path);
                out.push_back(std::move(m));
            }
        }
        return out;
    }

    // The segments of pg_wal from `first` to `last`, which must all be there.
    std::vector<Member> segments(const std::string &first, const std::string &last)
    {
        const Segment from = segment(first, segmentSize_);
        const Segment to = segment(last, segmentSize_);
        std::vector<Member> out;
        uint64_t expected = from.number;
        for (Member &m : list("pg_wal")) {
            if (m.folder || m.name.size() != 24 || m.name.find_first_not_of("0123456789ABCDEF") != std::string::npos)
                continue;
            const Segment s = segment(m.name, segmentSize_);
            if (s.timeline != from.timeline || s.number < from.number || s.number > to.number)
                continue;
            if (s.number != expected)
                break;
            ++expected;
            m.serverPath = "pg_wal/" + m.name;
            m.name = m.serverPath;
            out.push_back(std::move(m));
        }
        if (expected != to.number + 1)
            throw Error(code::RuntimeError,
                        "Online backup: the WAL from " + first + " to " + last + " is no longer all on the server");
        return out;
    }

    void stop()
    {
        if (stopped_)
            return;
        PgResult r = query(pg_.get(), "SELECT labelfile, spcmapfile, pg_walfile_name(lsn) FROM pg_backup_stop(false)");
        label_ = text(r.get(), 0, 0);
        tablespaceMap_ = text(r.get(), 0, 1);
        lastSegment_ = text(r.get(), 0, 2);
        // The label names the segment the backup starts in: "START WAL LOCATION: 0/2000028 (file ...)".
        const std::size_t at = label_.find("(file ");
        if (at != std::string::npos && label_.size() >= at + 6 + 24)
            firstSegment_ = label_.substr(at + 6, 24);
        stopped_ = true;
    }

    std::vector<Member> consistencyMembers()
    {
        std::vector<Member> out;
        Member label;
        label.name = "backup_label";
        label.bytes = label_;
        label.size = static_cast<int64_t>(label_.size());
        out.push_back(std::move(label));
        if (!tablespaceMap_.empty()) {
            Member map;
            map.name = "tablespace_map";
            map.bytes = tablespaceMap_;
            map.size = static_cast<int64_t>(tablespaceMap_.size());
            out.push_back(std::move(map));
        }
        for (Member &m : segments(firstSegment_, lastSegment_))
            out.push_back(std::move(m));
        return out;
    }

    // After the stop, the log goes on from the segment the copy ended in (its newer
    // state): what wal.tar holds before it is not written twice.
    std::vector<Member> logMembers()
    {
        const std::string current = text(query(pg_.get(), "SELECT pg_walfile_name(pg_current_wal_lsn())").get(), 0, 0);
        return segments(stopped_ ? lastSegment_ : firstSegment_, current);
    }

    // With WAL archiving on, the renamed log is complete once the archiver has it.
    // With WAL archiving on, the renamed log is complete once the archiver has the
    // switched segment; until then the last page is not ready.
    void archivedNeeded()
    {
        if (!archiving_ || !switched_)
            return;
        PgResult r = query(pg_.get(), "SELECT last_archived_wal FROM pg_stat_archiver");
        const std::string last = text(r.get(), 0, 0);
        // The archiver also takes backup history files ("<segment>.<offset>.backup").
        if (last.size() >= 24 && last.substr(8, 16) >= switched_->substr(8))
            return;
        throw Error(code::PageNotReady, "Online backup: the server has not archived the log segment " + *switched_ +
                                            " yet; ask again (its archive_command may be failing)");
    }

    std::vector<PGconn *> readers() const
    {
        std::vector<PGconn *> all{pg_.get()};
        for (const PgConnPtr &helper : helpers_)
            all.push_back(helper.get());
        return all;
    }

    PgConnPtr pg_;
    std::vector<PgConnPtr> helpers_;
    std::string id_;
    int keep_ = kKeepDefault;
    bool dataRead_ = false;
    bool consistencyRead_ = false;
    int64_t segmentSize_ = 16 * 1024 * 1024;
    std::string dataDirectory_;
    bool archiving_ = false;
    std::string firstSegment_;
    std::string lastSegment_;
    bool stopped_ = false;
    std::string label_;
    std::string tablespaceMap_;
    std::unique_ptr<Archive> archive_;
    int32_t openFile_ = 0;
    std::optional<std::string> switched_;
};

// A second session to the server of `session`, with the same parameters.
PgConnPtr connectLike(PGconn *session)
{
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfo(session), &PQconninfoFree);
    if (!options)
        throw Error(code::MemoryExhausted, defaultMessage(code::MemoryExhausted));
    std::vector<const char *> keys, values;
    for (PQconninfoOption *o = options.get(); o->keyword; ++o) {
        if (!o->val || std::strcmp(o->keyword, "application_name") == 0)
            continue;
        keys.push_back(o->keyword);
        values.push_back(o->val);
    }
    keys.push_back("application_name");
    values.push_back("querndb backup");
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PgConnPtr pg(PQconnectdbParams(keys.data(), values.data(), 0));
    if (!pg || PQstatus(pg.get()) != CONNECTION_OK) {
        const Error e = errorFromConnection(pg.get(), code::ConnectionError);
        throw Error(e.sqlcode(), "Online backup: cannot open its server session: " + e.message(), e.sqlstate());
    }
    return pg;
}

struct Entry {
    std::weak_ptr<Connection> owner;
    std::unique_ptr<Run> run;
};

std::mutex registryMutex;
std::map<const SQLCA *, Entry> registry;

// The backup of `conn`, or null. Backups of SQLCAs that are gone are released first.
Run *find(Connection &conn)
{
    std::vector<std::unique_ptr<Run>> released;
    std::lock_guard lock(registryMutex);
    for (auto it = registry.begin(); it != registry.end();) {
        if (it->second.owner.expired()) {
            released.push_back(std::move(it->second.run));
            it = registry.erase(it);
        } else
            ++it;
    }
    auto it = registry.find(conn.sqlca());
    if (it == registry.end())
        return nullptr;
    if (it->second.owner.lock().get() != &conn) {
        released.push_back(std::move(it->second.run));
        registry.erase(it);
        return nullptr;
    }
    return it->second.run.get();
}

void release(Connection &conn)
{
    std::unique_ptr<Run> run;
    {
        std::lock_guard lock(registryMutex);
        auto it = registry.find(conn.sqlca());
        if (it == registry.end())
            return;
        run = std::move(it->second.run);
        registry.erase(it);
    }
}

Run &started(Connection &conn)
{
    Run *run = find(conn);
    if (!run)
        throw Error(code::InvalidArgument, "Online backup: no backup was started on this connection");
    return *run;
}

void answerName(SQLCA &ca, const std::string &name)
{
    const std::size_t n = std::min(name.size(), sizeof ca.sqlerrmc);
    std::memset(ca.sqlerrmc, 0, sizeof ca.sqlerrmc);
    std::memcpy(ca.sqlerrmc, name.data(), n);
    ca.sqlerrml = static_cast<int16_t>(n);
}

char *pageBuffer(SQLDA *sqlda)
{
    constexpr int needed = static_cast<int>(kPageSize) + 2;
    if (!sqlda || sqlda->sqld < 1 || !sqlda->sqlvar[0].sqldata || sqlda->sqlvar[0].sqllen < needed)
        throw Error(code::InvalidArgument, "Online backup: a page read needs a descriptor whose first variable holds " +
                                               std::to_string(needed) + " bytes");
    return static_cast<char *>(sqlda->sqlvar[0].sqldata);
}

} // namespace

void run(Connection &conn, int32_t operation, int32_t fileNumber, uint32_t page, SQLDA *sqlda)
{
    SQLCA &ca = *conn.sqlca();
    switch (operation) {
    case Start: {
        release(conn); // a backup the caller left without ending it
        Session &session = conn.session();
        auto created = std::make_unique<Run>(connectLike(session.pg.get()));
        created->start();
        created->addReaders(session.pg.get());
        auto owner = findConnection(conn.sqlca());
        std::lock_guard lock(registryMutex);
        registry[conn.sqlca()] = Entry{owner, std::move(created)};
        ca.sqlerrd[2] = static_cast<int32_t>(kPageSize);
        return;
    }
    case OpenFile: {
        Run &r = started(conn);
        if (fileNumber != kDataFile && fileNumber != kConsistency && fileNumber != kLogFile) {
            // A warning, not an error: the caller's walk through the files ends here.
            conn.warn(code::NotFound, "Online backup: the database has no file " + std::to_string(fileNumber));
            return;
        }
        const uint32_t pages = r.open(fileNumber);
        ca.sqlerrd[2] = static_cast<int32_t>(pages);
        answerName(ca, r.openName());
        return;
    }
    case ReadPage:
    case ReadPageRenameLog: {
        char *buffer = pageBuffer(sqlda);
        Run &r = started(conn);
        const uint16_t length = r.read(operation, fileNumber, page, buffer + 2);
        std::memcpy(buffer, &length, sizeof length);
        return;
    }
    case CloseFile:
        if (Run *r = find(conn))
            r->close(fileNumber);
        return;
    case Kept:
        started(conn).kept();
        return;
    case End:
        release(conn);
        return;
    default:
        throw Error(code::InvalidArgument, "db_backup has no operation " + std::to_string(operation));
    }
}

} // namespace qdbclient::backup
