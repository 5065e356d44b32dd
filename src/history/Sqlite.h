#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

// A thin hold on SQLite's C interface: a connection, its prepared statements bound by name and a
// transaction, each closed by its destructor. A connection belongs to the thread that opened it.
// Every failure throws sqlite::Error with SQLite's own words and what they mean for a person.
namespace sqlite {

class Error : public std::runtime_error {
public:
    Error(int code, const QString& text);
    int code() const { return m_code; }
    QString text() const { return QString::fromUtf8(what()); }
    // Another connection holds the lock this one needs.
    bool busy() const;

private:
    int m_code;
};

class Statement;

class Database {
public:
    enum class Mode { ReadWriteCreate, ReadOnly };

    Database(const QString& path, Mode mode, std::chrono::milliseconds busyTimeout);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const char* sql);
    Statement prepare(const char* sql);
    int userVersion();
    void setUserVersion(int version);
    void setBusyTimeout(std::chrono::milliseconds timeout);
    // Rows the last INSERT, UPDATE or DELETE changed.
    qint64 changes() const;
    sqlite3* handle() const { return m_db; }

    // The failure of the call that returned `code`; fail throws it.
    Error error(int code) const;
    [[noreturn]] void fail(int code) const;

private:
    sqlite3* m_db = nullptr;
};

class Statement {
public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    // By name, ":mac"; a name the statement lacks is a programming fault and throws.
    Statement& bind(const char* name, const QString& text);
    Statement& bind(const char* name, qint64 value);
    Statement& bindNull(const char* name);
    // Text, or NULL when the text is null (not merely empty).
    Statement& bindOptional(const char* name, const QString& text);

    // True while there is a row to read.
    bool step();
    // Back to before the first row; the bound values stay.
    void reset();

    QString text(int column) const;
    qint64 integer(int column) const;
    bool isNull(int column) const;

private:
    int index(const char* name) const;

    Database* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// BEGIN IMMEDIATE takes the write lock at once, so that what the transaction reads is still so
// when it writes; a transaction not committed is rolled back when it goes.
class Transaction {
public:
    enum class Kind { Deferred, Immediate };
    Transaction(Database& db, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& m_db;
    bool m_open = true;
};

}  // namespace sqlite
