// SPDX-License-Identifier: GPL-3.0-or-later
#include "memoryconsole.h"

namespace tqm::test {

// Fills each text field listed by textFields() with its initial text and each list listed by
// listFields() with its items and initial index, so a fresh console starts as the catalogue
// describes.
MemoryConsoleFields::MemoryConsoleFields()
{
    for (const TextFieldInfo &field : textFields())
        m_texts[static_cast<std::size_t>(field.field)] = QString::fromUtf8(field.initialText);
    for (const ListFieldInfo &field : listFields()) {
        m_items[static_cast<std::size_t>(field.field)] = field.items;
        m_indexes[static_cast<std::size_t>(field.field)] = field.initialIndex;
    }
}

QString MemoryConsoleFields::text(TextField field) const
{
    return m_texts[static_cast<std::size_t>(field)];
}

void MemoryConsoleFields::setText(TextField field, const QString &text)
{
    m_texts[static_cast<std::size_t>(field)] = text;
}

int MemoryConsoleFields::listIndex(ListField field) const
{
    return m_indexes[static_cast<std::size_t>(field)];
}

bool MemoryConsoleFields::setListIndex(ListField field, int index)
{
    const auto slot = static_cast<std::size_t>(field);
    // Accepts kNoSelection up to the last item's index; with three items, index 3 returns false
    // and index 2 passes. A refused index leaves the selection alone and raises no event.
    if (index < kNoSelection || index >= m_items[slot].size())
        return false;
    m_indexes[slot] = index;
    // Raised after the index is stored, so a handler that reads listIndex sees the new value; it
    // is raised even when the index did not change.
    SelectionChanged.raise(field);
    return true;
}

QStringList MemoryConsoleFields::listItems(ListField field) const
{
    return m_items[static_cast<std::size_t>(field)];
}

void MemoryConsoleFields::setListItems(ListField field, const QStringList &items)
{
    const auto slot = static_cast<std::size_t>(field);
    m_items[slot] = items;
    // New items clear the selection without raising SelectionChanged, unlike setListIndex.
    m_indexes[slot] = kNoSelection;
}

} // namespace tqm::test
