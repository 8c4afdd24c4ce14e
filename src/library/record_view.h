#pragma once

#include "library/json_value.h"

#include <QString>

#include <string>
#include <string_view>

// Read-only views over the records of the library file: category nodes
// (id, name, children) and item records (id, title, text, neg, note, image).
// Every pane, the export and the importers read records through these, so a
// value shows the same way everywhere. A view is a pointer; it is valid as
// long as the record it looks at.
namespace sorvane {

// The one rule for showing a stored value as text: a text as itself, a
// missing member or null as empty, anything else (a number, a boolean, a list,
// an object) as its JSON text.
std::string value_text(const json::Value* value);
QString value_qstring(const json::Value* value);

// The value's text without a copy when it is a text; `scratch` holds any other form.
std::string_view value_view(const json::Value* value, std::string& scratch);

class RecordView {
public:
    explicit RecordView(const json::Object& record) noexcept : record_(&record) {}
    // A value that is not an object reads as an empty record.
    explicit RecordView(const json::Value& record) noexcept : record_(&record.as_object()) {}
    // A missing record (null) reads as an empty record.
    explicit RecordView(const json::Object* record) noexcept;

    const json::Object& object() const noexcept { return *record_; }

    // The id when it is a text, else empty: an id that is not a text names nothing.
    const std::string& id() const noexcept;
    bool has_id(std::string_view id) const noexcept;
    // True when the id is a text (the empty text included).
    bool id_is_text() const noexcept;

    // A member's text by the rule of value_text.
    std::string text_of(std::string_view key) const { return value_text(record_->find(key)); }
    QString qtext_of(std::string_view key) const { return value_qstring(record_->find(key)); }
    std::string_view view_of(std::string_view key, std::string& scratch) const
    {
        return value_view(record_->find(key), scratch);
    }

private:
    const json::Object* record_;
};

// A node of the category tree.
class CategoryView : public RecordView {
public:
    using RecordView::RecordView;

    QString name() const { return qtext_of("name"); }
    std::string name_utf8() const { return text_of("name"); }
    // The child nodes in their stored order; empty when missing or not a list.
    const json::Array& children() const noexcept;
};

// A record of an item list.
class ItemView : public RecordView {
public:
    using RecordView::RecordView;

    QString title() const { return qtext_of("title"); }
    QString text() const { return qtext_of("text"); }
    QString neg() const { return qtext_of("neg"); }
    QString note() const { return qtext_of("note"); }
    QString image() const { return qtext_of("image"); }
};

}  // namespace sorvane
