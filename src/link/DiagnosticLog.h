#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <functional>
#include <initializer_list>

// "LogFile.txt": every text line is a double quote, the text, a double quote and CR LF.
// Trouble with the file never stops an operation: the operator is told once per opening and
// the lines that cannot be written are passed over. An operation keeps the file open while it
// runs; a line written while it is closed is appended all the same.
class DiagnosticLog {
public:
    using TroubleHandler = std::function<void(const QString&)>;

    static constexpr const char* kFileName = "LogFile.txt";
    static constexpr const char* kHeader = "Brevantor Debug File";

    explicit DiagnosticLog(QString path);

    // The program's folder when the program runs from its build folder and that takes files,
    // otherwise (an installed program) the per-user data folder.
    static QString defaultFolder();
    static QString defaultPath();

    void setTroubleHandler(TroubleHandler handler) { m_onTrouble = std::move(handler); }
    const QString& path() const { return m_path; }

    // Empties the file and writes the header line.
    bool startNew();
    bool openForAppend();
    void close();
    bool isOpen() const { return m_file.isOpen(); }

    // The lines of one exchange go out in one write each, so that a kill right after an
    // exchange loses none of it.
    void writeLines(const QStringList& texts, bool endWithEmptyLine);
    void writeLine(const QString& text) { writeLines({text}, false); }
    // The same for texts that are Latin-1 already, as the exchange lines are built: nothing
    // to convert on every exchange.
    void writeLatin1Lines(std::initializer_list<QByteArrayView> texts, bool endWithEmptyLine);

private:
    bool open(QIODevice::OpenMode mode);
    static void appendLine(QByteArray& bytes, QByteArrayView latin1);
    void writeBytes(const QByteArray& bytes);
    void reportOnce(const QString& text);

    QString m_path;
    QFile m_file;
    TroubleHandler m_onTrouble;
    bool m_reported = false;
};
