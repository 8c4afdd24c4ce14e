/*
 * Implements the one rule for showing a stored value as text, and the lookups of the record views.
 * value_view does the work: it returns a view of the stored string, or of the caller-owned scratch
 * when the value has to be turned into JSON text. value_text and value_qstring wrap value_view.
 * The pointer constructor never stores null, because function-local static empty values stand in
 * for a missing record or member.
 */
#include "library/record_view.h"

#include "library/json_io.h"

namespace sorvane {

std::string_view value_view(const json::Value* value, std::string& scratch)
{
    if (value == nullptr || value->is_null()) {
        return {};
    }
    if (value->is_string()) {
        return value->as_string();
    }
    scratch = json::to_text(*value);
    return scratch;
}

std::string value_text(const json::Value* value)
{
    std::string scratch;
    const std::string_view text = value_view(value, scratch);
    // An empty scratch means the view points at a stored text or is empty, so it is copied.
    // Otherwise the JSON text is moved out rather than copied again.
    return scratch.empty() ? std::string(text) : std::move(scratch);
}

QString value_qstring(const json::Value* value)
{
    std::string scratch;
    const std::string_view text = value_view(value, scratch);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

RecordView::RecordView(const json::Object* record) noexcept
{
    // The static default value outlives every view, so record_ stays valid for a null record.
    static const json::Value none;
    record_ = record != nullptr ? record : &none.as_object();
}

const std::string& RecordView::id() const noexcept
{
    const json::Value* id = record_->find("id");
    static const std::string none;
    return id != nullptr ? id->as_string() : none;
}

bool RecordView::has_id(std::string_view id) const noexcept
{
    const json::Value* own = record_->find("id");
    return own != nullptr && own->is_string() && own->as_string() == id;
}

bool RecordView::id_is_text() const noexcept
{
    const json::Value* own = record_->find("id");
    return own != nullptr && own->is_string();
}

const json::Array& CategoryView::children() const noexcept
{
    const json::Value* children = object().find("children");
    static const json::Value none;
    return children != nullptr ? children->as_array() : none.as_array();
}

}  // namespace sorvane
