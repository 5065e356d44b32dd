/*
 * Wraps an SQLite connection, its statements and its transactions so that result codes become
 * exceptions and handles are released by destructors. Failing calls end in Database::error, which
 * reads the code and message from the connection and puts a plain explanation before them.
 * Statements and transactions refer to their Database without owning it, so it must outlive them.
 * A statement is bound by name, stepped until step() returns false, and reset before it is bound
 * again.
 */
#include "history/Sqlite.h"

#include <sqlite3.h>

#include <QDir>

namespace sqlite {

namespace {
// What a failure means for the person who has to mend it; SQLite's words follow.
QString meaning(int code) {
    // The low byte of an extended code is its primary code: 778, a failed write, gives 778 & 0xFF
    // = 10, which is SQLITE_IOERR.
    switch (code & 0xFF) {
        case SQLITE_FULL:
            return QStringLiteral("the disk is full");
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return QStringLiteral("the file or its folder may not be written");
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return QStringLiteral("another program held it longer than the wait");
        case SQLITE_CANTOPEN:
            return QStringLiteral("it cannot be opened");
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return QStringLiteral("it is not a sound service history");
        case SQLITE_IOERR:
            return QStringLiteral("the disk refused a read or a write");
        default:
            return {};
    }
}
}  // namespace

Error::Error(int code, const QString& text)
    : std::runtime_error(text.toStdString()), m_code(code) {}

bool Error::busy() const {
    return (m_code & 0xFF) == SQLITE_BUSY || (m_code & 0xFF) == SQLITE_LOCKED;
}

Database::Database(const QString& path, Mode mode, std::chrono::milliseconds busyTimeout) {
    // With NOMUTEX SQLite does no locking of its own on the connection, so two threads must not
    // use it at the same time.
    const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY
                                              : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX;
    const int code =
        sqlite3_open_v2(QDir::toNativeSeparators(path).toUtf8().constData(), &m_db, flags, nullptr);
    if (code != SQLITE_OK) {
        // The error is built before the close because its message lives in the handle, which
        // SQLite usually supplies even when opening fails. The destructor does not run for a
        // constructor that throws, so the handle is closed here.
        const Error failure = error(code);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw failure;
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, int(busyTimeout.count()));
}

void Database::setBusyTimeout(std::chrono::milliseconds timeout) {
    sqlite3_busy_timeout(m_db, int(timeout.count()));
}

qint64 Database::changes() const {
    return sqlite3_changes64(m_db);
}

Database::~Database() {
    // Every statement is finalised by its own destructor first.
    sqlite3_close(m_db);
}

Error Database::error(int code) const {
    // The connection remembers only its latest failure, so this must be called before another call
    // on it replaces the code and message. Without a handle the bare code has to do.
    const int extended = m_db ? sqlite3_extended_errcode(m_db) : code;
    const QString words = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code));
    const QString why = meaning(extended);
    return Error(extended, why.isEmpty() ? words : why + QStringLiteral(" (") + words + ')');
}

void Database::fail(int code) const {
    throw error(code);
}

void Database::exec(const char* sql) {
    char* message = nullptr;
    // Runs all statements in the text in turn and stops at the first that fails; those already run
    // stay in force unless a transaction around them is rolled back. The separate message is
    // dropped, as error() reads the same words from the connection.
    const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    if (code != SQLITE_OK) {
        fail(code);
    }
}

Statement Database::prepare(const char* sql) {
    return Statement(*this, sql);
}

int Database::userVersion() {
    // A database whose version was never set answers 0, which is how Store recognises a new one.
    Statement statement(*this, "PRAGMA user_version");
    statement.step();
    return int(statement.integer(0));
}

void Database::setUserVersion(int version) {
    // A pragma takes no bound value; the number is the tool's own.
    exec(QStringLiteral("PRAGMA user_version = %1").arg(version).toUtf8().constData());
}

Statement::Statement(Database& db, const char* sql) : m_db(&db) {
    const int code = sqlite3_prepare_v2(db.handle(), sql, -1, &m_statement, nullptr);
    if (code != SQLITE_OK) {
        db.fail(code);
    }
}

// The source is left with a null statement, which sqlite3_finalize ignores, so the handle is
// finalised once.
Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db), m_statement(other.m_statement) {
    other.m_statement = nullptr;
}

Statement::~Statement() {
    sqlite3_finalize(m_statement);
}

int Statement::index(const char* name) const {
    const int i = sqlite3_bind_parameter_index(m_statement, name);
    // SQLite numbers parameters from 1 and returns 0 for an unknown name.
    if (i == 0) {
        throw Error(SQLITE_RANGE, QStringLiteral("no parameter %1").arg(QLatin1String(name)));
    }
    return i;
}

Statement& Statement::bind(const char* name, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy; utf8 is gone when this returns, while the
    // statement is stepped later.
    const int code = sqlite3_bind_text(m_statement, index(name), utf8.constData(), int(utf8.size()),
                                       SQLITE_TRANSIENT);
    if (code != SQLITE_OK) {
        m_db->fail(code);
    }
    return *this;
}

Statement& Statement::bind(const char* name, qint64 value) {
    const int code = sqlite3_bind_int64(m_statement, index(name), value);
    if (code != SQLITE_OK) {
        m_db->fail(code);
    }
    return *this;
}

Statement& Statement::bindNull(const char* name) {
    const int code = sqlite3_bind_null(m_statement, index(name));
    if (code != SQLITE_OK) {
        m_db->fail(code);
    }
    return *this;
}

Statement& Statement::bindOptional(const char* name, const QString& text) {
    return text.isNull() ? bindNull(name) : bind(name, text);
}

bool Statement::step() {
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code != SQLITE_DONE) {
        // Ends the failed run so that the statement holds no lock; the reset leaves the error in
        // place for fail to read.
        sqlite3_reset(m_statement);
        m_db->fail(code);
    }
    return false;
}

void Statement::reset() {
    sqlite3_reset(m_statement);
}

QString Statement::text(int column) const {
    // The text is fetched before its length, so that the byte count is that of the UTF-8 form. The
    // pointer lasts only until the next step, hence the copy into a QString. SQL NULL becomes a
    // null QString.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!bytes) {
        return {};
    }
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

qint64 Statement::integer(int column) const {
    // NULL reads as 0 here; isNull tells the two apart.
    return sqlite3_column_int64(m_statement, column);
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

Transaction::Transaction(Database& db, Kind kind) : m_db(db) {
    // If BEGIN fails, for instance because the lock is held too long, the constructor throws and
    // there is nothing to roll back.
    m_db.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    if (m_open) {
        // Called directly and its result ignored, because exec would throw out of a destructor.
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    m_db.exec("COMMIT");
    // Reached only when COMMIT succeeded; after a failed one m_open is still true and the
    // destructor rolls back.
    m_open = false;
}

}  // namespace sqlite
