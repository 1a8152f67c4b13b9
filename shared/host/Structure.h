#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace ibmi {

class Structure;

// One field of a Structure: a slice of its record.
class StructureField
{
public:
    QString Name() const;
    int Length() const;
    int Offset() const;
    // The field's bytes.
    QByteArray Value() const;
    // Replaces the field's bytes; a shorter value is padded with X'00', a longer one cut.
    void setValue(const QByteArray& value);

private:
    friend class Structure;
    friend class StructureFields;
    StructureField(Structure* owner, int index) : m_owner(owner), m_index(index) {}
    Structure* m_owner;
    int m_index;
};

class StructureFields
{
public:
    // Adds a field of `length` bytes after the last one; the record grows with X'00'.
    void Append(const QString& name, int length);
    int Count() const;
    // The named field (names compare without case); throws UserError when there is none.
    StructureField Item(const QString& name);

private:
    friend class Structure;
    explicit StructureFields(Structure* owner) : m_owner(owner) {}
    Structure* m_owner;
};

// A byte record of consecutive fields. Bytes reads or replaces the whole record (a shorter replacement is
// padded with X'00', a longer one cut to Length).
class Structure
{
public:
    Structure() = default;
    Structure(const Structure& other);
    Structure& operator=(const Structure& other);

    StructureFields Fields() { return StructureFields(this); }
    int Length() const { return static_cast<int>(m_bytes.size()); }
    QByteArray Bytes() const { return m_bytes; }
    void setBytes(const QByteArray& bytes);

private:
    friend class StructureField;
    friend class StructureFields;
    struct Field
    {
        QString name;
        int offset;
        int length;
    };
    QList<Field> m_fields;
    QByteArray m_bytes;
};

} // namespace ibmi
