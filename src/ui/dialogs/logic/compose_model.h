#pragma once

#include "model/vemba_repo.h"
#include "ui/dialogs/logic/attachment_budget.h"

#include <QStringList>
#include <optional>

namespace vemba {

// What Create hands to the host.
struct ComposeResult {
    std::optional<QString> title;
    QString text;
    QStringList tags;
    QList<FileToAttach> attachments;
    bool toVault = false;
};

// The compose dialog's state without pixels: the typed texts, the tag chips, the
// attachments within the size budget and the two switches.
class ComposeModel {
  public:
    explicit ComposeModel(const VembaRepo& repo);

    QString title;
    QString body;
    bool toVault = false;
    bool snippet = false;
    bool picking = false;

    QString headerTitle() const;
    QString titleLabel() const;
    QString bodyLabel() const;

    bool canCreate() const { return !body.trimmed().isEmpty() || !m_attachments.isEmpty(); }

    const QStringList& tags() const { return m_tags; }
    bool enterTag(const QString& text);
    void removeTag(const QString& tag) { m_tags.removeOne(tag); }
    QStringList suggestions() const;
    void takeSuggestion(const QString& tag);

    const QList<FileToAttach>& attachments() const { return m_attachments; }
    qint64 attachBytes() const { return bytesOf(m_attachments); }
    qint64 limit() const { return m_repo.maxItemBytes(); }
    void addPicked(const QList<PickedFile>& files);
    void addAccepted(const PickOutcome& outcome);
    void pickFailed(const QString& error);
    void removeAttachment(int index);
    const std::optional<QString>& notice() const { return m_notice; }

    // None while Create is inert.
    std::optional<ComposeResult> create() const;

  private:
    const VembaRepo& m_repo;
    QStringList m_tags;
    QStringList m_allUserTags;
    QList<FileToAttach> m_attachments;
    std::optional<QString> m_notice;
};

} // namespace vemba
