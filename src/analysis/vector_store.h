#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace vemba {

// Every item's embedding vectors in memory, for the meaning search: one contiguous
// array of 8-bit components with a scale per vector, and an index from uid to the
// item's vectors (in chunk order, kept together). A whole-text vector of 200 floats
// takes 204 bytes instead of 800, and a scan over all of them reads memory in order.
// The rounding moves a similarity by about 0.001, far below what the meaning cut
// tells apart; the store keeps the exact floats.
class VectorStore {
  public:
    // Replaces the item's vectors; an empty list removes the item.
    void put(const QString& uid, const QList<QList<float>>& vectors);
    void put(const QString& uid, const QList<QList<double>>& vectors);
    // Adds one vector after the item's others (loading reads chunks in order).
    void append(const QString& uid, const QList<float>& vector);
    void remove(const QString& uid);
    void clear();
    // Gives back the room kept for growth, once a load is done.
    void squeeze();

    bool contains(const QString& uid) const { return m_index.contains(uid); }
    qsizetype size() const { return m_index.size(); }
    bool isEmpty() const { return m_index.isEmpty(); }
    // The item's vectors as held (rounded), in chunk order.
    QList<QList<float>> value(const QString& uid) const;
    QStringList uids() const { return m_index.keys(); }

    // Each item (restricted to `allowed` when given) whose best similarity (dot product)
    // with the query, over its vectors of the query's length, is at least `cut`.
    QList<std::pair<double, QString>> bestMatches(const QList<double>& query, double cut,
                                                  const std::optional<QSet<QString>>& allowed) const;

  private:
    struct Row {
        qint64 offset;
        qint32 dim;
        float scale;
    };
    struct Item {
        QString uid; // empty once removed
        qint32 firstRow;
        qint32 rowCount;
    };
    void addRow(const float* values, qint32 dim);
    void dropItem(qint32 slot);
    void compactIfSparse();

    std::vector<qint8> m_data;
    std::vector<Row> m_rows;
    std::vector<Item> m_items;
    QHash<QString, qint32> m_index;
    qint64 m_deadRows = 0;
};

} // namespace vemba
