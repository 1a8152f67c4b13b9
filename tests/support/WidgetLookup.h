#pragma once

// Header-only, so that tests_support needs no Widgets: only the GUI tests include it.

#include <QComboBox>
#include <QObject>
#include <QStringList>

// The child widget of that objectName; a missing one ends the run, since no case can go on without it.
template <typename T> T* requireChild(const QObject* parent, const char* name)
{
    T* w = parent->findChild<T*>(QLatin1String(name));
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

// The item texts of a combo box, in list order.
inline QStringList comboItems(const QComboBox* box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}
