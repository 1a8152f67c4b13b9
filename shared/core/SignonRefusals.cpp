/*
 * Keeps a JSON file of refused sign-ons, so that a password a host has refused can be recognised
 * before it is sent again. record stores a salted digest under host and user, find recomputes it
 * from the password at hand and compares, and forget and forgetDisabled remove entries through
 * drop. An object holds only the path: each of these calls takes a RecordLock, reads the whole
 * array from disk and, where entries changed, replaces the file as a whole.
 */
#include "shared/core/SignonRefusals.h"

#include "shared/core/Locations.h"
#include "shared/core/SignonFailure.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstdio>

namespace {

// Changing this count, or the layout that digestOf hashes, makes the stored digests mismatch: find
// would then take the same password for a changed one and drop its entry.
constexpr int kDigestRounds = 20000;
constexpr int kSaltBytes = 16;
// How long a program waits for another one that is writing the record.
constexpr int kLockWaitMilliseconds = 5000;

QString normalName(const QString& name)
{
    return name.trimmed().toUpper();
}

// Joins salt, host, user and password with newlines, then kDigestRounds times replaces that value
// by the SHA-256 of salt and value. Host and user go in normalised, so "Hosta" and " HOSTA " give
// the same digest, while a password that differs in case or blanks gives another.
QByteArray digestOf(const QByteArray& salt, const QString& host, const QString& user, const QString& password)
{
    QByteArray value =
        salt + '\n' + normalName(host).toUtf8() + '\n' + normalName(user).toUtf8() + '\n' + password.toUtf8();
    for (int i = 0; i < kDigestRounds; ++i)
        value = QCryptographicHash::hash(salt + value, QCryptographicHash::Sha256);
    return value.toHex();
}

void warn(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// A missing file is the normal state before the first refusal and gives no warning. Text that does
// not parse, or has no "refusals" array, also yields an empty array, because Qt's JSON conversions
// fall back to empty values.
QJsonArray readEntries(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        warn(QStringLiteral("The record of refused sign-ons %1 cannot be read: %2").arg(path, file.errorString()));
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("refusals")).toArray();
}

void writeEntries(const QString& path, const QJsonArray& entries)
{
    if (!locations::makeUserFolder(QFileInfo(path).absolutePath())) {
        warn(QStringLiteral("The record of refused sign-ons %1 cannot be written: its folder cannot be made.")
                 .arg(path));
        return;
    }
    // QSaveFile fills a temporary file and renames it over the old one in commit, so a reader sees
    // either the old array or the new one, and a failure leaves the old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        warn(QStringLiteral("The record of refused sign-ons %1 cannot be written: %2").arg(path, file.errorString()));
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("refusals"), entries}}).toJson());
    // An earlier failed write makes commit return false as well, so this one check covers both.
    if (!file.commit())
        warn(QStringLiteral("The record of refused sign-ons %1 cannot be written: %2").arg(path, file.errorString()));
}

// record stored host and user normalised, so only the arguments are normalised here.
bool isFor(const QJsonObject& entry, const QString& host, const QString& user)
{
    return entry.value(QStringLiteral("host")).toString() == normalName(host) &&
           entry.value(QStringLiteral("user")).toString() == normalName(user);
}

// Held while the record is read and changed, so that two programs never lose each other's entries.
class RecordLock
{
public:
    explicit RecordLock(const QString& path) : m_lock(path + QStringLiteral(".lock"))
    {
        // The lock file lies beside the record, so the folder must exist before the lock can be
        // taken.
        locations::makeUserFolder(QFileInfo(path).absolutePath());
        // Waits at most kLockWaitMilliseconds and reports the outcome through locked(). The lock
        // is released when m_lock is destroyed, at the end of the caller's scope.
        m_locked = m_lock.tryLock(kLockWaitMilliseconds);
    }
    bool locked() const { return m_locked; }

private:
    QLockFile m_lock;
    bool m_locked = false;
};

} // namespace

QString SignonRefusals::defaultPath()
{
    return locations::userStateDir() + QStringLiteral("/refused-signons.json");
}

SignonRefusals::SignonRefusals(QString path) : m_path(std::move(path)) {}

std::optional<SignonRefusals::Refusal> SignonRefusals::find(const QString& host, const QString& user,
                                                            const QString& password) const
{
    // Tested before the lock is taken, so that a mere lookup creates neither folder nor lock file
    // where nothing was ever refused.
    if (!QFileInfo::exists(m_path))
        return std::nullopt;
    RecordLock lock(m_path);
    QJsonArray entries = readEntries(m_path);
    // record keeps one entry per host and user, so the first match settles the answer either way.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        if (!isFor(entry, host, user))
            continue;
        const QByteArray salt = QByteArray::fromHex(entry.value(QStringLiteral("salt")).toString().toLatin1());
        if (digestOf(salt, host, user, password) != entry.value(QStringLiteral("digest")).toString().toLatin1()) {
            // The stored password changed since the refusal: the new one may be sent.
            entries.removeAt(i);
            // Without the lock another program may be changing the file, so the outdated entry
            // stays there. The answer is the same, and a later lookup with the new password can
            // drop it.
            if (lock.locked())
                writeEntries(m_path, entries);
            return std::nullopt;
        }
        // A missing or malformed time gives an invalid QDateTime, which notSentText leaves out of
        // its message.
        return Refusal{entry.value(QStringLiteral("host")).toString(), entry.value(QStringLiteral("user")).toString(),
                       entry.value(QStringLiteral("kind")).toString(), entry.value(QStringLiteral("text")).toString(),
                       QDateTime::fromString(entry.value(QStringLiteral("time")).toString(), Qt::ISODate)};
    }
    return std::nullopt;
}

void SignonRefusals::record(const QString& host, const QString& user, const QString& password, const QString& kind,
                            const QString& text) const
{
    RecordLock lock(m_path);
    if (!lock.locked())
        warn(QStringLiteral("The record of refused sign-ons %1 is locked by another program; written anyway.")
                 .arg(m_path));
    QJsonArray entries = readEntries(m_path);
    // Runs backwards because removeAt moves later entries down: with matches at 1 and 2, a forward
    // loop would remove 1 and step past the one that took its place.
    for (qsizetype i = entries.size() - 1; i >= 0; --i)
        if (isFor(entries.at(i).toObject(), host, user))
            entries.removeAt(i);
    // Each entry gets its own random salt, so the same password recorded twice has different
    // digests. find needs the salt to recompute the digest, hence it is stored beside it.
    QByteArray salt(kSaltBytes, '\0');
    for (char& c : salt)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    entries.append(QJsonObject{{QStringLiteral("host"), normalName(host)},
                               {QStringLiteral("user"), normalName(user)},
                               {QStringLiteral("salt"), QString::fromLatin1(salt.toHex())},
                               {QStringLiteral("digest"), QString::fromLatin1(digestOf(salt, host, user, password))},
                               {QStringLiteral("kind"), kind},
                               {QStringLiteral("text"), text},
                               {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    writeEntries(m_path, entries);
}

void SignonRefusals::forget(const QString& host, const QString& user) const
{
    drop(host, user, QString());
}

// The kind is compared as text, so this finds only entries whose kind was recorded in kindName's
// spelling.
void SignonRefusals::forgetDisabled(const QString& host, const QString& user) const
{
    drop(host, user, SignonFailure::kindName(SignonFailure::Kind::ProfileDisabled));
}

// Drops host's and user's entries; only those of `onlyKind` unless it is empty.
void SignonRefusals::drop(const QString& host, const QString& user, const QString& onlyKind) const
{
    if (!QFileInfo::exists(m_path))
        return;
    RecordLock lock(m_path);
    QJsonArray entries = readEntries(m_path);
    const qsizetype before = entries.size();
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const QJsonObject entry = entries.at(i).toObject();
        if (isFor(entry, host, user) &&
            (onlyKind.isEmpty() || entry.value(QStringLiteral("kind")).toString() == onlyKind))
            entries.removeAt(i);
    }
    // A call that matched nothing leaves the file untouched.
    if (entries.size() != before)
        writeEntries(m_path, entries);
}

QString SignonRefusals::notSentText(const Refusal& refusal)
{
    const QString when = refusal.when.isValid() ? refusal.when.toLocalTime().toString(Qt::ISODate) : QString();
    // All values go into one arg call, which fills the markers in a single pass: a "%1" inside the
    // host's own text is printed as it stands.
    return QStringLiteral("Host %1 refused the sign-on of user %2 with this password%3 (%4: %5). It is not sent "
                          "again, since each refused sign-on counts towards disabling the user profile. %6")
        .arg(refusal.host, refusal.user, when.isEmpty() ? QString() : QStringLiteral(" at ") + when, refusal.kind,
             refusal.text,
             SignonFailure::advice(SignonFailure::kindFromName(refusal.kind), refusal.host, refusal.user));
}
