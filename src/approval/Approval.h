#pragma once

#include <QJsonObject>
#include <QString>

#include "approval/TrustedKeys.h"

// Whether an upgrade file is the one an office approved: a minisign signature by a trusted key
// beside it (FILE.minisig), or its SHA-256 in a sha256sum list (SHA256SUMS) that a trusted key
// has signed (SHA256SUMS.minisig). A signature that exists but does not hold, or a list that
// names the file with another hash, means the file or its proof was changed: refused, whether
// approval is required or not.
namespace approval {

// Where the proofs are; an empty path: beside the file.
struct Sources {
    QString signature;  // --signature
    QString sums;       // --sums
};

struct Verdict {
    enum class Kind { Approved, Unapproved, Refused };
    Kind kind = Kind::Unapproved;
    // "signature", "signed list", "unsigned list", or empty where nothing proved it.
    QString how;
    QString keyId;
    QString keyName;
    QString keyFingerprint;  // of the trusted key that approved it
    QString trustedComment;
    QString signaturePath;
    QString listPath;
    // Why it is not approved, or why it is refused; for an approved file, empty.
    QString reason;

    bool approved() const { return kind == Kind::Approved; }
    bool refused() const { return kind == Kind::Refused; }
    // "approved, signed by key BB562DA73E919A28 "Release 2026" (fingerprint 3a7b...): file:fw.h86
    // version 01.42";
    // "not approved: ..."; "refused: ...". The line check prints after "Approval: ".
    QString text() const;
    // In a technician's words, for the window beside the file name.
    QString plainText() const;
    // What the service history keeps of it.
    QJsonObject toJson() const;
};

// The file at `path` judged on `content`, the bytes read of it once: the path only finds the
// proofs beside it and the list's line for it. Each proof is read once, a regular file only.
Verdict judge(const QString& path, const QByteArray& content, const Sources& sources,
              const TrustedKeys& keys);

// The most a signature file and a sha256sum list may hold.
inline constexpr qint64 kSignatureCap = 64 * 1024;
inline constexpr qint64 kListCap = 1024 * 1024;

// Where an upgrade file's proofs are, and whether the operator asked for approval
// (--require-approval); the stored setting asks for it too.
struct Gate {
    Sources sources;
    bool required = false;
};

// Why the file must not reach an RTU: it is refused, or not approved where the gate, the machine
// policy or the stored setting requires approval. Empty when it may go on.
QString gateRefusal(const Verdict& verdict, const Gate& gate);

}  // namespace approval
