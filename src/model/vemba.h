#pragma once

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vemba {

// Stored and exchanged by name; the order is the declaration order of the names.
enum class Kind { string, photo, file, other };
enum class Source { clipboard, upload, hotkey, share, api };

QString kindName(Kind kind);
QString sourceName(Source source);
// An absent name reads as string, any unknown name as other (case matters).
Kind kindFromName(const std::optional<QString>& name);
// An absent name reads as clipboard, any unknown name as api (case matters).
Source sourceFromName(const std::optional<QString>& name);

using OptString = std::optional<QString>;

struct Attachment {
    QString id;
    QString name;
    OptString mime;
    qint64 size = 0;

    Json toJson() const;
    static Json listToJson(const QList<Attachment>& list);
    // "id" must be a string (throws VembaError otherwise); the rest have defaults.
    static Attachment fromJson(const Json& obj);
    // Absent, empty or non-array values give an empty list; non-object elements are skipped.
    static QList<Attachment> listFrom(const Json& value);
    // The store and sync payloads hold the list as JSON text.
    static QList<Attachment> listFromText(const OptString& text);
    static QString listToText(const QList<Attachment>& list);

    bool operator==(const Attachment&) const = default;
};

// The fields copyWith can replace; an unset field keeps the current value.
struct VembaChanges {
    std::optional<QList<Attachment>> attachments;
    OptString blobKey;
    std::optional<qint64> byteSize;
    bool clearBlobKey = false;
    OptString content;
    OptString note;
    OptString preview;
    std::optional<bool> promoted;
    std::optional<QStringList> tags;
    OptString title;
    std::optional<qint64> updatedAt;
    std::optional<QStringList> userTags;
};

// One saved capture, captured file or composed note. A plain value: changes go
// through copyWith, which builds a new record. Two records are the same item when
// their uids are equal; the record has no equality of its own.
struct Vemba {
    QString uid;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    Kind kind = Kind::string;
    Source source = Source::clipboard;
    bool promoted = false;
    qint64 byteSize = 0;
    OptString device;
    OptString mime;
    OptString filename;
    OptString blobKey;
    QStringList tags;
    QStringList userTags;
    OptString title;
    OptString note;
    OptString content;
    OptString preview;
    QList<Attachment> attachments;
    // Not stored: the record is a row of a list page, whose content holds only the start
    // of a long text. The whole text comes from the repository (textOf, whole); a
    // record so marked is never written back.
    bool contentCut = false;

    Vemba copyWith(const VembaChanges& changes) const;
    Json toJson() const;

    QString displayTitle() const;
    bool isSecret() const { return tags.contains(QStringLiteral("secret")); }
    QStringList allTags() const;
    bool isUserTag(const QString& tag) const;
    bool hasFile() const;
    OptString firstUrl() const;
    bool hasLink() const { return firstUrl().has_value(); }
    bool hasAttachments() const { return !attachments.isEmpty(); }
};

// The start of a text as a one-line label: list markers and punctuation dropped,
// white space folded.
QString cleanDisplayText(const QString& text);

// The 33 machine tags that name an app or a source; allTags lists them last.
const QStringList& appSourceTags();

// Each tag whose lower-case form has not come before, in order: the first form met stays.
QStringList firstOfEachLowerCase(const QStringList& tags);

} // namespace vemba
