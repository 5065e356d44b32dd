/*
 * Decides whether an upgrade file may be used, from a minisign signature of the file and from a
 * SHA-256 list that may itself be signed. judge gathers both kinds of evidence into one Verdict: a
 * trusted signature on either approves, evidence that contradicts the file refuses, and anything
 * else leaves it unapproved with notes saying why. A refusal outweighs an approval, so the kind is
 * settled only after both sources were looked at. The Verdict then words itself for the texts and
 * for JSON, and gateRefusal turns it into a stop or a go.
 */
#include "approval/Approval.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "files/RegularFile.h"

namespace approval {

namespace {
const QString kSumsName = QStringLiteral("SHA256SUMS");
const QString kSignatureSuffix = QStringLiteral(".minisig");

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// key BB562DA73E919A28 "Release office"
QString keyText(const QString& id, const QString& name) {
    return name.isEmpty() ? QStringLiteral("key %1").arg(id)
                          : QStringLiteral("key %1 \"%2\"").arg(id, name);
}

// A file's problem inside a reason, which ends where the whole verdict ends.
QString clause(QString problem) {
    // The reason is set into sentences that add their own full stop, as in "Not approved: %1.", so
    // one brought along by the problem would show twice or in mid-sentence.
    if (problem.endsWith(QLatin1Char('.'))) {
        problem.chop(1);
    }
    return problem;
}

QString named(const TrustedKey& key) {
    return keyText(key.id, key.name);
}

// What a signature check of one thing (the file, or the list) found.
struct Proof {
    const TrustedKey* key = nullptr;  // the trusted key whose signature holds
    QString untrustedId;              // the key id of a signature by a key not trusted
    QString trustedComment;
    std::optional<QString> refusal;  // it exists and does not hold, or cannot be read
};

// The minisign signature at `signaturePath` of `content`, which `what` names in the texts.
Proof checkSignature(const QString& signaturePath, const QByteArray& content, const QString& what,
                     const TrustedKeys& keys) {
    // Each outcome fills just one of refusal, untrustedId and key. A Proof left as it was made
    // means that no signature was checked, which is how judge sees a list without one.
    Proof proof;
    QString problem;
    const std::optional<QByteArray> text =
        files::readRegular(signaturePath, kSignatureCap, &problem);
    // A signature that exists but cannot be read is a refusal; it must not pass for a missing one,
    // which would only earn a note.
    if (!text) {
        proof.refusal =
            QStringLiteral("the signature file cannot be read: %1").arg(clause(problem));
        return proof;
    }
    const auto signature = minisign::parseSignature(*text, &problem);
    if (!signature) {
        proof.refusal = QStringLiteral("the signature file %1 is no sound signature: %2")
                            .arg(shown(signaturePath), problem);
        return proof;
    }
    // The key is looked up by the id the signature names. With no such key nothing can be verified
    // either way, so this is no refusal: the id is handed back and the caller makes a note of it.
    const TrustedKey* key = keys.find(signature->keyId);
    if (!key) {
        proof.untrustedId = minisign::keyIdText(signature->keyId);
        return proof;
    }
    switch (minisign::verify(key->key, *signature, content)) {
        case minisign::Check::Valid:
            proof.key = key;
            // The comment is taken over only here, once the check holds, because the verdict's
            // text shows it next to the key's name.
            proof.trustedComment = QString::fromUtf8(signature->trustedComment);
            break;
        case minisign::Check::ContentChanged:
            proof.refusal = QStringLiteral(
                                "%1 does not match its signature by %2: it was changed "
                                "after it was signed")
                                .arg(what, named(*key));
            break;
        case minisign::Check::CommentChanged:
            proof.refusal = QStringLiteral(
                                "the trusted comment of the signature of %1 by %2 was "
                                "changed after it was signed")
                                .arg(what, named(*key));
            break;
        // The id in a signature file is only a label, so it can name a trusted key that never made
        // the signature.
        case minisign::Check::NotThisKey:
            proof.refusal = QStringLiteral(
                                "the signature of %1 names %2, but that key did not "
                                "make it")
                                .arg(what, named(*key));
            break;
    }
    return proof;
}

// Needs a proof whose key is set. The paths of the signature and the list are left to judge, which
// records them separately.
void approve(Verdict& verdict, const QString& how, const Proof& proof) {
    verdict.kind = Verdict::Kind::Approved;
    verdict.how = how;
    verdict.keyId = proof.key->id;
    verdict.keyName = proof.key->name;
    verdict.keyFingerprint = proof.key->fingerprint();
    verdict.trustedComment = proof.trustedComment;
}

// The hash a sha256sum list gives `file`: by the path its lines name from the list's folder,
// else by the file's name alone. Empty when it names the file nowhere.
QString listedHash(const QByteArray& list, const QString& listPath, const QString& file) {
    // A line is 64 hex digits, a space, then a second space or an asterisk, then the name. Lines
    // of another shape, such as blank ones, are skipped without complaint.
    static const QRegularExpression line(QStringLiteral("^([0-9A-Fa-f]{64}) [ *](.+)$"));
    const QString wanted = QFileInfo(file).canonicalFilePath();
    const QString name = QFileInfo(file).fileName();
    const QDir folder = QFileInfo(listPath).absoluteDir();
    QString byName;
    for (QString text : QString::fromUtf8(list).split(QLatin1Char('\n'))) {
        // A list saved with Windows line ends keeps a carriage return after the split, which would
        // otherwise become part of the file name.
        if (text.endsWith(QLatin1Char('\r'))) {
            text.chop(1);
        }
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch()) {
            continue;
        }
        const QString entry = match.captured(2);
        // A match by path ends the search, even after a match by name. For fw.h86 beside the list,
        // a first line "old/fw.h86" only fills byName, and a later line "fw.h86" returns its own
        // hash. Lower case is needed because judge compares with the output of toHex.
        if (QFileInfo(folder.filePath(entry)).canonicalFilePath() == wanted) {
            return match.captured(1).toLower();
        }
        // The first line with the right name is kept and later ones are ignored. This is what
        // finds a file that lies in another folder than the one the list describes.
        if (byName.isEmpty() && QFileInfo(entry).fileName() == name) {
            byName = match.captured(1).toLower();
        }
    }
    return byName;
}
}  // namespace

Verdict judge(const QString& path, const QByteArray& content, const Sources& sources,
              const TrustedKeys& keys) {
    // Below, the kind is only ever set to Approved or Refused, so a Verdict has to start out as
    // Unapproved.
    Verdict verdict;
    QString problem;
    const QString fileName = QFileInfo(path).fileName();
    QStringList notes;
    QStringList refusals;

    const QString signaturePath =
        sources.signature.isEmpty() ? path + kSignatureSuffix : sources.signature;
    // A signature named by the caller is checked even if it does not exist, so its absence is a
    // refusal. The default one, fw.h86.minisig for fw.h86, may be missing at the cost of a note.
    if (!sources.signature.isEmpty() || QFileInfo::exists(signaturePath)) {
        verdict.signaturePath = shown(QFileInfo(signaturePath).absoluteFilePath());
        const Proof proof =
            checkSignature(signaturePath, content, QStringLiteral("the file"), keys);
        if (proof.refusal) {
            refusals << *proof.refusal;
        } else if (proof.key) {
            approve(verdict, QStringLiteral("signature"), proof);
        } else {
            // The id is kept for the verdict although the key is not trusted; a signed list that
            // approves the file later overwrites it.
            verdict.keyId = proof.untrustedId;
            notes << QStringLiteral("it is signed by key %1, which is not among the trusted keys")
                         .arg(proof.untrustedId);
        }
    } else {
        notes << QStringLiteral("no signature beside it (%1)").arg(fileName + kSignatureSuffix);
    }

    const QString listPath =
        sources.sums.isEmpty() ? QFileInfo(path).absoluteDir().filePath(kSumsName) : sources.sums;
    // The same rule as for the signature: a list named by the caller must be readable, while a
    // missing SHA256SUMS in the file's folder is passed over without even a note.
    if (!sources.sums.isEmpty() || QFileInfo::exists(listPath)) {
        const std::optional<QByteArray> list = files::readRegular(listPath, kListCap, &problem);
        Proof listProof;
        const QString listSignature = listPath + kSignatureSuffix;
        if (!list) {
            refusals << QStringLiteral("the list cannot be read: %1").arg(clause(problem));
        } else if (QFileInfo::exists(listSignature)) {
            // Checks the very bytes that listedHash goes through below, so what was signed and
            // what is looked up cannot differ.
            listProof = checkSignature(listSignature, *list,
                                       QStringLiteral("the list %1").arg(shown(listPath)), keys);
            if (listProof.refusal) {
                refusals << *listProof.refusal;
            }
        }
        const QString listed = list ? listedHash(*list, listPath, path) : QString();
        // Hashes the content passed in and does not read the path again, so the verdict is about
        // the bytes the caller holds.
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        // "unsigned" here also covers a list signed by a key that is not trusted.
        const QString kind = listProof.key ? QStringLiteral("signed") : QStringLiteral("unsigned");
        // A list that cannot be read, or whose signature does not hold, is already a refusal, and
        // nothing it says about the file is used.
        if (!list || listProof.refusal) {
            // said above
        } else if (listed.isEmpty()) {
            notes << QStringLiteral("the list %1 does not name it").arg(shown(listPath));
        } else if (listed != hash) {
            refusals << QStringLiteral(
                            "its SHA-256 is not the one the %1 list %2 names: it is "
                            "not the file the list was made for")
                            .arg(kind, shown(listPath));
        } else if (listProof.key) {
            verdict.listPath = shown(listPath);
            // The file's own signature takes precedence: when it has approved already, the list
            // adds only its path, and the key and comment stay those of the signature.
            if (!verdict.approved()) {
                approve(verdict, QStringLiteral("signed list"), listProof);
            }
        } else {
            verdict.listPath = shown(listPath);
            if (!verdict.approved()) {
                verdict.how = QStringLiteral("unsigned list");
            }
            notes << (listProof.untrustedId.isEmpty()
                          ? QStringLiteral("its SHA-256 matches the list %1, which nobody signed: "
                                           "that proves it whole, not approved")
                                .arg(shown(listPath))
                          : QStringLiteral("its SHA-256 matches the list %1, which key %2 signed, "
                                           "not among the trusted keys: that proves it whole, not "
                                           "approved")
                                .arg(shown(listPath), listProof.untrustedId));
        }
    }

    // One refusal overrules any approval: a file with a valid signature is still refused if a list
    // gives it another hash. The notes are dropped in that case, and an approved verdict carries
    // no reason at all.
    if (!refusals.isEmpty()) {
        verdict.kind = Verdict::Kind::Refused;
        verdict.reason = refusals.join(QStringLiteral("; "));
    } else if (!verdict.approved()) {
        verdict.reason = notes.join(QStringLiteral("; "));
    }
    return verdict;
}

QString Verdict::text() const {
    const QString key =
        keyText(keyId, keyName) + (keyFingerprint.isEmpty()
                                       ? QString()
                                       : QStringLiteral(" (fingerprint %1)").arg(keyFingerprint));
    switch (kind) {
        case Kind::Approved:
            // The wording hangs on the exact string judge put into how, so the two must change
            // together; anything but "signature" is read as approval through a list.
            return (how == QLatin1String("signature")
                        ? QStringLiteral("approved, signed by %1").arg(key)
                        : QStringLiteral("approved, its SHA-256 in %1 signed by %2")
                              .arg(listPath, key)) +
                   (trustedComment.isEmpty() ? QString() : QStringLiteral(": ") + trustedComment);
        case Kind::Unapproved:
            return QStringLiteral("not approved: ") + reason;
        case Kind::Refused:
            break;
    }
    return QStringLiteral("refused: ") + reason;
}

QString Verdict::plainText() const {
    const QString fingerprint = keyFingerprint.isEmpty()
                                    ? QString()
                                    : QStringLiteral(", fingerprint %1").arg(keyFingerprint);
    const QString who = keyName.isEmpty()
                            ? QStringLiteral("key %1%2").arg(keyId, fingerprint)
                            : QStringLiteral("%1 (key %2%3)").arg(keyName, keyId, fingerprint);
    switch (kind) {
        case Kind::Approved:
            return how == QLatin1String("signature")
                       ? QStringLiteral("Approved: signed by %1.").arg(who)
                       : QStringLiteral("Approved: listed in a release list signed by %1.")
                             .arg(who);
        case Kind::Unapproved:
            return QStringLiteral("Not approved: %1.").arg(reason);
        case Kind::Refused:
            break;
    }
    return QStringLiteral("Do not use this file: %1.").arg(reason);
}

QJsonObject Verdict::toJson() const {
    QJsonObject object{
        {QStringLiteral("verdict"), kind == Kind::Approved     ? QStringLiteral("approved")
                                    : kind == Kind::Unapproved ? QStringLiteral("unapproved")
                                                               : QStringLiteral("refused")}};
    const std::pair<const char*, const QString*> fields[] = {
        {"how", &how},
        {"key_id", &keyId},
        {"key_name", &keyName},
        {"key_fingerprint", &keyFingerprint},
        {"trusted_comment", &trustedComment},
        {"signature", &signaturePath},
        {"list", &listPath},
        {"reason", &reason},
    };
    // Empty fields are left out, so a reader must expect missing keys: an approved file has no
    // "reason", and an untrusted signature gives "key_id" without "key_name".
    for (const auto& [name, value] : fields) {
        if (!value->isEmpty()) {
            object.insert(QLatin1String(name), *value);
        }
    }
    return object;
}

// An empty answer means the upgrade may go on. A refused file is stopped whatever the gate says,
// while an unapproved one is stopped only if approval is required.
QString gateRefusal(const Verdict& verdict, const Gate& gate) {
    if (verdict.refused()) {
        return QStringLiteral("The upgrade file is refused: %1.").arg(verdict.reason);
    }
    if (verdict.approved()) {
        return {};
    }
    // The caller's gate is asked first, then the setting behind TrustedKeys. The text serves both
    // as the condition and as the name of what demands approval in the message, so empty means
    // that nothing does.
    const QString by =
        gate.required ? QStringLiteral("--require-approval") : TrustedKeys::approvalRequiredBy();
    if (!by.isEmpty()) {
        return QStringLiteral(
                   "The upgrade file is not approved (%1), and approval is required (%2).")
            .arg(verdict.reason, by);
    }
    return {};
}

}  // namespace approval
