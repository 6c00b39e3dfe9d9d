/*
 * Connections, statements, datasets and transactions made here share one TFakeCounters, so a test
 * can script failures and read results while the objects themselves stay inside the engine. The
 * switches are read when a call is made, so setting one also affects objects that already exist. A
 * statement's text steers both Execute and its dataset, which reads the same string when it is
 * opened; the text must therefore be set before either is used. The dataset keeps nothing but a
 * row number as its position, and its fields compute their values from that number, so one Next
 * changes them all.
 */
#pragma once
// An in-process stand-in for a database connection, so the engine's own behaviour (routing,
// registry, timers, statements, answer modes) can be tested without a database server.
//
// Statements behave by their SQL text:
// - Execute: a text containing "fail", or a first bound parameter that is the text "fail", raises an
//   error; a text containing "lost" raises an EDatabaseError whose connection is lost; otherwise the result is the Int32 value of the first bound parameter, or 1 without one.
//   An empty text raises an error.
// - Dataset: columns ID (ftInteger) and NAME (ftWideString, size 10); "rows N" in the text gives N
//   rows (default 3) with ID 1..N and NAME "rowI"; "failopen" makes Open raise an error;
//   "failat N" makes the walk raise an error when it reaches row N.
// Counters shared by every object a connection makes record what happened.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Coding.h"
#include "common/Exception.h"
#include "dbaccess/DBIntf.h"
#include "dbaccess/DatabaseError.h"
#include "text/Unicode.h"

namespace quillon::remotedb::testing {

using namespace quillon::dbaccess;

// The atomics let a test thread read and switch while engine threads count. SqlTexts is guarded by
// Lock instead, and DuringExecute has no guard at all, which is why it has to be set before
// requests run.
struct TFakeCounters {
    std::atomic<int> ConnectionsCreated{0};
    std::atomic<int> ConnectionsDestroyed{0};
    std::atomic<int> StatementsAlive{0};
    std::atomic<int> DatasetsOpen{0};
    std::atomic<int> Executions{0};
    std::atomic<int> Begins{0};
    std::atomic<int> Commits{0};
    std::atomic<int> Rollbacks{0};
    std::atomic<bool> FailConnect{false};
    std::atomic<bool> NoConnections{false};  // the factory yields nothing
    // Makes CreateStatement hand out TPlainStatement, whose interface list has no
    // IDBDatasetStatement. Statements created earlier keep their kind.
    std::atomic<bool> NoDatasetStatements{false};
    std::atomic<bool> FailCommit{false};
    std::function<void()> DuringExecute;  // called by every execution; set before any request
    std::mutex Lock;
    std::vector<std::string> SqlTexts;  // every text handed to SetSQLCommand

    // Returns a copy made under the lock, so the caller can walk it while other threads append
    // further texts.
    std::vector<std::string> Texts() {
        std::lock_guard lock(Lock);
        return SqlTexts;
    }
};

// Reads the number behind the first occurrence of word: "rows 12" with "rows " gives 12. The
// fallback is returned both when the word is missing and when no number follows it, because sscanf
// leaves n untouched if nothing matches.
inline int NumberAfter(const std::string& text, const char* word, int fallback) {
    auto at = text.find(word);
    if (at == std::string::npos) return fallback;
    int n = fallback;
    std::sscanf(text.c_str() + at + std::strlen(word), "%d", &n);
    return n;
}

// Stores no value: each read derives it from the dataset's current row through a reference. A
// field must therefore not outlive the dataset that owns the row number.
class TFakeField final : public TDBField {
public:
    TFakeField(TFieldDef def, const int& row) : def_(std::move(def)), row_(row) {}
    const TFieldDef& Def() const override { return def_; }
    bool IsNull() const override { return false; }
    bool IsBlob() const override { return false; }
    // Text is sized as two bytes per UTF-16 unit plus a terminator, so the size of 10 gives 2 *
    // (10 + 1) = 22 bytes.
    std::int32_t DataSize() const override { return def_.DataType == ftInteger ? 4 : 2 * (def_.Size + 1); }
    void GetData(std::uint8_t* buffer) const override {
        if (def_.DataType == ftInteger) {
            coding::EncodeFixed(reinterpret_cast<char*>(buffer), static_cast<std::int32_t>(row_));
            return;
        }
        // The number of bytes copied follows the text and not DataSize: row 3 is the four
        // characters "row3". "row" leaves seven of the ten declared characters for digits.
        std::string utf16 = text::Utf8ToUtf16LEBytes("row" + std::to_string(row_));
        std::memcpy(buffer, utf16.data(), utf16.size());
    }
    TBytes BlobContent() const override { return {}; }
    Variant Value() const override {
        if (def_.DataType == ftInteger) return Variant(static_cast<std::int32_t>(row_));
        return Variant("row" + std::to_string(row_));
    }

private:
    TFieldDef def_;
    const int& row_;
};

// Refers to the counters and the SQL text of the statement it is a member of. The text is looked
// at in Open and not in the constructor, so a command set later still takes effect.
class TFakeDataset final : public TDBDataset {
public:
    TFakeDataset(TFakeCounters& counters, const std::string& sql) : counters_(counters), sql_(sql) {}
    ~TFakeDataset() override { Close(); }

    void Open() override {
        // Checked before anything is changed, so a failed open leaves the dataset inactive and
        // DatasetsOpen as it was.
        if (sql_.find("failopen") != std::string::npos)
            throw Exception("Scripted open failure", "EDatabaseError");
        BuildFieldDefs();
        rowCount_ = NumberAfter(sql_, "rows ", 3);
        failAt_ = NumberAfter(sql_, "failat ", 0);
        // Rows count from 1, so an opened dataset already stands on its first row. With "rows 0"
        // Eof holds at once, since 1 > 0.
        row_ = 1;
        active_ = true;
        ++counters_.DatasetsOpen;
    }
    void Close() override {
        // The destructor calls Close again after an explicit one; without this check DatasetsOpen
        // would be decremented twice.
        if (!active_) return;
        active_ = false;
        --counters_.DatasetsOpen;
    }
    bool Active() const override { return active_; }
    bool Eof() const override { return row_ > rowCount_; }
    void Next() override {
        ++row_;
        // The comparison comes after the move: with "rows 5 failat 3" the second Next raises. With
        // "rows 3 failat 4" the step that would have ended the walk raises. Zero switches the
        // failure off.
        if (failAt_ != 0 && row_ == failAt_) throw Exception("Scripted fetch failure", "EDatabaseError");
    }
    bool HasFieldDefs() const override { return !defs_.empty(); }
    void BuildFieldDefs() override {
        // The definitions are built once and survive Close. A second pass would append another
        // pair of fields, and FieldCount would no longer agree with FieldDefs.
        if (!defs_.empty()) return;
        defs_ = {TFieldDef{"ID", ftInteger, 0, 0, false, true, 0}, TFieldDef{"NAME", ftWideString, 0, 10, false, false, 0}};
        for (const auto& def : defs_) fields_.push_back(std::make_unique<TFakeField>(def, row_));
    }
    const std::vector<TFieldDef>& FieldDefs() const override { return defs_; }
    std::size_t FieldCount() const override { return fields_.size(); }
    // at() raises std::out_of_range for a bad index, which includes every index before
    // BuildFieldDefs or Open has run.
    TDBField& Field(std::size_t index) override { return *fields_.at(index); }

private:
    TFakeCounters& counters_;
    const std::string& sql_;
    std::vector<TFieldDef> defs_;
    std::vector<std::unique_ptr<TFakeField>> fields_;
    int row_ = 0;
    int rowCount_ = 0;
    int failAt_ = 0;
    bool active_ = false;
};

class TFakeStatement final : public TInterfacedObject, public IDBDatasetStatement {
public:
    explicit TFakeStatement(std::shared_ptr<TFakeCounters> counters)
        : counters_(std::move(counters)), dataset_(*counters_, sql_) {
        ++counters_->StatementsAlive;
    }
    ~TFakeStatement() override { --counters_->StatementsAlive; }

    bool QueryInterface(const TGUID& iid, void** out) override {
        return QueryInterfaceOf<TFakeStatement, IDBStatement, IDBDatasetStatement>(this, iid, out);
    }
    void SetSQLCommand(const std::string& sql) override {
        sql_ = sql;
        std::lock_guard lock(counters_->Lock);
        counters_->SqlTexts.push_back(sql);
    }
    // Keeps a pointer to the first parameter without owning it, so that parameter must stay alive
    // as long as RebindParams may be called. Further parameters are ignored.
    void SetParams(const std::vector<const TDBParam*>& params) override {
        first_ = params.empty() ? nullptr : params.front();
        RebindParams();
    }
    // Takes a snapshot of the parameter's present value, and Execute works on the snapshot. A
    // caller that changes the parameter between executions has to rebind before the next one.
    void RebindParams() override { firstValue_ = first_ ? first_->ParamValue() : Variant(); }
    std::int64_t Execute() override {
        if (sql_.empty()) throw Exception("Empty SQL text", "EDatabaseError");
        // This matches "fail" anywhere, so the dataset texts "failopen" and "failat 2" raise here
        // as well. It is tested before "lost", so a text with both words gives the ordinary error.
        if (sql_.find("fail") != std::string::npos) throw Exception("Scripted failure", "EDatabaseError");
        if (sql_.find("lost") != std::string::npos)
            throw EDatabaseError("Scripted connection loss", TDatabaseErrorCause::ConnectionLost);
        // The hook runs after the failures chosen by text but before the check of the bound value
        // and before the count, so an execution held up in the hook is not yet counted.
        if (counters_->DuringExecute) counters_->DuringExecute();
        if (firstValue_.Holds<std::string>() && firstValue_.As<std::string>() == "fail")
            throw Exception("Scripted row failure", "EDatabaseError");
        // Counts successful executions; every scripted failure leaves before this point.
        ++counters_->Executions;
        if (firstValue_.Holds<std::int32_t>()) return firstValue_.As<std::int32_t>();
        if (firstValue_.Holds<std::int64_t>()) return firstValue_.As<std::int64_t>();
        return 1;
    }
    IPtr<IDBResultSet> ExecuteQuery() override { throw Exception("not used"); }
    TDBDataset& QueryDataset() override { return dataset_; }

private:
    std::shared_ptr<TFakeCounters> counters_;
    std::string sql_;
    const TDBParam* first_ = nullptr;
    Variant firstValue_;
    // Declared last on purpose of lifetime: it is built from counters_ and sql_, which must exist
    // by then, and it is destroyed before them, while its closing Close can still reach the
    // counters.
    TFakeDataset dataset_;
};

// A statement without the dataset capability.
class TPlainStatement final : public TInterfacedObject, public IDBStatement {
public:
    bool QueryInterface(const TGUID& iid, void** out) override {
        return QueryInterfaceOf<TPlainStatement, IDBStatement>(this, iid, out);
    }
    void SetSQLCommand(const std::string&) override {}
    void SetParams(const std::vector<const TDBParam*>&) override {}
    void RebindParams() override {}
    std::int64_t Execute() override { return 0; }
    IPtr<IDBResultSet> ExecuteQuery() override { return {}; }
};

class TFakeTransaction final : public TInterfacedObject, public IDBTransaction {
public:
    explicit TFakeTransaction(std::shared_ptr<TFakeCounters> counters) : counters_(std::move(counters)) {}
    bool QueryInterface(const TGUID& iid, void** out) override {
        return QueryInterfaceOf<TFakeTransaction, IDBTransaction>(this, iid, out);
    }
    void Commit() override {
        // The failed attempt is not counted, and the switch stays on for later commits until a
        // test clears it.
        if (counters_->FailCommit) throw Exception("Scripted commit failure", "EDatabaseError");
        ++counters_->Commits;
    }
    void Rollback() override { ++counters_->Rollbacks; }

private:
    std::shared_ptr<TFakeCounters> counters_;
};

// Creation is counted in the constructor and release in the destructor, so a test can tell a
// connection that was dropped from one merely disconnected. The shared counters outlive the
// connection.
class TFakeConnection final : public TInterfacedObject, public IDBConnection {
public:
    explicit TFakeConnection(std::shared_ptr<TFakeCounters> counters) : counters_(std::move(counters)) {
        ++counters_->ConnectionsCreated;
    }
    ~TFakeConnection() override { ++counters_->ConnectionsDestroyed; }

    bool QueryInterface(const TGUID& iid, void** out) override {
        return QueryInterfaceOf<TFakeConnection, IDBConnection>(this, iid, out);
    }
    void CancelOperation() override {}
    void ResetCancel() override {}
    void SetCancellable(bool) override {}
    bool AbortIfCancelIgnored() override { return false; }
    bool Abort() override { return false; }
    void Connect() override {
        // A refused connect leaves connected_ false, but the object has already been counted in
        // ConnectionsCreated.
        if (counters_->FailConnect) throw Exception("Scripted connect failure", "EDatabaseError");
        connected_ = true;
    }
    void Disconnect() override { connected_ = false; }
    bool IsConnected() override { return connected_; }
    IPtr<IDBStatement> CreateStatement() override {
        if (counters_->NoDatasetStatements) return MakeInterfaced<TPlainStatement, IDBStatement>();
        return MakeInterfaced<TFakeStatement, IDBStatement>(counters_);
    }
    IPtr<IDBTransaction> BeginTransaction() override {
        ++counters_->Begins;
        return MakeInterfaced<TFakeTransaction, IDBTransaction>(counters_);
    }
    std::string SqlDialect() override { return "FakeDialect"; }

private:
    std::shared_ptr<TFakeCounters> counters_;
    std::atomic<bool> connected_{false};
};

}  // namespace quillon::remotedb::testing
