#pragma once

#include "model/vemba.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

namespace vemba {

// A note's attachments are stored as one blob: their bytes back to back in list
// order, with nothing else in between. The item's attachment list (sizes in order) is
// the only index into it.

// Joins the parts in order into one freshly allocated array.
QByteArray packBundle(const QList<QByteArrayView>& parts);

// The bytes of attachment `id`, as a view into `bundle` (no copy: keep the bundle
// alive while using it). Offsets come from `attachments`, which must be the list the
// bundle was packed for. Nothing when the id is not listed or the bundle is too short.
std::optional<QByteArrayView> sliceAttachment(const QByteArray& bundle, const QList<Attachment>& attachments,
                                              const QString& id);

} // namespace vemba
