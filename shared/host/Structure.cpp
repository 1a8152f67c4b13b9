/*
 * Keeps a record as one byte array plus a list of fields that name slices of it. StructureFields
 * and StructureField own nothing: they point to the Structure and write straight into its bytes,
 * so they must not outlive it. The field lengths always add up to the record's size, since only
 * Append changes it.
 */
#include "shared/host/Structure.h"

#include "shared/core/UserError.h"

namespace ibmi {

Structure::Structure(const Structure& other) : m_fields(other.m_fields), m_bytes(other.m_bytes) {}

// Field objects taken from this structure stay attached by index, so afterwards they refer to the
// new layout; an index beyond its last field is invalid.
Structure& Structure::operator=(const Structure& other)
{
    m_fields = other.m_fields;
    m_bytes = other.m_bytes;
    return *this;
}

void Structure::setBytes(const QByteArray& bytes)
{
    // The size is taken before the bytes are replaced: with 8, ten bytes lose two and five gain
    // three zeros.
    const qsizetype length = m_bytes.size();
    m_bytes = bytes.left(length);
    if (m_bytes.size() < length)
        m_bytes.append(QByteArray(length - m_bytes.size(), '\0'));
}

void StructureFields::Append(const QString& name, int length)
{
    if (length <= 0)
        throw UserError(QStringLiteral("Structure field %1: length %2 is not positive.").arg(name).arg(length));
    // The present size is the new offset, so it is read before the record grows: lengths 10 and 4
    // give offsets 0 and 10.
    const int offset = static_cast<int>(m_owner->m_bytes.size());
    m_owner->m_fields.append(Structure::Field{name, offset, length});
    m_owner->m_bytes.append(QByteArray(length, '\0'));
}

int StructureFields::Count() const
{
    return static_cast<int>(m_owner->m_fields.size());
}

StructureField StructureFields::Item(const QString& name)
{
    // Append accepts duplicate names; the first one is found here.
    for (int i = 0; i < m_owner->m_fields.size(); ++i) {
        if (m_owner->m_fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return StructureField(m_owner, i);
    }
    throw UserError(QStringLiteral("The structure has no field %1.").arg(name));
}

QString StructureField::Name() const
{
    return m_owner->m_fields.at(m_index).name;
}

int StructureField::Length() const
{
    return m_owner->m_fields.at(m_index).length;
}

int StructureField::Offset() const
{
    return m_owner->m_fields.at(m_index).offset;
}

QByteArray StructureField::Value() const
{
    const Structure::Field& f = m_owner->m_fields.at(m_index);
    return m_owner->m_bytes.mid(f.offset, f.length);
}

void StructureField::setValue(const QByteArray& value)
{
    const Structure::Field& f = m_owner->m_fields.at(m_index);
    QByteArray slice = value.left(f.length);
    if (slice.size() < f.length)
        slice.append(QByteArray(f.length - slice.size(), '\0'));
    // The slice has exactly the field's length, so the offsets of later fields stay right.
    m_owner->m_bytes.replace(f.offset, f.length, slice);
}

} // namespace ibmi
