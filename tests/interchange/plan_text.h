#pragma once

// Import plans written out compactly, so a table row states a whole tree:
// name[item|item](child,child). An item shows its prompt; its title too, as
// "title=>prompt", when the two differ; its negative after " -- " and its
// note after " ## " when set.
#include "interchange/import_plan.h"

#include <QString>
#include <QStringList>

namespace plan_text {

inline QString item_text(const sorvane::interchange::ImportItem& item)
{
    QString text = item.title == item.text ? item.text : item.title + QStringLiteral("=>") + item.text;
    if (!item.neg.isEmpty()) {
        text += QStringLiteral(" -- ") + item.neg;
    }
    if (!item.note.isEmpty()) {
        text += QStringLiteral(" ## ") + item.note;
    }
    return text.replace(u'\n', QStringLiteral("\\n"));
}

inline QString tree(const sorvane::interchange::ImportNode& node)
{
    QString text = node.name;
    if (!node.items.empty()) {
        QStringList items;
        for (const auto& item : node.items) {
            items << item_text(item);
        }
        text += u'[' + items.join(u'|') + u']';
    }
    if (!node.children.empty()) {
        QStringList children;
        for (const auto& child : node.children) {
            children << tree(child);
        }
        text += u'(' + children.join(u',') + u')';
    }
    return text;
}

// "blank,comment,duplicate,hidden,other" counts.
inline QString skipped(const sorvane::interchange::SkipCounts& counts)
{
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(counts.blank)
        .arg(counts.comment)
        .arg(counts.duplicate)
        .arg(counts.hidden)
        .arg(counts.other_file);
}

}  // namespace plan_text
