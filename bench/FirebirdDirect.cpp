// quillon-bench-firebird: the benchmark database and the baselines measured straight on the
// Firebird OO API, without our server in between.
//
//   setup <db> <rows>              create <db> (embedded) with bench_rows filled and bench_insert empty
//   fetch <db>                     fetch every row of bench_rows; prints rows per second
//   insert <db> <rows>             prepared insert of <rows> rows in one transaction; prints rows per second
//   attach <db> <count>            <count> attach + detach pairs; prints milliseconds per pair
//   attachmem <db> <count>         holds <count> attachments; prints this process's RSS growth in KB per attachment
//   fetchmem <db> [pages]          the fetch of every row, embedded, with this process's resident growth during it
//                                  (peak after the attachment, in KB) and its page cache (DefaultDbCachePages=pages)
//   selectone <db> <count>         <count> keyed one-row SELECTs of a statement prepared once, each in its own
//                                  read-only read-committed transaction (as the server runs an autocommit read);
//                                  prints the median and 99th percentile of one, in microseconds
//
// The user is SYSDBA; the password comes from BENCH_FB_PASSWORD (empty for embedded access), so
// it never shows in a process listing. The figure goes to stdout alone; details go to stderr.

#include <firebird/Interface.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Percentile.h"
#include "ProcessMemory.h"

namespace {

using namespace Firebird;
using Clock = std::chrono::steady_clock;

// The columns every scenario reads and writes; the server's requests use the same texts.
constexpr const char* kSelectAll = "select id, name, amount, ts, dbl from bench_rows";
constexpr const char* kSelectOne = "select id, name, amount, ts, dbl from bench_rows where id = ?";
constexpr const char* kInsert = "insert into bench_insert (id, name, amount, ts, dbl) values (?, ?, ?, ?, ?)";

IMaster* Master() { return fb_get_master_interface(); }

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class TSession {
public:
    TSession() : status_(Master()->getStatus()) {}
    ~TSession() { status_.dispose(); }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    ThrowStatusWrapper* St() { return &status_; }

    IAttachment* Attach(const std::string& db, bool create = false, const std::string& config = {}) {
        IXpbBuilder* dpb = Master()->getUtilInterface()->getXpbBuilder(St(), IXpbBuilder::DPB, nullptr, 0);
        if (!config.empty()) dpb->insertString(St(), isc_dpb_config, config.c_str());
        dpb->insertString(St(), isc_dpb_user_name, "SYSDBA");
        const char* password = std::getenv("BENCH_FB_PASSWORD");
        if (password != nullptr && *password != '\0') dpb->insertString(St(), isc_dpb_password, password);
        dpb->insertString(St(), isc_dpb_lc_ctype, "UTF8");
        if (create) {
            dpb->insertInt(St(), isc_dpb_page_size, 8192);
            dpb->insertString(St(), isc_dpb_set_db_charset, "UTF8");
        }
        IProvider* provider = Master()->getDispatcher();
        const unsigned length = dpb->getBufferLength(St());
        const unsigned char* buffer = dpb->getBuffer(St());
        IAttachment* att = create ? provider->createDatabase(St(), db.c_str(), length, buffer)
                                  : provider->attachDatabase(St(), db.c_str(), length, buffer);
        dpb->dispose();
        provider->release();
        return att;
    }

    void Run(IAttachment* att, const std::vector<std::string>& statements) {
        ITransaction* tx = att->startTransaction(St(), 0, nullptr);
        for (const auto& sql : statements) att->execute(St(), tx, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
        tx->commit(St());
    }

private:
    ThrowStatusWrapper status_;
};

long ResidentKb() { return quillon::bench::StatusKb("self", "VmRSS"); }

// Mixed lengths and non-ASCII text in the names, so transliteration and padding do real work.
std::string FillSql(long rows) {
    return "insert into bench_rows (id, name, amount, ts, dbl) "
           "with recursive r (n) as (select 0 from rdb$database union all select n + 1 from r where n < 999) "
           "select a.n * 1000 + b.n + 1, "
           "'Kunde ' || (a.n * 1000 + b.n + 1) || ' ' || "
           "substring('Grüße aus Köln und München, € inklusive' from 1 for mod(a.n * 1000 + b.n, 25) + 1), "
           "(a.n * 1000 + b.n) * 1.2345, "
           "dateadd((a.n * 1000 + b.n) second to timestamp '2020-01-01 00:00:00'), "
           "(a.n * 1000 + b.n) / 7.0e0 "
           "from r a cross join r b where a.n * 1000 + b.n < " + std::to_string(rows);
}

int Setup(const std::string& db, long rows) {
    if (rows < 1 || rows > 1000000) throw std::runtime_error("rows must be 1 to 1000000");
    TSession s;
    IAttachment* att = s.Attach(db, true);
    s.Run(att, {"create table bench_rows (id integer not null primary key, name varchar(40) character set utf8,"
                " amount numeric(18,4), ts timestamp, dbl double precision)",
                "create table bench_insert (id integer not null primary key, name varchar(40) character set utf8,"
                " amount numeric(18,4), ts timestamp, dbl double precision)"});
    s.Run(att, {FillSql(rows)});
    att->detach(s.St());
    std::cout << rows << "\n";
    return 0;
}

// Every row of bench_rows through `att`; prints rows per second unless `quiet`.
void FetchAll(TSession& s, IAttachment* att, bool quiet) {
    const auto start = Clock::now();
    ITransaction* tx = att->startTransaction(s.St(), 0, nullptr);
    IStatement* stmt = att->prepare(s.St(), tx, 0, kSelectAll, 3, IStatement::PREPARE_PREFETCH_METADATA);
    IMessageMetadata* meta = stmt->getOutputMetadata(s.St());
    std::vector<unsigned char> row(meta->getMessageLength(s.St()));
    const unsigned idOffset = meta->getOffset(s.St(), 0);
    IResultSet* rs = stmt->openCursor(s.St(), tx, nullptr, nullptr, meta, 0);
    long count = 0;
    std::int64_t idSum = 0;
    while (rs->fetchNext(s.St(), row.data()) == IStatus::RESULT_OK) {
        std::int32_t id;
        std::memcpy(&id, row.data() + idOffset, sizeof id);
        idSum += id;
        ++count;
    }
    rs->close(s.St());
    meta->release();
    stmt->free(s.St());
    tx->commit(s.St());
    const double seconds = SecondsSince(start);
    std::cerr << "fetched " << count << " rows (id sum " << idSum << ") in " << seconds << " s\n";
    if (!quiet) std::cout << static_cast<long>(count / seconds) << "\n";
}

int Fetch(const std::string& db) {
    TSession s;
    IAttachment* att = s.Attach(db);
    FetchAll(s, att, false);
    att->detach(s.St());
    return 0;
}

// The engine alone: what an embedded fetch of every row adds to a process once it is attached.
int FetchMemory(const std::string& db, long pages) {
    TSession s;
    IAttachment* att = s.Attach(db, false, pages > 0 ? "DefaultDbCachePages=" + std::to_string(pages) : "");
    const long attached = ResidentKb();
    quillon::bench::ResetPeak("self");
    FetchAll(s, att, true);
    const long peak = quillon::bench::StatusKb("self", "VmHWM");
    att->detach(s.St());
    std::cout << "growth_kb=" << peak - attached << "\n";
    return 0;
}

template <typename T>
void Put(std::vector<unsigned char>& msg, unsigned offset, T value) {
    std::memcpy(msg.data() + offset, &value, sizeof value);
}

int Insert(const std::string& db, long rows) {
    TSession s;
    IAttachment* att = s.Attach(db);
    s.Run(att, {"delete from bench_insert"});
    IUtil* util = Master()->getUtilInterface();

    const auto start = Clock::now();
    ITransaction* tx = att->startTransaction(s.St(), 0, nullptr);
    IStatement* stmt = att->prepare(s.St(), tx, 0, kInsert, 3, IStatement::PREPARE_PREFETCH_METADATA);
    IMessageMetadata* in = stmt->getInputMetadata(s.St());
    std::vector<unsigned char> msg(in->getMessageLength(s.St()));
    unsigned offsets[5];
    for (unsigned i = 0; i < 5; ++i) {
        offsets[i] = in->getOffset(s.St(), i);
        Put<std::int16_t>(msg, in->getNullOffset(s.St(), i), 0);
    }
    const unsigned nameCapacity = in->getLength(s.St(), 1);
    for (long i = 0; i < rows; ++i) {
        Put<std::int32_t>(msg, offsets[0], static_cast<std::int32_t>(i + 1));
        const std::string name = "Neu " + std::to_string(i) + " Grüße";
        const auto nameLength = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), nameCapacity));
        Put<std::uint16_t>(msg, offsets[1], nameLength);
        std::memcpy(msg.data() + offsets[1] + 2, name.data(), nameLength);
        Put<std::int64_t>(msg, offsets[2], static_cast<std::int64_t>(i) * 12345);  // scale -4
        ISC_TIMESTAMP ts{util->encodeDate(2026, 12, 16), util->encodeTime(12, 0, static_cast<unsigned>(i % 60), 0)};
        Put<ISC_TIMESTAMP>(msg, offsets[3], ts);
        Put<double>(msg, offsets[4], static_cast<double>(i) / 3.0);
        stmt->execute(s.St(), tx, in, msg.data(), nullptr, nullptr);
    }
    in->release();
    stmt->free(s.St());
    tx->commit(s.St());
    const double seconds = SecondsSince(start);
    att->detach(s.St());
    std::cerr << "inserted " << rows << " rows in " << seconds << " s\n";
    std::cout << static_cast<long>(rows / seconds) << "\n";
    return 0;
}

int SelectOne(const std::string& db, long count) {
    if (count < 1) throw std::runtime_error("count must be at least 1");
    TSession s;
    IAttachment* att = s.Attach(db);
    const unsigned char readOnly[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version};
    ITransaction* prepareTx = att->startTransaction(s.St(), sizeof readOnly, readOnly);
    IStatement* stmt = att->prepare(s.St(), prepareTx, 0, kSelectOne, 3, IStatement::PREPARE_PREFETCH_METADATA);
    prepareTx->commit(s.St());
    IMessageMetadata* in = stmt->getInputMetadata(s.St());
    IMessageMetadata* out = stmt->getOutputMetadata(s.St());
    std::vector<unsigned char> inMsg(in->getMessageLength(s.St()));
    std::vector<unsigned char> row(out->getMessageLength(s.St()));
    const unsigned idIn = in->getOffset(s.St(), 0);
    Put<std::int16_t>(inMsg, in->getNullOffset(s.St(), 0), 0);
    const unsigned idOut = out->getOffset(s.St(), 0);
    std::mt19937 random(1);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        const std::int32_t id = std::uniform_int_distribution<std::int32_t>(1, 1000000)(random);
        Put<std::int32_t>(inMsg, idIn, id);
        const auto start = Clock::now();
        ITransaction* tx = att->startTransaction(s.St(), sizeof readOnly, readOnly);
        IResultSet* rs = stmt->openCursor(s.St(), tx, in, inMsg.data(), out, 0);
        const bool found = rs->fetchNext(s.St(), row.data()) == IStatus::RESULT_OK;
        rs->close(s.St());
        tx->commit(s.St());
        micros.push_back(SecondsSince(start) * 1e6);
        std::int32_t got = 0;
        std::memcpy(&got, row.data() + idOut, sizeof got);
        if (!found || got != id) throw std::runtime_error("selectone: no row for id " + std::to_string(id));
    }
    in->release();
    out->release();
    stmt->free(s.St());
    att->detach(s.St());
    std::cout << "median_us=" << quillon::bench::Percentile(micros, 0.5) << " p99_us=" << quillon::bench::Percentile(micros, 0.99) << "\n";
    return 0;
}

int AttachDetach(const std::string& db, long count) {
    TSession s;
    s.Attach(db)->detach(s.St());  // the first attachment also loads and initialises the client
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) s.Attach(db)->detach(s.St());
    std::cout << SecondsSince(start) * 1000.0 / static_cast<double>(count) << "\n";
    return 0;
}

int AttachMemory(const std::string& db, long count) {
    TSession s;
    s.Attach(db)->detach(s.St());  // loads the client library's own state first
    const long before = ResidentKb();
    std::vector<IAttachment*> attachments;
    for (long i = 0; i < count; ++i) attachments.push_back(s.Attach(db));
    const long after = ResidentKb();
    for (IAttachment* att : attachments) att->detach(s.St());
    std::cerr << count << " attachments: RSS " << before << " kB -> " << after << " kB\n";
    std::cout << static_cast<double>(after - before) / static_cast<double>(count) << "\n";
    return 0;
}

int Usage() {
    std::cerr << "usage: quillon-bench-firebird setup <db> <rows> | fetch <db> | insert <db> <rows> |"
                 " attach <db> <count> | attachmem <db> <count> | fetchmem <db> [pages] | selectone <db> <count>\n";
    return 2;
}

int Run(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[0] == "setup") return Setup(args[1], std::stol(args[2]));
    if (args.size() == 2 && args[0] == "fetch") return Fetch(args[1]);
    if (args.size() == 3 && args[0] == "insert") return Insert(args[1], std::stol(args[2]));
    if (args.size() == 3 && args[0] == "attach") return AttachDetach(args[1], std::stol(args[2]));
    if (args.size() == 3 && args[0] == "attachmem") return AttachMemory(args[1], std::stol(args[2]));
    if ((args.size() == 2 || args.size() == 3) && args[0] == "fetchmem")
        return FetchMemory(args[1], args.size() == 3 ? std::stol(args[2]) : 0);
    if (args.size() == 3 && args[0] == "selectone") return SelectOne(args[1], std::stol(args[2]));
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const FbException& e) {
        char text[1024];
        Master()->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
        std::cerr << "quillon-bench-firebird: " << text << "\n";
    } catch (const std::exception& e) {
        std::cerr << "quillon-bench-firebird: " << e.what() << "\n";
    }
    return 1;
}
