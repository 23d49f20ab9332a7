/*
 * Keeps vectors as 8-bit integers and finds similar items with integer dot products. New rows go
 * to the end of the arrays, each item covering a run of adjacent rows, and the index leads from a
 * uid to its item. Removal only marks an item dead; compactIfSparse later rebuilds the arrays
 * without the dead ones. That rebuild renumbers slots and rows, so no slot, iterator or reference
 * may be kept across put or remove.
 */
#include "analysis/vector_store.h"

#include <algorithm>
#include <cmath>

namespace vemba {

namespace {

QList<float> narrowed(const QList<double>& v)
{
    return QList<float>(v.cbegin(), v.cend());
}

// The query is rounded to 16 bits, so the scan multiplies small integers, which the
// compiler turns into a few vector instructions per 8 components.
constexpr qint32 kBlock = 512; // 512 products of 32767 by 127 still fit in 32 bits

qint64 dot(const qint16* q, const qint8* v, qint32 n)
{
    qint64 total = 0;
    for (qint32 start = 0; start < n; start += kBlock) {
        const qint32 end = std::min(n, start + kBlock);
        qint32 sum = 0;
        for (qint32 i = start; i < end; ++i)
            sum += qint32(q[i]) * qint32(v[i]);
        total += sum;
    }
    return total;
}

} // namespace

// The largest magnitude maps to 127: the vector 1.27, -0.5 gets the scale 0.01 and is held as 127,
// -50. A vector of zeros gets the scale 0, which avoids a division by zero.
void VectorStore::addRow(const float* values, qint32 dim)
{
    float largest = 0;
    for (qint32 i = 0; i < dim; ++i)
        largest = std::max(largest, std::abs(values[i]));
    const float scale = largest > 0 ? largest / 127.0f : 0.0f;
    const qint64 offset = qint64(m_data.size());
    m_data.resize(m_data.size() + size_t(dim));
    for (qint32 i = 0; i < dim; ++i)
        m_data[size_t(offset + i)] = scale > 0 ? qint8(std::lround(values[i] / scale)) : qint8(0);
    m_rows.push_back({offset, dim, scale});
}

void VectorStore::put(const QString& uid, const QList<QList<float>>& vectors)
{
    remove(uid);
    if (vectors.isEmpty())
        return;
    // Taken after the removal above, which may have compacted the arrays and renumbered
    // everything.
    const qint32 slot = qint32(m_items.size());
    m_items.push_back({uid, qint32(m_rows.size()), qint32(vectors.size())});
    for (const QList<float>& v : vectors)
        addRow(v.constData(), qint32(v.size()));
    m_index.insert(uid, slot);
}

void VectorStore::put(const QString& uid, const QList<QList<double>>& vectors)
{
    QList<QList<float>> floats;
    floats.reserve(vectors.size());
    for (const QList<double>& v : vectors)
        floats << narrowed(v);
    put(uid, floats);
}

void VectorStore::append(const QString& uid, const QList<float>& vector)
{
    const auto it = m_index.constFind(uid);
    // Only the last item can grow in place, since its rows end the array. Otherwise the held
    // vectors are read back and stored again at the end; an unknown uid starts from an empty list.
    if (it != m_index.cend() && *it == qint32(m_items.size()) - 1) {
        addRow(vector.constData(), qint32(vector.size()));
        ++m_items.back().rowCount;
        return;
    }
    // Chunks of one item are kept together: an item that is not the last one moves.
    QList<QList<float>> all = value(uid);
    all << vector;
    put(uid, all);
}

void VectorStore::dropItem(qint32 slot)
{
    Item& item = m_items[size_t(slot)];
    // Counted before rowCount is zeroed. The row data stays where it is until a compaction.
    m_deadRows += item.rowCount;
    item.uid.clear();
    item.rowCount = 0;
}

void VectorStore::remove(const QString& uid)
{
    const auto it = m_index.constFind(uid);
    if (it == m_index.cend())
        return;
    dropItem(*it);
    // Erased before the compaction, which replaces the whole index and would leave this iterator
    // dangling.
    m_index.erase(it);
    compactIfSparse();
}

void VectorStore::clear()
{
    *this = VectorStore();
}

void VectorStore::squeeze()
{
    m_data.shrink_to_fit();
    m_rows.shrink_to_fit();
    m_items.shrink_to_fit();
    m_index.squeeze();
}

// Both conditions must hold: 1,000 dead rows of 1,500 stay, as do 1,500 of 4,000, while 2,000 of
// 4,000 trigger the rebuild.
void VectorStore::compactIfSparse()
{
    // Replaced and removed vectors are given back once they outnumber the live ones.
    if (m_deadRows < 1024 || m_deadRows * 2 < qint64(m_rows.size()))
        return;
    VectorStore packed;
    packed.m_data.reserve(m_data.size());
    for (const Item& item : m_items) {
        if (item.uid.isEmpty())
            continue;
        const qint32 slot = qint32(packed.m_items.size());
        packed.m_items.push_back({item.uid, qint32(packed.m_rows.size()), item.rowCount});
        for (qint32 r = item.firstRow; r < item.firstRow + item.rowCount; ++r) {
            const Row& row = m_rows[size_t(r)];
            packed.m_rows.push_back({qint64(packed.m_data.size()), row.dim, row.scale});
            packed.m_data.insert(packed.m_data.end(), m_data.begin() + row.offset,
                                 m_data.begin() + row.offset + row.dim);
        }
        packed.m_index.insert(item.uid, slot);
    }
    packed.m_data.shrink_to_fit();
    *this = std::move(packed);
}

QList<QList<float>> VectorStore::value(const QString& uid) const
{
    const auto it = m_index.constFind(uid);
    if (it == m_index.cend())
        return {};
    const Item& item = m_items[size_t(*it)];
    QList<QList<float>> out;
    for (qint32 r = item.firstRow; r < item.firstRow + item.rowCount; ++r) {
        const Row& row = m_rows[size_t(r)];
        QList<float> v(row.dim);
        for (qint32 i = 0; i < row.dim; ++i)
            v[i] = float(m_data[size_t(row.offset + i)]) * row.scale;
        out << v;
    }
    return out;
}

QList<std::pair<double, QString>> VectorStore::bestMatches(const QList<double>& query, double cut,
                                                           const std::optional<QSet<QString>>& allowed) const
{
    const qint32 n = qint32(query.size());
    double largest = 0;
    for (double x : query)
        largest = std::max(largest, std::abs(x));
    // The same scaling as for rows, but to 32767. Multiplying by both scales undoes it: a query of
    // 0.6 and a row of 0.5 give 32767 * 127 * (0.6 / 32767) * (0.5 / 127) = 0.3.
    const double qScale = largest > 0 ? largest / 32767.0 : 0.0;
    std::vector<qint16> q(size_t(n), 0);
    for (qint32 i = 0; i < n && qScale > 0; ++i)
        q[size_t(i)] = qint16(std::lround(query[i] / qScale));
    QList<std::pair<double, QString>> hits;
    for (const Item& item : m_items) {
        if (item.rowCount == 0 || (allowed && !allowed->contains(item.uid)))
            continue;
        // An item with no vector of the query's length keeps -1, so it is a hit only for a cut of
        // -1 or less. Hits come in storage order, not by similarity.
        double best = -1.0;
        for (qint32 r = item.firstRow; r < item.firstRow + item.rowCount; ++r) {
            const Row& row = m_rows[size_t(r)];
            if (row.dim != n)
                continue;
            best = std::max(best, double(dot(q.data(), m_data.data() + row.offset, n)) * qScale * row.scale);
        }
        if (best >= cut)
            hits.append({best, item.uid});
    }
    return hits;
}

} // namespace vemba
